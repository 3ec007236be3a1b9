# veltrax: the shell. The options, one run of the program on the machine
# they choose, the outputs started and saved around it; the collection
# (files, folders and archives as packs of pieces) in a library of its own.
# libarchive is loaded at run time, on the first archive (archive_library.cpp);
# its headers give the calls' types.
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
set(veltrax_collection_parts collection archive_entries archive_library piece_kind play_time)
list(TRANSFORM veltrax_collection_parts REPLACE "(.+)" "${CMAKE_CURRENT_LIST_DIR}/\\1.cpp"
     OUTPUT_VARIABLE veltrax_collection_sources)
add_library(veltrax_collection STATIC ${veltrax_collection_sources})
target_include_directories(veltrax_collection PRIVATE ${LIBARCHIVE_INCLUDE_DIRS})
target_link_libraries(veltrax_collection PUBLIC veltrax_outputs ${CMAKE_DL_LIBS})

set(veltrax_shell_parts main options command_tail run_info run_machine run run_outputs recording animation picture messages
    gallery gallery_manifest worker_pool progress_bar
    packs pack_words pack_list show show_card show_terminal piece_run)
list(TRANSFORM veltrax_shell_parts REPLACE "(.+)" "${CMAKE_CURRENT_LIST_DIR}/\\1.cpp"
     OUTPUT_VARIABLE veltrax_shell_sources)
add_executable(veltrax ${veltrax_shell_sources})
target_link_libraries(veltrax PRIVATE veltrax_program veltrax_outputs veltrax_animation veltrax_collection project_version)
