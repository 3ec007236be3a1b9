# The application shell (WinMain and its helpers) as a library, so tests can
# run it in process with faults armed, and the tessarin executable around it:
# the platform's entry point, the shell, the program's resources.
add_library(tess_shell STATIC main.cpp)
target_include_directories(tess_shell PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(tess_shell PUBLIC tess_calc tess_bus tess_win_core)

# The entry point is the platform's; built on its own, it sees only the
# platform's headers.
add_library(tess_win_entry OBJECT platform/win/entry/win_entry.cpp)
target_link_libraries(tess_win_entry PUBLIC tess_win tess_win_signals tess_bus tess_base project_version)

add_executable(tessarin $<TARGET_OBJECTS:tess_win_entry>)
target_link_libraries(tessarin PRIVATE tess_win tess_win_signals tess_shell tess_resources)
