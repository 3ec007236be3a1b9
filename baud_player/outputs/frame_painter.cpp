/*
 * Keeps a picture of palette numbers in step with a text screen. Paint reduces each cell to a
 * 16-bit look, compares it with the look last drawn there and redraws the cell only where they
 * differ. shown_ and pixels_ have to change together: a look recorded without its pixels would
 * leave a stale cell that later calls skip.
 */
#include "outputs/frame_painter.h"

#include <algorithm>

#include "dos_bios/term_render.h"

namespace {
constexpr uint8_t kBlinkBit = 0x80;
}  // namespace

FramePainter::FramePainter(const PcGlyphs& glyphs, uint8_t rows, FrameStyle style)
    : glyphs_(glyphs), rows_(rows), style_(style) {
  shown_.assign(size_t(rows_) * kColumns, 0);
  pixels_.assign(size_t(Width()) * Height(), 0);
  // The picture starts black, the look 0 (glyph 0 is blank); cells that
  // look otherwise are drawn by the first Paint.
}

uint16_t FramePainter::Look(uint8_t ch, uint8_t attr, bool blink_on) const {
  if (style_.mono) attr = MonoAsColour(attr, style_.ice);
  const uint8_t fg = attr & 0x0F;
  if (style_.ice) return uint16_t(ch << 8 | fg << 4 | attr >> 4);
  const uint8_t bg = (attr >> 4) & 0x07;
  // In the hidden phase the foreground takes the background's colour, so the glyph vanishes.
  // Attribute 0x9F ends in 0xF1 while shown and 0x11 while hidden; with ice set it is 0xF9 in both
  // phases.
  if ((attr & kBlinkBit) && !blink_on) return uint16_t(ch << 8 | bg << 4 | bg);
  return uint16_t(ch << 8 | fg << 4 | bg);
}

bool FramePainter::AnyBlinking(const uint8_t* cells) const {
  if (style_.ice) return false;
  for (size_t i = 0; i < shown_.size(); ++i) {
    uint8_t attr = cells[2 * i + 1];
    if (style_.mono) attr = MonoAsColour(attr, false);
    if (attr & kBlinkBit) return true;
  }
  return false;
}

void FramePainter::DrawCell(int row, int col, uint16_t look) {
  const auto& glyph = glyphs_.rows[look >> 8];
  const uint8_t fg = (look >> 4) & 0x0F;
  const uint8_t bg = look & 0x0F;
  uint8_t* line = pixels_.data() + size_t(row * PcGlyphs::kHeight) * Width() + col * PcGlyphs::kWidth;
  for (int y = 0; y < PcGlyphs::kHeight; ++y, line += Width()) {
    const uint8_t bits = glyph[y];
    for (int x = 0; x < PcGlyphs::kWidth; ++x) line[x] = (bits & (0x80 >> x)) ? fg : bg;
  }
}

PixelRect FramePainter::Paint(const uint8_t* cells, bool blink_on) {
  int top = rows_, bottom = -1, left = kColumns, right = -1;
  for (int r = 0; r < rows_; ++r) {
    for (int c = 0; c < kColumns; ++c) {
      const size_t i = size_t(r) * kColumns + c;
      const uint16_t look = Look(cells[2 * i], cells[2 * i + 1], blink_on);
      if (look == shown_[i]) continue;
      shown_[i] = look;
      DrawCell(r, c, look);
      top = std::min(top, r);
      bottom = std::max(bottom, r);
      left = std::min(left, c);
      right = std::max(right, c);
    }
  }
  // bottom is still -1 when no look differed.
  if (bottom < 0) return {};
  // The box may also cover unchanged cells lying between changed ones. A single change at row 2,
  // column 5 gives {40, 32, 8, 16}.
  return {left * PcGlyphs::kWidth, top * PcGlyphs::kHeight, (right - left + 1) * PcGlyphs::kWidth,
          (bottom - top + 1) * PcGlyphs::kHeight};
}
