// Ending signals as a close request. A signal handler may do almost nothing,
// so it only writes the signal's number into a pipe; the message loop waits
// on the pipe beside everything else and, on the program's one thread, asks
// the windows to close. The program then ends as when the user closes it.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "win_backend.h"
#include "win_signals.h"
#include "win_wait.h"

namespace {

constexpr int kEndingSignals[] = {SIGTERM, SIGHUP, SIGINT};

// The pipe's write end. Signal dispositions are program-wide, so is this.
volatile sig_atomic_t g_closeSignalFd = -1;
int g_closeSignalRead = -1;

void OnEndingSignal(int signo) {
  int saved = errno;
  auto b = static_cast<unsigned char>(signo);
  if (g_closeSignalFd >= 0) (void)!write(g_closeSignalFd, &b, 1);  // full pipe: one is already waiting
  errno = saved;
}

void Prepare(void*, int* fd, short* events, uint64_t* deadlineUsec) {
  *fd = g_closeSignalRead;
  *events = POLLIN;
  *deadlineUsec = UINT64_MAX;
}

void Dispatch(void*) {
  unsigned char buf[64];
  bool any = false;
  ssize_t n;
  while ((n = read(g_closeSignalRead, buf, sizeof buf)) > 0) any = true;
  if (any) WinRequestClose();
}

}  // namespace

void WinCloseOnSignals() {
  if (g_closeSignalRead >= 0) return;
  int p[2];
  if (pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) return;  // the signals keep their default: they end the program
  g_closeSignalRead = p[0];
  g_closeSignalFd = p[1];
  struct sigaction sa {};
  sa.sa_handler = OnEndingSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int signo : kEndingSignals) sigaction(signo, &sa, nullptr);
  WinAddWaitSource(WaitSource{nullptr, Prepare, Dispatch});
}
