# Helpers that give every component the same warnings, test and benchmark wiring.

set(TAVRIN_WARNINGS -Wall -Wextra -Wno-missing-field-initializers)
if(TAVRIN_WERROR)
  list(APPEND TAVRIN_WARNINGS -Werror)
endif()

# Precompiled headers. The standard library's headers take a few seconds to parse in every
# translation unit, more than most of our sources themselves: they are parsed once, into a header
# that every library reuses, and GoogleTest's into the one that every test binary reuses. A header
# is reused only where the macros it depends on are the same, so every unit is compiled with
# -pthread (GTK's flags bring it to some); where they still differ the compiler says so and parses
# the headers itself, which is slower but never an error. GCC 12 does not keep the standard
# library's headers quiet once they come from a precompiled header, and its checks of memory
# accesses misfire on std::string there, so those warnings are off with it (the sanitizer build
# checks accesses for real, and TAVRIN_PCH=OFF brings the warnings back).
option(TAVRIN_PCH "Precompiled standard and GoogleTest headers" ON)
set(TAVRIN_PCH_HEADERS
  <algorithm> <array> <atomic> <chrono> <condition_variable> <cstdint> <cstring> <deque>
  <filesystem> <functional> <future> <map> <memory> <mutex> <optional> <set> <span> <stop_token>
  <string> <string_view> <system_error> <thread> <tuple> <unordered_map> <unordered_set>
  <utility> <variant> <vector>)
set(TAVRIN_PCH_OPTIONS -pthread -Wno-error=invalid-pch)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND TAVRIN_PCH_OPTIONS -Wno-array-bounds -Wno-stringop-overread -Wno-stringop-overflow
       -Wno-restrict)
endif()

set(TAVRIN_LIBRARY_OPTIONS ${TAVRIN_WARNINGS})
if(TAVRIN_PCH)
  list(APPEND TAVRIN_LIBRARY_OPTIONS ${TAVRIN_PCH_OPTIONS})
endif()

function(tavrin_library_pch)
  if(TARGET tavrin_library_pch)
    return()
  endif()
  add_library(tavrin_library_pch OBJECT ${CMAKE_SOURCE_DIR}/cmake/pch.cpp)
  target_compile_options(tavrin_library_pch PRIVATE ${TAVRIN_LIBRARY_OPTIONS})
  target_precompile_headers(tavrin_library_pch PRIVATE ${TAVRIN_PCH_HEADERS})
endfunction()

# Libraries are compiled in unity batches as the test programs are (below): the sources of one
# library share the headers each of them parses and the templates each of them instantiates. The
# files of one library therefore share their anonymous namespaces: a helper two of them need lives
# in the library's internal header, and file-local names differ, and a type that another file's
# or a header's type derives from or holds stays out of the anonymous namespace. OFF compiles each
# file on its own, which rebuilds less after an edit of one file. (The heap corruption the desktop
# command tests once showed with batches was theirs, not the batches': their fixtures let a
# session's worker outlive the services it reports to.)
option(TAVRIN_UNITY_LIBS "Compile each library's sources in unity batches" ON)
# Sixteen files to a batch take about a tenth less CPU time than eight, which matters most on a
# 2-core machine; a smaller batch rebuilds less after an edit of one file.
set(TAVRIN_UNITY_BATCH_SIZE 16 CACHE STRING "Source files per unity batch")

