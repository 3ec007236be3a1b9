// Arbitrary cells through the three text writers of the screenshot:
//   .ans       played back as veltrax plays a file (the file view, then the
//              ANSI player on the simulated PC) gives the same cells, but for
//              the two exceptions the writer names: a code players act on and
//              the bottom-right corner come back as blanks in their colours;
//              its SAUCE record is seen exactly when iCE colours wrote one.
//   .txt       valid UTF-8, one line a row: the row's glyphs, trailing blanks
//              dropped, no control codes.
//   .utf8.ans  valid UTF-8, its clear and then only SGR sequences, 80 glyphs
//              a row, and in colour the colours a terminal shows are the cells'.
// Byte 0 chooses the screen's height (bits 0-1), monochrome (bit 2) and iCE
// colours (bit 3); byte 1 the rows scrolled off above it (0-63); the cells
// follow, the missing ones blanks in the plain attribute.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "ansi.h"
#include "core_state.h"
#include "dos_bios/cp437.h"
#include "dos_bios/file_view.h"
#include "dos_bios/sim_pc.h"
#include "dos_bios/term_render.h"
#include "pacing.h"
#include "pcboard.h"
#include "reader.h"
#include "screen.h"
#include "outputs/screenshot.h"
#include "fuzz_utf8.h"

