/*
 * Builds one HTML page that plays a terminal recording. The page is always the same three pieces
 * in order: a head that ends in an unfinished script assignment, the recording as a quoted script
 * string, and a tail that ends the statement and starts the player. WebPageHtml joins them in
 * memory, while MakeWebPage writes them to an open output and escapes the recording chunk by
 * chunk. WriteWebPage wraps the latter for a recording held as a string: it opens the output,
 * spools the text and commits only a complete page.
 */
#include "web_page.h"

#include <cstdint>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "dos_bios/cast_recorder.h"
#include "dos_bios/term_render.h"
#include "file_out.h"

namespace {

// Everything the page needs is in the page: scripts and styles inline only,
// the font and the player's own images as data: URLs, WebAssembly (the
// player's terminal emulator) compiled from the script. Nothing is fetched.
constexpr std::string_view kPolicy =
    "default-src 'none'; script-src 'unsafe-inline' 'wasm-unsafe-eval'; "
    "style-src 'unsafe-inline'; font-src data:; img-src data:";

// Used by the font-face rule, the player's font option and the font load call, which must agree
// for the embedded font to be used.
constexpr std::string_view kFontFamily = "Veltrax CP437";
constexpr std::string_view kDefaultTitle = "Veltrax recording";

// The mask keeps the number to six digits, so with the hash sign and the terminating zero it
// exactly fills the eight bytes: 0x0000AA gives "#0000aa".
std::string HexColour(uint32_t rgb) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%06x", unsigned(rgb & 0xFFFFFF));
  return buf;
}

// The player's colours 0..15 as the PC shows them: the recording's 16-colour
// codes name ANSI colours, which the Linux host maps from PC colours.
std::string PcTheme() {
  std::string css = ".asciinema-player-theme-veltrax {\n";
  css += "  --term-color-foreground: " + HexColour(PcPaletteRgb(7)) + ";\n";
  css += "  --term-color-background: " + HexColour(PcPaletteRgb(0)) + ";\n";
  for (uint8_t pc = 0; pc < 16; ++pc) {
    // Only the low three bits are remapped; the bright bit is carried over. If PC colour 1 maps to
    // ANSI 4, then PC colour 9 becomes 4 + 8 = 12.
    const unsigned ansi = AnsiOfPcColour(pc & 0x07) + (pc & 0x08);
    css += "  --term-color-" + std::to_string(ansi) + ": " + HexColour(PcPaletteRgb(pc)) + ";\n";
  }
  return css + "}\n";
}

// Holds views only, so an entry must not outlive the assets it points into.
struct Licence {
  std::string_view what;
  std::string_view text;
};

}  // namespace

// Both kinds of quote are replaced too, so the result also fits inside an attribute value. Each
// input character is looked at once, so an ampersand that was just written is not escaped again.
std::string HtmlEscaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string ScriptString(std::string_view text) {
  std::string out = "\"";
  JsonStringWriter writer(true);
  writer.Add(text, out);
  writer.End(out);
  return out + "\"";
}

std::string Base64(std::string_view bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four digits for every three bytes begun: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The casts to uint8_t stop a signed char of 0x80 or more from being sign-extended over the
    // other bytes' bits.
    const uint32_t v = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8 |
                       uint8_t(bytes[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(kDigits[(v >> shift) & 0x3F]);
  }
  // One or two bytes may be left, and padding fills the last group of four: "M" gives "TQ==" and
  // "Ma" gives "TWE=".
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
    if (rest == 2) v |= uint32_t(uint8_t(bytes[i + 1])) << 8;
    out.push_back(kDigits[(v >> 18) & 0x3F]);
    out.push_back(kDigits[(v >> 12) & 0x3F]);
    out.push_back(rest == 2 ? kDigits[(v >> 6) & 0x3F] : '=');
    out.push_back('=');
  }
  return out;
}

