# Tests of the shell's parts in process: the collection (packs from
# folders and archives, hostile archives among them).
if(NOT TARGET veltrax_collection)
  return()
endif()
add_executable(veltrax_collection_tests ${CMAKE_CURRENT_LIST_DIR}/shell_collection_test.cpp)
target_link_libraries(veltrax_collection_tests PRIVATE veltrax_collection PkgConfig::LIBARCHIVE GTest::gtest_main)
gtest_discover_tests(veltrax_collection_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120 LABELS veltrax_shell)
