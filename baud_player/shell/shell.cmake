# veltrax: the shell. The options, one run of the program on the machine
# they choose, the outputs started and saved around it.
set(veltrax_shell_parts main options command_tail run_info run_machine run run_outputs recording animation picture messages)
list(TRANSFORM veltrax_shell_parts REPLACE "(.+)" "${CMAKE_CURRENT_LIST_DIR}/\\1.cpp"
     OUTPUT_VARIABLE veltrax_shell_sources)
add_executable(veltrax ${veltrax_shell_sources})
target_link_libraries(veltrax PRIVATE veltrax_program veltrax_outputs veltrax_animation project_version)
