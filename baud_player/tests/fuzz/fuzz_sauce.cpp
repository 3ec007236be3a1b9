// Arbitrary bytes as the end of a file, through the SAUCE reader and its text:
//   - a trailer found is what the format says: "SAUCE00" 128 bytes before the
//     end, the counted comment lines behind "COMNT" right before the record,
//     then up to kSauceEofMarksMax end-of-file marks, all of them taken; the
//     fields without their padding. No trailer found: one of these fails.
//   - the same bytes as a file (in memory) read by path give the same record.
//   - the trailer found (else the last 128 bytes stamped as a record without
//     comments) is found again after any number of end-of-file marks, at the
//     start of a file or after other bytes, with the marks it may take;
//   - its text is valid UTF-8 without control codes, one line a field and a
//     comment.
// Byte 0 chooses a run of filler before the bytes that follow: none, or
// enough to pass the longest trailer (bit 0), of which byte (bits 1-7).
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "dos_bios/sauce.h"
#include "outputs/sauce_text.h"
#include "fuzz_utf8.h"

namespace {

constexpr size_t kTextLines = 11;  // Title .. File size, before the comments

void Check(bool ok) {
  if (!ok) std::abort();
}

bool Starts(const uint8_t* p, const char* id) { return std::memcmp(p, id, std::strlen(id)) == 0; }

// A field taken from `width` bytes at `raw`: a prefix of them, and neither
// empty nor ending in padding unless the bytes were all padding.
void CheckField(const std::string& field, const uint8_t* raw, size_t width) {
  Check(field.size() <= width && std::memcmp(field.data(), raw, field.size()) == 0);
  if (!field.empty()) Check(field.back() != ' ' && field.back() != '\0');
  for (size_t i = field.size(); i < width; ++i) Check(raw[i] == ' ' || raw[i] == 0);
}

void CheckTrailer(const std::vector<uint8_t>& file, const std::optional<SauceTrailer>& t) {
  const size_t n = file.size();
  const uint8_t* r = n >= kSauceRecordSize ? file.data() + n - kSauceRecordSize : nullptr;
  const uint8_t lines = r != nullptr ? r[104] : 0;
  const size_t block = lines > 0 ? 5 + size_t(lines) * 64 : 0;
  const bool valid = r != nullptr && Starts(r, "SAUCE00") &&
                     (lines == 0 || (n - kSauceRecordSize >= block &&
                                     Starts(r - block, "COMNT")));
  Check(t.has_value() == valid);
  if (!t) return;
  const SauceRecord& rec = t->record;
  Check(t->length >= kSauceRecordSize + block && t->length <= n);
  const size_t marks = t->length - kSauceRecordSize - block;
  const size_t start = n - t->length;
  Check(marks <= kSauceEofMarksMax);
  for (size_t i = 0; i < marks; ++i) Check(file[start + i] == 26);
  if (marks < kSauceEofMarksMax && start > 0) Check(file[start - 1] != 26);
  CheckField(rec.title, r + 7, 35);
  CheckField(rec.author, r + 42, 20);
  CheckField(rec.group, r + 62, 20);
  CheckField(rec.date, r + 82, 8);
  Check(rec.flags == r[105]);
  Check(rec.font.size() <= 22 && std::memcmp(rec.font.data(), r + 106, rec.font.size()) == 0);
  Check(rec.font.size() == 22 || r[106 + rec.font.size()] == 0);
  Check(rec.comments.size() == lines);
  for (size_t i = 0; i < rec.comments.size(); ++i) {
    CheckField(rec.comments[i], r - block + 5 + i * 64, 64);
  }
}

bool SameRecord(const SauceRecord& a, const SauceRecord& b) {
  return a.title == b.title && a.author == b.author && a.group == b.group && a.date == b.date &&
         a.file_size == b.file_size && a.data_type == b.data_type && a.file_type == b.file_type &&
         std::memcmp(a.tinfo, b.tinfo, sizeof a.tinfo) == 0 && a.flags == b.flags &&
         a.font == b.font && a.comments == b.comments;
}

// The comments and record of a trailer after no, some, the most and one too
// many end-of-file marks, at the start of a file and after other bytes: the
// trailer is found with as many marks as it may take.
void CheckMarks(const std::vector<uint8_t>& core, const SauceRecord& rec) {
  for (const bool art_before : {false, true}) {
    for (size_t marks = 0; marks <= kSauceEofMarksMax + 1; ++marks) {
      std::vector<uint8_t> file(art_before ? 1 : 0, 'x');
      file.insert(file.end(), marks, 26);
      file.insert(file.end(), core.begin(), core.end());
      const std::optional<SauceTrailer> t = FindSauce(file.data(), file.size());
      Check(t.has_value() && t->length == core.size() + std::min(marks, kSauceEofMarksMax));
      Check(SameRecord(t->record, rec));
    }
  }
}

// The file read back by its path, as veltrax --sauce reads it.
void CheckReadByPath(const std::vector<uint8_t>& file, const std::optional<SauceTrailer>& t) {
  const int fd = memfd_create("fuzz-sauce", MFD_CLOEXEC);
  Check(fd >= 0);
  Check(write(fd, file.data(), file.size()) == ssize_t(file.size()));
  SauceRecord rec;
  std::string err;
  const SauceLookup found = ReadSauceOfFile("/proc/self/fd/" + std::to_string(fd), &rec, &err);
  close(fd);
  Check(found == (t ? SauceLookup::kFound : SauceLookup::kNone));
  if (t) Check(SameRecord(rec, t->record));
}

void CheckText(const SauceRecord& rec) {
  const std::string text = SauceText(rec);
  std::u32string cps;
  Check(DecodeUtf8(text, &cps));
  size_t line_ends = 0;
  for (char32_t cp : cps) {
    if (cp == U'\n') {
      ++line_ends;
    } else {
      Check(!IsControl(cp));
    }
  }
  Check(!cps.empty() && cps.back() == U'\n');
  Check(line_ends == kTextLines + rec.comments.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::vector<uint8_t> file((data[0] & 1) ? kSauceTrailerMax : 0, uint8_t(data[0] >> 1));
  file.insert(file.end(), data + 1, data + size);

  // The reader is given the last bytes only, as many as a trailer can take.
  const size_t n = std::min(file.size(), kSauceTrailerMax);
  const std::optional<SauceTrailer> t = FindSauce(file.data() + file.size() - n, n);
  CheckTrailer(std::vector<uint8_t>(file.end() - std::ptrdiff_t(n), file.end()), t);
  const std::optional<SauceTrailer> whole = FindSauce(file.data(), file.size());
  Check(whole.has_value() == t.has_value());
  if (t) Check(whole->length == t->length && SameRecord(whole->record, t->record));
  CheckReadByPath(file, t);

  // The trailer found, else the last 128 bytes stamped as a record without comments.
  std::vector<uint8_t> core;
  if (t) {
    const size_t marks = t->length - kSauceRecordSize -
                         (t->record.comments.empty() ? 0 : 5 + 64 * t->record.comments.size());
    core.assign(file.end() - std::ptrdiff_t(t->length - marks), file.end());
  } else if (file.size() >= kSauceRecordSize) {
    core.assign(file.end() - kSauceRecordSize, file.end());
    std::memcpy(core.data(), "SAUCE00", 7);
    core[104] = 0;
  } else {
    return 0;
  }
  const std::optional<SauceTrailer> c = FindSauce(core.data(), core.size());
  Check(c.has_value() && c->length == core.size());
  CheckMarks(core, c->record);
  CheckText(c->record);
  return 0;
}
