// Writing a file so that it is either whole or not there at all.
//
// The bytes go to a new file beside the target, are flushed to the disk and
// then renamed over the target: a full disk, a missing directory or a
// directory we may not write leaves nothing behind and the old file as it
// was. A target that exists and is not a regular file (a device such as
// /dev/full, a FIFO) is written in place, since it cannot be replaced.
// Symbolic links are followed: the file they name is the one replaced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Checks, before any work is done, that `path` can be written: a file is
// created beside it and removed again. On failure returns false and sets
// `err` to "path: reason".
bool CheckWritable(const std::string& path, std::string* err);

// Writes `len` bytes as the whole new content of `path`. On failure returns
// false, sets `err` to "path: reason" and leaves no partial file.
bool ReplaceFile(const std::string& path, const uint8_t* data, size_t len, std::string* err);
// The same for text (a screenshot, a recording, a web page).
bool WriteText(const std::string& path, std::string_view text, std::string* err);
