# What the --html page carries, built into veltrax as generated sources: its
# template (web/page.html), always; the web player from npm (web/web.cmake)
# and DejaVu Sans Mono (Debian's fonts-dejavu-core) cut down by fonttools to
# the 256 glyphs of code page 437, which cp437-glyphs prints from the
# program's own table. Without npm, fonttools or the font the program has no
# page (web_assets_none.cpp).
set(WEB_FONT /usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf CACHE FILEPATH
    "The monospaced TrueType font of the --html page (needs the code page 437 glyphs)")

# The page's template (web/page.html) and the script that starts its player
# (web/start_player.js, a gallery's piece.js too) are built into every veltrax: the tests
# fill it with stand-in assets even where the program has no page.
set(web_gen ${CMAKE_CURRENT_BINARY_DIR}/web)
set(WEB_PAGE_TEMPLATE_SOURCE ${web_gen}/web_page_template.cpp)
file(MAKE_DIRECTORY ${web_gen})
add_custom_command(
  OUTPUT ${WEB_PAGE_TEMPLATE_SOURCE}
  COMMAND ${CMAKE_COMMAND} -DOUTPUT=${WEB_PAGE_TEMPLATE_SOURCE} -DHEADER=outputs/web_page.h
          -DTYPE=WebPageTemplate -DFUNCTION=BuiltInWebPageTemplate "-DFIELDS=html;start_player_js"
          "-DINPUTS=${CMAKE_CURRENT_LIST_DIR}/web/page.html;${CMAKE_CURRENT_LIST_DIR}/web/start_player.js"
          -P ${CMAKE_SOURCE_DIR}/cmake/embed_files.cmake
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/web/page.html ${CMAKE_CURRENT_LIST_DIR}/web/start_player.js
          ${CMAKE_SOURCE_DIR}/cmake/embed_files.cmake
  COMMENT "Page template into web_page_template.cpp"
  VERBATIM)
target_sources(veltrax_outputs PRIVATE ${WEB_PAGE_TEMPLATE_SOURCE})

set(web_page_ready ${WEB_MODULES_FOUND})
if(web_page_ready)
  set(web_page_missing "")
  execute_process(COMMAND /usr/bin/python3 -c "import fontTools.subset"
                  RESULT_VARIABLE fonttools_result OUTPUT_QUIET ERROR_QUIET)
  if(NOT fonttools_result EQUAL 0)
    list(APPEND web_page_missing "fonttools for /usr/bin/python3 (python3-fonttools)")
  endif()
  if(NOT EXISTS ${WEB_FONT})
    list(APPEND web_page_missing "the font ${WEB_FONT} (fonts-dejavu-core)")
  endif()
  if(web_page_missing)
    set(web_page_ready FALSE)
    if(WEB_PLAYER STREQUAL "ON")
      message(FATAL_ERROR "WEB_PLAYER=ON but ${web_page_missing} is missing (scripts/install-deps package)")
    endif()
    message(STATUS "veltrax is built without --html: ${web_page_missing} is missing")
  endif()
endif()

# For the tests: whether this build's veltrax has the page.
set(VELTRAX_WEB_PAGE ${web_page_ready})
if(NOT web_page_ready)
  target_sources(veltrax_outputs PRIVATE ${CMAKE_CURRENT_LIST_DIR}/web_assets_none.cpp)
  return()
endif()

add_executable(cp437-glyphs ${CMAKE_CURRENT_LIST_DIR}/tools/cp437_glyphs.cpp
                            ${CMAKE_CURRENT_LIST_DIR}/../dos_bios/cp437.cpp)
target_include_directories(cp437-glyphs PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)

add_custom_command(
  OUTPUT ${web_gen}/cp437.txt ${web_gen}/cp437.woff ${web_gen}/font-licence.txt
  COMMAND cp437-glyphs > ${web_gen}/cp437.txt
  COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/web/subset_font.py ${WEB_FONT} ${web_gen}/cp437.txt
          ${web_gen}/cp437.woff ${web_gen}/font-licence.txt
  DEPENDS cp437-glyphs ${CMAKE_SOURCE_DIR}/web/subset_font.py ${WEB_FONT}
  COMMENT "Page font: ${WEB_FONT} cut down to code page 437"
  VERBATIM)

set(web_fields player_js player_css player_licence solid_licence font_woff font_licence)
set(web_inputs ${WEB_PLAYER_JS} ${WEB_PLAYER_CSS} ${WEB_PLAYER_LICENSE} ${WEB_SOLID_LICENSE}
               ${web_gen}/cp437.woff ${web_gen}/font-licence.txt)
add_custom_command(
  OUTPUT ${web_gen}/web_assets.cpp
  COMMAND ${CMAKE_COMMAND} -DOUTPUT=${web_gen}/web_assets.cpp -DHEADER=outputs/web_page.h
          -DTYPE=WebAssets -DFUNCTION=BuiltInWebAssets "-DFIELDS=${web_fields}" "-DINPUTS=${web_inputs}"
          -P ${CMAKE_SOURCE_DIR}/cmake/embed_files.cmake
  DEPENDS ${web_inputs} ${CMAKE_SOURCE_DIR}/cmake/embed_files.cmake ${WEB_DIR}/npm-ci.stamp
  COMMENT "Page assets into web_assets.cpp"
  VERBATIM)
target_sources(veltrax_outputs PRIVATE ${web_gen}/web_assets.cpp)
