# The OLE layer in process: identifiers, BSTR, VARIANT conversions, type
# information and the standard dispatch object over a probe object.
add_executable(ole_tests
  tests/ole_variant_test.cpp
  tests/ole_dispatch_test.cpp)
target_link_libraries(ole_tests PRIVATE tess_ole GTest::gtest_main)
gtest_discover_tests(ole_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 60)
