# tess_ole: the OLE layer in process (identifiers, BSTR, VARIANT, type
# information, the standard dispatch object). Slot calls go through libffi.
pkg_check_modules(LIBFFI REQUIRED IMPORTED_TARGET libffi)

add_library(tess_ole STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ole_guid.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ole_bstr.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ole_variant.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ole_typeinfo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ole_stddisp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ole_vartype.cpp)
# ole_vartype.h: what each value type is, also for the bus layer.
target_include_directories(tess_ole PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(tess_ole PUBLIC tess_api tess_base PRIVATE PkgConfig::LIBFFI)
