// A piece of a show played by a fresh run of the program in a process of
// its own, so that whatever ends that run (a crash, a signal) ends only it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "shell/show_terminal.h"

// Forks a process that runs the shell's run on `file` with the option words
// and the rate words, as `veltrax OPTIONS -- FILE RATE...` would; -1 with
// the reason in *err when it cannot.
pid_t StartPieceRun(const std::vector<std::string>& option_words, const std::string& file,
                    const std::vector<std::string>& rate_words, ShowTerminal* terminal, std::string* err);

// How a run ended, for a message: "" when it ended well (or by `expected`,
// a signal the show sent it), else "exit code 3" or "ended by signal 11
// (Segmentation fault)".
std::string EndOfRun(int status, int expected);
