# tess_calc: the calculator engine, the automation object with its dispatch
# description, the class factory and the class identifier. The program's
# main module (or a test) defines g_pcalc.
add_library(tess_calc STATIC tessarin.cpp idata.cpp clsid.cpp)
target_include_directories(tess_calc PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(tess_calc PUBLIC tess_ole tess_win)
