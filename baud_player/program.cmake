# veltrax_program: the program's own modules: the driver, the players and
# the ANSI machine, the screen model, the reader, the pacing. They reach the
# machine only through the DOS/BIOS door (dos_bios/dos_bios.h).
set(veltrax_program_modules driver screen reader pacing ansi avatar pcboard core_state)
list(TRANSFORM veltrax_program_modules REPLACE "(.+)" "${CMAKE_CURRENT_LIST_DIR}/\\1.cpp"
     OUTPUT_VARIABLE veltrax_program_sources)
add_library(veltrax_program STATIC ${veltrax_program_sources})
target_include_directories(veltrax_program PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(veltrax_program PUBLIC veltrax_machines)

# In the fuzz build the program's modules carry coverage instrumentation, so
# that the harnesses see inside them.
if(FUZZ)
  target_compile_options(veltrax_program PRIVATE -fsanitize=fuzzer-no-link ${veltrax_fuzz_sanitizers})
endif()
