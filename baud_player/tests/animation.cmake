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

# End to end, one CTest test per group of the script.
set(VELTRAX_SAMPLES ${CMAKE_CURRENT_LIST_DIR}/../../samples)
foreach(group GifFrames GifBlink GifErrors GifSignalled GifMemory Video)
  add_test(NAME veltrax_program_${group}
           COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/program_gif_test.py
                   $<TARGET_FILE:veltrax> ${VELTRAX_SAMPLES} ${SHARED_CORPUS} ${group})
  set_tests_properties(veltrax_program_${group} PROPERTIES TIMEOUT 300 LABELS veltrax_program)
endforeach()
