# Tests of the Veltrax program: the driver on the simulated PC, the terminal
# rendering and screenshots in process; the veltrax executable through a
# pseudo-terminal read by a terminal emulator, without a terminal, and on
# every corpus file.
if(NOT TARGET veltrax)
  return()
endif()

add_executable(veltrax_program_tests
  ${CMAKE_CURRENT_LIST_DIR}/program_driver_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/program_tick_jump_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/program_render_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/program_host_clock_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/program_file_out_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/program_web_page_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/program_cast_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/program_virtual_clock_test.cpp
)
target_link_libraries(veltrax_program_tests PRIVATE veltrax_program veltrax_outputs GTest::gtest_main)
gtest_discover_tests(veltrax_program_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 LABELS veltrax_program)
target_compile_definitions(veltrax_program_tests PRIVATE SHARED_CORPUS="${SHARED_CORPUS}"
                           VELTRAX_SAMPLES="${CMAKE_CURRENT_LIST_DIR}/../../samples")

# End to end: one CTest test per group of the script.
set(VELTRAX_SAMPLES ${CMAKE_CURRENT_LIST_DIR}/../../samples)
foreach(group TerminalScreen SmallTerminal Interrupted SlowModeKey Pacing NoTerminal Screenshots IceColours Corpus)
  add_test(NAME veltrax_program_${group}
           COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/program_pty_test.py
                   $<TARGET_FILE:veltrax> ${VELTRAX_SAMPLES} ${SHARED_CORPUS} ${group})
  set_tests_properties(veltrax_program_${group} PROPERTIES TIMEOUT 600 LABELS veltrax_program)
endforeach()

# The --html page in headless Chromium (Debian's chromium), with no network:
# recordings made here from each file's screenshots, played to their end,
# the last picture compared with veltrax's PNG cell by cell.
if(VELTRAX_WEB_PAGE)
  add_executable(web-page-tool ${CMAKE_CURRENT_LIST_DIR}/web_page_tool.cpp)
  target_link_libraries(web-page-tool PRIVATE veltrax_outputs)
  find_program(CHROMIUM_EXECUTABLE chromium)
  if(NOT CHROMIUM_EXECUTABLE)
    set(CHROMIUM_EXECUTABLE chromium)  # the test says it is missing (scripts/install-deps test)
  endif()
  foreach(group Offline Plays Colours Title Recording Errors)
    add_test(NAME veltrax_web_page_${group}
             COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/web_page_test.py
                     $<TARGET_FILE:veltrax> $<TARGET_FILE:web-page-tool> ${CHROMIUM_EXECUTABLE}
                     ${VELTRAX_SAMPLES} ${SHARED_CORPUS} ${group})
    set_tests_properties(veltrax_web_page_${group} PROPERTIES TIMEOUT 300 LABELS veltrax_program)
  endforeach()
else()
  # Without the page, --html says so.
  add_test(NAME veltrax_web_page_Unavailable
           COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/web_page_test.py
                   $<TARGET_FILE:veltrax> none none ${VELTRAX_SAMPLES} ${SHARED_CORPUS} Unavailable)
  set_tests_properties(veltrax_web_page_Unavailable PROPERTIES TIMEOUT 60 LABELS veltrax_program)
endif()

# Recordings (--cast) read back by real players: asciinema cat into pyte, and
# xterm.js in node (@xterm/headless from the build's npm set-up, web/web.cmake),
# each against the screenshot of the same run.
set(cast_groups CastScreens CastFile CastSignalled CastMemory)
if(WEB_MODULES_FOUND)
  list(APPEND cast_groups CastXterm)
endif()
foreach(group ${cast_groups})
  add_test(NAME veltrax_program_${group}
           COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/program_cast_test.py
                   $<TARGET_FILE:veltrax> ${VELTRAX_SAMPLES} ${SHARED_CORPUS} "${WEB_NODE_MODULES}" ${group})
  set_tests_properties(veltrax_program_${group} PROPERTIES TIMEOUT 600 LABELS veltrax_program)
endforeach()

# The page font keeps the source font's own time, so that every build of the
# same font gives the same bytes (and so the same pages).
if(VELTRAX_WEB_PAGE)
  add_test(NAME veltrax_web_page.font_reproducible
           COMMAND /usr/bin/python3 -c
                   "import sys; from fontTools.ttLib import TTFont; a, b = (TTFont(p)['head'].modified for p in sys.argv[1:]); sys.exit(0 if a == b else 'the page font has its build time, %d, not the font\\'s own, %d' % (b, a))"
                   ${WEB_FONT} ${CMAKE_BINARY_DIR}/baud_player/web/cp437.woff)
  set_tests_properties(veltrax_web_page.font_reproducible PROPERTIES TIMEOUT 60 LABELS veltrax_program)
endif()

# The .png screenshots pixel for pixel against libansilove's pictures of the
# same screens (ansilove-shot draws a .bin with it), every file, every style.
add_executable(ansilove-shot ${CMAKE_CURRENT_LIST_DIR}/ansilove_shot.cpp)
target_link_libraries(ansilove-shot PRIVATE veltrax_ansilove)
add_test(NAME veltrax_program_PngAgainstAnsilove
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/program_png_test.py $<TARGET_FILE:veltrax>
                 $<TARGET_FILE:ansilove-shot> ${VELTRAX_SAMPLES} ${SHARED_CORPUS})
set_tests_properties(veltrax_program_PngAgainstAnsilove PROPERTIES TIMEOUT 300 LABELS veltrax_program)
