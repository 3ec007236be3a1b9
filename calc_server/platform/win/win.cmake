# The Win16-style window system, one library a job:
#   tess_win_wait   the wait sources and the clock (all the bus layer needs)
#   tess_win_core   classes, dialog manager, message queue; alone, the headless back-end
#   tess_win_fltk   the FLTK back-end (the only user of FLTK and X11)
#   tess_win_tty    the terminal back-end
#   tess_win        the back-end choice, which alone names them all
#   tess_win_signals  ending signals as the windows' close
# The dialog templates and icons come from the program (win_resources.h).
pkg_check_modules(TESS_X11 REQUIRED IMPORTED_TARGET x11)
find_library(TESS_FLTK_LIB fltk REQUIRED)
set(win_dir ${CMAKE_CURRENT_LIST_DIR})

add_library(tess_win_wait STATIC ${win_dir}/wait/win_wait.cpp)
target_include_directories(tess_win_wait PUBLIC ${win_dir}/wait)

add_library(tess_win_core STATIC ${win_dir}/core/win_core.cpp)
target_include_directories(tess_win_core PUBLIC ${win_dir}/core)
target_link_libraries(tess_win_core PUBLIC tess_api tess_base tess_win_wait)

add_library(tess_win_fltk STATIC ${win_dir}/backends/fltk/win_fltk.cpp ${win_dir}/backends/fltk/win_fltk_scale.cpp)
target_include_directories(tess_win_fltk PUBLIC ${win_dir}/backends/fltk)
target_link_libraries(tess_win_fltk PUBLIC tess_win_core PRIVATE ${TESS_FLTK_LIB} PkgConfig::TESS_X11)

add_library(tess_win_tty STATIC
  ${win_dir}/backends/tty/win_tty.cpp
  ${win_dir}/backends/tty/win_tty_draw.cpp
  ${win_dir}/backends/tty/win_tty_input.cpp
  ${win_dir}/backends/tty/win_tty_layout.cpp)
target_include_directories(tess_win_tty PUBLIC ${win_dir}/backends/tty)
target_link_libraries(tess_win_tty PUBLIC tess_win_core)

add_library(tess_win STATIC ${win_dir}/choice/win_choice.cpp)
target_include_directories(tess_win PUBLIC ${win_dir}/choice)
target_link_libraries(tess_win PUBLIC tess_win_core PRIVATE tess_win_fltk tess_win_tty)

add_library(tess_win_signals STATIC ${win_dir}/signals/win_signals.cpp)
target_include_directories(tess_win_signals PUBLIC ${win_dir}/signals)
target_link_libraries(tess_win_signals PUBLIC tess_win_core)
