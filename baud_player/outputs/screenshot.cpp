#include "outputs/screenshot.h"

#include <array>
#include <ctime>
#include <string_view>

#include "dos_bios/cp437.h"
#include "dos_bios/sauce.h"
#include "dos_bios/term_render.h"
#include "outputs/file_out.h"
#include "outputs/frame_painter.h"
#include "outputs/pc_glyphs.h"
#include "outputs/png_encoder.h"

namespace {

constexpr int kCols = 80;
constexpr int kRowBytes = 2 * kCols;
constexpr uint8_t kPlainAttr = 0x07;  // what the ANSI player clears the screen to

struct ShotExtension {
  std::string_view ext;
  ShotFormat format;
};
// Longest endings first: ".utf8.ans" before ".ans".
constexpr std::array<ShotExtension, 5> kExtensions = {{
    {".utf8.ans", ShotFormat::kUtf8Ans},
    {".bin", ShotFormat::kBin},
    {".txt", ShotFormat::kTxt},
    {".ans", ShotFormat::kAns},
    {".png", ShotFormat::kPng},
}};

// Codes that display programs act on instead of showing: backspace, tab,
// line feed, carriage return, the end-of-file mark and escape; the bell
// shows but does not move on. A BBS file cannot carry them as glyphs.
constexpr std::array<uint8_t, 7> kActedOn = {7, 8, 9, 10, 13, 26, 27};

uint8_t CarriedByte(uint8_t ch) {
  for (uint8_t code : kActedOn) {
    if (ch == code) return ' ';
  }
  return ch;
}

uint8_t ShownAttr(uint8_t attr, const ShotStyle& style) {
  return style.mono ? MonoAsColour(attr, style.ice) : attr;
}

bool EndsWithNoCase(const std::string& s, std::string_view end) {
  if (s.size() < end.size()) return false;
  for (size_t i = 0; i < end.size(); ++i) {
    char c = s[s.size() - end.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != end[i]) return false;
  }
  return true;
}

// SGR from a reset: intensity 1, blink 5 (a bright background in iCE
// colours), then the foreground and background colours.
void AppendPlainSgr(std::string& out, uint8_t attr) {
  out += "\x1b[0";
  if (attr & 0x08) out += ";1";
  if (attr & 0x80) out += ";5";
  out += ";3";
  out.push_back(static_cast<char>('0' + AnsiOfPcColour(attr & 0x07)));
  out += ";4";
  out.push_back(static_cast<char>('0' + AnsiOfPcColour((attr >> 4) & 0x07)));
  out.push_back('m');
}

void AppendLe16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

void AppendField(std::string& out, std::string_view text, size_t width, char pad) {
  std::string field(text.substr(0, width));
  field.resize(width, pad);
  out += field;
}

// The SAUCE trailer that tells viewers how to show the file: an end-of-file
// mark, then the 128-byte record (character data, ANSI, 80 columns, `rows`
// rows, 8-pixel letters, the iCE flag).
void AppendSauce(std::string& out, int rows, bool ice) {
  const uint32_t size = static_cast<uint32_t>(out.size());
  char date[9] = "        ";
  const time_t now = time(nullptr);
  tm local;
  if (localtime_r(&now, &local) != nullptr) strftime(date, sizeof date, "%Y%m%d", &local);
  out.push_back('\x1a');
  out += "SAUCE00";
  AppendField(out, "", 35, ' ');  // title
  AppendField(out, "", 20, ' ');  // author
  AppendField(out, "", 20, ' ');  // group
  AppendField(out, date, 8, ' ');
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((size >> (8 * i)) & 0xFF));
  out.push_back('\x01');  // data type: character
  out.push_back('\x01');  // file type: ANSi
  AppendLe16(out, kCols);
  AppendLe16(out, static_cast<uint16_t>(rows));
  AppendLe16(out, 0);
  AppendLe16(out, 0);
  out.push_back('\0');  // no comment lines
  out.push_back(static_cast<char>((ice ? 0x01 : 0x00) | 0x02));  // iCE; 8-pixel letters
  AppendField(out, "IBM VGA", 22, '\0');
}

}  // namespace

bool ShotFormatOfName(const std::string& path, ShotFormat* format) {
  const size_t slash = path.rfind('/');
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  for (const ShotExtension& e : kExtensions) {
    if (EndsWithNoCase(base, e.ext)) {
      *format = e.format;
      return true;
    }
  }
  return false;
}

std::string ScreenToText(const uint8_t* cells, int rows) {
  std::string out;
  for (int r = 0; r < rows; ++r) {
    const uint8_t* row = cells + r * kRowBytes;
    int len = kCols;
    // Code 0 shows as a blank, as a space does.
    while (len > 0 && (row[2 * (len - 1)] == ' ' || row[2 * (len - 1)] == 0)) --len;
    for (int c = 0; c < len; ++c) AppendCp437Utf8(out, row[2 * c]);
    out.push_back('\n');
  }
  return out;
}

