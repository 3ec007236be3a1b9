# tess_bus: OLE across programs over the D-Bus session bus (sd-bus): task
# initialisation, class and running-object registrations, exported objects
# with their late-bound and typed faces, references per controller, and the
# controller side's proxies. Of the window system it needs the wait sources.
pkg_check_modules(LIBSYSTEMD REQUIRED IMPORTED_TARGET libsystemd)

add_library(tess_bus STATIC
  ${CMAKE_CURRENT_LIST_DIR}/bus_advise.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bus_conn.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bus_error.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bus_export.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bus_idle.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bus_link.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bus_notify.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bus_objects.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bus_peer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bus_names.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bus_proxy.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bus_refs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bus_remote.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bus_server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bus_typed.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bus_variant.cpp)
target_include_directories(tess_bus PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(tess_bus PUBLIC tess_ole tess_win_wait PkgConfig::LIBSYSTEMD)
