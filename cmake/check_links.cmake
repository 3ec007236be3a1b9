# Every library that a target links by one of the project's own names
# (tess_*, veltrax_*) must be built in this configuration. CMake takes any
# other word for a system library, so a combination of options that leaves
# the library out would only fail when it links, and only for whoever builds
# that combination.
function(check_project_links dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(libs ${target} ${property})
      foreach(lib IN LISTS libs)
        if(lib MATCHES "^(tess|veltrax)_" AND NOT TARGET ${lib})
          message(FATAL_ERROR "${target} links ${lib}, which these options do not build")
        endif()
      endforeach()
    endforeach()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    check_project_links(${sub})
  endforeach()
endfunction()
