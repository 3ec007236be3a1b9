# libFuzzer harnesses of the recording and the page: the recorder's JSON
# strings, its events on a screen changed at random, and the page's escapes.
# Each compiles the modules it tests with coverage (the screen under them is
# veltrax_machines). Run them with tests/fuzz/run-fuzz (make fuzz).
if(FUZZ)
  set(recording_sources
    ${CMAKE_CURRENT_LIST_DIR}/../outputs/cast_recorder.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../dos_bios/term_render.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../dos_bios/cp437.cpp)
  set(page_sources ${recording_sources}
    ${CMAKE_CURRENT_LIST_DIR}/../outputs/web_page.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../outputs/web_assets_none.cpp
    ${WEB_PAGE_TEMPLATE_SOURCE}
    ${CMAKE_CURRENT_LIST_DIR}/../outputs/file_out.cpp)
  foreach(harness cast_json cast_events web_escape)
    set(sources ${recording_sources})
    if(harness STREQUAL web_escape)
      set(sources ${page_sources})
    endif()
    add_executable(fuzz_${harness} ${CMAKE_CURRENT_LIST_DIR}/fuzz/fuzz_${harness}.cpp ${sources})
    target_compile_options(fuzz_${harness} PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all)
    target_link_options(fuzz_${harness} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_include_directories(fuzz_${harness} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
    target_link_libraries(fuzz_${harness} PRIVATE veltrax_machines)
  endforeach()
endif()
