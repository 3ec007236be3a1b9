# veltrax_machines: the DOS/BIOS door and the two machines behind it (the
# simulated PC, the Linux host), the text screen they share, the file view.
set(veltrax_machine_parts dos_bios bios_clock dos_files text_screen sim_pc sauce file_view cp437 term_render
                          host_clock host_tty host_keyboard host_display linux_host)
list(TRANSFORM veltrax_machine_parts REPLACE "(.+)" "${CMAKE_CURRENT_LIST_DIR}/\\1.cpp"
     OUTPUT_VARIABLE veltrax_machine_sources)
add_library(veltrax_machines STATIC ${veltrax_machine_sources})
# Includes name their room: "dos_bios/...".
target_include_directories(veltrax_machines PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)

# In the fuzz build the machines are the test bench: they carry only the
# sanitizers (the program's modules carry coverage too, program.cmake).
if(FUZZ)
  set(veltrax_fuzz_sanitizers -fsanitize=address,undefined -fno-sanitize-recover=all)
  target_compile_options(veltrax_machines PRIVATE ${veltrax_fuzz_sanitizers})
  target_link_options(veltrax_machines PUBLIC -fsanitize=address,undefined)
endif()
