# Veltrax's rooms, checked on the source tree: each room's files compile with
# nothing but the room itself and the doors it may use (tests/probes/room_probe.cmake).
# One row a room: its name, its files, the headers of other rooms it may
# include, and one header it must not see (which shows the probe works).
# - the program reaches the machine only through the DOS/BIOS door;
# - the machines include no output, no program module, no shell;
# - the outputs may use the machines' screen, never the program.
set(veltrax_room_rows
    "program|*.cpp *.h|dos_bios/dos_bios.h|dos_bios/text_screen.h"
    "machines|dos_bios/*.cpp dos_bios/*.h||outputs/file_out.h"
    "outputs|outputs/*.cpp outputs/*.h outputs/tools/*.cpp|dos_bios/*.h|screen.h")
foreach(row IN LISTS veltrax_room_rows)
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 0 room)
  list(GET fields 1 own)
  list(GET fields 2 doors)
  list(GET fields 3 hidden)
  separate_arguments(own)
  separate_arguments(doors)
  # Doors given as a pattern are every header it matches.
  set(door_files "")
  foreach(door IN LISTS doors)
    file(GLOB matched RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/${door})
    list(APPEND door_files ${matched})
  endforeach()
  string(REPLACE ";" " " own_arg "${own}")
  string(REPLACE ";" " " doors_arg "${door_files}")
  add_test(NAME veltrax_layers.room_${room}
           COMMAND ${CMAKE_COMMAND} -DROOM=${room} -DTREE=${CMAKE_CURRENT_SOURCE_DIR} "-DOWN=${own_arg}"
                   "-DDOORS=${doors_arg}" -DHIDDEN=${hidden} -DCXX=${CMAKE_CXX_COMPILER}
                   "-DINCLUDES=${ANSILOVE_INCLUDE_DIR}" -DWORK=${CMAKE_CURRENT_BINARY_DIR}/layer_rooms/${room}
                   -P ${CMAKE_CURRENT_LIST_DIR}/probes/room_probe.cmake)
  set_tests_properties(veltrax_layers.room_${room} PROPERTIES TIMEOUT 300 LABELS veltrax_layers)
endforeach()
