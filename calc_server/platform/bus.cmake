# tess_bus: OLE across programs over the D-Bus session bus (sd-bus): task
# initialisation, class and running-object registrations, exported objects
# with their late-bound and typed faces, references per controller, and the
# controller side's proxies.
pkg_check_modules(LIBSYSTEMD REQUIRED IMPORTED_TARGET libsystemd)

add_library(tess_bus STATIC
  platform/bus_conn.cpp
  platform/bus_error.cpp
  platform/bus_export.cpp
  platform/bus_names.cpp
  platform/bus_proxy.cpp
  platform/bus_refs.cpp
  platform/bus_server.cpp
  platform/bus_variant.cpp)
target_include_directories(tess_bus PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/platform)
target_link_libraries(tess_bus PUBLIC tess_ole tess_win PkgConfig::LIBSYSTEMD)
