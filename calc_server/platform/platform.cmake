# tess_api: the headers the program includes (the Win16 and OLE calls, the
# resource format). tess_base: what every room of the platform shares: the
# failure injection of tests and the record of the program's start-up.
add_library(tess_api INTERFACE)
target_include_directories(tess_api INTERFACE ${CMAKE_CURRENT_LIST_DIR}/include)

add_library(tess_base STATIC
  ${CMAKE_CURRENT_LIST_DIR}/base/faults.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base/startup.cpp)
target_include_directories(tess_base PUBLIC ${CMAKE_CURRENT_LIST_DIR}/base)
