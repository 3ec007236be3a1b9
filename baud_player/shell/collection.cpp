// The collection: packs made from the paths given (a file, a folder walked
// in name order, an archive read through ArchiveReader), each piece's kind
// from its ending, its size and SAUCE record from its bytes; and a piece's
// bytes again, or a file holding them, when it is played.
#include "shell/collection.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>

#include "outputs/shown_path.h"
#include "shell/archive_entries.h"
#include "shell/piece_kind.h"
#include "shell/play_time.h"

namespace {

// Must stay in upper case, because IsFileId compares it with an upper-cased name.
constexpr char kFileId[] = "FILE_ID.DIZ";

void Warn(const std::string& what, const std::string& why) {
  std::fprintf(stderr, "veltrax: %s: %s\n", ShownPath(what).c_str(), why.c_str());
}

// Changes ASCII letters only, whatever the locale. Other bytes stay as they are, so names in UTF-8
// or a DOS code page are not damaged.
std::string Upper(std::string_view s) {
  std::string u(s);
  for (char& c : u) {
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  }
  return u;
}

bool IsFileId(std::string_view name) { return Upper(BaseName(name)) == kFileId; }

// Name order: letters' case aside, then byte by byte.
bool NameBefore(const Piece& a, const Piece& b) {
  // The second comparison settles names that differ only in case: "A.ANS" comes before "a.ans", as
  // 'A' is 65 and 'a' is 97.
  const std::string ua = Upper(a.name), ub = Upper(b.name);
  return ua != ub ? ua < ub : a.name < b.name;
}

// Whether a name shows as it is: printable UTF-8 (a backslash aside, which
// ShownPath doubles).
bool ShowsAsIs(std::string name) {
  name.erase(std::remove(name.begin(), name.end(), '\\'), name.end());
  return ShownPath(name) == name;
}

// Works from the name alone and opens nothing. Size, SAUCE record and playing time stay at their
// defaults until the callers and Describe fill them.
Piece PieceNamed(const std::string& pack, const std::string& name) {
  Piece p;
  p.pack = pack;
  p.name = name;
  p.ending = EndingOf(name);
  KindOfEnding k = KindOf(p.ending);
  p.kind = k.kind;
  p.format = std::move(k.format);
  p.skip_reason = std::move(k.skip_reason);
  return p;
}

uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// The width and height the record gives, in characters, by its data type.
void SizeHint(Piece* p) {
  constexpr uint8_t kCharacter = 1, kBinaryText = 5, kXBin = 6;
  const SauceRecord& r = *p->sauce;
  if (r.data_type == kCharacter || r.data_type == kXBin) {
    p->width = r.tinfo[0];
    p->height = r.tinfo[1];
  } else if (r.data_type == kBinaryText && r.file_type > 0) {
    // For this data type the file type holds half the width. A value of 80 gives 160 columns, so a
    // row takes 320 bytes and 16000 bytes make 50 rows. The test for zero above also prevents a
    // division by zero, and the cap keeps the height within 16 bits.
    p->width = uint16_t(r.file_type * 2);
    p->height = uint16_t(std::min<uint64_t>(r.file_size / (uint64_t(p->width) * 2), 65535));
  }
}

// Size, SAUCE record, size hint and playing time from the piece's bytes.
void Describe(Piece* p, const std::vector<uint8_t>& bytes) {
  // The size counts the whole file, SAUCE trailer included, while `played` leaves the trailer out
  // so that it adds nothing to the playing time.
  p->size = bytes.size();
  // Only the tail is searched, and the minimum keeps the start pointer inside a file shorter than
  // the longest trailer.
  const size_t n = std::min(bytes.size(), kSauceTrailerMax);
  size_t played = bytes.size();
  if (std::optional<SauceTrailer> t = FindSauce(bytes.data() + bytes.size() - n, n)) {
    p->sauce = t->record;
    played -= t->length;
    SizeHint(p);
  }
  constexpr uint8_t kXBinId[] = {'X', 'B', 'I', 'N', 26};
  // The picture's own header is used only when SAUCE gave no width. Nine bytes are needed: five of
  // signature, two of width and two of height, both low byte first, so 80 then 0 reads as 80.
  if (p->width == 0 && p->format == "XBin" && bytes.size() >= 9 &&
      std::equal(kXBinId, kXBinId + 5, bytes.begin())) {
    p->width = Le16(&bytes[5]);
    p->height = Le16(&bytes[7]);
  }
  if (p->kind == PieceKind::kDisplay) p->character_times = CharacterTimes(p->ending, bytes.data(), played);
}

// The whole of a file on disk, up to `max_bytes`.
bool ReadFileBytes(const std::string& path, uint64_t max_bytes, std::vector<uint8_t>* bytes, std::string* err) {
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer. The type is then checked
  // on the descriptor, so the check is about the very file that will be read.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    *err = std::strerror(errno);
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *err = "not a regular file";
    close(fd);
    return false;
  }
  if (uint64_t(st.st_size) > max_bytes) {
    *err = std::to_string(st.st_size) + " bytes, more than the " + std::to_string(max_bytes) + " a piece may have";
    close(fd);
    return false;
  }
  bytes->clear();
  uint8_t block[64 * 1024];
  for (;;) {
    const ssize_t r = read(fd, block, sizeof block);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      *err = std::strerror(errno);
      close(fd);
      return false;
    }
    if (r == 0) break;
    // The size was checked before reading, but the file can grow meanwhile, so the cap is applied
    // again to what is actually read.
    if (bytes->size() + size_t(r) > max_bytes) {
      *err = "grew past the " + std::to_string(max_bytes) + " bytes a piece may have";
      close(fd);
      return false;
    }
    bytes->insert(bytes->end(), block, block + r);
  }
  close(fd);
  return true;
}

