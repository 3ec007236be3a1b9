# The program's own libraries:
#   tess_clsid      the class identifier (all a controller needs)
#   tess_resources  the dialog template and the icon, which the window system asks for
#   tess_calc       the engine, the automation object with its dispatch
#                   description and the class factory. The program's main
#                   module (or a test) defines g_pcalc.
add_library(tess_clsid STATIC clsid.cpp)
target_include_directories(tess_clsid PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(tess_clsid PUBLIC tess_api)

# An object library: its objects join every program that links it, wherever
# the window system that asks for them stands on the link line.
add_library(tess_resources OBJECT resources/tessarin_rc.cpp)
target_link_libraries(tess_resources PUBLIC tess_api)

add_library(tess_calc STATIC tessarin.cpp idata.cpp)
target_include_directories(tess_calc PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(tess_calc PUBLIC tess_clsid tess_ole tess_win_core)
