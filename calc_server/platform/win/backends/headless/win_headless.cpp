// The headless back-end: no visible window. Every control and its text lives
// in the core; waiting is poll(2) on the wait sources alone.
#include <cerrno>

#include "win_headless.h"

namespace {

class Headless final : public WinBackendOps {
 public:
  bool Create(WinWindow&) override { return true; }
  void Destroy(WinWindow&) override {}
  void Show(WinWindow&, int) override {}
  void SetText(WinWindow&, WinControl&) override {}
  void SetPressed(WinWindow&, WinControl&) override {}
  void Wait(WinWaitSet& set) override {
    // EINTR (a signal) simply ends this wait; the caller waits again.
    poll(set.fds.data(), set.fds.size(), WinPollTimeoutMs(set.deadlineUsec));
  }
};

}  // namespace

WinBackendOps* WinHeadlessBackend() {
  static Headless headless;
  return &headless;
}