# tavrin_library(<target> [TESTING] SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# A static library whose public headers live in ./include.
# TESTING: code that only test programs and benchmarks link (fixtures, fakes, stand-in servers),
# compiled as the test programs are, at -Og with their precompiled header.
function(tavrin_library target)
  cmake_parse_arguments(ARG "TESTING" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(ARG_SOURCES)
    add_library(${target} STATIC ${ARG_SOURCES})
    target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
    if(TAVRIN_UNITY_LIBS)
      set_target_properties(${target} PROPERTIES
        UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${TAVRIN_UNITY_BATCH_SIZE})
    endif()
    if(ARG_TESTING)
      target_compile_options(${target} PRIVATE ${TAVRIN_TEST_OPTIONS})
      # GoogleTest's definitions, which its precompiled header was made with.
      target_link_libraries(${target} PRIVATE GTest::gtest)
      tavrin_use_test_pch(${target})
    else()
      target_compile_options(${target} PRIVATE ${TAVRIN_LIBRARY_OPTIONS})
      if(TAVRIN_PCH)
        tavrin_library_pch()
        target_precompile_headers(${target} REUSE_FROM tavrin_library_pch)
      endif()
    endif()
    target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
  # Test code has a tier of its own in the direction check (cmake/tiers.txt).
  set_property(TARGET ${target} PROPERTY TAVRIN_TESTING ${ARG_TESTING})
endfunction()

# Test code is compiled at -Og in optimised builds: half the compile time of -O2, while the code
# under test keeps its libraries' optimisation and the line tables still place every failure. The
# tests always go without GCC's misfiring access checks (see above), and at -Og without its
# guesses at uninitialised values, which depend on how far the optimiser follows the code.
set(TAVRIN_TEST_OPTIONS ${TAVRIN_WARNINGS} ${TAVRIN_PCH_OPTIONS} $<$<NOT:$<CONFIG:Debug>>:-Og>)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND TAVRIN_TEST_OPTIONS $<$<NOT:$<CONFIG:Debug>>:-Wno-maybe-uninitialized>)
endif()

# The test programs of the messaging core, the desktop and the end-to-end tests have more in
# common than GoogleTest: most of them include the stores, the relay client, the messaging
# records and the core's test fixtures. Their precompiled header holds these headers as well,
# which takes a tenth off the CPU time of their units (a sixth off the end-to-end tests'), for
# about 12 CPU-s spent once on the header. The directories whose tests use it set
# TAVRIN_TEST_PCH to "app" (the top-level CMakeLists.txt); the others get the GoogleTest one. A
# test that uses one of these headers still includes it, so that it builds with TAVRIN_PCH=OFF.
set(TAVRIN_APP_TEST_PCH_HEADERS
  <base/file_io.h> <http/testing/loopback_server.h> <messenger_app/messaging/chat_status.h>
  <messenger_app/messaging/history.h> <messenger_app/messaging/own_identity.h>
  <messenger_app/registration/identity_root.h> <messenger_app/swarm_routing/testing/relay_lists.h>
  <messenger_app/testing/profile_test_support.h> <messenger_relay_client/relay_client.h>
  <messenger_store/chats.h> <messenger_store/contacts.h> <messenger_vault/network.h>)
# The libraries whose include directories (with those of their dependencies) these headers need.
# They are not linked to the header's target: the testing libraries among them are compiled with
# the header themselves.
set(TAVRIN_APP_TEST_PCH_LIBRARIES
  platform_base platform_http_testing messenger_app_messaging messenger_app_registration
  messenger_app_swarm_routing_testing messenger_app_testing messenger_relay_client messenger_store
  messenger_vault)

# Makes `target` reuse the test programs' precompiled header that TAVRIN_TEST_PCH selects,
# defining it on first use.
function(tavrin_use_test_pch target)
  if(NOT TAVRIN_PCH)
    return()
  endif()
  if(TAVRIN_TEST_PCH STREQUAL "app")
    set(pch tavrin_app_test_pch)
  else()
    set(pch tavrin_test_pch)
  endif()
  if(NOT TARGET ${pch})
    add_library(${pch} OBJECT ${CMAKE_SOURCE_DIR}/cmake/pch.cpp)
    target_compile_options(${pch} PRIVATE ${TAVRIN_TEST_OPTIONS})
    target_link_libraries(${pch} PRIVATE GTest::gtest)
    set(headers <gtest/gtest.h> ${TAVRIN_PCH_HEADERS})
    if(pch STREQUAL "tavrin_app_test_pch")
      foreach(library ${TAVRIN_APP_TEST_PCH_LIBRARIES})
        target_include_directories(${pch} PRIVATE
          $<TARGET_PROPERTY:${library},INTERFACE_INCLUDE_DIRECTORIES>)
      endforeach()
      list(APPEND headers ${TAVRIN_APP_TEST_PCH_HEADERS})
    endif()
    target_precompile_headers(${pch} PRIVATE ${headers})
  endif()
  target_precompile_headers(${target} REUSE_FROM ${pch})
endfunction()

