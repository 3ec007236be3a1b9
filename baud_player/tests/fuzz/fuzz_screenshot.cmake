# fuzz_screenshot: the screenshot's text writers on arbitrary cells, the .ans
# played back through the file view and the ANSI player.
add_executable(fuzz_screenshot ${CMAKE_CURRENT_LIST_DIR}/fuzz_screenshot.cpp)
target_compile_options(fuzz_screenshot PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all)
target_link_options(fuzz_screenshot PRIVATE -fsanitize=fuzzer,address,undefined)
target_link_libraries(fuzz_screenshot PRIVATE veltrax_program veltrax_outputs)
# The writers and the colours they use carry coverage, so that the harness
# sees inside them (cp437.cpp stays plain: a build-time tool compiles it too).
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/outputs/screenshot.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/dos_bios/term_render.cpp
  PROPERTIES COMPILE_OPTIONS "-fsanitize=fuzzer-no-link;-fsanitize=address,undefined;-fno-sanitize-recover=all")
