# Writes OUTPUT, the source file that names the commit the desktop program is built from, at
# every build, and touches it only when the id changed, so that a build at the same commit
# compiles and links nothing again. OVERRIDE, when not empty, is the id a packager names.
#   cmake -DSOURCE_DIR=<repository> -DOUTPUT=<file> [-DOVERRIDE=<12 hex digits>] -P build_id.cmake
include(${CMAKE_CURRENT_LIST_DIR}/git_build_id.cmake)
tavrin_git_build_id(build_id "${SOURCE_DIR}" "${OVERRIDE}")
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
