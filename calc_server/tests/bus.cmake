# The OLE layer across programs, with real peers on private session buses
# (started by tess_private_bus, see ../CMakeLists.txt).
add_library(tess_bus_fixture STATIC tests/bus_fixture.cpp tests/bus_test_main.cpp)
target_link_libraries(tess_bus_fixture PUBLIC tess_private_bus PkgConfig::LIBSYSTEMD GTest::gtest)

# The tessarin executable and a forked server as peers of this test (the
# controller), busctl and python3-dbus as further controllers.
add_executable(bus_test tests/bus_test.cpp)
target_link_libraries(bus_test PRIVATE tess_bus tess_calc tess_resources tess_bus_fixture GTest::gtest)
target_compile_definitions(bus_test PRIVATE TESSARIN_EXE="$<TARGET_FILE:tessarin>")
add_dependencies(bus_test tessarin)
gtest_discover_tests(bus_test DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT 120)

# busctl, python3-dbus and tessarin-ctl against the tessarin executable, one
# CTest test per group so they run side by side. The sanitized build is
# slower; its load test sends fewer calls, and its memory (freed blocks held
# back on purpose) says nothing about growth.
if(SANITIZE)
  set(tess_load_calls 2000)
else()
  set(tess_load_calls 10000)
endif()
foreach(group BusctlTest PythonDbusTest CtlTest BadInputTest LifecycleTest LoadTest PeerTest PeerAbuseTest PeerSecurityTest)
  add_test(NAME bus_controllers.${group}
           COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/tests/bus_controllers_test.py
                   --tessarin $<TARGET_FILE:tessarin> --ctl $<TARGET_FILE:tessarin-ctl> ${group})
  set_tests_properties(bus_controllers.${group} PROPERTIES TIMEOUT 300
                       ENVIRONMENT "TESSARIN_LOAD_CALLS=${tess_load_calls};TESSARIN_SANITIZED=$<BOOL:${SANITIZE}>")
endforeach()

# Change notices: each controller's road, --watch through a pty, a watcher that never reads.
foreach(group NoticeTest WatchTest QuietWatcherTest)
  add_test(NAME bus_notices.${group}
           COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/tests/bus_notices_test.py
                   --tessarin $<TARGET_FILE:tessarin> --ctl $<TARGET_FILE:tessarin-ctl> ${group})
  set_tests_properties(bus_notices.${group} PROPERTIES TIMEOUT 300
                       ENVIRONMENT "TESSARIN_LOAD_CALLS=${tess_load_calls};TESSARIN_SANITIZED=$<BOOL:${SANITIZE}>")
endforeach()

# How tessarin is started (by the bus, from its service file) and how it ends
# (signals, the bus going away, unused, a second server, a stopped one), with a
# private dbus-daemon, Xvfb, tessarin-ctl and python3-dbus.
foreach(group Activation ActivationWindow Signals BusGone SecondServer IdleExit NotAnswering)
  add_test(NAME bus_start_stop.${group}
           COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/tests/bus_start_stop_test.py
                   --tessarin $<TARGET_FILE:tessarin> --ctl $<TARGET_FILE:tessarin-ctl>
                   --services ${TESSARIN_TEST_SERVICES}
                   --desktop ${CMAKE_SOURCE_DIR}/packaging/tessarin.desktop ${group})
  set_tests_properties(bus_start_stop.${group} PROPERTIES TIMEOUT 300)
endforeach()

# CoCreateInstance and GetActiveObject of this test against a bus that starts
# the built tessarin from its service file.
add_executable(bus_activation_test tests/bus_activation_test.cpp)
target_link_libraries(bus_activation_test PRIVATE tess_bus tess_calc tess_bus_fixture GTest::gtest)
target_compile_definitions(bus_activation_test PRIVATE TESSARIN_TEST_SERVICES="${TESSARIN_TEST_SERVICES}")
add_dependencies(bus_activation_test tessarin)
gtest_discover_tests(bus_activation_test DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT 120)

# tessarin-ctl --host and the OLE calls for another machine (remote-ole-probe)
# through a real sshd of the test's own, to a far side's private bus that
# starts the built tessarin.
add_executable(remote-ole-probe tests/remote_ole_probe.cpp)
target_link_libraries(remote-ole-probe PRIVATE tess_bus tess_clsid)
target_include_directories(remote-ole-probe PRIVATE tests)
foreach(group Remote RemoteErrors)
  add_test(NAME bus_remote.${group}
           COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/tests/bus_remote_test.py
                   --ctl $<TARGET_FILE:tessarin-ctl> --probe $<TARGET_FILE:remote-ole-probe>
                   --services ${TESSARIN_TEST_SERVICES} ${group})
  set_tests_properties(bus_remote.${group} PROPERTIES TIMEOUT 300)
endforeach()
