// Pictures of the final PC text screen.
//
// The screen is given as video memory lays it out: `rows` rows of 80 cells,
// each cell a character byte then an attribute byte (160 bytes a row). A
// picture of the whole run has the rows that scrolled off the top in front
// of the screen's rows, laid out the same way.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class ShotFormat : uint8_t { kBin, kTxt, kAns, kUtf8Ans, kPng };

// The format named by the file's ending (".bin", ".txt", ".ans", ".utf8.ans",
// ".png", any case); false when the name ends in none of these.
bool ShotFormatOfName(const std::string& path, ShotFormat* format);

// How attributes are shown: as the monochrome adapter shows them, and bit 7
// as a bright background instead of blink. The .bin cells are never changed.
struct ShotStyle {
  bool mono = false;
  bool ice = false;
};

// UTF-8 text, one line per row, trailing blanks dropped.
std::string ScreenToText(const uint8_t* cells, int rows);

// A BBS display file that draws the picture from the top-left corner: code
// page 437 bytes, SGR 0, 1, 5, 30-37 and 40-47 only, rows ended by CR LF
// (a row of 80 cells ends by wrapping). Played again it gives the same cells,
// with two exceptions no ANSI file can avoid: a cell holding one of the codes
// players act on (7, 8, 9, 10, 13, 26, 27) comes back as a blank in its
// colours, and the bottom-right cell, which cannot be written without
// scrolling, comes back as a blank in its colours (an erase to the end of
// the row). In iCE colours a SAUCE record with its iCE flag follows.
std::string ScreenToAnsi(const uint8_t* cells, int rows, const ShotStyle& style);

// ANSI for today's terminals (UTF-8 glyphs, 16 colours, blink or bright
// backgrounds) that clears the terminal, redraws the screen from its top-left
// corner and leaves the cursor below it.
std::string ScreenToUtf8Ansi(const uint8_t* cells, int rows, const ShotStyle& style);

// The picture as a PNG in memory (the PC's 8x16 font, 8 pixels a column).
bool ScreenToPng(const uint8_t* cells, int rows, const ShotStyle& style, std::vector<uint8_t>* png,
                 std::string* err);

// Checks before playback that `path` can be written; false with the reason
// in `err` ("path: reason").
bool CheckScreenshotPath(const std::string& path, std::string* err);

// Writes the picture whole or not at all; on failure returns false and says
// why in `err` ("path: reason").
bool WriteScreenshot(const std::string& path, ShotFormat format, const uint8_t* cells, int rows,
                     const ShotStyle& style, std::string* err);
