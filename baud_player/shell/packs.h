// veltrax --list and --show: the words read as paths and a rate, the packs
// collected, then the table or the show.
#pragma once

#include "shell/options.h"

// Returns the process's exit code.
int RunPacks(const Options& opts, const CommandLine& line);
