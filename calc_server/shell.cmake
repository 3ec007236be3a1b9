# The application shell (WinMain and its helpers) as a library, so tests can
# run it in process with faults armed, and the tessarin executable around it:
# the program's start-up (entry.cpp: its options, the back-end, the bus's
# ending of an unused server, the exit status), the shell, the resources.
add_library(tess_shell STATIC main.cpp)
target_include_directories(tess_shell PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(tess_shell PUBLIC tess_calc tess_bus tess_win_core)

add_executable(tessarin entry.cpp)
target_link_libraries(tessarin PRIVATE tess_shell tess_win tess_win_signals tess_bus tess_base tess_resources
                                       project_version)
