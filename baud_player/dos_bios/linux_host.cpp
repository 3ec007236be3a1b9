#include "dos_bios/linux_host.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "dos_bios/bios_clock.h"

namespace {

constexpr uint8_t kCols = TextScreen::kColumns;
constexpr int64_t kNsPerSecond = 1000000000;

// What the signal handlers need to give the terminal back. Program-wide by
// nature: a handler has no other way to reach it.
struct TerminalGuard {
  volatile sig_atomic_t fd = -1;
  volatile sig_atomic_t have_modes = 0;
  volatile sig_atomic_t engaged = 0;  // something was drawn: the restore bytes apply
  volatile sig_atomic_t winch = 0;    // the terminal's size changed
  volatile sig_atomic_t resumed = 0;  // continued after a stop: modes and screen to redo
  volatile sig_atomic_t stopped = 0;  // continued after a stop: its time is not made up
  volatile sig_atomic_t given_back = 0;  // the restore bytes and modes went out since taken
  // A fatal signal ends the run instead of the process (once), and which did.
  volatile sig_atomic_t end_run = 0;
  volatile sig_atomic_t end_signal = 0;
  // Drawing under way: a signal that ends the run leaves the give-back to it,
  // so that no drawing follows the restore bytes.
  volatile sig_atomic_t drawing = 0;
  termios saved{};
  termios ours{};
  // Two copies so that a handler never reads one being rewritten.
  char restore[2][96] = {};
  volatile sig_atomic_t restore_len[2] = {0, 0};
  volatile sig_atomic_t current = 0;
};
TerminalGuard g_guard;

constexpr int kFatalSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int kStopSignal = SIGTSTP;

// Async-signal-safe: write() and tcsetattr() only. Once until the terminal is
// taken again: the restore bytes end on a new line, and twice would scroll.
void GiveBackTerminal() {
  const int fd = g_guard.fd;
  if (fd < 0 || g_guard.given_back) return;
  if (g_guard.engaged) {
    const int i = g_guard.current;
    WriteFully(fd, g_guard.restore[i], static_cast<size_t>(g_guard.restore_len[i]));
  }
  if (g_guard.have_modes) tcsetattr(fd, TCSANOW, &g_guard.saved);
  g_guard.given_back = 1;
}

void OnFatalSignal(int sig) {
  if (g_guard.end_run) {
    // The run ends at the host's next call; a second signal kills at once.
    const int saved_errno = errno;
    g_guard.end_run = 0;
    g_guard.end_signal = sig;
    if (!g_guard.drawing) GiveBackTerminal();
    errno = saved_errno;
    return;
  }
  GiveBackTerminal();
  // Die of the same signal, so that the parent sees how the run ended.
  signal(sig, SIG_DFL);
  raise(sig);
}

void OnStopSignal(int) {
  const int saved_errno = errno;
  GiveBackTerminal();
  signal(SIGTSTP, SIG_DFL);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  raise(SIGTSTP);  // stopped here until continued
  signal(SIGTSTP, OnStopSignal);
  if (g_guard.have_modes && g_guard.fd >= 0) tcsetattr(g_guard.fd, TCSANOW, &g_guard.ours);
  g_guard.given_back = 0;
  g_guard.resumed = 1;
  g_guard.stopped = 1;
  errno = saved_errno;
}

void OnWinch(int) { g_guard.winch = 1; }

bool IgnoredOnEntry(int sig) {
  struct sigaction now;
  return sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_IGN;
}

// A signal ignored when the program starts (nohup, a background job of a
// shell without job control) stays ignored, as every Unix program leaves it.
void Handle(int sig, void (*handler)(int), int flags) {
  if (IgnoredOnEntry(sig)) return;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = handler;
  sa.sa_flags = flags;
  sigaction(sig, &sa, nullptr);
}

void Unhandle(int sig) {
  if (!IgnoredOnEntry(sig)) signal(sig, SIG_DFL);
}

// Without SA_RESTART: a fatal signal interrupts the host's sleeps and waits.
void HandleFatalSignals() {
  for (int sig : kFatalSignals) Handle(sig, OnFatalSignal, 0);
}

void UnhandleFatalSignals() {
  for (int sig : kFatalSignals) Unhandle(sig);
}

void InstallHandlers() {
  HandleFatalSignals();
  Handle(kStopSignal, OnStopSignal, 0);
  Handle(SIGWINCH, OnWinch, SA_RESTART);
}

// Terminal output that a signal ending the run does not cut short: the
// terminal is given back after it. Entered only while the run goes on.
class DrawingScope {
 public:
  DrawingScope() {
    g_guard.drawing = 1;
    if (const int sig = g_guard.end_signal) {  // came since the last look: draw nothing
      g_guard.drawing = 0;
      GiveBackTerminal();
      throw HostSignalled{sig};
    }
  }
  ~DrawingScope() {
    g_guard.drawing = 0;
    if (g_guard.end_signal) GiveBackTerminal();
  }
  DrawingScope(const DrawingScope&) = delete;
  DrawingScope& operator=(const DrawingScope&) = delete;
};

// Nanoseconds since local midnight, from the wall clock.
int64_t NsSinceLocalMidnight() {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  tm local;
  const time_t secs = now.tv_sec;
  localtime_r(&secs, &local);
  local.tm_hour = local.tm_min = local.tm_sec = 0;
  local.tm_isdst = -1;
  const time_t midnight = mktime(&local);
  return int64_t(now.tv_sec - midnight) * int64_t(kNsPerSecond) + now.tv_nsec;
}

}  // namespace

