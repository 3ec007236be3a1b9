// The terminal back-end: the dialog drawn with character cells on the
// terminal that standard input and output are, clicked with the mouse (SGR
// mouse reports). While a window is shown the terminal is ours: raw input,
// the alternate screen, no cursor, mouse reporting on. Whenever the window
// goes (closed, hidden, or the program exits by any road) the terminal is
// given back as it was.
//
// What the terminal shows is kept, and each drawing sends only the cells that
// changed. Changes are drawn once before the loop waits, so that the several
// changes of one key press (pressed, new text, released) cost one drawing.
//
// Ctrl-C, SIGINT, SIGTERM and SIGHUP are the close request; SIGWINCH redraws.
// The signal handlers only write the signal's number into a pipe that the
// wait polls, so that all handling happens in the message loop.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "win_tty.h"

namespace {

constexpr int kIn = STDIN_FILENO, kOut = STDOUT_FILENO;

// Modes we set while the window is shown: the alternate screen, no cursor, no
// autowrap (so the last cell never scrolls), mouse press/release reports in
// the SGR form. Leaving undoes them in reverse and leaves the screen clean.
constexpr char kEnterModes[] = "\x1b[?1049h\x1b[?25l\x1b[?7l\x1b[?1000h\x1b[?1006h\x1b[0m\x1b[2J";
constexpr char kLeaveModes[] = "\x1b[?1006l\x1b[?1000l\x1b[?7h\x1b[0m\x1b[2J\x1b[H\x1b[?25h\x1b[?1049l";

constexpr char kClearScreen[] = "\x1b[0m\x1b[2J";

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGWINCH};

// The self-pipe's write end. Signal dispositions are program-wide, so is this.
volatile sig_atomic_t g_signalFd = -1;

void OnSignal(int signo) {
  int saved = errno;
  auto b = static_cast<unsigned char>(signo);
  if (g_signalFd >= 0) (void)!write(g_signalFd, &b, 1);  // full pipe: one is already waiting
  errno = saved;
}

void WriteAll(const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(kOut, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;  // the terminal is gone (hung up): nothing to show it on
    p += w;
    n -= static_cast<size_t>(w);
  }
}

bool TrueColor() {
  const char* v = getenv("COLORTERM");
  return v && (strcmp(v, "truecolor") == 0 || strcmp(v, "24bit") == 0);
}

class Terminal final : public WinBackendOps {
 public:
  bool Create(WinWindow&) override { return true; }  // drawn from the core's state when shown

  void Destroy(WinWindow& w) override {
    if (&w == shown_) Hide();
  }

  void Show(WinWindow& w, int nCmdShow) override {
    if (nCmdShow == SW_HIDE) {
      if (&w == shown_) Hide();
      return;
    }
    // One window at a time fills the terminal: the last one shown.
    if (!Enter()) return;
    if (shown_ != &w) pointer_.Reset();  // a held key belongs to the window it was on
    shown_ = &w;
    Relayout();
  }

  void SetText(WinWindow& w, WinControl& c) override {
    if (&w != shown_) return;
    // A key's label decides whether a scale is readable; the field's text does not.
    if (c.cls == "button") Relayout();
    dirty_ = true;
  }
  void SetPressed(WinWindow& w, WinControl&) override {
    if (&w == shown_) dirty_ = true;
  }

  void Wait(WinWaitSet& set) override {
    if (!entered_) {
      poll(set.fds.data(), set.fds.size(), WinPollTimeoutMs(set.deadlineUsec));
      return;
    }
    if (dirty_) Redraw();
    uint64_t deadline = std::min(set.deadlineUsec, pointer_.Deadline(WinNowUsec()));
    std::vector<pollfd> fds = set.fds;
    size_t in = fds.size();
    fds.push_back(pollfd{inputGone_ ? -1 : kIn, POLLIN, 0});
    fds.push_back(pollfd{signalRead_, POLLIN, 0});
    int rc = poll(fds.data(), fds.size(), WinPollTimeoutMs(deadline));
    if (rc < 0) fds.assign(fds.size(), pollfd{-1, 0, 0});  // EINTR: the pipe tells why
    for (size_t i = 0; i < set.fds.size(); ++i) set.fds[i].revents = fds[i].revents;

    bool close = false, resized = false;
    if (fds[in + 1].revents & POLLIN) ReadSignals(close, resized);
    if (fds[in].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) ReadInput(close);
    if (close && shown_) WinPostClose(shown_->hwnd);
    if (!shown_) return;
    if (resized) {
      ReadSize();
      // What the terminal kept of the old screen is not known: start afresh.
      WriteAll(kClearScreen, sizeof kClearScreen - 1);
      drawn_.Resize(cols_, rows_);
      Relayout();
    }
    if (resized || pointer_.Pressed(WinNowUsec()) != drawnPressed_) Redraw();
  }

