// The final picture of a run in the format its name asks for.
#include "shell/picture.h"

#include <cstdio>
#include <string>
#include <vector>

#include "outputs/screenshot.h"
#include "shell/messages.h"

namespace {

// The rows of the picture: those that scrolled off (for --whole), then the
// screen's own.
std::vector<uint8_t> PictureCells(const TextScreen& screen, bool whole) {
  std::vector<uint8_t> cells;
  if (whole) {
    cells.reserve((screen.ScrolledRows().size() + screen.Rows()) * TextScreen::kBytesPerRow);
    for (const TextScreen::Row& row : screen.ScrolledRows()) {
      cells.insert(cells.end(), row.begin(), row.end());
    }
  }
  // A cell takes two bytes. The screen's memory is appended in the same layout as the scrolled
  // rows, which lie above it in the picture.
  cells.insert(cells.end(), screen.Memory(), screen.Memory() + 2 * screen.CellCount());
  return cells;
}

}  // namespace

bool CheckPicture(const Options& opts) {
  std::string err;
  if (opts.screenshot && !CheckScreenshotPath(*opts.screenshot, &err)) {
    ReportSaveFailure("screen", err);
    return false;
  }
  return true;
}

uint8_t SavePicture(const Options& opts, bool ice, const TextScreen& screen, uint8_t code) {
  // Without --screenshot the run's code passes through untouched.
  if (!opts.screenshot) return code;
  // Only --whole asks for the scrolled rows, so only then are dropped ones worth a message; the
  // picture is still saved.
  if (opts.whole && screen.DroppedRows() > 0) {
    std::fprintf(stderr,
                 "veltrax: the picture holds the last %u rows that scrolled off; the %u before "
                 "them are left out\n",
                 unsigned(TextScreen::kMaxKeptRows), unsigned(screen.DroppedRows()));
  }
  const std::vector<uint8_t> cells = PictureCells(screen, opts.whole);
  // The row count is taken from the bytes gathered, so it covers the scrolled rows as well as the
  // screen and cannot disagree with the buffer passed on.
  const int rows = int(cells.size() / TextScreen::kBytesPerRow);
  std::string err;
  if (!WriteScreenshot(*opts.screenshot, opts.shot_format, cells.data(), rows,
                       ShotStyle{opts.mono, ice}, &err)) {
    ReportSaveFailure("screen", err);
    // The run may have ended well although its picture was not saved, so the code returned has to
    // pass through FailedCode.
    return FailedCode(code);
  }
  return code;
}
