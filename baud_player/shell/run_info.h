// What a run knows of its file before it plays: the SAUCE record and
// whether bit 7 of an attribute is a bright background.
#pragma once

#include <optional>

#include "dos_bios/sauce.h"
#include "shell/options.h"

struct RunInfo {
  std::optional<SauceRecord> sauce;
  bool ice = false;
};

// A file that cannot be read has no record here; the program reports it
// when it opens the file.
RunInfo InfoOf(const Options& opts, const CommandLine& line);
