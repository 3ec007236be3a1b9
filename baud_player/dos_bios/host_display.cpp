#include "dos_bios/host_display.h"

#include <sys/ioctl.h>
#include <termios.h>

#include <algorithm>

#include "dos_bios/dos_files.h"

namespace {
constexpr uint8_t kCols = TextScreen::kColumns;
}  // namespace

HostDisplay::HostDisplay(TextScreen& screen, const HostTty& tty, const TermStyle& style)
    : screen_(screen), tty_(tty), painter_(style) {}

HostDisplay::~HostDisplay() { screen_.RemoveObserver(this); }

void HostDisplay::Attach() {
  ReadTerminalSize();
  screen_.AddObserver(this);
}

void HostDisplay::Detach() {
  screen_.RemoveObserver(this);
  engaged_ = false;
}

void HostDisplay::ReadTerminalSize() {
  winsize ws{};
  int rows = 0, cols = 0;
  if (ioctl(tty_.Fd(), TIOCGWINSZ, &ws) == 0) {
    rows = ws.ws_row;
    cols = ws.ws_col;
  }
  // A terminal that does not know its size is taken to fit the screen.
  if (rows <= 0) rows = screen_.Rows();
  if (cols <= 0) cols = kCols;
  painter_.SetSize(rows, cols);
  view_top_ = std::min(view_top_, screen_.Rows() - VisibleRows());
  UpdateRestoreBytes();
}

int HostDisplay::VisibleRows() const { return std::min<int>(screen_.Rows(), painter_.rows()); }

void HostDisplay::FollowCursor(std::string& out) {
  const int row = screen_.CursorRow();
  const int shown = VisibleRows();
  if (row >= screen_.Rows()) return;
  int top = view_top_;
  if (row < top) top = row;
  if (row >= top + shown) top = row - shown + 1;
  if (top == view_top_) return;
  view_top_ = top;
  Redraw(out);  // every shown cell is painted: no clear needed
}

std::string HostDisplay::ViewNotice() const {
  const int rows = painter_.rows(), cols = painter_.cols();
  const bool short_rows = rows < screen_.Rows(), narrow = cols < kCols;
  if (!drawn_before_ || (!short_rows && !narrow)) return "";
  // Short enough to fit on one line of an 80-column terminal.
  std::string notice = "the " + std::to_string(cols) + "x" + std::to_string(rows) + " terminal shows ";
  if (narrow) notice += "columns 1-" + std::to_string(cols) + " of 80";
  if (narrow && short_rows) notice += ", ";
  if (short_rows) {
    notice += "rows " + std::to_string(view_top_ + 1) + "-" + std::to_string(view_top_ + VisibleRows()) +
              " of " + std::to_string(screen_.Rows()) + " (the view follows the cursor)";
  }
  return notice;
}

void HostDisplay::UpdateRestoreBytes() {
  // CAN ends any sequence a signal may have cut short; then the whole
  // screen as scroll region, default rendition, autowrap, the cursor shown
  // and on the line below the drawn screen.
  std::string s = "\x18";
  TermPainter park(painter_.style());
  park.SetSize(painter_.rows(), painter_.cols());
  park.AppendRegion(s, 0, painter_.rows() - 1);
  s += "\x1b[0m\x1b[?7h\x1b[?25h";
  park.MoveTo(s, VisibleRows() - 1, 0);
  s += "\r\n";
  HostTty::SetRestoreBytes(s);
}

void HostDisplay::Flush(std::string& out) {
  if (!out.empty() && tty_.Attached()) WriteFully(tty_.Fd(), out.data(), out.size());
  out.clear();
}

void HostDisplay::Engage() {
  if (engaged_) return;
  out_ += "\x1b[0m";
  // The first time, old lines move up into the terminal's history rather
  // than being painted over; after a message the screen is drawn again.
  if (!drawn_before_) out_.append(size_t(painter_.rows()), '\n');
  out_ += "\x1b[H\x1b[2J\x1b[?7l";
  painter_.Forget();
  cursor_hidden_ = -1;
  ApplyCursorVisibility(out_);
  if (drawn_before_) Redraw(out_);
  engaged_ = true;
  drawn_before_ = true;
  HostTty::SetEngaged(true);
}

