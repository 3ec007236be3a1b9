// What each piece of a gallery was made from: a line a piece in the pack's
// folder (its file name, the hash of its bytes, the options it was made
// with). A piece whose line matches and whose files are there is kept as it
// is on the next run.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// The key of a piece: its bytes' hash and the options that shape its files.
std::string PieceKey(const std::vector<uint8_t>& bytes, std::string_view options);

using GalleryManifest = std::map<std::string, std::string>;  // file name -> key

// The manifest in `path`; empty when there is none (or it cannot be read:
// then everything is made again).
GalleryManifest ReadManifest(const std::string& path);
std::string ManifestText(const GalleryManifest& manifest);