std::string ScreenToAnsi(const uint8_t* cells, int rows, const ShotStyle& style) {
  std::string out = "\x1b[0m";
  uint8_t cur = kPlainAttr;
  const auto set_attr = [&](uint8_t attr) {
    if (attr == cur) return;
    if (attr == kPlainAttr) {
      out += "\x1b[0m";
    } else {
      AppendPlainSgr(out, attr);
    }
    cur = attr;
  };
  // A row that a scroll opened is blank in the attribute of that moment;
  // line ends are sent in the plain one, a wrap is not.
  bool opened_in_other = false;
  for (int r = 0; r < rows; ++r) {
    const uint8_t* row = cells + r * kRowBytes;
    const bool last_row = r == rows - 1;
    // Cells that still hold what a cleared screen holds need no writing.
    int len = kCols;
    while (len > 0 && CarriedByte(row[2 * (len - 1)]) == ' ' &&
           ShownAttr(row[2 * (len - 1) + 1], style) == kPlainAttr) {
      --len;
    }
    const bool erase_corner = last_row && len == kCols;
    const int written = erase_corner ? kCols - 1 : len;
    for (int c = 0; c < written; ++c) {
      set_attr(ShownAttr(row[2 * c + 1], style));
      out.push_back(static_cast<char>(CarriedByte(row[2 * c])));
    }
    if (erase_corner) {
      // EL from the last column: the corner in its colours, without the
      // scroll that a character written there would cause.
      set_attr(ShownAttr(row[2 * (kCols - 1) + 1], style));
      out += "\x1b[K";
    } else {
      if (last_row && written == 0) {
        // Something on the last row, so that a viewer's picture has every row.
        set_attr(kPlainAttr);
        out.push_back(' ');
      }
      if (opened_in_other && written < kCols) {
        set_attr(kPlainAttr);
        out += "\x1b[K";
      }
    }
    // A row of 80 cells has moved the cursor to the next row by itself.
    if (!last_row && written < kCols) {
      set_attr(kPlainAttr);
      out += "\r\n";
    }
    opened_in_other = written == kCols && cur != kPlainAttr;
  }
  out += "\x1b[0m";
  if (style.ice) {
    AppendSauce(out, rows, true);
  } else {
    // Cells that spell a SAUCE record where the file ends would have players
    // take the last rows for one and hide them: a further reset moves the end.
    while (FindSauce(reinterpret_cast<const uint8_t*>(out.data()), out.size())) out += "\x1b[0m";
  }
  return out;
}

std::string ScreenToUtf8Ansi(const uint8_t* cells, int rows, const ShotStyle& shot) {
  TermStyle style;  // 16 colours: what every terminal shows
  style.mono = shot.mono;
  style.ice = shot.ice;
  std::string out = "\x1b[0m\x1b[H\x1b[2J";
  for (int r = 0; r < rows; ++r) {
    const uint8_t* row = cells + r * kRowBytes;
    int attr = -1;
    for (int c = 0; c < kCols; ++c) {
      if (row[2 * c + 1] != attr) {
        attr = row[2 * c + 1];
        AppendSgr(out, static_cast<uint8_t>(attr), style);
      }
      AppendCp437Utf8(out, row[2 * c]);
    }
    // The reset keeps the row's colour from spilling into the next line.
    out += "\x1b[0m\r\n";
  }
  return out;
}

// Drawn a text row at a time by a painter of one row (it draws only the
// cells that differ from the row above) and encoded as it goes, so that a
// picture of a long run needs memory for one row of pixels only.
bool ScreenToPng(const uint8_t* cells, int rows, const ShotStyle& style, std::vector<uint8_t>* png,
                 std::string* err) {
  if (rows <= 0) {
    *err = "cannot draw a picture of no rows";
    return false;
  }
  const PcGlyphs& font = PcFont();
  FramePainter painter(font, 1, FrameStyle{style.mono, style.ice});
  png->clear();
  PngEncoder encoder(uint32_t(painter.Width()), uint32_t(rows) * PcGlyphs::kHeight, font.rgb, png);
  for (int r = 0; r < rows; ++r) {
    painter.Paint(cells + size_t(r) * kRowBytes, true);
    const uint8_t* line = painter.Pixels().data();
    for (int y = 0; y < PcGlyphs::kHeight; ++y, line += painter.Width()) {
      if (!encoder.AddRow(line, err)) return false;
    }
  }
  return encoder.Finish(err);
}

bool CheckScreenshotPath(const std::string& path, std::string* err) { return CheckWritable(path, err); }

bool WriteScreenshot(const std::string& path, ShotFormat format, const uint8_t* cells, int rows,
                     const ShotStyle& style, std::string* err) {
  switch (format) {
    case ShotFormat::kBin:
      return ReplaceFile(path, cells, static_cast<size_t>(rows) * kRowBytes, err);
    case ShotFormat::kTxt:
      return WriteText(path, ScreenToText(cells, rows), err);
    case ShotFormat::kAns:
      return WriteText(path, ScreenToAnsi(cells, rows, style), err);
    case ShotFormat::kUtf8Ans:
      return WriteText(path, ScreenToUtf8Ansi(cells, rows, style), err);
    case ShotFormat::kPng: {
      std::vector<uint8_t> png;
      if (!ScreenToPng(cells, rows, style, &png, err)) {
        *err = path + ": " + *err;
        return false;
      }
      return ReplaceFile(path, png.data(), png.size(), err);
    }
  }
  *err = path + ": unknown picture format";
  return false;
}
