# veltrax_core: the program modules (screen, reader, pacing, the players) and
# the DOS/BIOS layer with the text screen and the simulated PC.
add_library(veltrax_core STATIC
  ${CMAKE_CURRENT_LIST_DIR}/screen.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pacing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ansi.cpp
  ${CMAKE_CURRENT_LIST_DIR}/avatar.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pcboard.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dos_bios/dos_bios.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dos_bios/bios_clock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dos_bios/dos_files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dos_bios/text_screen.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dos_bios/sim_pc.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dos_bios/sauce.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dos_bios/file_view.cpp
)
target_include_directories(veltrax_core PUBLIC ${CMAKE_CURRENT_LIST_DIR})

# In the fuzz build the program modules carry coverage instrumentation, so
# that the harnesses see inside them; the machine (dos_bios/) is the test
# bench and carries only the sanitizers.
if(FUZZ)
  set(core_sanitizers -fsanitize=address,undefined -fno-sanitize-recover=all)
  foreach(module screen reader pacing ansi avatar pcboard core_state)
    set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/${module}.cpp PROPERTIES
      COMPILE_OPTIONS "-fsanitize=fuzzer-no-link;${core_sanitizers}")
  endforeach()
  foreach(part dos_bios bios_clock dos_files text_screen sim_pc sauce file_view)
    set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/dos_bios/${part}.cpp PROPERTIES
      COMPILE_OPTIONS "${core_sanitizers}")
  endforeach()
  target_link_options(veltrax_core PUBLIC -fsanitize=address,undefined)
endif()
