// One run of the program on the machine the options choose, with its
// outputs.
#pragma once

#include "shell/options.h"
#include "shell/run_outputs.h"

// Plays the file; returns the process's exit code (a signal that ended the
// run ends the process as that signal would, after the outputs are saved).
int Run(const Options& opts, const CommandLine& line, RunOutputs& outputs);
