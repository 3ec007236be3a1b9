# veltrax_program: the driver, the Linux host back-end and the screenshot
# writers; veltrax: the executable.
# libansilove is loaded at run time, only for a .png screenshot (png_renderer.cpp);
# its header gives the calls' types.
find_library(ANSILOVE_LIBRARY ansilove REQUIRED)
find_path(ANSILOVE_INCLUDE_DIR ansilove.h REQUIRED)

add_library(veltrax_program STATIC
  ${CMAKE_CURRENT_LIST_DIR}/driver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/screenshot.cpp
  ${CMAKE_CURRENT_LIST_DIR}/png_renderer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sauce_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_out.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cast_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shown_path.cpp
  ${CMAKE_CURRENT_LIST_DIR}/web_page.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dos_bios/cp437.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dos_bios/term_render.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dos_bios/cast_recorder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dos_bios/host_clock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dos_bios/host_tty.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dos_bios/host_keyboard.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dos_bios/host_display.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dos_bios/linux_host.cpp
)
target_include_directories(veltrax_program PUBLIC ${CMAKE_CURRENT_LIST_DIR} ${ANSILOVE_INCLUDE_DIR})
target_link_libraries(veltrax_program PUBLIC veltrax_core ${CMAKE_DL_LIBS})

add_executable(veltrax ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(veltrax PRIVATE veltrax_program project_version)
