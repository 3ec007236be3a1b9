# tess_ole: the OLE layer in process (identifiers, BSTR, VARIANT, type
# information, the standard dispatch object). Slot calls go through libffi.
pkg_check_modules(LIBFFI REQUIRED IMPORTED_TARGET libffi)

add_library(tess_ole STATIC
  platform/ole_guid.cpp
  platform/ole_bstr.cpp
  platform/ole_variant.cpp
  platform/ole_typeinfo.cpp
  platform/ole_stddisp.cpp)
target_include_directories(tess_ole PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/platform)
target_link_libraries(tess_ole PUBLIC tess_faults PRIVATE PkgConfig::LIBFFI)
