# The GIF and video outputs in process: the frame timeline, the GIF writer
# read back by giflib's decoder. The end-to-end tests (Pillow, gifsicle,
# ffmpeg) are the program_gif_test.py groups.
if(NOT TARGET veltrax)
  return()
endif()
add_executable(veltrax_animation_tests ${CMAKE_CURRENT_LIST_DIR}/animation_test.cpp)
target_include_directories(veltrax_animation_tests PRIVATE ${GIF_INCLUDE_DIR})
target_link_libraries(veltrax_animation_tests PRIVATE veltrax_animation ${GIF_LIBRARY} GTest::gtest_main)
gtest_discover_tests(veltrax_animation_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120 LABELS veltrax_program)
