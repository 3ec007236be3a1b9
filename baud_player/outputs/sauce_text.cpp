/*
 * Formats a SAUCE record as UTF-8 text, one labelled line for each value. Text fields pass through
 * the CP437 conversion, while type codes are looked up in name tables and keep their number beside
 * the name. The data type and file type together decide how the two size numbers are read. Nothing
 * is kept between calls.
 */
#include "outputs/sauce_text.h"

#include <array>
#include <string_view>

#include "dos_bios/cp437.h"

namespace {

constexpr uint8_t kCharacter = 1, kBitmap = 2, kBinaryText = 5, kXBin = 6;
constexpr uint8_t kRip = 3;  // the one character file type measured in pixels

constexpr std::array<std::string_view, 9> kDataTypes = {
    "None", "Character", "Bitmap", "Vector", "Audio", "BinaryText", "XBin", "Archive", "Executable"};
constexpr std::array<std::string_view, 9> kCharacterTypes = {
    "ASCII", "ANSi", "ANSiMation", "RIP script", "PCBoard", "Avatar", "HTML", "Source", "TundraDraw"};
constexpr std::array<std::string_view, 4> kSpacing = {"legacy", "8 pixels", "9 pixels", "invalid"};
constexpr std::array<std::string_view, 4> kAspect = {"legacy", "stretch", "square pixels", "invalid"};

template <size_t N>
std::string NameOf(const std::array<std::string_view, N>& names, uint8_t value) {
  // The number is shown in either case: data type 1 gives "Character (1)" and 12 gives "unknown
  // (12)".
  const std::string number = " (" + std::to_string(value) + ")";
  return value < N ? std::string(names[value]) + number : "unknown" + number;
}

std::string Glyphs(const std::string& bytes) {
  std::string out;
  // The cast matters where char is signed: bytes from 0x80 up would otherwise be negative.
  for (char c : bytes) AppendCp437Utf8(out, uint8_t(c));
  return out;
}

// Only exactly eight digits are split, "12345678" into "1234-56-78"; other text is shown as it
// stands. Whether month and day exist is not checked.
std::string Date(const std::string& d) {
  for (char c : d) {
    if (c < '0' || c > '9') return Glyphs(d);
  }
  if (d.size() != 8) return Glyphs(d);
  return d.substr(0, 4) + "-" + d.substr(4, 2) + "-" + d.substr(6, 2);
}

struct Hints {
  std::string width, height;
};

// TInfo1/TInfo2 mean a size in characters, in pixels or nothing, by type.
Hints SizeHints(const SauceRecord& r) {
  const std::string w = std::to_string(r.tinfo[0]), h = std::to_string(r.tinfo[1]);
  // Must come before the general character case, which would otherwise call these pixels
  // characters.
  if (r.data_type == kCharacter && r.file_type == kRip) return {w + " pixels", h + " pixels"};
  if (r.data_type == kCharacter || r.data_type == kXBin) return {w + " characters", h + " lines"};
  if (r.data_type == kBitmap) return {w + " pixels", h + " pixels"};
  // Here the file type holds half the width, so 40 means 80 characters.
  if (r.data_type == kBinaryText) return {std::to_string(2 * r.file_type) + " characters", "not given"};
  return {"not given (" + w + ")", "not given (" + h + ")"};
}

void Line(std::string& out, std::string_view label, const std::string& value) {
  out += label;
  // Values start at column 11: "Title:" gets five spaces. A label of 11 or more characters would
  // still get one.
  out.append(label.size() < 11 ? 11 - label.size() : 1, ' ');
  out += value;
  out += '\n';
}

}  // namespace

std::string SauceText(const SauceRecord& r) {
  std::string out;
  Line(out, "Title:", Glyphs(r.title));
  Line(out, "Author:", Glyphs(r.author));
  Line(out, "Group:", Glyphs(r.group));
  Line(out, "Date:", Date(r.date));
  Line(out, "Data type:", NameOf(kDataTypes, r.data_type));
  // The names apply to character files alone; for other data types the bare number is printed.
  Line(out, "File type:", r.data_type == kCharacter ? NameOf(kCharacterTypes, r.file_type)
                                                     : std::to_string(r.file_type));
  const Hints hints = SizeHints(r);
  Line(out, "Width:", hints.width);
  Line(out, "Height:", hints.height);
  // Both tables have four entries and are indexed unchecked, so the two getters must return 0 to
  // 3.
  Line(out, "Flags:", std::string("iCE colours ") + (r.Ice() ? "on" : "off") +
                          ", letter spacing " + std::string(kSpacing[r.LetterSpacing()]) +
                          ", aspect ratio " + std::string(kAspect[r.Aspect()]));
  Line(out, "Font:", r.font.empty() ? "not given" : Glyphs(r.font));
  Line(out, "File size:", std::to_string(r.file_size) + " bytes");
  for (const std::string& c : r.comments) Line(out, "Comment:", Glyphs(c));
  return out;
}
