#include "outputs/web_page.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <span>

#include "outputs/cast_recorder.h"
#include "dos_bios/term_render.h"
#include "outputs/file_out.h"

namespace {

constexpr std::string_view kDefaultTitle = "Veltrax recording";

std::string HexColour(uint32_t rgb) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%06x", unsigned(rgb & 0xFFFFFF));
  return buf;
}

}  // namespace

// The recording's 16-colour codes name ANSI colours, which the Linux host
// maps from PC colours.
std::string PcThemeColours() {
  std::string css = "  --term-color-foreground: " + HexColour(PcPaletteRgb(7)) + ";\n";
  css += "  --term-color-background: " + HexColour(PcPaletteRgb(0)) + ";";
  for (uint8_t pc = 0; pc < 16; ++pc) {
    const unsigned ansi = AnsiOfPcColour(pc & 0x07) + (pc & 0x08);
    css += "\n  --term-color-" + std::to_string(ansi) + ": " + HexColour(PcPaletteRgb(pc)) + ";";
  }
  return css;
}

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
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8 |
                       uint8_t(bytes[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(kDigits[(v >> shift) & 0x3F]);
  }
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

using Sink = std::function<void(std::string_view)>;
// Writes the recording's string to the sink; false when it cannot be read.
using CastWriter = std::function<bool(const Sink&)>;

// A field of the page's template: its name and its text, or for the
// recording, what streams it.
struct PageField {
  std::string_view name;
  std::string_view text;
  const CastWriter* stream = nullptr;
};

constexpr std::string_view kOpen = "{{";
constexpr std::string_view kClose = "}}";

// Writes `page` with each {{name}} replaced by its field, in order. A
// comment, {{! ...}}, is dropped with the line end right after it. A name no
// field has, or an unclosed brace pair, stays as it is (the tests look for
// any left). False as soon as a streamed field fails.
bool FillTemplate(std::string_view page, std::span<const PageField> fields, const Sink& out) {
  while (!page.empty()) {
    const size_t open = page.find(kOpen);
    const size_t close = open == std::string_view::npos ? open : page.find(kClose, open + kOpen.size());
    if (close == std::string_view::npos) break;
    out(page.substr(0, open));
    const std::string_view name = page.substr(open + kOpen.size(), close - open - kOpen.size());
    page.remove_prefix(close + kClose.size());
    if (name.starts_with('!')) {
      if (page.starts_with('\n')) page.remove_prefix(1);
      continue;
    }
    const auto field = std::ranges::find(fields, name, &PageField::name);
    if (field == fields.end()) {
      out(kOpen);
      out(name);
      out(kClose);
    } else if (field->stream == nullptr) {
      out(field->text);
    } else if (!(*field->stream)(out)) {
      return false;
    }
  }
  out(page);
  return true;
}

// The built-in template filled with the title, the theme, the player, the
// font and their licences, and the recording as `cast` writes it.
bool FillPage(const WebAssets& assets, std::string_view title, const Sink& out, const CastWriter& cast) {
  const std::string shown = HtmlEscaped(title.empty() ? kDefaultTitle : title);
  const std::string font = Base64(assets.font_woff);
  const std::string theme = PcThemeColours();
  const std::string player_licence = HtmlEscaped(assets.player_licence);
  const std::string solid_licence = HtmlEscaped(assets.solid_licence);
  const std::string font_licence = HtmlEscaped(assets.font_licence);
  const PageField fields[] = {
      {"title", shown},
      {"player_css", assets.player_css},
      {"font_woff", font},
      {"theme_colours", theme},
      {"player_licence", player_licence},
      {"solid_licence", solid_licence},
      {"font_licence", font_licence},
      {"player_js", assets.player_js},
      {"cast", {}, &cast},
      {"start_player_js", BuiltInWebPageTemplate()->start_player_js},
  };
  return FillTemplate(BuiltInWebPageTemplate()->html, fields, out);
}

}  // namespace

std::string WebPageHtml(const WebAssets& assets, std::string_view cast, std::string_view title) {
  std::string page;
  FillPage(assets, title, [&](std::string_view bytes) { page += bytes; },
           [&](const Sink& sink) {
             sink(ScriptString(cast));
             return true;
           });
  return page;
}

bool MakeWebPage(OutFile& page, const std::string& path, Spool& cast, std::string_view title,
                 std::string* err) {
  const WebAssets* assets = BuiltInWebAssets();
  if (assets == nullptr) {
    *err = path + ": this veltrax was built without the web player (npm), so --html is not available";
    return false;
  }
  Spool& out = page.Content();
  // The recording goes in as it is read, a buffer at a time.
  const CastWriter streamed = [&](const Sink& sink) {
    sink("\"");
    JsonStringWriter writer(true);
    std::string piece;
    const bool read = cast.ForEachChunk([&](std::string_view chunk) {
      piece.clear();
      writer.Add(chunk, piece);
      sink(piece);
      return true;
    });
    if (!read) return false;
    piece.clear();
    writer.End(piece);
    sink(piece + "\"");
    return true;
  };
  if (!FillPage(*assets, title, [&](std::string_view bytes) { out.Write(bytes); }, streamed)) {
    *err = path + ": cannot read the recording back: " + std::strerror(errno);
    return false;
  }
  return true;
}

bool WriteWebPage(const std::string& path, std::string_view cast, std::string_view title,
                  std::string* err) {
  OutFile page;
  Spool text;
  if (!page.Open(path, err)) return false;
  if (!text.Create(page.DirFd())) {
    *err = path + ": " + std::strerror(errno);
    return false;
  }
  text.Write(cast);
  return MakeWebPage(page, path, text, title, err) && page.Commit(err);
}