// Meant for pieces on disk. For a piece of an archive the result would not name a real file.
std::string FilePathOf(const Piece& p) { return p.pack.empty() ? p.name : p.pack + "/" + p.name; }

// A file on disk as a piece: described when it is art.
bool AddFilePiece(Pack* pack, Piece piece, const CollectOptions& options) {
  // Only art and FILE_ID.DIZ are read. For other files a stat gives the size, so a large program
  // in a folder is listed without meeting the cap.
  if (piece.kind != PieceKind::kSkipped || IsFileId(piece.name)) {
    std::vector<uint8_t> bytes;
    std::string err;
    if (!ReadFileBytes(FilePathOf(piece), options.max_entry_bytes, &bytes, &err)) {
      Warn(FilePathOf(piece), err);
      return false;
    }
    Describe(&piece, bytes);
    // The first FILE_ID.DIZ added to the pack wins; later ones are still listed as pieces.
    if (IsFileId(piece.name) && !pack->file_id) pack->file_id = std::string(bytes.begin(), bytes.end());
  } else {
    struct stat st;
    if (stat(FilePathOf(piece).c_str(), &st) == 0) piece.size = uint64_t(st.st_size);
  }
  // Archives met in a folder are not opened; this reason replaces the general one in the listing.
  if (KindOf(piece.ending).archive) piece.skip_reason = "an archive: give it as a path of its own to open it";
  pack->pieces.push_back(std::move(piece));
  return true;
}

// The folder `root`/`sub`, its subfolders too when asked; each folder once.
void WalkFolder(Pack* pack, const std::string& sub, const CollectOptions& options,
                std::set<std::pair<dev_t, ino_t>>* seen) {
  // `sub` is relative to the pack's path, and so are the names recorded, which lets FilePathOf
  // join the two again later.
  const std::string dir_path = sub.empty() ? pack->path : pack->path + "/" + sub;
  DIR* dir = opendir(dir_path.c_str());
  if (dir == nullptr) {
    Warn(dir_path, std::strerror(errno));
    return;
  }
  std::vector<std::string> names;
  while (const dirent* d = readdir(dir)) {
    const std::string n = d->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  // Closed before any subfolder is entered, so deep trees do not hold one open descriptor per
  // level.
  closedir(dir);
  // readdir gives no useful order. Sorting makes the warnings, and the choice among several
  // FILE_ID.DIZ files, the same on each run.
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    const std::string rel = sub.empty() ? n : sub + "/" + n;
    struct stat st;
    if (stat((pack->path + "/" + rel).c_str(), &st) != 0) {
      Warn(pack->path + "/" + rel, std::strerror(errno));
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      // stat follows symbolic links, so a link can lead back to a folder above. The insert fails
      // for a device and inode pair already seen, which ends such loops.
      if (options.recursive && seen->insert({st.st_dev, st.st_ino}).second) WalkFolder(pack, rel, options, seen);
      continue;
    }
    // Devices, sockets and FIFOs are passed over without a message.
    if (!S_ISREG(st.st_mode)) continue;
    AddFilePiece(pack, PieceNamed(pack->path, rel), options);
  }
}

