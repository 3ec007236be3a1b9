# The platform's layering, checked on the built tree:
# - a probe with every platform library's headers compiles, and the same
#   probe including a header of the program fails to find it;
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
get_property(layer_probe_tests DIRECTORY PROPERTY TESTS)
list(FILTER layer_probe_tests INCLUDE REGEX "^platform_layers\\.")
# One build of the tree at a time.
set_tests_properties(${layer_probe_tests} PROPERTIES RESOURCE_LOCK build_tree)

# (bench/automation checks its benchmark with the same script.)
set(TESS_LAYERS_LINKS ${CMAKE_CURRENT_SOURCE_DIR}/tests/layers_links.sh CACHE INTERNAL "the link check of controllers")
if(TARGET tessarin AND TARGET tessarin-ctl)
  add_test(NAME platform_layers.links COMMAND ${TESS_LAYERS_LINKS} $<TARGET_FILE:tessarin> $<TARGET_FILE:tessarin-ctl>)
endif()
