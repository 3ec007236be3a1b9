# veltrax --gallery end to end on a pack the test makes: in headless Chromium
# (Browser), run again (Rerun), its progress bar (Progress), the names it
# writes (Names), several packs (Packs). Needs the web player in the build.
if(NOT VELTRAX_WEB_PAGE)
  return()
endif()
find_program(CHROMIUM_EXECUTABLE chromium)
if(NOT CHROMIUM_EXECUTABLE)
  set(CHROMIUM_EXECUTABLE chromium)  # the Browser group says it is missing (scripts/install-deps test)
endif()
foreach(group Browser Rerun Progress Names Packs)
  add_test(NAME veltrax_gallery_${group}
           COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/gallery_test.py
                   $<TARGET_FILE:veltrax> ${CHROMIUM_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/../../samples ${group})
  set_tests_properties(veltrax_gallery_${group} PROPERTIES TIMEOUT 300 LABELS veltrax_shell)
endforeach()
