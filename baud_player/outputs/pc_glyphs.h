// The PC's 8x16 font and palette as libansilove draws them, learned from its
// pictures at build time (tools/pc_font_table.cpp): the .png screenshots and
// the frames drawn with them match libansilove's pictures pixel for pixel.
#pragma once

#include <array>
#include <cstdint>

struct PcGlyphs {
  static constexpr int kWidth = 8;
  static constexpr int kHeight = 16;
  // Bit 7 of row byte r is the glyph's leftmost pixel on line r.
  std::array<std::array<uint8_t, kHeight>, 256> rows{};
  // Colour number (0..15) to 0xRRGGBB; the same for text and backgrounds.
  std::array<uint32_t, 16> rgb{};
};

// The built-in table (a generated source).
const PcGlyphs& PcFont();
