// The PC's 8x16 font and palette as the PNG screenshot draws them, learned
// once from a picture the renderer makes of every glyph and colour, so that
// frames drawn here match a .png of the same screen pixel for pixel.
#pragma once

#include <array>
#include <cstdint>
#include <string>

struct PcGlyphs {
  static constexpr int kWidth = 8;
  static constexpr int kHeight = 16;
  // Bit 7 of row byte r is the glyph's leftmost pixel on line r.
  std::array<std::array<uint8_t, kHeight>, 256> rows{};
  // Colour number (0..15) to 0xRRGGBB.
  std::array<uint32_t, 16> rgb{};
};

// Renders the learning picture and reads it back (the PNG decoder is loaded
// at run time as the renderer is). False with the reason in `err`.
bool LearnPcGlyphs(PcGlyphs* glyphs, std::string* err);
