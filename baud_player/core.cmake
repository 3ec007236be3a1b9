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
  ${CMAKE_CURRENT_LIST_DIR}/dos_bios/text_screen.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dos_bios/sim_pc.cpp
)
target_include_directories(veltrax_core PUBLIC ${CMAKE_CURRENT_LIST_DIR})

# In the fuzz build the core carries coverage instrumentation and the
# sanitizers, so that the harnesses see inside it.
if(FUZZ)
  target_compile_options(veltrax_core PRIVATE -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all)
  target_link_options(veltrax_core PUBLIC -fsanitize=address,undefined)
endif()
