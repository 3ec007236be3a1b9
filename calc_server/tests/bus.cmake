# The OLE layer across programs, with real peers on private session buses.
add_library(tess_bus_fixture STATIC tests/bus_fixture.cpp tests/bus_test_main.cpp)
target_include_directories(tess_bus_fixture PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/tests)
target_link_libraries(tess_bus_fixture PUBLIC PkgConfig::LIBSYSTEMD GTest::gtest)

# The tessarin executable and a forked server as peers of this test (the
# controller), busctl and python3-dbus as further controllers.
add_executable(bus_test tests/bus_test.cpp)
target_link_libraries(bus_test PRIVATE tess_bus tess_calc tess_resources tess_bus_fixture GTest::gtest)
target_compile_definitions(bus_test PRIVATE TESSARIN_EXE="$<TARGET_FILE:tessarin>")
add_dependencies(bus_test tessarin)
gtest_discover_tests(bus_test DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT 120)

# busctl, python3-dbus and tessarin-ctl against the tessarin executable, one
# CTest test per group so they run side by side. The sanitized build is
# slower; its load test sends fewer calls.
if(SANITIZE)
  set(tess_load_calls 2000)
else()
  set(tess_load_calls 10000)
endif()
foreach(group BusctlTest PythonDbusTest CtlTest BadInputTest LifecycleTest LoadTest)
  add_test(NAME bus_controllers.${group}
           COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/tests/bus_controllers_test.py
                   --tessarin $<TARGET_FILE:tessarin> --ctl $<TARGET_FILE:tessarin-ctl> ${group})
  set_tests_properties(bus_controllers.${group} PROPERTIES TIMEOUT 300
                       ENVIRONMENT "TESSARIN_LOAD_CALLS=${tess_load_calls}")
endforeach()
