# Tests of the terminal back-end: its pieces without a terminal, and the
# tessarin program in a tmux pane on a private session bus.
add_executable(win_tty_test tests/win_tty_test.cpp)
target_link_libraries(win_tty_test PRIVATE tess_win_tty tess_resources GTest::gtest_main)
gtest_discover_tests(win_tty_test TEST_PREFIX win_tty. DISCOVERY_MODE PRE_TEST)

if(TARGET tessarin AND TARGET tessarin-ctl)
  foreach(case calc sigterm sighup sigint closebox quit small)
    add_test(NAME win_tty_tmux.${case}
             COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/tests/win_tty_tmux_test.py ${case}
                     $<TARGET_FILE:tessarin> $<TARGET_FILE:tessarin-ctl>)
    set_tests_properties(win_tty_tmux.${case} PROPERTIES TIMEOUT 120)
  endforeach()
  # The window drawn by changes, read by pyte: the same screen as a whole
  # drawing, and a key press far below a screenful.
  foreach(colours 16 24)
    add_test(NAME win_tty_pyte.${colours}
             COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/tests/win_tty_pyte_test.py ${colours}
                     $<TARGET_FILE:tessarin> $<TARGET_FILE:tessarin-ctl>)
    set_tests_properties(win_tty_pyte.${colours} PROPERTIES TIMEOUT 120)
  endforeach()
endif()
