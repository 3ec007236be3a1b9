// The DOS command tail of the run, built from the words after the options.
#pragma once

#include <string>

#include "dos_bios/file_view.h"
#include "shell/options.h"

// The tail as DOS builds it: a blank, then the words joined by one blank.
// A file name the tail cannot carry (a blank or CR in it, or a tail that
// would pass its 126 characters) goes in under a short alias in `files`.
// A tail too long even so is a usage error.
std::string CommandTailOf(const CommandLine& line, FileView* files);
