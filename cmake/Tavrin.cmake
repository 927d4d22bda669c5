# Helpers that give every component the same warnings, test and benchmark wiring.

set(TAVRIN_WARNINGS -Wall -Wextra -Wno-missing-field-initializers)
if(TAVRIN_WERROR)
  list(APPEND TAVRIN_WARNINGS -Werror)
endif()

# tavrin_library(<target> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# A static library whose public headers live in ./include.
function(tavrin_library target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(ARG_SOURCES)
    add_library(${target} STATIC ${ARG_SOURCES})
    target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_compile_options(${target} PRIVATE ${TAVRIN_WARNINGS})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# GoogleTest's header costs more to compile than most test files themselves: it is compiled
# once, into the precompiled header that every test binary reuses. GCC 12 does not keep the
# standard library's headers quiet once they come from a precompiled header, and its checks of
# memory accesses misfire on std::string there, so tests go without those warnings (the
# sanitizer build checks their accesses for real).
# Every test is compiled with -pthread (GTK's flags bring it to some), since the header is only
# reused where the macros it depends on are the same; where they still differ the compiler says so
# and compiles the header itself, which is slower but never an error.
set(TAVRIN_TEST_OPTIONS ${TAVRIN_WARNINGS} -pthread -Wno-error=invalid-pch)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND TAVRIN_TEST_OPTIONS -Wno-array-bounds -Wno-stringop-overread -Wno-stringop-overflow
       -Wno-restrict)
endif()

function(tavrin_test_pch)
  if(TARGET tavrin_test_pch)
    return()
  endif()
  add_library(tavrin_test_pch OBJECT ${CMAKE_SOURCE_DIR}/cmake/test_pch.cpp)
  target_compile_options(tavrin_test_pch PRIVATE ${TAVRIN_TEST_OPTIONS})
  target_link_libraries(tavrin_test_pch PRIVATE GTest::gtest)
  target_precompile_headers(tavrin_test_pch PRIVATE <gtest/gtest.h>)
endfunction()

# tavrin_test(<target> SOURCES ... [DEPS ...] [LABELS ...] [HEADLESS])
# One GoogleTest binary, each test registered with CTest; label "unit" unless given.
# HEADLESS: the binary runs on its own X server and session bus (scripts/headless-session),
# for the tests of the real window; label "e2e" unless given.
function(tavrin_test target)
  cmake_parse_arguments(ARG "HEADLESS" "" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT ARG_LABELS)
    if(ARG_HEADLESS)
      set(ARG_LABELS e2e)
    else()
      set(ARG_LABELS unit)
    endif()
  endif()
  tavrin_test_pch()
  add_executable(${target} ${ARG_SOURCES})
  target_compile_options(${target} PRIVATE ${TAVRIN_TEST_OPTIONS})
  target_precompile_headers(${target} REUSE_FROM tavrin_test_pch)
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(ARG_HEADLESS)
    set_target_properties(${target} PROPERTIES
      CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/scripts/headless-session)
  endif()
  gtest_discover_tests(${target}
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    PROPERTIES LABELS "${ARG_LABELS}"
    DISCOVERY_TIMEOUT 60)
endfunction()

# tavrin_bench(<target> SOURCES ... [DEPS ...])
# A Google Benchmark program, built with the rest and run by `make bench`.
function(tavrin_bench target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_compile_options(${target} PRIVATE ${TAVRIN_WARNINGS})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  set_property(GLOBAL APPEND PROPERTY TAVRIN_BENCHMARKS ${target})
endfunction()
