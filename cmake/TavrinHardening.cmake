# Every program and library is built hardened as Debian builds its own packages (dpkg-buildflags
# with hardening=+all): position-independent, stack protector on functions with arrays or
# address-taken locals, stack clash probes, control-flow protection, checked libc calls where
# the compiler knows an object's size, format strings that cannot be a format attack, and
# relocations made read-only once the program is loaded. The relay takes hostile input on a public
# port; the desktop program reads what peers send. Included before any target is defined; the test
# Hardening.programs (cmake/check_hardening.py) reads the built programs back.

# Every unit as position-independent code for an executable, the static libraries' too: they
# are linked into programs only, and one setting for all keeps the precompiled headers usable
# by every target (CMake's own switch would give the libraries -fPIC and the programs -fPIE).
add_compile_options(-fPIE)
add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-pie>)
add_compile_options(-fstack-protector-strong -fstack-clash-protection -Wformat
                    -Werror=format-security)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|i.86)$")
  add_compile_options(-fcf-protection)
endif()
# glibc's checked calls need the optimiser (it warns at -O0) and hide accesses from the
# sanitizers' own interceptors, so a Debug build and a sanitizer build go without them.
if(NOT SANITIZE)
  add_compile_options($<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
endif()
add_link_options(LINKER:-z,relro LINKER:-z,now)

# Registers the check of every program a build makes (the static libraries are checked in the
# programs that carry them; programs built only on demand are left out), and the check's own
# test. A sanitizer build is not checked: it goes without glibc's checked calls. Call it once
# every directory has been added.
function(tavrin_check_hardening)
  if(SANITIZE)
    return()
  endif()
  tavrin_project_targets(targets)
  set(programs "")
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    get_target_property(on_demand ${target} EXCLUDE_FROM_ALL)
    if(type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$" AND NOT on_demand)
      string(APPEND programs "$<TARGET_FILE:${target}>\n")
    endif()
  endforeach()
  set(listing ${CMAKE_BINARY_DIR}/hardened-programs-$<CONFIG>.txt)
  file(GENERATE OUTPUT ${listing} CONTENT "${programs}")
  add_test(NAME Hardening.programs
    COMMAND ${TAVRIN_PYTHON} ${CMAKE_SOURCE_DIR}/cmake/check_hardening.py --programs ${listing}
            --build-dir ${CMAKE_BINARY_DIR} --cc ${CMAKE_C_COMPILER}
            $<$<CONFIG:Debug>:--no-fortify>
    COMMAND_EXPAND_LISTS)
  add_test(NAME Hardening.check
    COMMAND ${TAVRIN_PYTHON} ${CMAKE_SOURCE_DIR}/cmake/check_hardening_test.py)
  set_tests_properties(Hardening.programs Hardening.check PROPERTIES LABELS unit)
endfunction()