void HostDisplay::LeaveForMessage() {
  if (!engaged_) return;
  // The restore bytes without their CAN: nothing was cut short.
  const std::string_view restore = HostTty::RestoreBytes();
  WriteFully(tty_.Fd(), restore.data() + 1, restore.size() - 1);
  painter_.Forget();
  engaged_ = false;
  HostTty::SetEngaged(false);
}

void HostDisplay::ApplyCursorVisibility(std::string& out) {
  const int hidden = screen_.CursorHidden() ? 1 : 0;
  if (hidden == cursor_hidden_) return;
  out += hidden ? "\x1b[?25l" : "\x1b[?25h";
  cursor_hidden_ = hidden;
}

void HostDisplay::ApplyPendingSignals(std::string& out) {
  const bool resized = HostTty::TakeResized();
  const bool resumed = HostTty::TakeResumed();
  if (!resized && !resumed) return;
  if (resized) ReadTerminalSize();
  if (resumed) out += "\x1b[?7l";
  out += "\x1b[0m\x1b[2J";
  cursor_hidden_ = -1;
  ApplyCursorVisibility(out);
  Redraw(out);
}

void HostDisplay::Redraw(std::string& out) {
  painter_.Forget();
  PaintCells(out, 0, screen_.CellCount());
}

void HostDisplay::PaintCells(std::string& out, uint16_t first, uint16_t count) {
  const uint16_t end = std::min<uint16_t>(uint16_t(first + count), screen_.CellCount());
  const uint8_t* mem = screen_.Memory();
  for (uint16_t i = first; i < end;) {
    const int row = i / kCols;
    const int col = i % kCols;
    const int n = std::min<int>(kCols - col, end - i);
    // Screen rows outside the view are kept in the model only.
    if (row >= view_top_ && row < view_top_ + VisibleRows()) {
      painter_.PaintRun(out, row - view_top_, col, mem + 2 * i, n);
    }
    i = uint16_t(i + n);
  }
}

void HostDisplay::CellsChanged(uint16_t first, uint16_t count) {
  if (repaint_scroll_) return;
  Engage();
  ApplyPendingSignals(out_);
  FollowCursor(out_);
  PaintCells(out_, first, count);
  Flush(out_);
}

void HostDisplay::CursorChanged() {
  // Positions are sent with the next character; only visibility shows now.
  if (!engaged_) return;
  ApplyCursorVisibility(out_);
  Flush(out_);
}

void HostDisplay::ScrollUp(uint8_t lines, uint8_t attr, uint8_t top, uint8_t left, uint8_t bottom,
                           uint8_t right) {
  repaint_scroll_ = true;
  screen_.ScrollUp(lines, attr, top, left, bottom, right);
  repaint_scroll_ = false;
  if (!tty_.Attached()) return;

  bottom = std::min<uint8_t>(bottom, uint8_t(screen_.Rows() - 1));
  right = std::min<uint8_t>(right, kCols - 1);
  if (top > bottom || left > right) return;
  const int height = bottom - top + 1;
  const int shift = (lines == 0 || lines >= height) ? height : lines;

  Engage();
  ApplyPendingSignals(out_);
  // The part of the window in view, in terminal rows.
  const int t_top = std::max(top - view_top_, 0);
  const int t_bottom = std::min(bottom - view_top_, VisibleRows() - 1);
  if (t_top > t_bottom) {
    Flush(out_);
    return;
  }
  int first = t_top;
  // A full-width window moves with the terminal's own scroll over the rows in
  // view; only the rows that scroll brings in are painted then.
  if (shift < t_bottom - t_top + 1 && left == 0 && right == kCols - 1) {
    painter_.ScrollRegionUp(out_, t_top, t_bottom, shift);
    first = t_bottom - shift + 1;
  }
  const uint8_t* mem = screen_.Memory();
  for (int t = first; t <= t_bottom; ++t) {
    const int row = t + view_top_;
    painter_.PaintRun(out_, t, left, mem + row * TextScreen::kBytesPerRow + 2 * left,
                      right - left + 1);
  }
  Flush(out_);
}
