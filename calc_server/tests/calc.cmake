# The calculator engine, the automation object through the standard dispatch
# object, and the class factory; display texts are read from the headless
# window system's real controls.
add_executable(calc_tests
  tests/calc_fixture.cpp
  tests/calc_engine_test.cpp
  tests/calc_object_test.cpp)
target_link_libraries(calc_tests PRIVATE tess_calc tess_resources GTest::gtest_main)
gtest_discover_tests(calc_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 60)
