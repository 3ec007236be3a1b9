// A web page that plays a recording (an asciicast) in the browser with the
// asciinema web player, for --html.
//
// The page is one self-contained file: the player's script and style sheet,
// a font with the code page 437 glyphs and the recording are all inline, and
// its content security policy lets it load nothing from anywhere, so it plays
// the same offline, from a mail attachment or from any web server. The
// player starts by itself at the recording's own pace, sized to the
// recording's columns and rows, in the PC palette.
#pragma once

#include <string>
#include <string_view>

#include "outputs/file_out.h"

// What the build put into the program for the page (web/web.cmake): the
// player's files from npm, and the cut-down font with its licence.
struct WebAssets {
  std::string_view player_js;       // asciinema-player.min.js
  std::string_view player_css;      // asciinema-player.css
  std::string_view player_licence;  // its LICENSE
  std::string_view solid_licence;   // the licence of solid-js, which the player's bundle carries
  std::string_view font_woff;       // DejaVu Sans Mono, the 256 glyphs of code page 437
  std::string_view font_licence;    // the font's own licence text
};

// The assets this program was built with; nullptr when it was built without
// npm (the page is then not available).
const WebAssets* BuiltInWebAssets();

// The page's template (web/page.html), built into every veltrax: the HTML
// with its style sheet and script glue, the fields in double braces; and the
// script that starts the player on `cast` (web/start_player.js), which the
// page holds inline and a gallery writes once for all its pages.
struct WebPageTemplate {
  std::string_view html;
  std::string_view start_player_js;
};
const WebPageTemplate* BuiltInWebPageTemplate();

// The page for `cast` (the whole .cast text, UTF-8) under `title` (UTF-8;
// empty: "Veltrax recording"). Pure: the same arguments give the same bytes.
std::string WebPageHtml(const WebAssets& assets, std::string_view cast, std::string_view title);

// Writes the page whole or not at all (file_out.h); false with the reason in
// `err` ("path: reason"), also when the program has no web player.
bool WriteWebPage(const std::string& path, std::string_view cast, std::string_view title,
                  std::string* err);
// The page's content made in `page` (opened for `path`), the recording
// streamed from `cast` a buffer at a time, so that a recording of any length
// takes little memory; the caller commits it.
bool MakeWebPage(OutFile& page, const std::string& path, Spool& cast, std::string_view title,
                 std::string* err);

// The player's theme colours as CSS declarations (a line each): each ANSI
// colour of a recording shows the PC colour it came from.
std::string PcThemeColours();

// Text as HTML character data or an attribute value: & < > " ' escaped.
std::string HtmlEscaped(std::string_view text);

// Text as a JavaScript string literal, quotes included, safe inside a
// <script> element: no "</script", "<!--" or line terminator can appear in it.
std::string ScriptString(std::string_view text);

// RFC 4648 base64, with padding, on one line.
std::string Base64(std::string_view bytes);
