// veltrax --show: the playable pieces of the packs, each played by a run
// of its own, a title card between them, keys to move through the show.
#pragma once

#include <string>
#include <vector>

#include "shell/collection.h"
#include "shell/options.h"
#include "shell/pack_words.h"

// Returns the process's exit code: 0 when every piece played, 1 when one
// failed (each said so once, after the terminal was given back). A signal
// that ends the show ends the process as that signal would.
int Show(const std::vector<Piece>& pieces, const Options& opts, const PackWords& words,
         const CollectOptions& collect);
