// The words after the options of --list and --show: the paths, then the
// rate as the program takes it (a rate word and, for any rate, "QZ").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "shell/options.h"

struct PackWords {
  std::vector<std::string> paths;
  std::vector<std::string> rate_words;  // as typed, passed on to each piece's run
  uint16_t rate = 2400;
};

// False with the reason when there is no path or the rate is one the
// program would refuse.
bool PackWordsOf(const CommandLine& line, PackWords* words, std::string* err);