namespace {

// The page up to the recording's string, and from after it.
std::string PageHead(const WebAssets& assets, std::string_view title) {
  const std::string shown = HtmlEscaped(title.empty() ? kDefaultTitle : title);
  const Licence licences[] = {
      {"asciinema player (Apache License 2.0), the player of this page", assets.player_licence},
      {"Solid (MIT License), part of the player", assets.solid_licence},
      {"DejaVu Sans Mono, the font, cut down to the glyphs of code page 437", assets.font_licence},
  };

  std::string page;
  page.reserve(assets.player_js.size() + assets.player_css.size() + assets.font_woff.size() * 4 / 3 +
               32768);
  page += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  page += "<meta http-equiv=\"Content-Security-Policy\" content=\"";
  page += kPolicy;
  page += "\">\n<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  page += "<meta name=\"generator\" content=\"veltrax\">\n";
  page += "<title>" + shown + "</title>\n<style>\n";
  page += assets.player_css;
  page += "\n</style>\n<style>\n@font-face {\n  font-family: \"";
  page += kFontFamily;
  page += "\";\n  src: url(data:font/woff;base64,";
  page += Base64(assets.font_woff);
  page += ") format(\"woff\");\n}\n";
  // Comes after the player's own stylesheet, so that it wins over rules of equal weight. The class
  // name ends in the theme name that PageTail passes to the player.
  page += PcTheme();
  page +=
      "body { margin: 0; padding: 16px; background: #202020; color: #c0c0c0; font: 14px sans-serif; }\n"
      "h1 { font-size: 16px; font-weight: normal; margin: 0 0 12px; }\n"
      "#player { display: inline-block; }\n"
      "footer { margin-top: 12px; } footer pre { white-space: pre-wrap; max-width: 80ch; }\n"
      "</style>\n</head>\n<body>\n";
  page += "<h1>" + shown + "</h1>\n<div id=\"player\"></div>\n";
  page += "<footer><details><summary>Licences</summary>\n";
  for (const Licence& l : licences) {
    page += "<h2>" + HtmlEscaped(l.what) + "</h2>\n<pre>" + HtmlEscaped(l.text) + "</pre>\n";
  }
  page += "</details></footer>\n<script>\n";
  // Inserted unescaped, so the script must not contain a closing script tag.
  page += assets.player_js;
  // A second script element keeps strict mode away from the player's code. The text stops in
  // mid-statement, so a script expression must follow.
  page += "\n</script>\n<script>\n\"use strict\";\nconst cast = ";
  return page;
}

std::string PageTail() {
  std::string page = ";\n";
  // The font is a data: URL, so it is ready at once; the player measures its
  // cells when it starts, so it starts after the font is loaded.
  page += "let player = null;\n"
          "function start() {\n"
          "  player = AsciinemaPlayer.create({ data: cast }, document.getElementById(\"player\"), {\n"
          "    autoPlay: true,\n"
          "    speed: 1,\n"
          "    fit: false,\n"
          "    theme: \"veltrax\",\n"
          "    terminalFontSize: \"16px\",\n"
          "    terminalLineHeight: 1.25,\n"
          "    terminalFontFamily: '\"";
  page += kFontFamily;
  page += "\", monospace',\n"
          "  });\n"
          "}\n"
          "document.fonts.load('16px \"";
  page += kFontFamily;
  // Passing start for both outcomes plays the recording even if the font fails to load, with
  // monospace as the fallback.
  page += "\"').then(start, start);\n</script>\n</body>\n</html>\n";
  return page;
}

}  // namespace

std::string WebPageHtml(const WebAssets& assets, std::string_view cast, std::string_view title) {
  return PageHead(assets, title) + ScriptString(cast) + PageTail();
}

// Needs a page that is already open, and leaves the commit to the caller. The path serves only for
// error messages.
bool MakeWebPage(OutFile& page, const std::string& path, Spool& cast, std::string_view title,
                 std::string* err) {
  // Checked before the first write, so a build without the player fails with nothing written to
  // the page.
  const WebAssets* assets = BuiltInWebAssets();
  if (assets == nullptr) {
    *err = path + ": this veltrax was built without the web player (npm), so --html is not available";
    return false;
  }
  Spool& out = page.Content();
  out.Write(PageHead(*assets, title));
  // The recording goes in as it is read, a buffer at a time.
  out.Write("\"");
  // One writer spans all the chunks and is ended once, so they form a single string literal.
  JsonStringWriter writer(true);
  std::string piece;
  const bool read = cast.ForEachChunk([&](std::string_view chunk) {
    piece.clear();
    writer.Add(chunk, piece);
    out.Write(piece);
    return true;
  });
  // The head and perhaps some of the recording are already written here, so the caller must not
  // commit after a false return.
  if (!read) {
    *err = path + ": cannot read the recording back: " + std::strerror(errno);
    return false;
  }
  // Still holds the last chunk's text, which would otherwise be written twice.
  piece.clear();
  writer.End(piece);
  out.Write(piece + "\"");
  out.Write(PageTail());
  return true;
}

bool WriteWebPage(const std::string& path, std::string_view cast, std::string_view title,
                  std::string* err) {
  OutFile page;
  Spool text;
  if (!page.Open(path, err)) return false;
  // The page is opened first because the spool is created through its directory descriptor.
  if (!text.Create(page.DirFd())) {
    *err = path + ": " + std::strerror(errno);
    return false;
  }
  text.Write(cast);
  // The short circuit means Commit is never reached for a page that failed part way.
  return MakeWebPage(page, path, text, title, err) && page.Commit(err);
}
