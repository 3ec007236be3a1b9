# tess_win: the Win16-style window system (core and dialog manager), the
# program's resources, and the back-ends that draw windows.
pkg_check_modules(TESS_X11 REQUIRED IMPORTED_TARGET x11)
find_library(TESS_FLTK_LIB fltk REQUIRED)

add_library(tess_resources STATIC resources/tessarin_rc.cpp)
target_include_directories(tess_resources PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})

add_library(tess_win STATIC
  platform/win_core.cpp
  platform/win_headless.cpp
  platform/win_fltk.cpp
  platform/win_tty.cpp
  platform/win_tty_draw.cpp
  platform/win_tty_input.cpp
  platform/win_tty_layout.cpp)
target_link_libraries(tess_win PUBLIC tess_faults tess_resources PRIVATE ${TESS_FLTK_LIB} PkgConfig::TESS_X11)
