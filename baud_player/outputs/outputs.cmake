# veltrax_outputs: what a run writes besides the screen it shows: the
# screenshot formats and the PNG pictures, the recording and its file, the web
# page (web_page.cmake), SAUCE as text, the file writer that puts each whole
# in place, names as messages show them. They use the machines' text screen,
# never the program.
find_package(ZLIB REQUIRED)
find_package(PNG REQUIRED)

# veltrax_ansilove: libansilove, loaded at run time by what asks for it (the
# font table's tool, the tests); its header gives the calls' types.
find_library(ANSILOVE_LIBRARY ansilove REQUIRED)
find_path(ANSILOVE_INCLUDE_DIR ansilove.h REQUIRED)
add_library(veltrax_ansilove STATIC ${CMAKE_CURRENT_LIST_DIR}/png_renderer.cpp)
target_include_directories(veltrax_ansilove PUBLIC ${CMAKE_CURRENT_LIST_DIR}/.. ${ANSILOVE_INCLUDE_DIR})
target_link_libraries(veltrax_ansilove PUBLIC veltrax_machines ${CMAKE_DL_LIBS})

# The PC font and palette as libansilove draws them, learned from its
# pictures at build time into a generated source (pc_glyphs.h).
add_executable(pc-font-table ${CMAKE_CURRENT_LIST_DIR}/tools/pc_font_table.cpp
                             ${CMAKE_CURRENT_LIST_DIR}/frame_painter.cpp)
target_link_libraries(pc-font-table PRIVATE veltrax_ansilove PNG::PNG)
set(PC_FONT_TABLE_SOURCE ${CMAKE_CURRENT_BINARY_DIR}/font/pc_font_table.cpp)
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/font)
add_custom_command(
  OUTPUT ${PC_FONT_TABLE_SOURCE}
  COMMAND pc-font-table ${PC_FONT_TABLE_SOURCE}
  DEPENDS pc-font-table
  COMMENT "PC font and palette from libansilove into pc_font_table.cpp"
  VERBATIM)

set(veltrax_output_parts screenshot frame_painter png_encoder sauce_text file_out cast_file cast_recorder
    shown_path web_page text_picture gallery_html gallery_files)
list(TRANSFORM veltrax_output_parts REPLACE "(.+)" "${CMAKE_CURRENT_LIST_DIR}/\\1.cpp"
     OUTPUT_VARIABLE veltrax_output_sources)
add_library(veltrax_outputs STATIC ${veltrax_output_sources} ${PC_FONT_TABLE_SOURCE})
target_include_directories(veltrax_outputs PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(veltrax_outputs PUBLIC veltrax_machines veltrax_ansilove PRIVATE ZLIB::ZLIB)
