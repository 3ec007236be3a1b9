// The listing's columns in one table (header, value of a piece), so that the
// header and the lines cannot drift apart.
#include "shell/pack_list.h"

#include <array>
#include <cstdio>
#include <functional>

#include "dos_bios/cp437.h"
#include "outputs/shown_path.h"
#include "shell/play_time.h"

namespace {

// A SAUCE text field (code page 437) as UTF-8 glyphs: no byte of it can be
// a tab or a line end.
std::string Glyphs(const std::string& field) {
  std::string out;
  for (const char c : field) AppendCp437Utf8(out, uint8_t(c));
  return out.empty() ? "-" : out;
}

// There is no default label, so a compiler that warns about unhandled enumerators points here when
// PieceKind grows. Until then an unlisted value reads as "skip".
std::string KindName(PieceKind kind) {
  switch (kind) {
    case PieceKind::kDisplay:
      return "play";
    case PieceKind::kPicture:
      return "picture";
    case PieceKind::kSkipped:
      break;
  }
  return "skip";
}

std::string Seconds(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", s);
  return buf;
}

// Rounds to whole seconds before splitting, so that the carry reaches the minutes: 59.6 gives 60
// and prints 1:00, not 0:60. Minutes are not folded into hours: 3725 seconds print as 62:05.
std::string Clock(double s) {
  const uint64_t whole = uint64_t(s + 0.5);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%llu:%02llu", static_cast<unsigned long long>(whole / 60),
                static_cast<unsigned long long>(whole % 60));
  return buf;
}

// Every column's function is handed the rate so that all share one signature; only "seconds" uses
// it.
struct Column {
  const char* header;
  std::function<std::string(const Piece&, uint16_t rate)> value;
};

// The member pointer picks the text field. A missing record gives "-" here, and an empty field
// gives the same through Glyphs.
std::string SauceField(const Piece& p, std::string SauceRecord::*field) {
  return p.sauce ? Glyphs(*p.sauce.*field) : "-";
}

// The order here is the order of the output. The count must match the rows: one too many does not
// compile, but one too few leaves an empty function at the end, which throws when PackTable calls
// it.
const std::array<Column, 12> kColumns = {{
    {"pack", [](const Piece& p, uint16_t) { return p.pack.empty() ? "-" : ShownPath(p.pack); }},
    {"name", [](const Piece& p, uint16_t) { return ShownPath(p.name); }},
    {"kind", [](const Piece& p, uint16_t) { return KindName(p.kind); }},
    {"format", [](const Piece& p, uint16_t) { return p.format; }},
    {"bytes", [](const Piece& p, uint16_t) { return std::to_string(p.size); }},
    {"size", [](const Piece& p, uint16_t) {
       return p.width == 0 ? std::string("-") : std::to_string(p.width) + "x" + std::to_string(p.height);
     }},
    {"seconds", [](const Piece& p, uint16_t rate) {
       // At 2400 baud a character time is 64000 / 240 = 266 in whole 64ths, so 1000 of them give
       // 266000 / 64000 and print as 4.16.
       return p.kind == PieceKind::kDisplay ? Seconds(PlaySeconds(p.character_times, rate)) : "-";
     }},
    {"title", [](const Piece& p, uint16_t) { return SauceField(p, &SauceRecord::title); }},
    {"author", [](const Piece& p, uint16_t) { return SauceField(p, &SauceRecord::author); }},
    {"group", [](const Piece& p, uint16_t) { return SauceField(p, &SauceRecord::group); }},
    {"date", [](const Piece& p, uint16_t) { return SauceField(p, &SauceRecord::date); }},
    {"note", [](const Piece& p, uint16_t) {
       if (p.kind == PieceKind::kPicture) return std::string("a binary picture: drawn, never played");
       return p.kind == PieceKind::kSkipped ? p.skip_reason : std::string("-");
     }},
}};

}  // namespace

std::string PackTable(const std::vector<Pack>& packs, uint16_t rate) {
  std::string out;
  for (const Column& c : kColumns) {
    // An empty string marks the first column, which works because the first header is not itself
    // empty.
    out += out.empty() ? "" : "\t";
    out += c.header;
    // The rate goes into the header, as "seconds@2400", since the figures below hold for that rate
    // alone. The column is found by its text, so a new name there must be changed here too.
    if (std::string(c.header) == "seconds") out += "@" + std::to_string(rate);
  }
  out += "\n";
  for (const Pack& pack : packs) {
    for (const Piece& piece : pack.pieces) {
      // A flag is needed here: the output already holds the header line, so testing it for
      // emptiness would put a tab before the first field.
      bool first = true;
      for (const Column& c : kColumns) {
        if (!first) out += "\t";
        first = false;
        out += c.value(piece, rate);
      }
      out += "\n";
    }
  }
  return out;
}

std::string PackTotals(const std::vector<Pack>& packs, uint16_t rate) {
  uint64_t play = 0, pictures = 0, skipped = 0, times = 0;
  for (const Pack& pack : packs) {
    for (const Piece& p : pack.pieces) {
      if (p.kind == PieceKind::kDisplay) {
        ++play;
        // Times are added up as integers and turned into seconds once at the end, so no rounding
        // builds up from piece to piece.
        times += p.character_times;
      } else {
        ++(p.kind == PieceKind::kPicture ? pictures : skipped);
      }
    }
  }
  return std::to_string(play) + " to play (" + Clock(PlaySeconds(times, rate)) + " at " + std::to_string(rate) +
         " baud); binary pictures (not played): " + std::to_string(pictures) + "; skipped: " + std::to_string(skipped);
}
