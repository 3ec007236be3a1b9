# A room's files compiled where nothing but the room and the doors it may use
# can be found: each of its files (headers too) is copied into an empty
# folder with only those doors beside it, then compiled there. A file that
# includes another room's header fails with "No such file or directory",
# even though the real tree would have found it. The probe also makes sure
# the folder hides what it should: HIDDEN, a header the room must not see,
# must not be found there.
#   cmake -DROOM=name -DTREE=baud_player -DOWN="globs" -DDOORS="headers" -DHIDDEN=header
#         -DCXX=compiler -DWORK=folder [-DINCLUDES="dirs"] -P room_probe.cmake
# (lists separated by blanks)
foreach(var ROOM TREE OWN CXX WORK HIDDEN)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "room_probe: ${var} is not set")
  endif()
endforeach()
separate_arguments(OWN)
separate_arguments(DOORS)
separate_arguments(INCLUDES)
file(REMOVE_RECURSE ${WORK})
set(own_files "")
foreach(pattern IN LISTS OWN)
  file(GLOB found RELATIVE ${TREE} ${TREE}/${pattern})
  list(APPEND own_files ${found})
endforeach()
foreach(file IN LISTS own_files DOORS)
  get_filename_component(dir ${WORK}/${file} DIRECTORY)
  file(COPY ${TREE}/${file} DESTINATION ${dir})
endforeach()

set(flags -std=c++20 -fsyntax-only -Wall -Wextra -Wno-pragma-once-outside-header -I${WORK})
foreach(dir IN LISTS INCLUDES)
  list(APPEND flags -idirafter ${dir})
endforeach()
set(failures 0)
foreach(file IN LISTS own_files)
  execute_process(COMMAND ${CXX} ${flags} -x c++ ${WORK}/${file}
                  RESULT_VARIABLE result ERROR_VARIABLE err OUTPUT_QUIET)
  if(NOT result EQUAL 0)
    message("${ROOM}: ${file} does not compile with only its room and its doors in reach:\n${err}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
list(LENGTH own_files count)
if(count EQUAL 0)
  message(FATAL_ERROR "${ROOM}: no files matched ${OWN}")
endif()

file(WRITE ${WORK}/hidden_probe.cpp "#include \"${HIDDEN}\"\n")
execute_process(COMMAND ${CXX} ${flags} ${WORK}/hidden_probe.cpp
                RESULT_VARIABLE result ERROR_VARIABLE err OUTPUT_QUIET)
if(result EQUAL 0 OR NOT err MATCHES "No such file or directory")
  message("${ROOM}: the probe's folder lets it find ${HIDDEN}: it would not see a wrong include\n${err}")
  math(EXPR failures "${failures} + 1")
endif()

if(failures GREATER 0)
  message(FATAL_ERROR "${ROOM}: ${failures} of ${count} files reach past their room")
endif()
message("${ROOM}: ${count} files compile with only their room and doors in reach; ${HIDDEN} is out of reach")
