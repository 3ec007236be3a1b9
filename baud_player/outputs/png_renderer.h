// The PNG renderer (libansilove), loaded when a picture is first asked for:
// most runs write none, and linking it would load some fifty libraries and
// most of the program's memory at every start.
#pragma once

#include <ansilove.h>

#include <string>

// The few renderer calls made: the screenshot writer's (binary) and the
// binary text-mode pictures' (text_picture.h).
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
