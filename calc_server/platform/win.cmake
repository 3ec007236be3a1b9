# tess_win: the Win16-style window system (core and dialog manager), the
# program's resources, and the back-ends that draw windows.
pkg_check_modules(TESS_X11 REQUIRED IMPORTED_TARGET x11)
find_library(TESS_FLTK_LIB fltk REQUIRED)

add_library(tess_resources STATIC resources/tessarin_rc.cpp)
target_include_directories(tess_resources PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})

# The terminal back-end joins once its entry (win_tty.cpp, which defines
# WinTerminalBackend) is in the tree, with every win_tty*.cpp beside it.
file(GLOB tess_win_tty CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/platform/win_tty*.cpp)
if(NOT ${CMAKE_CURRENT_SOURCE_DIR}/platform/win_tty.cpp IN_LIST tess_win_tty)
  set(tess_win_tty platform/win_noterm.cpp)
endif()

add_library(tess_win STATIC
  platform/win_core.cpp
  platform/win_headless.cpp
  platform/win_fltk.cpp
  ${tess_win_tty})
target_link_libraries(tess_win PUBLIC tess_faults tess_resources PRIVATE ${TESS_FLTK_LIB} PkgConfig::TESS_X11)
# Whatever else the terminal back-end needs (libraries, options) it keeps in
# its own file.
include(${CMAKE_CURRENT_SOURCE_DIR}/platform/win_tty.cmake OPTIONAL)