# Test programs are compiled in unity batches: the sources of one program are included
# TAVRIN_UNITY_BATCH_SIZE at a time into one translation unit, so GoogleTest's, the wire codec's
# and our headers' templates are parsed and generated once per batch instead of once per file
# (less than half the CPU time of a clean build of the tests). The files of one program therefore
# share their anonymous namespaces: a helper two of them need lives in the program's testing
# header, and file-local names differ.
# OFF compiles each file on its own, which rebuilds less after an edit of a single test file.
option(TAVRIN_UNITY_TESTS "Compile each test program's sources in unity batches" ON)

# tavrin_test(<target> SOURCES ... [DEPS ...] [LABELS ...] [HEADLESS])
# One GoogleTest binary, each of its test suites registered with CTest as one test; label "unit"
# unless given.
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
  add_executable(${target} ${ARG_SOURCES})
  set_property(TARGET ${target} PROPERTY TAVRIN_TESTING ON)  # test code (cmake/tiers.txt)
  target_compile_options(${target} PRIVATE ${TAVRIN_TEST_OPTIONS})
  if(TAVRIN_UNITY_TESTS)
    set_target_properties(${target} PROPERTIES
      UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${TAVRIN_UNITY_BATCH_SIZE})
  endif()
  tavrin_use_test_pch(${target})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  # A window suite keeps about one and a third processors busy (the program, WebKit's web
  # process and the X server take turns), so it counts as one like every other suite: counted as
  # two, it left a 2-core machine's second core idle for the whole of the window tests.
  set(emulator "")
  if(ARG_HEADLESS)
    set(emulator ${CMAKE_SOURCE_DIR}/scripts/headless-session)
  endif()
  # What a test costs, roughly, for the order of a first parallel run: measured, a window test
  # took about 4 s, an end-to-end one 2 s and a unit test 0.2 s.
  if(ARG_HEADLESS)
    set(weight 20)
  elseif("journey" IN_LIST ARG_LABELS)
    # A journey walks several windows through many screens: about a minute each.
    set(weight 300)
  elseif("e2e" IN_LIST ARG_LABELS)
    set(weight 10)
  else()
    set(weight 1)
  endif()
  # Each test suite is one CTest test (cmake/TavrinSuites.cmake lists them after each link).
  set(suites_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
  list(JOIN ARG_LABELS "," labels)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D PROGRAM=$<TARGET_FILE:${target}> -D TARGET=${target}
            -D OUTPUT=${suites_file} -D WORKING_DIRECTORY=${CMAKE_CURRENT_SOURCE_DIR}
            -D LABELS=${labels} -D EMULATOR=${emulator} -D WEIGHT=${weight}
            -P ${CMAKE_SOURCE_DIR}/cmake/TavrinSuites.cmake
    BYPRODUCTS ${suites_file}
    VERBATIM)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake)
  file(WRITE ${include_file}
    "if(EXISTS [==[${suites_file}]==])\n"
    "  include([==[${suites_file}]==])\n"
    "else()\n"
    "  add_test([==[${target}_NOT_BUILT]==] [==[${target}_NOT_BUILT]==])\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

# tavrin_bench(<target> SOURCES ... [DEPS ...])
# A Google Benchmark program, built with the rest and run by `make bench`; compiled as the
# libraries are, with their precompiled header.
function(tavrin_bench target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  set_property(TARGET ${target} PROPERTY TAVRIN_TESTING ON)  # test code (cmake/tiers.txt)
  target_compile_options(${target} PRIVATE ${TAVRIN_LIBRARY_OPTIONS})
  if(TAVRIN_PCH)
    tavrin_library_pch()
    target_precompile_headers(${target} REUSE_FROM tavrin_library_pch)
  endif()
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  set_property(GLOBAL APPEND PROPERTY TAVRIN_BENCHMARKS ${target})
endfunction()

# tavrin_project_targets(<out>): every target the project defines, directory by directory from
# the top. Call it once every directory has been added.
function(tavrin_project_targets out)
  set(all "")
  set(directories ${CMAKE_SOURCE_DIR})
  while(directories)
    list(POP_FRONT directories directory)
    get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
    list(APPEND directories ${subdirectories})
    get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
    list(APPEND all ${targets})
  endwhile()
  set(${out} ${all} PARENT_SCOPE)
endfunction()