namespace {

constexpr int kCols = 80;
constexpr size_t kRowBytes = 2 * kCols;
constexpr uint8_t kScreenRows[4] = {25, 43, 50, 25};
constexpr uint8_t kActedOn[] = {7, 8, 9, 10, 13, 26, 27};
// PC colour order is blue-green-red; ANSI's is red-green-blue.
constexpr uint8_t kAnsiOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void Check(bool ok) {
  if (!ok) std::abort();
}

bool ActedOn(uint8_t ch) {
  for (uint8_t code : kActedOn) {
    if (ch == code) return true;
  }
  return false;
}

// The picture `file` draws, played as veltrax plays it on a screen of
// `screen_rows`: the rows scrolled off the top, then the screen.
std::vector<uint8_t> PlayedBack(const std::string& file, uint8_t screen_rows, bool* trailer_seen) {
  SimPc pc(screen_rows, 3);
  pc.Screen().KeepScrolledRows(true);
  pc.AddFile("SHOT.ANS", std::vector<uint8_t>(file.begin(), file.end()));
  FileView view(pc, FileViewOptions{});
  ResetCoreState();
  UseMachine(&view);
  ScreenRows = pc.Screen().Rows();
  VideoMem = FarPtr{pc.Screen().Segment(), 0};
  Check(DosOpen("SHOT.ANS", &FileHandle));
  BufPos = 0x7FFF;
  BufLen = 0;
  EofSeen = false;
  DelayUnits = 0;  // no waiting: a character time is one call of Pace with no spins
  FormatKind = fmtAnsi;
  PlayAnsi();
  DosClose(FileHandle);
  UseMachine(nullptr);
  *trailer_seen = view.TrailerSeen().has_value();
  std::vector<uint8_t> cells;
  for (const TextScreen::Row& row : pc.Screen().ScrolledRows()) cells.insert(cells.end(), row.begin(), row.end());
  cells.insert(cells.end(), pc.Screen().Memory(), pc.Screen().Memory() + size_t(screen_rows) * kRowBytes);
  return cells;
}

void CheckAnsi(const std::vector<uint8_t>& cells, int rows, uint8_t screen_rows, const ShotStyle& style) {
  const std::string file = ScreenToAnsi(cells.data(), rows, style);
  bool trailer_seen = false;
  const std::vector<uint8_t> got = PlayedBack(file, screen_rows, &trailer_seen);
  Check(trailer_seen == style.ice);
  std::vector<uint8_t> want = cells;
  for (size_t i = 0; i < want.size(); i += 2) {
    if (ActedOn(want[i])) want[i] = ' ';
    if (style.mono) want[i + 1] = MonoAsColour(want[i + 1], style.ice);
  }
  want[want.size() - 2] = ' ';
  Check(got == want);
}

void CheckText(const std::vector<uint8_t>& cells, int rows) {
  const std::string text = ScreenToText(cells.data(), rows);
  std::u32string cps;
  Check(DecodeUtf8(text, &cps));
  size_t at = 0;
  for (int r = 0; r < rows; ++r) {
    const uint8_t* row = cells.data() + size_t(r) * kRowBytes;
    int c = 0;
    for (; at < cps.size() && cps[at] != U'\n'; ++at, ++c) {
      Check(c < kCols && !IsControl(cps[at]) && cps[at] == Cp437ToUnicode(row[2 * c]));
    }
    Check(at < cps.size());  // the row's line end
    ++at;
    if (c > 0) Check(row[2 * (c - 1)] != ' ' && row[2 * (c - 1)] != 0);
    for (; c < kCols; ++c) Check(row[2 * c] == ' ' || row[2 * c] == 0);
  }
  Check(at == cps.size());
}

// What the SGR sequences so far have set.
struct Rendition {
  int fg = -1, bg = -1;  // ANSI colour 0..15, -1 the terminal's own
  bool blink = false;
};

// Applies the SGR sequence at cps[*at] (its ESC) and moves past it; false
// for any other sequence or a parameter that is not a reset, intensity,
// underline, blink, reverse, hidden or one of the 16 colours.
bool ApplySgr(const std::u32string& cps, size_t* at, Rendition* r) {
  size_t i = *at + 1;
  if (i >= cps.size() || cps[i] != U'[') return false;
  ++i;
  std::vector<int> params(1, 0);
  for (; i < cps.size() && cps[i] != U'm'; ++i) {
    if (cps[i] == U';') {
      params.push_back(0);
    } else if (cps[i] >= U'0' && cps[i] <= U'9' && params.back() < 1000) {
      params.back() = params.back() * 10 + int(cps[i] - U'0');
    } else {
      return false;
    }
  }
  if (i >= cps.size()) return false;
  for (int p : params) {
    if (p == 0) {
      *r = Rendition{};
    } else if (p == 5) {
      r->blink = true;
    } else if (p >= 30 && p <= 37) {
      r->fg = p - 30;
    } else if (p >= 90 && p <= 97) {
      r->fg = p - 90 + 8;
    } else if (p >= 40 && p <= 47) {
      r->bg = p - 40;
    } else if (p >= 100 && p <= 107) {
      r->bg = p - 100 + 8;
    } else if (p != 1 && p != 4 && p != 7 && p != 8) {
      return false;
    }
  }
  *at = i + 1;
  return true;
}

bool IsString(const std::u32string& cps, size_t at, std::u32string_view s) {
  return cps.compare(at, s.size(), s) == 0;
}

void CheckUtf8Ansi(const std::vector<uint8_t>& cells, int rows, const ShotStyle& style) {
  const std::string file = ScreenToUtf8Ansi(cells.data(), rows, style);
  std::u32string cps;
  Check(DecodeUtf8(file, &cps));
  constexpr std::u32string_view kStart = U"\x1b[0m\x1b[H\x1b[2J";
  constexpr std::u32string_view kRowEnd = U"\x1b[0m\r\n";
  Check(IsString(cps, 0, kStart));
  size_t at = kStart.size();
  Rendition shown;
  for (int r = 0; r < rows; ++r) {
    const uint8_t* row = cells.data() + size_t(r) * kRowBytes;
    for (int c = 0; c < kCols; ++c) {
      while (at < cps.size() && cps[at] == U'\x1b') Check(ApplySgr(cps, &at, &shown));
      Check(at < cps.size() && !IsControl(cps[at]) && cps[at] == Cp437ToUnicode(row[2 * c]));
      ++at;
      if (style.mono) continue;
      const uint8_t attr = row[2 * c + 1];
      const uint8_t fg = attr & 0x0F, bg = (attr >> 4) & (style.ice ? 0x0F : 0x07);
      Check(shown.fg == (fg & 0x08) + kAnsiOfPc[fg & 0x07]);
      Check(shown.bg == (bg & 0x08) + kAnsiOfPc[bg & 0x07]);
      Check(shown.blink == (!style.ice && (attr & 0x80) != 0));
    }
    Check(IsString(cps, at, kRowEnd));
    at += kRowEnd.size();
    shown = Rendition{};
  }
  Check(at == cps.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t screen_rows = kScreenRows[data[0] & 0x03];
  const ShotStyle style{(data[0] & 0x04) != 0, (data[0] & 0x08) != 0};
  const int rows = screen_rows + (data[1] & 0x3F);
  std::vector<uint8_t> cells(size_t(rows) * kRowBytes);
  for (size_t i = 0; i < cells.size(); i += 2) {
    cells[i] = ' ';
    cells[i + 1] = 0x07;
  }
  const size_t given = std::min(size - 2, cells.size());
  std::copy(data + 2, data + 2 + given, cells.begin());

  CheckText(cells, rows);
  CheckUtf8Ansi(cells, rows, style);
  CheckAnsi(cells, rows, screen_rows, style);
  return 0;
}
