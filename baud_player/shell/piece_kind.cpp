// The table of endings: the program's own (.AVT, .PCB, .BBS, and ANSI for
// the rest), the usual ones of art packs, the binary text-mode pictures, and
// the common things packs hold that are not played, each with its reason.
#include "shell/piece_kind.h"

#include <array>

namespace {

// Sorts pieces by name alone, without looking at their bytes. A name goes through BaseName to drop
// its folders, then EndingOf cuts and upper-cases the ending, and KindOf looks that up in a fixed
// table of these rows. The lookup compares exactly, so table entries and arguments must both be
// upper case with the dot. An ending that is not in the table is skipped with a reason, not
// treated as an error.
struct EndingRow {
  std::string_view ending;
  PieceKind kind;
  std::string_view format;
  std::string_view skip_reason;  // for kSkipped
  bool archive;
};

constexpr PieceKind kPlay = PieceKind::kDisplay;
constexpr PieceKind kDraw = PieceKind::kPicture;
constexpr PieceKind kSkip = PieceKind::kSkipped;

constexpr std::string_view kImage = "an image, not text";
constexpr std::string_view kProgram = "a program";
constexpr std::string_view kWeb = "a web page";
constexpr std::string_view kArchive = "an archive inside the pack: not opened";
constexpr std::string_view kMusic = "music";

// KindOf returns the first match, so a repeated ending further down would have no effect. The
// count must equal the rows: spare places would be filled with rows whose ending is empty, and
// these would catch names without an ending before KindOf reaches its own answer for them.
constexpr std::array<EndingRow, 50> kEndings = {{
    {".ANS", kPlay, "ANSI", "", false},
    {".ICE", kPlay, "ANSI", "", false},
    {".DRK", kPlay, "ANSI", "", false},
    {".ASC", kPlay, "ASCII", "", false},
    {".TXT", kPlay, "ASCII", "", false},
    {".NFO", kPlay, "ASCII", "", false},
    {".DIZ", kPlay, "ASCII", "", false},
    {".AVT", kPlay, "Avatar", "", false},
    {".PCB", kPlay, "PCBoard", "", false},
    {".BBS", kPlay, "Wildcat", "", false},
    {".XB", kDraw, "XBin", "", false},
    {".BIN", kDraw, "BIN", "", false},
    {".ADF", kDraw, "ADF", "", false},
    {".IDF", kDraw, "IDF", "", false},
    {".TND", kDraw, "TundraDraw", "", false},
    {".RIP", kSkip, "RIPscrip", "vector graphics (RIPscrip), not a text stream", false},
    {".GIF", kSkip, "image", kImage, false},
    {".PNG", kSkip, "image", kImage, false},
    {".JPG", kSkip, "image", kImage, false},
    {".JPEG", kSkip, "image", kImage, false},
    {".BMP", kSkip, "image", kImage, false},
    {".PCX", kSkip, "image", kImage, false},
    {".LBM", kSkip, "image", kImage, false},
    {".TGA", kSkip, "image", kImage, false},
    {".WEBP", kSkip, "image", kImage, false},
    {".EXE", kSkip, "program", kProgram, false},
    {".COM", kSkip, "program", kProgram, false},
    {".BAT", kSkip, "program", kProgram, false},
    {".SCR", kSkip, "program", kProgram, false},
    {".DLL", kSkip, "program", kProgram, false},
    {".HTM", kSkip, "web page", kWeb, false},
    {".HTML", kSkip, "web page", kWeb, false},
    {".CSS", kSkip, "web page", kWeb, false},
    {".JS", kSkip, "web page", kWeb, false},
    {".ZIP", kSkip, "archive", kArchive, true},
    {".LHA", kSkip, "archive", kArchive, true},
    {".LZH", kSkip, "archive", kArchive, true},
    {".ARJ", kSkip, "archive", kArchive, true},
    {".RAR", kSkip, "archive", kArchive, true},
    {".7Z", kSkip, "archive", kArchive, true},
    {".TAR", kSkip, "archive", kArchive, true},
    {".TGZ", kSkip, "archive", kArchive, true},
    {".GZ", kSkip, "archive", kArchive, true},
    {".ARC", kSkip, "archive", kArchive, true},
    {".ZOO", kSkip, "archive", kArchive, true},
    {".MOD", kSkip, "music", kMusic, false},
    {".S3M", kSkip, "music", kMusic, false},
    {".XM", kSkip, "music", kMusic, false},
    {".MID", kSkip, "music", kMusic, false},
    {".MP3", kSkip, "music", kMusic, false},
}};

// Changes ASCII letters only, whatever the locale, and leaves bytes above 127 alone, where toupper
// could be handed a negative value.
char Upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

}  // namespace

// The result points into the caller's characters and is good only as long as they are. A name that
// ends in a separator gives an empty view.
std::string_view BaseName(std::string_view name) {
  const size_t cut = name.find_last_of("/\\");
  return cut == std::string_view::npos ? name : name.substr(cut + 1);
}

std::string EndingOf(std::string_view name) {
  // The folders go first, so that a dot in one is not taken for an ending: "art.zip/readme" has
  // none.
  const std::string_view base = BaseName(name);
  // The last dot counts: "a.tar.gz" gives ".GZ". A name that ends in a dot gives ".", which no row
  // matches.
  const size_t dot = base.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return "";
  std::string ending(base.substr(dot));
  for (char& c : ending) c = Upper(c);
  return ending;
}

KindOfEnding KindOf(std::string_view ending) {
  for (const EndingRow& row : kEndings) {
    if (row.ending == ending) {
      return {row.kind, std::string(row.format), std::string(row.skip_reason), row.archive};
    }
  }
  // Both cases are skipped, but a name with no ending gets its own reason, so that a listing tells
  // the two apart.
  if (ending.empty()) return {kSkip, "-", "no ending: not known as a display file", false};
  return {kSkip, "-", "not a display file's ending", false};
}
