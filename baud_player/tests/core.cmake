# Tests of the Veltrax core: screen model, ANSI machine, players, reader,
# pacing, the text screen and the simulated PC, and every corpus file played.
add_executable(veltrax_core_tests
  ${CMAKE_CURRENT_LIST_DIR}/core_screen_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core_ansi_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core_players_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core_reader_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core_pacing_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core_machine_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core_corpus_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core_file_view_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core_tick_wait_test.cpp
)
target_link_libraries(veltrax_core_tests PRIVATE veltrax_program GTest::gtest_main)
target_include_directories(veltrax_core_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(veltrax_core_tests PRIVATE SHARED_CORPUS="${SHARED_CORPUS}")
gtest_discover_tests(veltrax_core_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 LABELS veltrax_core)

# How long a whole simulated playback takes in real time (prints; not a test).
add_executable(veltrax_sim_speed ${CMAKE_CURRENT_LIST_DIR}/core_sim_speed.cpp)
target_link_libraries(veltrax_sim_speed PRIVATE veltrax_program)