// Every entry of the archive at `pack->path`; false when it is no archive.
bool ReadArchive(Pack* pack, const CollectOptions& options, std::string* open_err) {
  ArchiveReader reader;
  std::string err;
  if (!reader.Open(pack->path, open_err)) return false;
  bool any = false;
  uint32_t last = 0;
  for (;;) {
    ArchiveEntry e;
    const NextEntry next = reader.Next(options.max_entry_bytes, &e, &err);
    if (next == NextEntry::kEnd) break;
    if (next == NextEntry::kBroken) {
      // Broken before the first entry counts as no archive, and the caller decides what to do.
      // After that, the pieces already gathered are kept.
      if (!any) {
        *open_err = err;
        return false;
      }
      // Indexes start at 0 but the message counts from 1: when the last good entry has index 4, it
      // says entry 5.
      Warn(pack->path, "cannot be read past entry " + std::to_string(last + 1) + ": " + err);
      break;
    }
    // Set before the entry is judged, since even an entry that gets skipped shows that this is an
    // archive.
    any = true;
    last = e.index;
    const std::string shown = pack->path + ":" + (e.name.empty() ? "entry " + std::to_string(e.index) : e.name);
    if (!e.problem.empty()) {
      Warn(shown, "skipped: " + e.problem);
      continue;
    }
    if (e.folder) continue;
    Piece piece = PieceNamed(pack->path, e.name);
    piece.in_archive = true;
    piece.entry = e.index;
    // This is the header's claim. Describe replaces it with the real count when the data is read.
    piece.size = e.size;
    if (piece.kind != PieceKind::kSkipped || IsFileId(piece.name)) {
      std::vector<uint8_t> bytes;
      bool fatal = false;
      if (!reader.ReadData(options.max_entry_bytes, &bytes, &err, &fatal)) {
        Warn(shown, "skipped: " + err);
        // After a fatal error the reader cannot go on, but the pieces found so far remain. Other
        // errors cost only this entry.
        if (fatal) break;
        continue;
      }
      Describe(&piece, bytes);
      if (IsFileId(piece.name) && !pack->file_id) pack->file_id = std::string(bytes.begin(), bytes.end());
    }
    if (!ShowsAsIs(piece.name)) Warn(shown, "its name is not printable UTF-8 (code page 437?): shown with escapes");
    pack->pieces.push_back(std::move(piece));
  }
  return true;
}

// Gives one pack per path, or nothing after a warning.
std::optional<Pack> CollectPath(const std::string& path, const CollectOptions& options) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    Warn(path, std::strerror(errno));
    return std::nullopt;
  }
  Pack pack;
  pack.path = path;
  if (S_ISDIR(st.st_mode)) {
    // Starts with the root itself, so that a link back to it is not walked a second time.
    std::set<std::pair<dev_t, ino_t>> seen{{st.st_dev, st.st_ino}};
    WalkFolder(&pack, "", options, &seen);
  } else if (!S_ISREG(st.st_mode)) {
    Warn(path, "not a file, folder or archive");
    return std::nullopt;
  } else {
    // A file with an ending that is not art's is opened as an archive.
    Piece alone = PieceNamed("", path);
    std::string err;
    // A file with an art ending never reaches ReadArchive. When another file turns out to be no
    // archive, it is an error only if its ending promised one; otherwise it becomes a single
    // skipped piece.
    if (alone.kind != PieceKind::kSkipped || !ReadArchive(&pack, options, &err)) {
      if (KindOf(alone.ending).archive) {
        Warn(path, "cannot be read as an archive: " + err);
        return std::nullopt;
      }
      pack.pieces.clear();
      pack.file_id.reset();
      if (!AddFilePiece(&pack, std::move(alone), options)) return std::nullopt;
    }
  }
  // An archive can hold the same name twice; the stable sort leaves such entries in stored order.
  std::stable_sort(pack.pieces.begin(), pack.pieces.end(), NameBefore);
  return pack;
}

}  // namespace

