// Pictures of the final PC text screen.
//
// The screen is given as video memory lays it out: `rows` rows of 80 cells,
// each cell a character byte then an attribute byte (160 bytes a row).
#pragma once

#include <cstdint>
#include <string>

enum class ShotFormat : uint8_t { kBin, kTxt, kAns, kPng };

// The format named by the file's extension (".bin", ".txt", ".ans", ".png",
// any case); false when the extension is none of these.
bool ShotFormatOfName(const std::string& path, ShotFormat* format);

// UTF-8 text, one line per row, trailing blanks dropped.
std::string ScreenToText(const uint8_t* cells, int rows);
// ANSI (UTF-8 glyphs, 16 colours, blink) that redraws the screen from the
// top-left corner of an 80-column terminal and leaves the cursor below it.
std::string ScreenToAnsi(const uint8_t* cells, int rows);

// Writes the picture; on failure returns false and says why in `err`.
bool WriteScreenshot(const std::string& path, ShotFormat format, const uint8_t* cells, int rows,
                     std::string* err);
