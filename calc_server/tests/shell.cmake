# The application shell in process, on a private session bus of its own.
add_executable(shell_test tests/shell_test.cpp)
target_link_libraries(shell_test PRIVATE tess_shell tess_resources tess_bus_fixture GTest::gtest)
gtest_discover_tests(shell_test DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT 120)
