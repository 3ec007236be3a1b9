# Tests of the window system: the core on the headless back-end, the icon.
add_executable(win_core_test tests/win_core_test.cpp tests/win_icon_test.cpp)
target_link_libraries(win_core_test PRIVATE tess_win GTest::gtest_main)
gtest_discover_tests(win_core_test DISCOVERY_MODE PRE_TEST)
