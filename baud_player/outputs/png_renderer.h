// libansilove, the reference renderer of the PC's text pictures, loaded when
// first asked for: linking it would load some fifty libraries at every start.
// The build draws its font table with it (tools/pc_font_table.cpp) and the
// tests compare the .png screenshots with its pictures; veltrax itself draws
// its pictures without it.
#pragma once

#include <ansilove.h>

#include <cstdint>
#include <string>
#include <vector>

#include "outputs/screenshot.h"

// The few renderer calls made: the reference screen (binary) and the binary
// text-mode pictures of a gallery (text_picture.h).
struct AnsiloveCalls {
  decltype(&ansilove_init) init;
  decltype(&ansilove_binary) binary;
  decltype(&ansilove_xbin) xbin;
  decltype(&ansilove_artworx) artworx;
  decltype(&ansilove_icedraw) icedraw;
  decltype(&ansilove_tundra) tundra;
  decltype(&ansilove_clean) clean;
  decltype(&ansilove_error) error;
};

// The calls, loaded on first use and kept for the rest of the run; nullptr,
// with the reason in `err`, when the library or one of them is missing.
const AnsiloveCalls* LoadAnsilove(std::string* err);

// The cells (as ScreenToPng takes them) as libansilove draws them, a PNG in
// memory; false with the reason in `err`.
bool AnsiloveScreenToPng(const uint8_t* cells, int rows, const ShotStyle& style, std::vector<uint8_t>* png,
                         std::string* err);
