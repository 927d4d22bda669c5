# Lists a GoogleTest program's test suites and writes a CTest file that registers each suite as
# one test, run as `<program> --gtest_filter=<Suite>.*`. Run after each link of the program:
#
#   cmake -D PROGRAM=... -D TARGET=... -D OUTPUT=... -D WORKING_DIRECTORY=...
#         -D LABELS=a,b [-D EMULATOR=...] [-D WEIGHT=N] -P TavrinSuites.cmake
#
# A suite's tests share one process, as GoogleTest runs them by default: the program's start
# (loading its libraries, a window's X server, session bus and WebKit processes) is paid once per
# suite instead of once per test, which more than halves the suite's CPU time. The test names
# are `<TARGET>:<Suite>`, since two programs may have suites of the same name.
#
# Each suite's COST, by which a parallel CTest run starts the dearest first, is its number of
# tests times WEIGHT (default 1), the program's rough cost of a test: CI runs from a clean clone,
# where CTest has no measured times yet, and a long window suite that starts last keeps one core
# busy alone at the end of the run. Once CTest has measured a suite it goes by the measurement.

foreach(setting PROGRAM TARGET OUTPUT WORKING_DIRECTORY LABELS)
  if(NOT DEFINED ${setting})
    message(FATAL_ERROR "TavrinSuites.cmake needs -D ${setting}=...")
  endif()
endforeach()

execute_process(
  COMMAND "${PROGRAM}" --gtest_list_tests
  WORKING_DIRECTORY "${WORKING_DIRECTORY}"
  TIMEOUT 60
  RESULT_VARIABLE status
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  file(REMOVE "${OUTPUT}")
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${status}):\n${listing}\n${errors}")
endif()

# The listing names each suite on a line of its own, "Suite." or "Prefix/Suite/0.  # TypeParam…",
# and its tests indented below it.
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites)
set(suite "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.( |$)")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
    set(tests_of_${suite} 0)
  elseif(suite AND line MATCHES "^  [^ ]")
    math(EXPR tests_of_${suite} "${tests_of_${suite}} + 1")
  endif()
endforeach()
if(NOT suites)
  file(REMOVE "${OUTPUT}")
  message(FATAL_ERROR "${PROGRAM} lists no test suite:\n${listing}")
endif()

string(REPLACE "," ";" labels "${LABELS}")
if(NOT WEIGHT)
  set(WEIGHT 1)
endif()
set(command)
if(EMULATOR)
  list(APPEND command "[==[${EMULATOR}]==]")
endif()
list(APPEND command "[==[${PROGRAM}]==]")
list(JOIN command " " command)
set(script "")
foreach(suite IN LISTS suites)
  set(name "${TARGET}:${suite}")
  math(EXPR cost "${tests_of_${suite}} * ${WEIGHT}")
  string(APPEND script
    "add_test([==[${name}]==] ${command} [==[--gtest_filter=${suite}.*]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKING_DIRECTORY}]==]"
    " LABELS [==[${labels}]==] COST ${cost})\n")
endforeach()
file(WRITE "${OUTPUT}" "${script}")
