# fuzz_sauce: the SAUCE reader (by bytes and by path) and its text on
# arbitrary file ends.
add_executable(fuzz_sauce ${CMAKE_CURRENT_LIST_DIR}/fuzz_sauce.cpp)
target_compile_options(fuzz_sauce PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all)
target_link_options(fuzz_sauce PRIVATE -fsanitize=fuzzer,address,undefined)
target_link_libraries(fuzz_sauce PRIVATE veltrax_program veltrax_outputs)
# The reader and the text carry coverage, not only the sanitizers of the
# machine around them (dos_bios/machines.cmake), so that the harness sees inside them.
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/dos_bios/sauce.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/outputs/sauce_text.cpp
  PROPERTIES COMPILE_OPTIONS "-fsanitize=fuzzer-no-link;-fsanitize=address,undefined;-fno-sanitize-recover=all")
