# The web side of veltrax --html: npm packages from the npm registry, pinned
# by web/package-lock.json and installed with `npm ci` into the build
# directory (never the source tree):
#   asciinema-player  the web player each page carries inline
#   @xterm/headless   a terminal emulator in node that the recording tests read casts with
# Without npm the program still builds; --html then says it is not available.
# WEB_PLAYER: AUTO (when npm is there), ON (a missing tool is an error), OFF.
set(WEB_PLAYER AUTO CACHE STRING "The web player for veltrax --html: AUTO, ON or OFF")
set_property(CACHE WEB_PLAYER PROPERTY STRINGS AUTO ON OFF)

set(WEB_DIR ${CMAKE_BINARY_DIR}/web)
# Where the npm packages are, for tests that run node (NODE_PATH).
set(WEB_NODE_MODULES ${WEB_DIR}/node_modules)
set(WEB_PLAYER_JS ${WEB_NODE_MODULES}/asciinema-player/dist/bundle/asciinema-player.min.js)
set(WEB_PLAYER_CSS ${WEB_NODE_MODULES}/asciinema-player/dist/bundle/asciinema-player.css)
set(WEB_PLAYER_LICENSE ${WEB_NODE_MODULES}/asciinema-player/LICENSE)
set(WEB_SOLID_LICENSE ${WEB_NODE_MODULES}/solid-js/LICENSE)
set(WEB_XTERM_HEADLESS ${WEB_NODE_MODULES}/@xterm/headless/package.json)

set(WEB_MODULES_FOUND FALSE)
if(NOT WEB_PLAYER STREQUAL "OFF")
  find_program(NPM_EXECUTABLE npm)
  if(NPM_EXECUTABLE)
    set(WEB_MODULES_FOUND TRUE)
  elseif(WEB_PLAYER STREQUAL "ON")
    message(FATAL_ERROR "WEB_PLAYER=ON but npm is not installed (scripts/install-deps package)")
  else()
    message(STATUS "npm not found: veltrax is built without --html")
  endif()
endif()

if(WEB_MODULES_FOUND)
  set(web_sources ${CMAKE_SOURCE_DIR}/web/package.json ${CMAKE_SOURCE_DIR}/web/package-lock.json)
  # npm ci empties node_modules and installs exactly the lock file's
  # versions; the stamp says when that last finished.
  add_custom_command(
    OUTPUT ${WEB_DIR}/npm-ci.stamp ${WEB_PLAYER_JS} ${WEB_PLAYER_CSS} ${WEB_PLAYER_LICENSE}
           ${WEB_SOLID_LICENSE} ${WEB_XTERM_HEADLESS}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${web_sources} ${WEB_DIR}
    COMMAND ${NPM_EXECUTABLE} ci --ignore-scripts --no-audit --no-fund --no-update-notifier
            --loglevel=error
    COMMAND ${CMAKE_COMMAND} -E touch ${WEB_DIR}/npm-ci.stamp
    WORKING_DIRECTORY ${WEB_DIR}
    DEPENDS ${web_sources}
    COMMENT "npm ci: asciinema-player and @xterm/headless into ${WEB_NODE_MODULES}"
    VERBATIM)
  add_custom_target(web_modules ALL DEPENDS ${WEB_DIR}/npm-ci.stamp)
  file(MAKE_DIRECTORY ${WEB_DIR})
endif()
