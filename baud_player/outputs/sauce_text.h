// The SAUCE record of a file as lines for a reader (veltrax --sauce).
#pragma once

#include <string>

#include "dos_bios/sauce.h"

// "Title:  ...\n" and so on: every field, the type's names, the width and
// height hints in the type's units, the flags decoded, then the comment lines.
// Text fields are code page 437, shown as UTF-8 (control codes as their PC
// glyphs, so that no field can drive the terminal).
std::string SauceText(const SauceRecord& record);
