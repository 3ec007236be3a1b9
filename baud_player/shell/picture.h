// The run's --screenshot: its path checked before the file plays, the
// final screen saved after.
#pragma once

#include <cstdint>

#include "dos_bios/text_screen.h"
#include "shell/options.h"

// False (said on stderr) when the picture could not be saved.
bool CheckPicture(const Options& opts);

// Saves the final screen (with --whole, the rows that scrolled off first);
// returns the run's code.
uint8_t SavePicture(const Options& opts, bool ice, const TextScreen& screen, uint8_t code);
