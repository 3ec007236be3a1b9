# veltrax_animation: the playback as an animated GIF (giflib) or a video (the
# ffmpeg program, found at run time), frames drawn with the glyphs and
# palette the .png screenshot uses (the outputs' built-in table).
find_library(GIF_LIBRARY gif REQUIRED)
find_path(GIF_INCLUDE_DIR gif_lib.h REQUIRED)

set(veltrax_animation_parts frame_timeline gif_encoder gif_writer video_writer)
list(TRANSFORM veltrax_animation_parts REPLACE "(.+)" "${CMAKE_CURRENT_LIST_DIR}/\\1.cpp"
     OUTPUT_VARIABLE veltrax_animation_sources)
add_library(veltrax_animation STATIC ${veltrax_animation_sources})
target_include_directories(veltrax_animation PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..
                           PRIVATE ${GIF_INCLUDE_DIR})
target_link_libraries(veltrax_animation PUBLIC veltrax_outputs PRIVATE ${GIF_LIBRARY})
