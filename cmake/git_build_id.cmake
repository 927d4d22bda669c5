# Sets OUT to the build id: OVERRIDE when not empty (the id a packager names), else the first 12
# hexadecimal digits of the commit checked out in SOURCE_DIR, else twelve zeros outside a
# checkout.
function(tavrin_git_build_id OUT SOURCE_DIR OVERRIDE)
  if(OVERRIDE)
    set(${OUT} ${OVERRIDE} PARENT_SCOPE)
    return()
  endif()
  execute_process(COMMAND git rev-parse --short=12 HEAD
                  WORKING_DIRECTORY ${SOURCE_DIR}
                  OUTPUT_VARIABLE git_id OUTPUT_STRIP_TRAILING_WHITESPACE
                  ERROR_QUIET RESULT_VARIABLE git_result)
  if(git_result EQUAL 0 AND git_id MATCHES "^[0-9a-f]+$")
    string(SUBSTRING "${git_id}000000000000" 0 12 id)
  else()
    set(id 000000000000)
  endif()
  set(${OUT} ${id} PARENT_SCOPE)
endfunction()
