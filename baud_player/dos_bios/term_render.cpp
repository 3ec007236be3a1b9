#include "dos_bios/term_render.h"

#include <array>
#include <cstring>

#include "dos_bios/cp437.h"

namespace {

constexpr std::array<uint32_t, 16> kPalette = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

// PC order is blue-green-red in bits 0..2; ANSI order is red-green-blue.
constexpr std::array<uint8_t, 8> kAnsiOfPc = {0, 4, 2, 6, 1, 5, 3, 7};

void AppendNum(std::string& out, unsigned n) {
  char buf[12];
  int len = 0;
  do {
    buf[len++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  while (len > 0) out.push_back(buf[--len]);
}

void AppendRgb(std::string& out, const char* lead, uint32_t rgb) {
  out += lead;
  AppendNum(out, (rgb >> 16) & 0xFF);
  out.push_back(';');
  AppendNum(out, (rgb >> 8) & 0xFF);
  out.push_back(';');
  AppendNum(out, rgb & 0xFF);
}

// Colour modes: foreground 0..15, background 0..7 with bit 7 as blink, or
// 0..15 in iCE colours.
void AppendColourSgr(std::string& out, uint8_t attr, const TermStyle& style) {
  const uint8_t fg = attr & 0x0F;
  const uint8_t bg = (attr >> 4) & (style.ice ? 0x0F : 0x07);
  if (style.depth == ColourDepth::kTrue24) {
    AppendRgb(out, ";38;2;", kPalette[fg]);
    AppendRgb(out, ";48;2;", kPalette[bg]);
  } else {
    out.push_back(';');
    AppendNum(out, (fg & 0x08 ? 90u : 30u) + kAnsiOfPc[fg & 0x07]);
    out.push_back(';');
    AppendNum(out, (bg & 0x08 ? 100u : 40u) + kAnsiOfPc[bg & 0x07]);
  }
}

// Monochrome adapter rules: 70h is reverse video, foreground 1 underlines,
// 00h/08h (and their blinking forms) show nothing, bit 3 is intensity.
void AppendMonoSgr(std::string& out, uint8_t attr) {
  const uint8_t fg = attr & 0x07;
  const uint8_t bg = (attr >> 4) & 0x07;
  if (fg == 0 && bg == 7) {
    out += ";7";
  } else if (fg == 0 && bg == 0) {
    out += ";8";
  } else if (fg == 1) {
    out += ";4";
  }
  if (attr & 0x08) out += ";1";
}

}  // namespace

ColourDepth DepthFromColorterm(const char* colorterm) {
  if (colorterm != nullptr &&
      (std::strcmp(colorterm, "truecolor") == 0 || std::strcmp(colorterm, "24bit") == 0)) {
    return ColourDepth::kTrue24;
  }
  return ColourDepth::kAnsi16;
}

uint32_t PcPaletteRgb(uint8_t colour) { return kPalette[colour & 0x0F]; }
uint8_t AnsiOfPcColour(uint8_t colour) { return kAnsiOfPc[colour & 0x07]; }

void AppendSgr(std::string& out, uint8_t attr, const TermStyle& style) {
  out += "\x1b[0";
  if (style.mono) {
    AppendMonoSgr(out, attr);
  } else {
    AppendColourSgr(out, attr, style);
  }
  if ((attr & 0x80) && !style.ice) out += ";5";
  out.push_back('m');
}

uint8_t MonoAsColour(uint8_t attr, bool ice) {
  const uint8_t fg = attr & 0x07;
  const uint8_t bg = (attr >> 4) & 0x07;
  const uint8_t blink = ice ? 0 : (attr & 0x80);
  if (fg == 0 && bg == 0) return 0x00;
  const uint8_t bright = attr & 0x08;
  if (fg == 0 && bg == 7) return uint8_t(blink | 0x70 | bright);
  return uint8_t(blink | 0x07 | bright);
}

void TermPainter::SetSize(int rows, int cols) {
  rows_ = rows;
  cols_ = cols;
  Forget();
}

void TermPainter::Forget() {
  cur_row_ = -1;
  cur_col_ = -1;
  cur_attr_ = -1;
}

void TermPainter::MoveTo(std::string& out, int row, int col) {
  if (row == cur_row_ && col == cur_col_) return;
  out += "\x1b[";
  AppendNum(out, static_cast<unsigned>(row + 1));
  out.push_back(';');
  AppendNum(out, static_cast<unsigned>(col + 1));
  out.push_back('H');
  cur_row_ = row;
  cur_col_ = col;
}

void TermPainter::PaintRun(std::string& out, int row, int col, const uint8_t* cells, int n) {
  if (row < 0 || row >= rows_ || col >= cols_) return;
  if (col + n > cols_) n = cols_ - col;
  if (n <= 0) return;
  MoveTo(out, row, col);
  for (int i = 0; i < n; ++i) {
    const uint8_t ch = cells[2 * i];
    const uint8_t attr = cells[2 * i + 1];
    if (attr != cur_attr_) {
      AppendSgr(out, attr, style_);
      cur_attr_ = attr;
    }
    AppendCp437Utf8(out, ch);
  }
  // In the last column terminals differ on where the cursor stays.
  if (col + n >= cols_) {
    cur_row_ = cur_col_ = -1;
  } else {
    cur_col_ = col + n;
  }
}

void TermPainter::ScrollRegionUp(std::string& out, int top, int bottom, int lines) {
  // DECSTBM, then index (LF) at the region's bottom once per line, then the
  // whole terminal as region again. Each DECSTBM homes the cursor.
  AppendRegion(out, top, bottom);
  cur_row_ = cur_col_ = -1;
  MoveTo(out, bottom, 0);
  out.append(static_cast<size_t>(lines), '\n');
  AppendRegion(out, 0, rows_ - 1);
  cur_row_ = cur_col_ = -1;
}

void TermPainter::AppendRegion(std::string& out, int top, int bottom) {
  // Both margins are given: some terminals keep the old bottom margin when
  // a DECSTBM leaves it out.
  out += "\x1b[";
  AppendNum(out, static_cast<unsigned>(top + 1));
  out.push_back(';');
  AppendNum(out, static_cast<unsigned>(bottom + 1));
  out.push_back('r');
}
