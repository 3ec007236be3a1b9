# Tests of the Veltrax program: the driver on the simulated PC, the terminal
# rendering and screenshots in process; the veltrax executable through a
# pseudo-terminal read by a terminal emulator, without a terminal, and on
# every corpus file.
if(NOT TARGET veltrax)
  return()
endif()

add_executable(veltrax_program_tests
  ${CMAKE_CURRENT_LIST_DIR}/program_driver_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/program_render_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/program_host_clock_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/program_file_out_test.cpp
)
target_link_libraries(veltrax_program_tests PRIVATE veltrax_program GTest::gtest_main)
gtest_discover_tests(veltrax_program_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 LABELS veltrax_program)

# End to end: one CTest test per group of the script.
set(VELTRAX_SAMPLES ${CMAKE_CURRENT_LIST_DIR}/../../samples)
foreach(group TerminalScreen SmallTerminal Interrupted SlowModeKey Pacing NoTerminal Screenshots IceColours Corpus)
  add_test(NAME veltrax_program_${group}
           COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/program_pty_test.py
                   $<TARGET_FILE:veltrax> ${VELTRAX_SAMPLES} ${SHARED_CORPUS} ${group})
  set_tests_properties(veltrax_program_${group} PROPERTIES TIMEOUT 600 LABELS veltrax_program)
endforeach()
