// The card as plain lines on a cleared screen: names escaped, SAUCE text
// as UTF-8 glyphs, so that nothing on it can drive the terminal.
#include "shell/show_card.h"

#include <array>
#include <utility>

#include "dos_bios/cp437.h"

const char kShowKeys[] = "space/Enter play now   n next   p previous   r replay   q quit";

namespace {

std::string Glyphs(const std::string& field) {
  std::string out;
  for (const char c : field) AppendCp437Utf8(out, uint8_t(c));
  return out;
}

// CCYYMMDD as CCYY-MM-DD when it is all digits.
std::string DateText(const std::string& d) {
  if (d.size() != 8 || d.find_first_not_of("0123456789") != std::string::npos) return Glyphs(d);
  return d.substr(0, 4) + "-" + d.substr(4, 2) + "-" + d.substr(6, 2);
}

}  // namespace

std::string TitleCard(const Piece& piece, size_t number, size_t count) {
  std::string out = "\x1b[0m\x1b[2J\x1b[H\x1b[?25l\r\n";
  out += "  \x1b[2mpiece " + std::to_string(number) + " of " + std::to_string(count) + "\x1b[0m\r\n\r\n";
  out += "  \x1b[1m" + ShownPieceName(piece) + "\x1b[0m\r\n\r\n";
  if (piece.sauce) {
    const SauceRecord& r = *piece.sauce;
    const std::array<std::pair<const char*, std::string>, 4> fields = {{
        {"Title", Glyphs(r.title)}, {"Author", Glyphs(r.author)}, {"Group", Glyphs(r.group)}, {"Date", DateText(r.date)},
    }};
    for (const auto& [label, value] : fields) {
      if (value.empty()) continue;
      out += "  " + std::string(label) + ":" + std::string(7 - std::string(label).size(), ' ') + value + "\r\n";
    }
    out += "\r\n";
  }
  out += "  " + piece.format + ", " + std::to_string(piece.size) + " bytes\r\n\r\n";
  out += "  \x1b[2m" + std::string(kShowKeys) + "\x1b[0m\r\n";
  return out;
}
