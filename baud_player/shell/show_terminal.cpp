// Signals reach the show through a pipe: each handler writes the signal's
// number into it (async-signal-safe), and Wait polls it with the terminal.
// The pipe's write end is the one program-wide value a handler can reach.
#include "shell/show_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

volatile sig_atomic_t g_signal_pipe = -1;  // the write end, for the handlers
int g_signal_read = -1;
termios g_saved{};
// Kept after Open so that Retake can set the same modes again after each piece.
termios g_ours{};

constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void OnSignal(int sig) {
  // A handler can run between a failed call and the test of errno that follows it, as in Draw and
  // Wait, so it must leave errno as it was.
  const int saved = errno;
  const uint8_t b = uint8_t(sig);
  if (g_signal_pipe >= 0) (void)!write(g_signal_pipe, &b, 1);
  errno = saved;
}

struct KeyRow {
  const char* bytes;
  ShowKey key;
};
// A read takes what one key press sent: a letter, or an arrow's sequence.
constexpr KeyRow kKeys[] = {
    {" ", ShowKey::kPlay},       {"\r", ShowKey::kPlay},     {"\n", ShowKey::kPlay},
    {"n", ShowKey::kNext},       {"N", ShowKey::kNext},      {"\x1b[C", ShowKey::kNext},
    {"p", ShowKey::kPrevious},   {"P", ShowKey::kPrevious},  {"\x1b[D", ShowKey::kPrevious},
    {"\x7f", ShowKey::kPrevious}, {"r", ShowKey::kReplay},   {"R", ShowKey::kReplay},
    {"q", ShowKey::kQuit},       {"Q", ShowKey::kQuit},      {"\x1b", ShowKey::kQuit},
};

}  // namespace

bool ShowTerminal::Open() {
  int p[2];
  // Without O_NONBLOCK a full pipe would hang the handler, and the loop in Wait that empties the
  // pipe would block on its last read.
  if (pipe2(p, O_CLOEXEC | O_NONBLOCK) == 0) {
    g_signal_read = p[0];
    // Set before the handlers are installed, so that the first signal already finds the pipe.
    g_signal_pipe = p[1];
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    for (const int sig : kEndSignals) sigaction(sig, &sa, nullptr);
    // A child that ends just before Wait polls still leaves its byte in the pipe, so the wake-up
    // is not lost.
    sigaction(SIGCHLD, &sa, nullptr);
  }
  fd_ = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd_ < 0) return false;
  if (tcgetattr(fd_, &g_saved) == 0) {
    g_ours = g_saved;
    // ISIG is left alone, so Ctrl-C can still come as SIGINT and not as a key.
    g_ours.c_lflag &= tcflag_t(~(ICANON | ECHO));
    g_ours.c_cc[VMIN] = 0;
    g_ours.c_cc[VTIME] = 0;
    have_modes_ = tcsetattr(fd_, TCSANOW, &g_ours) == 0;
  }
  return true;
}

void ShowTerminal::Draw(const std::string& bytes) {
  if (fd_ < 0) return;
  drew_ = true;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t w = write(fd_, bytes.data() + done, bytes.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    done += size_t(w);
  }
}

ShowKey ShowTerminal::ReadKey() {
  char buf[16];
  const ssize_t n = read(fd_, buf, sizeof buf);
  if (n <= 0) return ShowKey::kNone;
  const std::string got(buf, size_t(n));
  // Whole sequences are tried first, so that a right arrow is next and a lone Escape is quit.
  for (const KeyRow& row : kKeys) {
    if (got == row.bytes) return row.key;
  }
  // Several keys at once: the first byte decides.
  for (const KeyRow& row : kKeys) {
    // Only one-byte rows count here: "nq" gives next. Escape is left out, so an unlisted sequence
    // such as "\x1b[A" gives kNone and does not quit the show.
    if (row.bytes[1] == '\0' && got[0] == row.bytes[0] && got[0] != '\x1b') return row.key;
  }
  return ShowKey::kNone;
}

ShowEvent ShowTerminal::Wait(int timeout_ms, bool keys, pid_t child) {
  for (;;) {
    // poll skips a negative descriptor, which covers both keys not wanted and no terminal.
    pollfd fds[2] = {{g_signal_read, POLLIN, 0}, {keys ? fd_ : -1, POLLIN, 0}};
    const int r = poll(fds, 2, timeout_ms);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return ShowEvent{ShowEvent::kTimeout};
    if (fds[0].revents & POLLIN) {
      uint8_t sig = 0;
      while (read(g_signal_read, &sig, 1) == 1) {
        // An end signal returns at once and leaves later bytes for the next call. SIGCHLD bytes
        // read before it are dropped, so the caller must check the child with waitpid, as Play
        // does on each turn.
        if (sig != SIGCHLD) return ShowEvent{ShowEvent::kSignal, ShowKey::kNone, sig};
      }
      if (child > 0) return ShowEvent{ShowEvent::kChildEnded};
    }
    if (fds[1].revents & POLLIN) {
      const ShowKey key = ReadKey();
      if (key != ShowKey::kNone) return ShowEvent{ShowEvent::kKey, key};
    } else if (fds[1].revents & (POLLHUP | POLLERR)) {
      // A terminal that hung up would make poll return at once each time, so from here only the
      // signal pipe is watched.
      keys = false;
    }
  }
}

void ShowTerminal::Retake() {
  if (fd_ < 0 || !have_modes_) return;
  tcsetattr(fd_, TCSANOW, &g_ours);
  Draw("\x1b[0m\x1b[?7h\x1b[?25h");
}

void ShowTerminal::GiveBack() {
  if (fd_ < 0) return;
  if (drew_) Draw("\x1b[0m\x1b[?25h\r\n");
  if (have_modes_) tcsetattr(fd_, TCSANOW, &g_saved);
  close(fd_);
  fd_ = -1;
}

void ShowTerminal::CloseInChild() {
  // The child shares the pipe: with the handlers still in place, a signal sent to it would reach
  // the show as the show's own.
  for (const int sig : kEndSignals) signal(sig, SIG_DFL);
  signal(SIGCHLD, SIG_DFL);
  if (g_signal_read >= 0) close(g_signal_read);
  if (g_signal_pipe >= 0) close(g_signal_pipe);
  g_signal_pipe = -1;
  if (fd_ >= 0) close(fd_);
  // With no descriptor GiveBack does nothing, so the child cannot change the show's terminal
  // modes.
  fd_ = -1;
}
