// The pieces of a collection: the display files named on the command line,
// found in folders and read from archives (ZIP, LHA, 7z, TAR... through
// libarchive). Archives are strangers' input: entries are read into memory,
// never extracted; an entry that cannot or must not be read is one line on
// stderr and the rest goes on. What is not a display file is kept with the
// reason it is skipped, for --list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dos_bios/sauce.h"

enum class PieceKind : uint8_t {
  kDisplay,  // played by the program; its player chosen by the name's ending
  kPicture,  // a binary text-mode picture (XBin, BIN, ADF, IDF, TND): drawn, never played
  kSkipped,  // not art (pictures, programs, web pages...): skip_reason says why
};

struct Piece {
  std::string pack;    // the archive or folder it came from, as given ("" for a file given alone)
  std::string name;    // its path inside the pack as stored (bytes; show it with ShownPath)
  std::string ending;  // the ending that picks the player or the picture's format, upper case: ".ANS"
  PieceKind kind = PieceKind::kSkipped;
  std::string format;       // "ANSI", "Avatar", "PCBoard", "Wildcat", "XBin", "BIN", ...
  std::string skip_reason;  // for kSkipped
  uint64_t size = 0;        // bytes, as stored uncompressed
  std::optional<SauceRecord> sauce;
  // Where its bytes are: an entry of the archive `pack` (by its place in it),
  // else the file `pack`/`name` (or `name` alone when `pack` is "").
  bool in_archive = false;
  uint32_t entry = 0;
  // A hint of its size in characters (SAUCE's, else a picture's header); 0 unknown.
  uint16_t width = 0;
  uint16_t height = 0;
  uint64_t character_times = 0;  // for kDisplay: what it plays for (play_time.h)
};

struct Pack {
  std::string path;                    // as given on the command line
  std::optional<std::string> file_id;  // FILE_ID.DIZ's bytes, when it has one
  std::vector<Piece> pieces;           // in name order (a folder: subfolders with --recursive)
};

struct CollectOptions {
  bool recursive = false;
  // What one entry may expand to: far above any display file, far below a bomb.
  uint64_t max_entry_bytes = uint64_t(64) << 20;
};

// Every PATH: a display file (a pack of its own), a folder or an archive.
// A path that cannot be read, an archive entry that cannot or must not be
// read, a broken archive: one line on stderr each, and the rest goes on.
std::vector<Pack> CollectPacks(const std::vector<std::string>& paths, const CollectOptions& options);

// The pieces of all packs, in order, that the program plays.
std::vector<Piece> PlayablePieces(const std::vector<Pack>& packs);

// The piece's name as messages and listings show it: "pack:name" for a
// piece of an archive, "pack/name" in a folder, the name of a file given
// alone; escaped as ShownPath escapes.
std::string ShownPieceName(const Piece& piece);

// The bytes of a piece, from its file or its archive (capped as above).
bool ReadPieceBytes(const Piece& piece, const CollectOptions& options, std::vector<uint8_t>* bytes,
                    std::string* err);

// A piece as a file the program can open by name: the file itself when it
// is one on disk, else its bytes in a private temporary folder (mode 0700,
// removed with this) under a short name with the piece's ending.
class PieceFile {
 public:
  PieceFile() = default;
  PieceFile(const PieceFile&) = delete;
  PieceFile& operator=(const PieceFile&) = delete;
  ~PieceFile();

  bool Open(const Piece& piece, const CollectOptions& options, std::string* err);
  const std::string& Path() const { return path_; }

 private:
  std::string dir_;   // the private folder, when one was made
  std::string path_;
};
