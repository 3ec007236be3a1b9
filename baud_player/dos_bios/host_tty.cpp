#include "dos_bios/host_tty.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "dos_bios/dos_files.h"

namespace {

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

// Reads a flag the handlers set, and clears it.
bool Take(volatile sig_atomic_t& flag) {
  if (!flag) return false;
  flag = 0;
  return true;
}

}  // namespace

DrawingScope::DrawingScope() {
  g_guard.drawing = 1;
  if (const int sig = g_guard.end_signal) {  // came since the last look: draw nothing
    g_guard.drawing = 0;
    GiveBackTerminal();
    throw HostSignalled{sig};
  }
}

DrawingScope::~DrawingScope() {
  g_guard.drawing = 0;
  if (g_guard.end_signal) GiveBackTerminal();
}

bool HostTty::Attach() {
  if (fd_ >= 0) return true;
  const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  termios modes;
  if (tcgetattr(fd, &modes) != 0) {
    close(fd);
    return false;
  }
  fd_ = fd;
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
  return true;
}

void HostTty::Release() {
  // While the run may still end on a signal (what it made is being saved),
  // the fatal signals stay handled until Finish.
  if (!g_guard.end_run) UnhandleFatal();
  if (fd_ < 0) return;
  GiveBackTerminal();
  Unhandle(kStopSignal);
  Unhandle(SIGWINCH);
  g_guard.fd = -1;
  g_guard.have_modes = 0;
  g_guard.engaged = 0;
  close(fd_);
  fd_ = -1;
}

void HostTty::EndRunOnSignals() {
  g_guard.end_signal = 0;
  g_guard.end_run = 1;
  if (!fatal_handled_) HandleFatalSignals();
  fatal_handled_ = true;
}

int HostTty::Finish() {
  Release();
  g_guard.end_run = 0;
  UnhandleFatal();
  return g_guard.end_signal;
}

void HostTty::UnhandleFatal() {
  if (fatal_handled_) UnhandleFatalSignals();
  fatal_handled_ = false;
}

int HostTty::EndSignal() { return g_guard.end_signal; }

const volatile sig_atomic_t* HostTty::EndSignalFlag() { return &g_guard.end_signal; }

void HostTty::ThrowIfRunEnded() {
  if (g_guard.end_signal) throw HostSignalled{g_guard.end_signal};
}

void HostTty::SetRestoreBytes(std::string_view bytes) {
  const int next = 1 - g_guard.current;
  const size_t n = std::min(bytes.size(), sizeof g_guard.restore[next]);
  std::memcpy(g_guard.restore[next], bytes.data(), n);
  g_guard.restore_len[next] = sig_atomic_t(n);
  g_guard.current = next;
}

std::string_view HostTty::RestoreBytes() {
  const int i = g_guard.current;
  return {g_guard.restore[i], size_t(g_guard.restore_len[i])};
}

void HostTty::SetEngaged(bool engaged) { g_guard.engaged = engaged ? 1 : 0; }

bool HostTty::TakeResized() { return Take(g_guard.winch); }
bool HostTty::TakeResumed() { return Take(g_guard.resumed); }
bool HostTty::TakeStopped() { return Take(g_guard.stopped); }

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
