// Code page 437: the glyphs of the PC's text-mode character generator.
//
// Every one of the 256 codes is a glyph on the PC screen, the control codes
// 1..31 and 127 included (smileys, card suits, arrows, the house). Terminals
// and files get them as Unicode; this table is the one place that knows the
// mapping.
#pragma once

#include <cstdint>
#include <string>

// The Unicode scalar value shown for a PC character code. Code 0 is a blank
// cell on the PC and maps to U+0020; code 255 is the PC's blank-looking
// non-breaking space, U+00A0.
char32_t Cp437ToUnicode(uint8_t code);

// Appends the UTF-8 encoding of the glyph of `code` to `out`.
void AppendCp437Utf8(std::string& out, uint8_t code);

// The UTF-8 encoding of the glyph of `code` (one to three bytes).
std::string Cp437Utf8(uint8_t code);
