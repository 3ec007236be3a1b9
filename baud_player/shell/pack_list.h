// veltrax --list: a table of the pieces of the packs, one a line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "shell/collection.h"

// The header line and a line a piece, tab-separated, each field free of
// tabs and line ends (names escaped, SAUCE text as UTF-8 glyphs).
std::string PackTable(const std::vector<Pack>& packs, uint16_t rate);

// One line of totals for stderr: pieces to play and their time, pictures, skipped.
std::string PackTotals(const std::vector<Pack>& packs, uint16_t rate);
