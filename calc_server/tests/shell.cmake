# The application shell in process, on a private session bus of its own.
add_library(tess_bus_fixture STATIC tests/bus_fixture.cpp)
target_include_directories(tess_bus_fixture PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/tests)
target_link_libraries(tess_bus_fixture PUBLIC PkgConfig::LIBSYSTEMD GTest::gtest)

add_executable(shell_test tests/shell_test.cpp)
target_link_libraries(shell_test PRIVATE tess_shell tess_bus_fixture GTest::gtest)
gtest_discover_tests(shell_test DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT 120)

# The OLE layer across programs: the tessarin executable and a forked server
# as peers of this test, busctl and python3-dbus as further controllers.
add_executable(bus_test tests/bus_test.cpp)
target_link_libraries(bus_test PRIVATE tess_bus tess_calc tess_bus_fixture GTest::gtest)
target_compile_definitions(bus_test PRIVATE TESSARIN_EXE="$<TARGET_FILE:tessarin>")
add_dependencies(bus_test tessarin)
gtest_discover_tests(bus_test DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT 120)
