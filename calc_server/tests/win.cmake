# Tests of the window system: the core on the headless back-end, the icon.
add_executable(win_core_test tests/win_core_test.cpp tests/win_icon_test.cpp)
target_link_libraries(win_core_test PRIVATE tess_win GTest::gtest_main)
gtest_discover_tests(win_core_test DISCOVERY_MODE PRE_TEST)

# The FLTK back-end under a private Xvfb that each test process starts.
pkg_check_modules(TESS_X11_TEST REQUIRED IMPORTED_TARGET x11)
add_executable(win_fltk_test tests/win_fltk_test.cpp)
target_link_libraries(win_fltk_test PRIVATE tess_win PkgConfig::TESS_X11_TEST GTest::gtest_main)
gtest_discover_tests(win_fltk_test DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT 120)

# The program's shell and engine on the FLTK back-end, clicked for real.
if(TARGET tess_shell)
  add_executable(win_shell_test tests/win_shell_test.cpp)
  target_link_libraries(win_shell_test PRIVATE tess_shell PkgConfig::TESS_X11_TEST GTest::gtest_main)
  gtest_discover_tests(win_shell_test DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT 120)
endif()
