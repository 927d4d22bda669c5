# Writes OUTPUT, the source file that names the commit the desktop program is built from, at
# every build, and touches it only when the id changed, so that a build at the same commit
# compiles and links nothing again. OVERRIDE, when not empty, is the id a packager names.
#   cmake -DSOURCE_DIR=<repository> -DOUTPUT=<file> [-DOVERRIDE=<12 hex digits>] -P build_id.cmake
if(OVERRIDE)
  set(build_id ${OVERRIDE})
else()
  execute_process(COMMAND git rev-parse --short=12 HEAD
                  WORKING_DIRECTORY ${SOURCE_DIR}
                  OUTPUT_VARIABLE git_id OUTPUT_STRIP_TRAILING_WHITESPACE
                  ERROR_QUIET RESULT_VARIABLE git_result)
  if(git_result EQUAL 0 AND git_id MATCHES "^[0-9a-f]+$")
    string(SUBSTRING "${git_id}000000000000" 0 12 build_id)
  else()
    set(build_id 000000000000)
  endif()
endif()
if(NOT build_id MATCHES "^[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]$")
  message(FATAL_ERROR "the build id must be 12 lower-case hexadecimal digits, not \"${build_id}\"")
endif()
string(CONCAT content "// Written at build time: the commit this program was built from.\n"
       "extern \"C\" const char tavrin_build_id[13] = \"${build_id}\";\n")
set(written "")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} written)
endif()
if(NOT written STREQUAL content)
  file(WRITE ${OUTPUT} "${content}")
endif()
