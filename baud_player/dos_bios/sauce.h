// SAUCE: the metadata trailer that art files carry at their very end.
//
//   ... art ... [26 ...] ["COMNT" + n lines of 64 bytes] "SAUCE00" + 121 bytes
//
// The 128-byte record ends the file; a comment block of as many 64-byte
// lines as the record counts sits right before it; an end-of-file mark (26, or a few)
// usually comes first, so that a DOS program that shows the file stops before
// the metadata. Text fields are code page 437, padded with blanks or NULs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct SauceRecord {
  std::string title;   // 35 bytes, padding removed
  std::string author;  // 20
  std::string group;   // 20
  std::string date;    // 8: CCYYMMDD as stored
  uint32_t file_size = 0;
  uint8_t data_type = 0;
  uint8_t file_type = 0;
  uint16_t tinfo[4] = {0, 0, 0, 0};  // width, height and other hints, by type
  uint8_t flags = 0;                 // ANSiFlags for character data
  std::string font;                  // TInfoS: 22 bytes, up to the first NUL
  std::vector<std::string> comments;

  // Bit 0: the blink bit is a bright background (iCE colours).
  bool Ice() const { return flags & 0x01; }
  uint8_t LetterSpacing() const { return (flags >> 1) & 0x03; }  // 0 none, 1 8 px, 2 9 px
  uint8_t Aspect() const { return (flags >> 3) & 0x03; }         // 0 none, 1 stretch, 2 square
};

struct SauceTrailer {
  SauceRecord record;
  size_t length = 0;  // bytes from the trailer's first byte (its end-of-file mark) to the end
};

constexpr size_t kSauceRecordSize = 128;
// Tools that add a record to a file that already ends in a mark write one of
// their own, so a short run of marks directly before the trailer belongs to it.
constexpr size_t kSauceEofMarksMax = 4;
// The longest trailer: end-of-file marks, "COMNT", 255 comment lines, record.
constexpr size_t kSauceTrailerMax = kSauceEofMarksMax + 5 + 255 * 64 + kSauceRecordSize;

// The trailer ending `tail`, the last `n` bytes of a file; give it at least
// min(file size, kSauceTrailerMax) bytes. Strict: "SAUCE00" exactly 128 bytes
// before the end and, when the record counts comment lines, "COMNT" exactly
// where they must begin; anything else is no trailer.
std::optional<SauceTrailer> FindSauce(const uint8_t* tail, size_t n);

enum class SauceLookup : uint8_t { kFound, kNone, kNotReadable };

// The record at the end of the file `path`; kNone for a file without one.
// kNotReadable with the reason in *err for a directory, a pipe or device
// (never opened: its bytes would be consumed) or a file that cannot be opened
// or read.
SauceLookup ReadSauceOfFile(const std::string& path, SauceRecord* record, std::string* err);
