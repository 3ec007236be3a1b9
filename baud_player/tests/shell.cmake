# Tests of the shell's parts in process: the collection (packs from
# folders and archives, hostile archives among them); and veltrax --list and
# --show end to end on a pack made by the test (the show on a pty read by pyte).
if(NOT TARGET veltrax_collection)
  return()
endif()
add_executable(veltrax_collection_tests ${CMAKE_CURRENT_LIST_DIR}/shell_collection_test.cpp)
target_link_libraries(veltrax_collection_tests PRIVATE veltrax_collection PkgConfig::LIBARCHIVE GTest::gtest_main)
gtest_discover_tests(veltrax_collection_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120 LABELS veltrax_shell)

if(TARGET veltrax)
  foreach(group Listing Show)
    add_test(NAME veltrax_packs_${group}
             COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/shell_packs_test.py
                     $<TARGET_FILE:veltrax> ${CMAKE_CURRENT_LIST_DIR}/../../samples ${group})
    set_tests_properties(veltrax_packs_${group} PROPERTIES TIMEOUT 600 LABELS veltrax_shell)
  endforeach()
endif()
