/*
 * Saves a text screen of 80-column rows, two bytes a cell (character, then attribute), as raw
 * cells, plain text, ANSI text or a PNG picture. ShotFormatOfName picks the format from the file
 * name, and WriteScreenshot sends the cells down the matching path. The first three formats end in
 * WriteFile; the PNG takes a detour through a temporary file and libansilove. Failures come back
 * as false with a message in err.
 */
#include "screenshot.h"

#include <ansilove.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "dos_bios/cp437.h"
#include "dos_bios/term_render.h"

namespace {

constexpr int kCols = 80;
constexpr int kRowBytes = 2 * kCols;

struct ShotExtension {
  std::string_view ext;
  ShotFormat format;
};
constexpr std::array<ShotExtension, 4> kExtensions = {{
    {".bin", ShotFormat::kBin},
    {".txt", ShotFormat::kTxt},
    {".ans", ShotFormat::kAns},
    {".png", ShotFormat::kPng},
}};

// A write may take fewer bytes than asked, so the loop advances by what was taken and goes on; a
// call interrupted by a signal is repeated. On false, errno still holds the reason.
bool WriteAll(int fd, const uint8_t* data, size_t len) {
  while (len > 0) {
    const ssize_t n = write(fd, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

bool WriteFile(const std::string& path, const uint8_t* data, size_t len, std::string* err) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    *err = path + ": " + std::strerror(errno);
    return false;
  }
  const bool ok = WriteAll(fd, data, len);
  // close can change errno, so the reason of a failed write is kept before it. close itself is
  // checked too, as some write errors are reported only there.
  const int saved = errno;
  if (close(fd) != 0 || !ok) {
    *err = path + ": " + std::strerror(ok ? errno : saved);
    return false;
  }
  return true;
}

bool WriteText(const std::string& path, const std::string& text, std::string* err) {
  return WriteFile(path, reinterpret_cast<const uint8_t*>(text.data()), text.size(), err);
}

// libansilove renders from a file: the cells go to a private temporary file
// in its binary format (the same bytes as video memory) and the PNG is made
// from that.
bool WritePng(const std::string& path, const uint8_t* cells, int rows, std::string* err) {
  const char* tmpdir = std::getenv("TMPDIR");
  std::string tmp = std::string(tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp") +
                    "/veltrax-shot-XXXXXX";
  // mkstemp replaces the X characters inside tmp itself, so from here on tmp is the real name,
  // used for loading and for unlink.
  const int fd = mkstemp(tmp.data());
  if (fd < 0) {
    *err = tmp + ": " + std::strerror(errno);
    return false;
  }
  // A still picture cannot blink: the blink bit is dropped so that the
  // background is the cell's own (the renderer would show bit 7 on a black
  // background as dark grey).
  std::vector<uint8_t> still(cells, cells + static_cast<size_t>(rows) * kRowBytes);
  // Attributes are the odd bytes: 0x9E becomes 0x1E. The work is done on a copy, as the caller's
  // cells are const.
  for (size_t i = 1; i < still.size(); i += 2) still[i] &= 0x7F;
  const bool wrote = WriteAll(fd, still.data(), still.size());
  close(fd);
  if (!wrote) {
    unlink(tmp.c_str());
    *err = tmp + ": cannot write the screen";
    return false;
  }

  ansilove_ctx ctx;
  ansilove_options options;
  std::memset(&ctx, 0, sizeof ctx);
  std::memset(&options, 0, sizeof options);
  bool ok = ansilove_init(&ctx, &options) == 0;
  if (ok) {
    options.columns = kCols;
    options.font = ANSILOVE_FONT_CP437;  // the PC's 8x16 font
    options.bits = 8;
    ok = ansilove_loadfile(&ctx, tmp.c_str()) == 0 && ansilove_binary(&ctx, &options) == 0 &&
         ansilove_savefile(&ctx, path.c_str()) == 0;
    // The error text is taken from the context before ansilove_clean ends its use.
    if (!ok) *err = path + ": " + ansilove_error(&ctx);
    ansilove_clean(&ctx);
  } else {
    *err = path + ": cannot start the renderer";
  }
  // The temporary file goes whether or not the rendering worked.
  unlink(tmp.c_str());
  return ok;
}

}  // namespace

bool ShotFormatOfName(const std::string& path, ShotFormat* format) {
  const size_t dot = path.rfind('.');
  // A slash after the last dot means the dot belongs to a directory, as in "shots.d/screen", and
  // the name has no extension. On false, format is left untouched.
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return false;
  std::string ext = path.substr(dot);
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const ShotExtension& e : kExtensions) {
    if (e.ext == ext) {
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
    // Trailing blanks are cut whatever their attribute: "AB" and 78 spaces gives a length of 2,
    // and a blank row gives just a line end.
    int len = kCols;
    // Code 0 shows as a blank, as a space does.
    while (len > 0 && (row[2 * (len - 1)] == ' ' || row[2 * (len - 1)] == 0)) --len;
    for (int c = 0; c < len; ++c) AppendCp437Utf8(out, row[2 * c]);
    out.push_back('\n');
  }
  return out;
}

std::string ScreenToAnsi(const uint8_t* cells, int rows) {
  const TermStyle style;  // 16 colours: what every terminal shows
  std::string out = "\x1b[0m\x1b[H\x1b[2J";
  for (int r = 0; r < rows; ++r) {
    const uint8_t* row = cells + r * kRowBytes;
    // No attribute byte equals -1, so the first cell of each row sets its colour anew, which the
    // reset at the end of the row before makes necessary. After that a colour code is written only
    // where the attribute changes.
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

bool WriteScreenshot(const std::string& path, ShotFormat format, const uint8_t* cells, int rows,
                     std::string* err) {
  switch (format) {
    case ShotFormat::kBin:
      return WriteFile(path, cells, static_cast<size_t>(rows) * kRowBytes, err);
    case ShotFormat::kTxt:
      return WriteText(path, ScreenToText(cells, rows), err);
    case ShotFormat::kAns:
      return WriteText(path, ScreenToAnsi(cells, rows), err);
    case ShotFormat::kPng:
      return WritePng(path, cells, rows, err);
  }
  *err = path + ": unknown picture format";
  return false;
}
