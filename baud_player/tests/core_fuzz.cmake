# libFuzzer harnesses: arbitrary bytes played by each of the four players on
# the simulated PC, and read through the file view. Run them with tests/fuzz/run-fuzz (make fuzz).
if(FUZZ)
  foreach(player ansi avatar pcboard wildcat)
    add_executable(fuzz_${player} ${CMAKE_CURRENT_LIST_DIR}/fuzz/fuzz_player.cpp)
    string(TOUPPER ${player} player_upper)
    target_compile_definitions(fuzz_${player} PRIVATE FUZZ_PLAYER_${player_upper})
    target_compile_options(fuzz_${player} PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all)
    target_link_options(fuzz_${player} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(fuzz_${player} PRIVATE veltrax_program)
  endforeach()
  # The file view: trailer parse and LF translation on arbitrary files.
  add_executable(fuzz_file_view ${CMAKE_CURRENT_LIST_DIR}/fuzz/fuzz_file_view.cpp)
  target_compile_options(fuzz_file_view PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all)
  target_link_options(fuzz_file_view PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(fuzz_file_view PRIVATE veltrax_program)
  include(${CMAKE_CURRENT_LIST_DIR}/fuzz/fuzz_screenshot.cmake)
  include(${CMAKE_CURRENT_LIST_DIR}/fuzz/fuzz_sauce.cmake)
endif()