std::vector<Pack> CollectPacks(const std::vector<std::string>& paths, const CollectOptions& options) {
  std::vector<Pack> packs;
  for (const std::string& path : paths) {
    if (std::optional<Pack> pack = CollectPath(path, options)) packs.push_back(std::move(*pack));
  }
  return packs;
}

// Returns copies. Each piece carries its pack's path and entry number, so it can be read without
// the Pack it came from.
std::vector<Piece> PlayablePieces(const std::vector<Pack>& packs) {
  std::vector<Piece> out;
  for (const Pack& pack : packs) {
    for (const Piece& p : pack.pieces) {
      if (p.kind == PieceKind::kDisplay) out.push_back(p);
    }
  }
  return out;
}

std::string ShownPieceName(const Piece& piece) {
  if (piece.in_archive) return ShownPath(piece.pack + ":" + piece.name);
  return ShownPath(FilePathOf(piece));
}

// A piece of an archive is found by opening the archive again and walking from its start, so later
// entries take longer to reach.
bool ReadPieceBytes(const Piece& piece, const CollectOptions& options, std::vector<uint8_t>* bytes,
                    std::string* err) {
  if (!piece.in_archive) return ReadFileBytes(FilePathOf(piece), options.max_entry_bytes, bytes, err);
  ArchiveReader reader;
  if (!reader.Open(piece.pack, err)) return false;
  for (;;) {
    ArchiveEntry e;
    const NextEntry next = reader.Next(options.max_entry_bytes, &e, err);
    if (next == NextEntry::kEnd) {
      *err = "no longer in the archive";
      return false;
    }
    if (next == NextEntry::kBroken) return false;
    // The index picks the entry because names can repeat. The name is then compared to notice an
    // archive that was replaced or reordered since the listing.
    if (e.index != piece.entry) continue;
    if (e.name != piece.name) {
      *err = "the archive changed since it was read";
      return false;
    }
    if (!e.problem.empty()) {
      *err = e.problem;
      return false;
    }
    bool fatal = false;
    return reader.ReadData(options.max_entry_bytes, bytes, err, &fatal);
  }
}

// An empty dir_ means that path_ is the user's own file, which must not be deleted. The copy goes
// first, as rmdir removes only empty folders.
PieceFile::~PieceFile() {
  if (dir_.empty()) return;
  unlink(path_.c_str());
  rmdir(dir_.c_str());
}

// Path() of an archive's piece is usable only while this object lives.
bool PieceFile::Open(const Piece& piece, const CollectOptions& options, std::string* err) {
  if (!piece.in_archive) {
    path_ = FilePathOf(piece);
    return true;
  }
  std::vector<uint8_t> bytes;
  if (!ReadPieceBytes(piece, options, &bytes, err)) return false;
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/veltrax-XXXXXX";
  // mkdtemp writes the chosen name over the X's in place, so it needs the string's own buffer.
  if (mkdtemp(pattern.data()) == nullptr) {
    *err = "cannot make a temporary folder: " + std::string(std::strerror(errno));
    return false;
  }
  // Recorded as soon as the folder exists, so the destructor removes it even when a later step
  // fails.
  dir_ = pattern;
  // A short name: the program keeps only the first 64 characters of a word.
  path_ = dir_ + "/piece" + piece.ending;
  // O_EXCL makes this fail if the name already exists, so no existing file is overwritten.
  const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    *err = "cannot write " + path_ + ": " + std::strerror(errno);
    return false;
  }
  size_t done = 0;
  // write may take fewer bytes than asked, so the loop goes on from where it stopped.
  while (done < bytes.size()) {
    const ssize_t w = write(fd, bytes.data() + done, bytes.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) {
      *err = "cannot write " + path_ + ": " + std::strerror(errno);
      close(fd);
      return false;
    }
    done += size_t(w);
  }
  // Some file systems report a failed write only at close, so the file counts as complete only
  // after this.
  if (close(fd) != 0) {
    *err = "cannot write " + path_ + ": " + std::strerror(errno);
    return false;
  }
  return true;
}
