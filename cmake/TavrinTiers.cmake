# The direction of the links. Each folder of the tree belongs to a tier (cmake/tiers.txt) and a
# library or program links only libraries of its own tier or lower ones, never round a circle.
# The configure step writes the project's link graph into the build tree and the test
# Tiers.linkGraph (cmake/check_tiers.py) holds it against the table. The desktop includes only
# the messaging core's face (apps/messenger/face.txt): Face.desktopIncludes (cmake/check_face.py);
# the store's keys are named, never spelled in place: Face.storeKeys (cmake/check_store_keys.py).

find_program(TAVRIN_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)

# Writes `file`: one line per library and program of the project, "<target> <folder> <kind>
# <linked target>...": the folder relative to the source tree, the kind ("library", "program",
# "test-library" or "test-program": tavrin_library's TESTING libraries, the test programs and the
# benchmarks), and the targets of the project that it links directly, publicly or privately. Call
# it once every directory has been added.
function(tavrin_write_link_graph file)
  set(lines "")
  tavrin_project_targets(targets)
  foreach(target ${targets})
    get_target_property(directory ${target} SOURCE_DIR)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(links ${target} INTERFACE_LINK_LIBRARIES)
      set(kind library)
    elseif(type MATCHES "^(STATIC|SHARED)_LIBRARY$")
      get_target_property(links ${target} LINK_LIBRARIES)
      set(kind library)
    elseif(type STREQUAL "EXECUTABLE")
      get_target_property(links ${target} LINK_LIBRARIES)
      set(kind program)
    else()
      continue()  # the precompiled headers' objects and custom targets
    endif()
    set(linked "")
    foreach(link IN LISTS links)
      # A link written in another directory than the target's comes with ::@ markers.
      if(TARGET ${link} AND NOT link MATCHES "^::@")
        get_target_property(imported ${link} IMPORTED)
        if(NOT imported)
          list(APPEND linked ${link})
        endif()
      endif()
    endforeach()
    list(REMOVE_DUPLICATES linked)
    file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${directory})
    if(folder STREQUAL "")
      set(folder .)
    endif()
    get_target_property(testing ${target} TAVRIN_TESTING)
    if(testing)
      set(kind test-${kind})
    endif()
    list(JOIN linked " " linked)
    string(APPEND lines "${target} ${folder} ${kind} ${linked}\n")
  endforeach()
  file(WRITE ${file} "${lines}")
endfunction()

# Writes the graph and registers the check of it with the tier table, and the check's own test.
function(tavrin_check_tiers)
  set(graph ${CMAKE_BINARY_DIR}/link-graph.txt)
  tavrin_write_link_graph(${graph})
  add_test(NAME Tiers.linkGraph
    COMMAND ${TAVRIN_PYTHON} ${CMAKE_SOURCE_DIR}/cmake/check_tiers.py
            --tiers ${CMAKE_SOURCE_DIR}/cmake/tiers.txt --graph ${graph})
  add_test(NAME Tiers.check
    COMMAND ${TAVRIN_PYTHON} ${CMAKE_SOURCE_DIR}/cmake/check_tiers_test.py
            --tiers ${CMAKE_SOURCE_DIR}/cmake/tiers.txt --graph ${graph})
  set_tests_properties(Tiers.linkGraph Tiers.check PROPERTIES LABELS unit)
endfunction()

# Registers the check of the desktop's includes against the core's face, and the check's own test.
# Both read the source tree when they run.
function(tavrin_check_face)
  add_test(NAME Face.desktopIncludes
    COMMAND ${TAVRIN_PYTHON} ${CMAKE_SOURCE_DIR}/cmake/check_face.py --source ${CMAKE_SOURCE_DIR})
  add_test(NAME Face.check
    COMMAND ${TAVRIN_PYTHON} ${CMAKE_SOURCE_DIR}/cmake/check_face_test.py
            --source ${CMAKE_SOURCE_DIR})
  # The core's side of the face reads and writes the profile store by its named keys alone.
  add_test(NAME Face.storeKeys
    COMMAND ${TAVRIN_PYTHON} ${CMAKE_SOURCE_DIR}/cmake/check_store_keys.py
            --source ${CMAKE_SOURCE_DIR})
  add_test(NAME Face.storeKeysCheck
    COMMAND ${TAVRIN_PYTHON} ${CMAKE_SOURCE_DIR}/cmake/check_store_keys_test.py
            --source ${CMAKE_SOURCE_DIR})
  set_tests_properties(Face.desktopIncludes Face.check Face.storeKeys Face.storeKeysCheck
                       PROPERTIES LABELS unit)
endfunction()