LinuxHost::LinuxHost(uint8_t rows, uint8_t mode, bool ice)
    : screen_(rows, mode),
      painter_(TermStyle{DepthFromColorterm(std::getenv("COLORTERM")), mode == 7, ice}),
      mono_at_midnight_ns_(MonotonicNs() - NsSinceLocalMidnight()),
      clock_(mono_at_midnight_ns_) {}

LinuxHost::~LinuxHost() { FinishRun(); }

void LinuxHost::SetCommandTail(std::string_view text) { tail_.Set(text); }

void LinuxHost::ApplyStop() {
  if (!g_guard.stopped) return;
  g_guard.stopped = 0;
  clock_.GiveUpOwed();
}

void LinuxHost::Outside() {
  ApplyStop();
  clock_.Outside();
  ThrowIfSignalled();
}

void LinuxHost::ThrowIfSignalled() {
  if (g_guard.end_signal) throw HostSignalled{g_guard.end_signal};
}

void LinuxHost::EndRunOnSignals() {
  g_guard.end_signal = 0;
  g_guard.end_run = 1;
  clock_.EndWaitsOn(&g_guard.end_signal);
  if (!fatal_handled_) HandleFatalSignals();
  fatal_handled_ = true;
}

int LinuxHost::FinishRun() {
  ReleaseTerminal();
  g_guard.end_run = 0;
  UnhandleFatal();
  return g_guard.end_signal;
}

void LinuxHost::UnhandleFatal() {
  if (fatal_handled_) UnhandleFatalSignals();
  fatal_handled_ = false;
}

void GiveBackTerminalNow() { GiveBackTerminal(); }

void DieOfSignal(int sig) {
  signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  std::_Exit(128 + sig);  // only if the signal's default is to go on
}

// ---- terminal ----

bool LinuxHost::AttachTerminal() {
  if (tty_fd_ >= 0) return true;
  const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  termios modes;
  if (tcgetattr(fd, &modes) != 0) {
    close(fd);
    return false;
  }
  tty_fd_ = fd;
  g_guard.saved = modes;
  // Keys one by one, unseen, and reads that never wait. ISIG stays: Ctrl-C
  // stops the program at any rate.
  modes.c_lflag &= ~tcflag_t(ICANON | ECHO);
  modes.c_cc[VMIN] = 0;
  modes.c_cc[VTIME] = 0;
  g_guard.ours = modes;
  g_guard.fd = fd;
  g_guard.given_back = 0;
  InstallHandlers();
  fatal_handled_ = true;
  if (tcsetattr(fd, TCSANOW, &modes) == 0) g_guard.have_modes = 1;
  ReadTerminalSize();
  screen_.AddObserver(this);
  return true;
}