  static Terminal* Instance();

  // Gives the terminal back; also run at exit, for the roads that end the
  // program with the window still shown.
  void Leave() {
    if (!entered_) return;
    entered_ = false;
    shown_ = nullptr;
    WriteAll(kLeaveModes, sizeof kLeaveModes - 1);
    tcsetattr(kIn, TCSADRAIN, &saved_);
    for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &oldActions_[i], nullptr);
    g_signalFd = -1;
    close(signalRead_);
    close(signalWrite_);
    signalRead_ = signalWrite_ = -1;
    input_ = TtyInput();
    pointer_.Reset();
  }

 private:
  bool Enter() {
    if (entered_) return true;
    if (tcgetattr(kIn, &saved_) != 0) return false;
    int p[2];
    if (pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    signalRead_ = p[0];
    signalWrite_ = p[1];
    g_signalFd = signalWrite_;
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &sa, &oldActions_[i]);

    // Raw input: bytes as they come, no echo, Ctrl-C a byte like any other.
    termios raw = saved_;
    raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INLCR | IGNCR | ISTRIP | IXON);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | ISIG | IEXTEN);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(kIn, TCSANOW, &raw);
    WriteAll(kEnterModes, sizeof kEnterModes - 1);

    static bool atExit = false;
    if (!atExit) atExit = atexit([] { Instance()->Leave(); }) == 0;
    entered_ = true;
    inputGone_ = false;
    ReadSize();
    drawn_.Resize(cols_, rows_);  // the modes cleared the screen
    truecolor_ = TrueColor();
    return true;
  }

  void Hide() {
    Leave();
    shown_ = nullptr;
  }

  void ReadSize() {
    winsize ws{};
    if (ioctl(kOut, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) ws = winsize{24, 80, 0, 0};
    cols_ = ws.ws_col;
    rows_ = ws.ws_row;
  }

  void ReadSignals(bool& close, bool& resized) {
    unsigned char buf[64];
    ssize_t n;
    while ((n = read(signalRead_, buf, sizeof buf)) > 0)
      for (ssize_t i = 0; i < n; ++i) (buf[i] == SIGWINCH ? resized : close) = true;
  }

  void ReadInput(bool& close) {
    uint8_t buf[512];
    ssize_t n = read(kIn, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) {  // the terminal went away: as if the user closed the window
      inputGone_ = true;
      close = true;
      return;
    }
    std::vector<TtyEvent> events;
    input_.Feed(buf, static_cast<size_t>(n), events);
    for (const TtyEvent& e : events) {
      if (e.kind == TtyEvent::Interrupt) {
        close = true;
        continue;
      }
      if (!shown_) continue;
      TtyAction a = pointer_.OnEvent(*shown_, layout_, e, WinNowUsec());
      if (a.kind == TtyAction::Click) WinPostCommand(shown_->hwnd, shown_->controls[a.control]);
      if (a.kind == TtyAction::Close) close = true;
    }
  }

  void Relayout() {
    layout_ = TtyLayoutFor(*shown_, cols_, rows_);
    dirty_ = true;
  }

  void Redraw() {
    if (!shown_) return;
    if (grid_.cols != cols_ || grid_.rows != rows_) grid_.Resize(cols_, rows_);
    drawnPressed_ = pointer_.Pressed(WinNowUsec());
    TtyPaint(*shown_, layout_, drawnPressed_, grid_);
    std::string out = TtyEncodeChanges(drawn_, grid_, truecolor_);
    WriteAll(out.data(), out.size());
    std::swap(drawn_, grid_);  // grid_ is painted whole again next time
    dirty_ = false;
  }

  bool entered_ = false;
  bool inputGone_ = false;
  termios saved_{};
  struct sigaction oldActions_[std::size(kSignals)] {};
  int signalRead_ = -1, signalWrite_ = -1;
  int cols_ = 80, rows_ = 24;
  WinWindow* shown_ = nullptr;
  TtyInput input_;
  TtyPointer pointer_;
  TtyLayout layout_;
  TtyGrid grid_;
  TtyGrid drawn_;  // what the terminal shows
  bool dirty_ = false;
  bool truecolor_ = false;
  int drawnPressed_ = -1;
};

Terminal* Terminal::Instance() {
  static Terminal* terminal = new Terminal;  // outlives the exit handler that uses it
  return terminal;
}

}  // namespace

WinBackendOps* WinTerminalBackend() {
  if (!isatty(kIn) || !isatty(kOut)) return nullptr;
  return Terminal::Instance();
}
