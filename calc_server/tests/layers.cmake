# The platform's layering, checked on the built tree:
# - a probe with every platform library's headers compiles, and the same
#   probe including a header of the program fails to find it;
# - each room of the platform sees the doors it declares and none of
#   another room's internals (the table below);
# - the controller and the automation benchmark link neither FLTK nor X11
#   nor the engine, while the program itself does link FLTK.
set(platform_libs tess_win tess_win_core tess_win_fltk tess_win_tty tess_win_wait tess_win_signals tess_bus tess_ole tess_base
                  tess_api)
add_library(layer_probe OBJECT EXCLUDE_FROM_ALL tests/probes/platform_headers.cpp)
target_link_libraries(layer_probe PRIVATE ${platform_libs})
add_test(NAME platform_layers.headers_compile
         COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target layer_probe)

foreach(header main.h tessarin.h clsid.h)
  string(REPLACE "." "_" probe layer_probe_${header})
  add_library(${probe} OBJECT EXCLUDE_FROM_ALL tests/probes/platform_headers.cpp)
  target_link_libraries(${probe} PRIVATE ${platform_libs})
  target_compile_definitions(${probe} PRIVATE PROBE_UPWARD="${header}")
  add_test(NAME platform_layers.upward_include_${header}
           COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target ${probe})
  # Passes only when the build fails for that reason.
  set_tests_properties(platform_layers.upward_include_${header} PROPERTIES
                       PASS_REGULAR_EXPRESSION "${header}: No such file or directory")
endforeach()
# One row a platform library: the headers it uses from elsewhere (found, so
# that the probe is known to see the room's path), then the internals of other
# rooms that it must not find. The window core knows the back-ends only
# through the choice; no back-end knows another.
set(room_rows
    "tess_base|faults.h startup.h|win16.h ole_vartype.h win_wait.h win_backend.h bus_internal.h bus_report.h"
    "tess_ole|ole2.h oleauto.h faults.h startup.h|win_wait.h win_backend.h win_choice.h bus_internal.h bus_report.h"
    "tess_bus|ole_vartype.h ole_unknown.h win_wait.h startup.h|win_backend.h win_testing.h win_choice.h win_signals.h win_fltk.h win_tty.h"
    "tess_win_wait|win_wait.h|faults.h win_backend.h ole_vartype.h bus_internal.h bus_report.h"
    "tess_win_core|win16.h win_wait.h faults.h startup.h|win_choice.h win_fltk.h win_tty.h win_signals.h ole_vartype.h bus_internal.h bus_report.h"
    "tess_win_fltk|win_backend.h|win_tty.h win_choice.h ole_vartype.h bus_internal.h bus_report.h"
    "tess_win_tty|win_backend.h|win_fltk.h win_choice.h ole_vartype.h bus_internal.h bus_report.h"
    "tess_win|win_backend.h win_fltk.h win_tty.h|win_signals.h ole_vartype.h bus_internal.h bus_report.h"
    "tess_win_signals|win_backend.h win_wait.h|win_choice.h win_fltk.h win_tty.h ole_vartype.h bus_internal.h bus_report.h")
foreach(row IN LISTS room_rows)
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 0 ROOM)
  list(GET fields 1 doors)
  list(GET fields 2 hidden)
  separate_arguments(doors)
  separate_arguments(hidden)
  set(ROOM_CHECKS "")
  foreach(header IN LISTS doors)
    string(APPEND ROOM_CHECKS "#if !__has_include(\"${header}\")\n#error \"${ROOM} does not see ${header}, a header it uses\"\n#endif\n")
  endforeach()
  foreach(header IN LISTS hidden)
    string(APPEND ROOM_CHECKS "#if __has_include(\"${header}\")\n#error \"${ROOM} sees ${header}, another room's internals\"\n#endif\n")
  endforeach()
  set(probe_src ${CMAKE_CURRENT_BINARY_DIR}/layer_probes/${ROOM}.cpp)
  configure_file(tests/probes/room_headers.cpp.in ${probe_src} @ONLY)
  add_library(layer_probe_${ROOM} OBJECT EXCLUDE_FROM_ALL ${probe_src})
  target_include_directories(layer_probe_${ROOM} PRIVATE $<TARGET_PROPERTY:${ROOM},INCLUDE_DIRECTORIES>)
  add_test(NAME platform_layers.room_${ROOM}
           COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target layer_probe_${ROOM})
endforeach()
get_property(layer_probe_tests DIRECTORY PROPERTY TESTS)
list(FILTER layer_probe_tests INCLUDE REGEX "^platform_layers\\.")
# One build of the tree at a time.
set_tests_properties(${layer_probe_tests} PROPERTIES RESOURCE_LOCK build_tree)

# (bench/automation checks its benchmark with the same script.)
set(TESS_LAYERS_LINKS ${CMAKE_CURRENT_SOURCE_DIR}/tests/layers_links.sh CACHE INTERNAL "the link check of controllers")
if(TARGET tessarin AND TARGET tessarin-ctl)
  add_test(NAME platform_layers.links COMMAND ${TESS_LAYERS_LINKS} $<TARGET_FILE:tessarin> $<TARGET_FILE:tessarin-ctl>)
endif()
