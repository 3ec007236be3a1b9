// The gallery's shared files and how its files are written: the assets
// folder (the player's script and style sheet, the code page 437 font, the
// gallery's style sheet and the script that starts the player), each file
// written whole and only when its content changed, so that a run over a
// finished gallery leaves every file as it was.
#pragma once

#include <string>
#include <string_view>

// Writes `text` as the whole content of `path` unless the file already
// holds exactly that. `changed` (may be null) says whether it was written.
bool WriteIfChanged(const std::string& path, std::string_view text, bool* changed, std::string* err);

// The content of the regular file `path` when it holds at most `limit`
// bytes; false otherwise (missing, larger, not a file, a read failed).
bool ReadWholeFile(const std::string& path, size_t limit, std::string* text);

// OUTDIR/assets and its files; false with the reason in `err` (also when the
// program was built without the web player).
bool WriteGalleryAssets(const std::string& outdir, std::string* err);
