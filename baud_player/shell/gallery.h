// --gallery OUTDIR PATH... [rate [QZ]]: an offline gallery of packs. Each
// piece is played on the simulated PC by a run of its own (the program's
// state is one per process: forked workers, a piece at a time each) into its
// whole picture, its recording and its page; binary pictures are drawn.
// Then each pack's index and, for several packs, the index above them.
#pragma once

#include "shell/options.h"

// The process's exit code: failed when a piece, a page or a file failed
// (the rest is made all the same).
int RunGallery(const Options& opts, const CommandLine& line);
