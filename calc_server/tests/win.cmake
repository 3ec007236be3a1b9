# Tests of the window system: the core on the headless back-end with a
# template of the tests' own; the program's icon resource.
add_executable(win_core_test tests/win_core_test.cpp tests/win_probe_rc.cpp)
target_link_libraries(win_core_test PRIVATE tess_win GTest::gtest_main)
gtest_discover_tests(win_core_test DISCOVERY_MODE PRE_TEST)

add_executable(win_icon_test tests/win_icon_test.cpp)
target_link_libraries(win_icon_test PRIVATE tess_resources GTest::gtest_main)
gtest_discover_tests(win_icon_test DISCOVERY_MODE PRE_TEST)

# The desktop's scale, read from the X resources and the environment.
add_executable(win_scale_test tests/win_scale_test.cpp)
target_link_libraries(win_scale_test PRIVATE tess_win_fltk GTest::gtest_main)
gtest_discover_tests(win_scale_test DISCOVERY_MODE PRE_TEST)

# The FLTK back-end under a private Xvfb that each test process starts.
pkg_check_modules(TESS_X11_TEST REQUIRED IMPORTED_TARGET x11)
add_executable(win_fltk_test tests/win_fltk_test.cpp)
target_link_libraries(win_fltk_test PRIVATE tess_win tess_win_fltk tess_resources PkgConfig::TESS_X11_TEST GTest::gtest_main)
gtest_discover_tests(win_fltk_test DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT 120)

# The program's shell and engine on the FLTK back-end, clicked for real.
if(TARGET tess_shell)
  add_executable(win_shell_test tests/win_shell_test.cpp)
  target_link_libraries(win_shell_test PRIVATE tess_shell tess_resources tess_win tess_win_fltk PkgConfig::TESS_X11_TEST GTest::gtest_main)
  gtest_discover_tests(win_shell_test DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT 120)
endif()

# The real program's window end to end: its own Xvfb and session bus, real
# clicks, real controllers, the window manager's close request. Leaves a
# screenshot, tessarin-window.png, in the build directory.
if(TARGET tessarin AND TARGET tessarin-ctl)
  add_executable(win_wm_close tests/win_wm_close.cpp)
  target_link_libraries(win_wm_close PRIVATE PkgConfig::TESS_X11_TEST)
  add_test(NAME win_window_e2e
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/tests/win_window_e2e.py
      --tessarin $<TARGET_FILE:tessarin> --ctl $<TARGET_FILE:tessarin-ctl>
      --wm-close $<TARGET_FILE:win_wm_close>
      --template ${CMAKE_CURRENT_SOURCE_DIR}/resources/tessarin_rc.cpp
      --screenshot ${CMAKE_BINARY_DIR}/tessarin-window.png)
  set_tests_properties(win_window_e2e PROPERTIES TIMEOUT 240)
  # The same window at 96, 144 and 192 dpi and the other ways the scale is
  # set, each on an Xvfb of its own; a picture per scale in the build directory.
  add_test(NAME win_scale_e2e
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/tests/win_scale_e2e.py
      --tessarin $<TARGET_FILE:tessarin> --ctl $<TARGET_FILE:tessarin-ctl>
      --template ${CMAKE_CURRENT_SOURCE_DIR}/resources/tessarin_rc.cpp
      --screenshots ${CMAKE_BINARY_DIR})
  set_tests_properties(win_scale_e2e PROPERTIES TIMEOUT 240)
endif()
