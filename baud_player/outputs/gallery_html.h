// The offline gallery's pages: a pack's index (its FILE_ID.DIZ, a grid of
// thumbnails), the index above several packs, and a page per piece (the
// player with the recording, the whole picture, the SAUCE fields, links to
// the piece's files). The player's script, style sheet and font live once in
// the gallery's assets folder (gallery_files.h); the pages only name them.
// Every name and SAUCE text is escaped; file names on the pages are the
// gallery's own (made by the shell), never a stranger's.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "dos_bios/sauce.h"
#include "outputs/file_out.h"

// One piece as its pages show it.
struct GalleryPiece {
  std::string file;  // the gallery's name of the piece's copy ("003-logo.ans"); the others add endings
  std::string name;  // its name in the pack, as stored (bytes)
  std::string format;
  bool picture = false;  // a binary picture: drawn, no recording
  bool made = false;     // its files are there (a piece that failed has none)
  bool file_id = false;  // the pack's FILE_ID.DIZ: shown above the grid, not in it
  uint64_t size = 0;
  std::optional<SauceRecord> sauce;
};

// A piece's files: the copy, its picture, its recording and its page.
inline std::string GalleryPng(const GalleryPiece& p) { return p.file + ".png"; }
inline std::string GalleryCast(const GalleryPiece& p) { return p.file + ".cast"; }
inline std::string GalleryPage(const GalleryPiece& p) { return p.file + ".html"; }

// One pack for its index page and the index above.
struct GalleryPack {
  std::string folder;  // the gallery's folder of the pack (its own name, made safe)
  std::string name;    // the pack's path as given (bytes)
  std::optional<std::string> file_id;  // FILE_ID.DIZ (code page 437)
  std::span<const GalleryPiece> pieces;
};

// Bytes as UTF-8 text: well-formed UTF-8 stays, any other byte is read as
// code page 437.
std::string GalleryText(std::string_view bytes);

// The pack's index. `prefix` leads from the page to the pack's folder ("" in
// it, "folder/" above it); `assets` to the assets folder.
std::string GalleryPackIndexHtml(const GalleryPack& pack, std::string_view prefix, std::string_view assets);

// The index above several packs: a card each, its first thumbnail and size.
std::string GalleryTopIndexHtml(std::span<const GalleryPack> packs);

// The piece's page made in `page` with the recording `cast` (the .cast
// text; nullptr for a picture); `prev` and `next` name the neighbours' pages ("":
// none). The caller commits it.
bool MakeGalleryPiecePage(OutFile& page, const GalleryPack& pack, const GalleryPiece& piece, const std::string* cast,
                          std::string_view prev, std::string_view next, std::string* err);
