/*
 * Finds a metadata trailer by working backwards from the last byte: the fixed-size record, the
 * comment block it counts, then the end-of-file marks in front. FindSauce does this on a buffer
 * alone, and ReadSauceOfFile loads just enough of a file's end to hold the longest trailer. The
 * caller's record is written only when a whole trailer was found.
 */
#include "dos_bios/sauce.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

constexpr uint8_t kEofMark = 26;
constexpr size_t kCommentLine = 64;
constexpr char kRecordId[] = "SAUCE00";
constexpr char kCommentId[] = "COMNT";

uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
// The top byte is widened before its shift: as an int, 128 << 24 would not fit.
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24); }

// A fixed-width text field without its padding (trailing blanks and NULs).
std::string Field(const uint8_t* p, size_t width) {
  // Only the end is trimmed, so blanks inside the text or before it stay; a field of nothing but
  // padding becomes empty.
  size_t n = width;
  while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == 0)) --n;
  return std::string(reinterpret_cast<const char*>(p), n);
}

bool StartsWith(const uint8_t* p, const char* id) { return std::memcmp(p, id, std::strlen(id)) == 0; }

}  // namespace

std::optional<SauceTrailer> FindSauce(const uint8_t* tail, size_t n) {
  if (n < kSauceRecordSize) return std::nullopt;
  const uint8_t* r = tail + n - kSauceRecordSize;
  if (!StartsWith(r, kRecordId)) return std::nullopt;

  SauceTrailer t;
  SauceRecord& rec = t.record;
  rec.title = Field(r + 7, 35);
  rec.author = Field(r + 42, 20);
  rec.group = Field(r + 62, 20);
  rec.date = Field(r + 82, 8);
  rec.file_size = Le32(r + 90);
  rec.data_type = r[94];
  rec.file_type = r[95];
  for (int i = 0; i < 4; ++i) rec.tinfo[i] = Le16(r + 96 + 2 * i);
  const uint8_t lines = r[104];
  rec.flags = r[105];
  const uint8_t* font = r + 106;
  // Unlike the other text fields this one ends at its first NUL and keeps trailing blanks. Without
  // a NUL, find returns the end and all 22 bytes are taken.
  rec.font = std::string(reinterpret_cast<const char*>(font),
                         size_t(std::find(font, font + 22, uint8_t(0)) - font));

  size_t start = n - kSauceRecordSize;
  if (lines > 0) {
    const size_t block = 5 + size_t(lines) * kCommentLine;
    // Two comment lines make a block of 5 + 2 * 64 = 133 bytes. The size test comes first, since
    // start - block would wrap round if fewer bytes precede the record.
    if (start < block || !StartsWith(tail + start - block, kCommentId)) return std::nullopt;
    start -= block;
    for (size_t i = 0; i < lines; ++i) rec.comments.push_back(Field(tail + start + 5 + i * kCommentLine, kCommentLine));
  }
  for (size_t marks = 0; marks < kSauceEofMarksMax && start > 0 && tail[start - 1] == kEofMark; ++marks) {
    --start;
  }
  // One mark, two comment lines and the record give 1 + 133 + 128 = 262.
  t.length = n - start;
  return t;
}

SauceLookup ReadSauceOfFile(const std::string& path, SauceRecord* record, std::string* err) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    *err = std::strerror(errno);
    return SauceLookup::kNotReadable;
  }
  if (S_ISDIR(st.st_mode)) {
    *err = std::strerror(EISDIR);
    return SauceLookup::kNotReadable;
  }
  if (!S_ISREG(st.st_mode)) {
    *err = "not a regular file: its end cannot be read without reading it all";
    return SauceLookup::kNotReadable;
  }
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *err = std::strerror(errno);
    return SauceLookup::kNotReadable;
  }
  // An empty file gives an empty buffer: nothing is read, and FindSauce answers that there is no
  // trailer.
  std::vector<uint8_t> tail(std::min<size_t>(size_t(st.st_size), kSauceTrailerMax));
  const off_t from = st.st_size - off_t(tail.size());
  size_t got = 0;
  while (got < tail.size()) {
    // pread may return less than asked, so both the buffer position and the file offset move on by
    // what has arrived.
    const ssize_t r = pread(fd, tail.data() + got, tail.size() - got, from + off_t(got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      *err = std::strerror(errno);
      // The error text is taken before this call, as close may change errno.
      close(fd);
      return SauceLookup::kNotReadable;
    }
    if (r == 0) break;  // shrank since stat: look at what is there
    got += size_t(r);
  }
  close(fd);
  const std::optional<SauceTrailer> t = FindSauce(tail.data(), got);
  if (!t) return SauceLookup::kNone;
  *record = t->record;
  return SauceLookup::kFound;
}
