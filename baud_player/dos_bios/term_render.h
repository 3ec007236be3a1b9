// Turns PC text cells into the bytes a terminal needs to show them.
//
// The painter keeps what it knows of the terminal (cursor position, current
// rendition, size) so that a run of cells costs no more escapes than it needs.
// It only appends to a string; the caller writes that string to the terminal
// in one go, so one BIOS call is one terminal write.
#pragma once

#include <cstdint>
#include <string>

// How attribute colours are sent: the 16 ANSI colours (PC order mapped), or
// the PC palette as 24-bit colour.
enum class ColourDepth : uint8_t { kAnsi16, kTrue24 };

// 24-bit where $COLORTERM says the terminal has it ("truecolor", "24bit").
ColourDepth DepthFromColorterm(const char* colorterm);

struct TermStyle {
  ColourDepth depth = ColourDepth::kAnsi16;
  bool mono = false;  // video mode 7: intensity, underline, reverse, blink only
  // Attribute bit 7 as a bright background (the VGA with blinking turned
  // off, "iCE colours") instead of blink.
  bool ice = false;
};

// The PC palette, as 0xRRGGBB, indexed by the 4-bit colour number.
uint32_t PcPaletteRgb(uint8_t colour);
// The ANSI colour number (0..7) that shows PC colour `colour` (0..7).
uint8_t AnsiOfPcColour(uint8_t colour);

// Appends one complete SGR sequence (starting from a reset) that shows
// attribute `attr`.
void AppendSgr(std::string& out, uint8_t attr, const TermStyle& style);

// The colour attribute that looks as the monochrome adapter shows `attr`:
// 70h-like reverse video is black on light grey, 00h/08h nothing, the rest
// light grey on black, bit 3 bright and bit 7 kept (dropped when `ice`: the
// adapter has no bright background). Underline has no colour form and shows
// as normal text.
uint8_t MonoAsColour(uint8_t attr, bool ice);

class TermPainter {
 public:
  explicit TermPainter(TermStyle style) : style_(style) {}

  const TermStyle& style() const { return style_; }
  // The terminal's size; cells beyond it are not drawn.
  void SetSize(int rows, int cols);
  int rows() const { return rows_; }
  int cols() const { return cols_; }
  // Forget cursor and rendition (after a foreign write or a mode change).
  void Forget();

  // Draws `n` cells of screen row `row` from column `col` on (0-based);
  // `cells` holds character/attribute byte pairs as in video memory.
  void PaintRun(std::string& out, int row, int col, const uint8_t* cells, int n);
  // Moves the terminal cursor to (row, col) unless it is there already.
  void MoveTo(std::string& out, int row, int col);
  // Scrolls terminal rows top..bottom (0-based, inclusive) up by `lines`
  // with a scroll region; the caller repaints the freed rows.
  void ScrollRegionUp(std::string& out, int top, int bottom, int lines);
  // Sets the scroll region to terminal rows top..bottom (0-based, inclusive).
  void AppendRegion(std::string& out, int top, int bottom);

 private:
  TermStyle style_;
  int rows_ = 0;
  int cols_ = 0;
  int cur_row_ = -1;  // -1: not known
  int cur_col_ = -1;
  int cur_attr_ = -1;  // -1: not known
};
