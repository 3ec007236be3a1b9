// What a name's ending makes of a piece: played (and by which player),
// drawn as a binary picture, or skipped with the reason why.
#pragma once

#include <string>
#include <string_view>

#include "shell/collection.h"

struct KindOfEnding {
  PieceKind kind = PieceKind::kSkipped;
  std::string format;       // "ANSI", "XBin", "picture", ...
  std::string skip_reason;  // for kSkipped
  bool archive = false;     // an archive of its own (ZIP, LHA...)
};

// The ending of the last part of `name`, upper case, with its dot: ".ANS";
// "" when the last part has none (or is all ending: ".profile").
std::string EndingOf(std::string_view name);

KindOfEnding KindOf(std::string_view ending);

// The last part of a path inside a pack ('/' or '\' between parts).
std::string_view BaseName(std::string_view name);
