// Tests against a real X server: a private Xvfb for each test process (on a
// free display number, which it writes to a pipe once it is ready), and
// helpers to run the message loop with a hang guard and click controls.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "win16.h"
#include "win_backend.h"
#include "win_choice.h"
#include "win_testing.h"
#include "win_fltk.h"

class PrivateXvfb {
 public:
  PrivateXvfb() {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlive the test
      int devnull = open("/dev/null", O_RDWR);
      dup2(devnull, 0);
      dup2(devnull, 1);
      dup2(devnull, 2);
      std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x480x24", "-nolisten", "tcp",
             "-noreset", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    char buf[32] = {};
    size_t n = 0;
    while (n < sizeof buf - 1) {
      ssize_t r = read(fds[0], buf + n, sizeof buf - 1 - n);
      if (r <= 0) break;
      n += static_cast<size_t>(r);
      if (buf[n - 1] == '\n') break;
    }
    close(fds[0]);
    if (n == 0) return;
    display_ = ":" + std::string(buf, buf[n - 1] == '\n' ? n - 1 : n);
    setenv("DISPLAY", display_.c_str(), 1);
  }
  ~PrivateXvfb() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool ok() const { return !display_.empty(); }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

inline PrivateXvfb* g_xvfb = nullptr;

class XvfbEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // The default desktop scale, whatever the caller's desktop has.
    for (const char* name : {"TESSARIN_DPI", "GDK_SCALE", "QT_SCALE_FACTOR"}) unsetenv(name);
    g_xvfb = new PrivateXvfb;
  }
  void TearDown() override { delete g_xvfb; }
};
inline const auto* g_xvfbEnv = ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);

inline constexpr UINT kTimedOut = WM_USER + 99;

// A hang guard for GetMessage: a wait source that posts kTimedOut once its
// deadline has passed, counting the waits it took part in.
struct Guard {
  uint64_t deadline;
  int waits = 0;
  static void Prepare(void* ctx, int* fd, short* events, uint64_t* deadlineUsec) {
    auto* g = static_cast<Guard*>(ctx);
    ++g->waits;
    *fd = -1;
    *events = 0;
    *deadlineUsec = g->deadline;
  }
  static void Dispatch(void* ctx) {
    auto* g = static_cast<Guard*>(ctx);
    if (WinNowUsec() >= g->deadline && g->deadline != 0) {
      g->deadline = 0;
      PostMessage(nullptr, kTimedOut, 0, 0);
    }
  }
};

inline MSG NextMessage(double seconds, int* waits = nullptr) {
  Guard g{WinNowUsec() + static_cast<uint64_t>(seconds * 1e6)};
  int id = WinAddWaitSource(WaitSource{&g, Guard::Prepare, Guard::Dispatch});
  MSG msg{};
  GetMessage(&msg, nullptr, 0, 0);
  WinRemoveWaitSource(id);
  if (waits) *waits = g.waits;
  return msg;
}

inline void Shell(const std::string& cmd) { ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd; }


// How long a test waits for something that must come: only a guard against a
// hang, far beyond what a loaded machine needs, and below CTest's timeout.
inline constexpr double kHangGuardSeconds = 60;

// Shows the window and runs the loop until the X server has it on screen and
// its first exposure has arrived; then draws it.
inline WinFltkWindowInfo ShowAndWait(HWND hwnd) {
  ShowWindow(hwnd, SW_SHOWNORMAL);
  WinFltkWindowInfo info{};
  const uint64_t guard = WinNowUsec() + static_cast<uint64_t>(kHangGuardSeconds * 1e6);
  for (;;) {
    WinFltkFlush();
    if (WinFltkGetWindow(hwnd, &info) && info.drawn) break;
    if (WinNowUsec() >= guard) break;
    NextMessage(0.02);  // a slice of the loop, which takes the X server's events
  }
  EXPECT_TRUE(info.drawn) << "the window never came on screen";
  return info;
}

inline WinFltkControlInfo ControlOf(HWND hwnd, int id) {
  WinFltkControlInfo c{};
  EXPECT_TRUE(WinFltkGetControl(hwnd, id, &c)) << id;
  return c;
}

// A real mouse click in the middle of the control (window-relative: under
// Xvfb there is no window manager).
inline void ClickControl(HWND hwnd, unsigned long xid, int id) {
  WinRect r = ControlOf(hwnd, id).px;
  Shell("xdotool mousemove --window " + std::to_string(xid) + " " + std::to_string(r.x + r.cx / 2) + " " +
        std::to_string(r.y + r.cy / 2) + " click 1");
}
