// Draws PC text cells as a picture of colour numbers (0..15), 8x16 pixels a
// cell, with the glyphs and palette of the PNG screenshot. Only the cells
// that look different from the last picture are drawn again.
#pragma once

#include <cstdint>
#include <vector>

#include "outputs/pc_glyphs.h"

// How attributes look: the monochrome adapter's shades, and bit 7 as a bright
// background (iCE colours) instead of blink.
struct FrameStyle {
  bool mono = false;
  bool ice = false;
};

// A rectangle of pixels; empty when w or h is 0.
struct PixelRect {
  int x = 0, y = 0, w = 0, h = 0;
  bool Empty() const { return w == 0 || h == 0; }
};

class FramePainter {
 public:
  FramePainter(const PcGlyphs& glyphs, uint8_t rows, FrameStyle style);

  int Width() const { return kColumns * PcGlyphs::kWidth; }
  int Height() const { return rows_ * PcGlyphs::kHeight; }
  // The picture, Width() x Height() colour numbers, row-major.
  const std::vector<uint8_t>& Pixels() const { return pixels_; }
  const PcGlyphs& Glyphs() const { return glyphs_; }

  // Draws `cells` (video-memory layout, the painter's rows), blinking cells
  // shown when `blink_on` (as in the .png) else as their background. Returns
  // the cells' rectangle that was drawn again (empty: the picture is as before).
  PixelRect Paint(const uint8_t* cells, bool blink_on);
  // Whether any cell of `cells` blinks in this style.
  bool AnyBlinking(const uint8_t* cells) const;

 private:
  static constexpr int kColumns = 80;
  // The look of a cell: glyph << 8 | foreground << 4 | background.
  uint16_t Look(uint8_t ch, uint8_t attr, bool blink_on) const;
  void DrawCell(int row, int col, uint16_t look);

  const PcGlyphs& glyphs_;
  uint8_t rows_;
  FrameStyle style_;
  std::vector<uint16_t> shown_;  // each cell's look in the picture
  std::vector<uint8_t> pixels_;
};