void LinuxHost::ReleaseTerminal() {
  // While the run may still end on a signal (what it made is being saved),
  // the fatal signals stay handled until FinishRun.
  if (!g_guard.end_run) UnhandleFatal();
  if (tty_fd_ < 0) return;
  screen_.RemoveObserver(this);
  GiveBackTerminal();
  Unhandle(kStopSignal);
  Unhandle(SIGWINCH);
  g_guard.fd = -1;
  g_guard.have_modes = 0;
  g_guard.engaged = 0;
  close(tty_fd_);
  tty_fd_ = -1;
  engaged_ = false;
}

void LinuxHost::ReadTerminalSize() {
  winsize ws{};
  int rows = 0, cols = 0;
  if (ioctl(tty_fd_, TIOCGWINSZ, &ws) == 0) {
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

int LinuxHost::VisibleRows() const { return std::min<int>(screen_.Rows(), painter_.rows()); }

void LinuxHost::FollowCursor(std::string& out) {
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

std::string LinuxHost::ViewNotice() const {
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

void LinuxHost::UpdateRestoreBytes() {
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
  const int next = 1 - g_guard.current;
  const size_t n = std::min(s.size(), sizeof g_guard.restore[next]);
  std::memcpy(g_guard.restore[next], s.data(), n);
  g_guard.restore_len[next] = sig_atomic_t(n);
  g_guard.current = next;
}

void LinuxHost::Flush(std::string& out) {
  if (!out.empty() && tty_fd_ >= 0) WriteFully(tty_fd_, out.data(), out.size());
  out.clear();
}

void LinuxHost::Engage() {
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
  g_guard.engaged = 1;
}

void LinuxHost::ApplyCursorVisibility(std::string& out) {
  const int hidden = screen_.CursorHidden() ? 1 : 0;
  if (hidden == cursor_hidden_) return;
  out += hidden ? "\x1b[?25l" : "\x1b[?25h";
  cursor_hidden_ = hidden;
}

void LinuxHost::ApplyPendingSignals(std::string& out) {
  if (!g_guard.winch && !g_guard.resumed) return;
  if (g_guard.winch) {
    g_guard.winch = 0;
    ReadTerminalSize();
  }
  if (g_guard.resumed) {
    g_guard.resumed = 0;
    out += "\x1b[?7l";
  }
  out += "\x1b[0m\x1b[2J";
  cursor_hidden_ = -1;
  ApplyCursorVisibility(out);
  Redraw(out);
}

void LinuxHost::Redraw(std::string& out) {
  painter_.Forget();
  PaintCells(out, 0, screen_.CellCount());
}

void LinuxHost::PaintCells(std::string& out, uint16_t first, uint16_t count) {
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

void LinuxHost::CellsChanged(uint16_t first, uint16_t count) {
  if (repaint_scroll_) return;
  Engage();
  ApplyPendingSignals(out_);
  FollowCursor(out_);
  PaintCells(out_, first, count);
  Flush(out_);
}

void LinuxHost::CursorChanged() {
  // Positions are sent with the next character; only visibility shows now.
  if (!engaged_) return;
  ApplyCursorVisibility(out_);
  Flush(out_);
}

// ---- DOS ----

bool LinuxHost::DosOpen(const char* name, uint16_t* handle) {
  Outside();
  int fd = -1;
  if (!OpenForReading(name, &fd)) return false;
  *handle = uint16_t(fd);
  return true;
}

bool LinuxHost::DosRead(uint16_t handle, uint8_t* buf, uint16_t count, uint16_t* got) {
  Outside();
  return ReadFully(handle, buf, count, got);
}

void LinuxHost::DosClose(uint16_t handle) {
  Outside();
  close(handle);
}

void LinuxHost::DosWrite(uint16_t handle, const uint8_t* bytes, uint16_t count) {
  Outside();
  const DrawingScope drawing;
  if (engaged_ && isatty(handle)) {
    // A message after drawing goes below the screen, in plain rendition.
    const int i = g_guard.current;
    WriteFully(tty_fd_, g_guard.restore[i] + 1, size_t(g_guard.restore_len[i] - 1));
    painter_.Forget();
    engaged_ = false;
    g_guard.engaged = 0;
  }
  WriteFully(handle, reinterpret_cast<const char*>(bytes), count);
}

void LinuxHost::DosExit(uint8_t code) {
  Outside();
  throw HostExit{code};
}

// ---- BIOS video ----

uint16_t LinuxHost::VideoGetCursorShape(uint8_t) { return screen_.CursorShape(); }

void LinuxHost::VideoSetCursorShape(uint16_t cx) {
  Outside();
  const DrawingScope drawing;
  screen_.SetCursorShape(cx);
}

void LinuxHost::VideoSetCursorPos(uint8_t, uint8_t row, uint8_t col) {
  Outside();
  const DrawingScope drawing;
  screen_.SetCursorPos(row, col);
}

void LinuxHost::VideoWriteCharAttr(uint8_t, uint8_t ch, uint8_t attr, uint16_t count) {
  Outside();
  const DrawingScope drawing;
  screen_.WriteCharAttr(ch, attr, count);
}

void LinuxHost::VideoScrollUp(uint8_t lines, uint8_t attr, uint8_t top, uint8_t left,
                              uint8_t bottom, uint8_t right) {
  Outside();
  const DrawingScope drawing;
  repaint_scroll_ = true;
  screen_.ScrollUp(lines, attr, top, left, bottom, right);
  repaint_scroll_ = false;
  if (tty_fd_ < 0) return;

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

void LinuxHost::FillW(FarPtr at, uint16_t count, uint16_t value) {
  Outside();
  const DrawingScope drawing;
  screen_.FillW(at, count, value);
}

// ---- BIOS keyboard ----

bool LinuxHost::FetchKey() {
  uint8_t b;
  if (read(tty_fd_, &b, 1) != 1) return false;
  key_.assign(1, char(b));
  if (b != 0x1B) return true;
  // An escape sequence (arrow, function key) is one key. Its bytes come
  // together; whatever has not come yet is not waited for.
  uint8_t next;
  if (read(tty_fd_, &next, 1) != 1) return true;
  key_.push_back(char(next));
  if (next == 'O') {
    if (read(tty_fd_, &next, 1) == 1) key_.push_back(char(next));
  } else if (next == '[') {
    while (key_.size() < 16 && read(tty_fd_, &next, 1) == 1) {
      key_.push_back(char(next));
      if (next >= 0x40 && next <= 0x7E) break;  // the final byte
    }
  }
  return true;
}

bool LinuxHost::KeyWaiting() {
  Outside();
  if (tty_fd_ < 0) return false;
  return !key_.empty() || FetchKey();
}

uint16_t LinuxHost::ReadKey() {
  Outside();
  if (tty_fd_ < 0) return 0;
  while (key_.empty() && !FetchKey()) {
    // Function 00h waits for a key.
    pollfd p = {tty_fd_, POLLIN, 0};
    if (poll(&p, 1, -1) < 0 && errno != EINTR) return 0;
    ThrowIfSignalled();
  }
  const uint16_t key = uint8_t(key_[0]);
  key_.clear();
  return key;
}

// ---- memory and clock ----

uint32_t LinuxHost::TicksNow() {
  ApplyStop();
  const int64_t now_ns = clock_.TickReadNs();
  ThrowIfSignalled();
  return TicksAfter(uint64_t(now_ns - mono_at_midnight_ns_));
}

int LinuxHost::EndSignal() const { return g_guard.end_signal; }

uint8_t LinuxHost::PeekB(FarPtr at) {
  return PeekPcB(screen_, TouchesTicks(at, 1) ? TicksNow() : 0, at);
}

uint16_t LinuxHost::PeekW(FarPtr at) {
  return PeekPcW(screen_, TouchesTicks(at, 2) ? TicksNow() : 0, at);
}
