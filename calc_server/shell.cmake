# The application shell (WinMain and its helpers) as a library, so tests can
# run it in process with faults armed, and the tessarin executable around it.
add_library(tess_shell STATIC main.cpp)
target_include_directories(tess_shell PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(tess_shell PUBLIC tess_calc tess_bus tess_win)

add_executable(tessarin platform/win_entry.cpp)
target_link_libraries(tessarin PRIVATE tess_shell)
