// The manifest's lines: "name<TAB>key". Names are the gallery's own (no tab,
// no line end in them); a line that is not well formed is ignored.
#include "shell/gallery_manifest.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

// 64-bit FNV-1a twice, with different offsets: 128 bits against accidents
// (a changed file that hashes the same); not a defence against a chosen
// collision, which would only keep a stale picture.
uint64_t Fnv1a(const std::vector<uint8_t>& bytes, uint64_t hash) {
  for (const uint8_t b : bytes) {
    hash ^= b;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

}  // namespace

std::string PieceKey(const std::vector<uint8_t>& bytes, std::string_view options) {
  char hex[40];
  std::snprintf(hex, sizeof hex, "%016llx%016llx", (unsigned long long)Fnv1a(bytes, 0xcbf29ce484222325ULL),
                (unsigned long long)Fnv1a(bytes, 0x84222325cbf29ce4ULL));
  return std::string(hex) + " " + std::to_string(bytes.size()) + " " + std::string(options);
}

GalleryManifest ReadManifest(const std::string& path) {
  GalleryManifest manifest;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos || tab == 0) continue;
    manifest[line.substr(0, tab)] = line.substr(tab + 1);
  }
  return manifest;
}

std::string ManifestText(const GalleryManifest& manifest) {
  std::string text;
  for (const auto& [name, key] : manifest) text += name + "\t" + key + "\n";
  return text;
}
