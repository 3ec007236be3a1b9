# veltrax_outputs: what a run writes besides the screen it shows: the
# screenshot formats, the PNG renderer, the recording and its file, the web
# page (web_page.cmake), SAUCE as text, the file writer that puts each whole
# in place, names as messages show them. They use the machines' text screen,
# never the program.
# libansilove is loaded at run time, only for a .png screenshot (png_renderer.cpp);
# its header gives the calls' types.
find_library(ANSILOVE_LIBRARY ansilove REQUIRED)
find_path(ANSILOVE_INCLUDE_DIR ansilove.h REQUIRED)

set(veltrax_output_parts screenshot png_renderer text_picture sauce_text file_out cast_file cast_recorder shown_path
    web_page gallery_html gallery_files)
list(TRANSFORM veltrax_output_parts REPLACE "(.+)" "${CMAKE_CURRENT_LIST_DIR}/\\1.cpp"
     OUTPUT_VARIABLE veltrax_output_sources)
add_library(veltrax_outputs STATIC ${veltrax_output_sources})
target_include_directories(veltrax_outputs PUBLIC ${CMAKE_CURRENT_LIST_DIR}/.. PRIVATE ${ANSILOVE_INCLUDE_DIR})
target_link_libraries(veltrax_outputs PUBLIC veltrax_machines ${CMAKE_DL_LIBS})
