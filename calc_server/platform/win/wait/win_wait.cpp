// The wait sources and the clock the waits are measured on.
#include "win_wait.h"

#include <time.h>

#include <algorithm>
#include <climits>

namespace {

struct WaitEntry {
  int id;
  WaitSource src;
};

// Program-wide, as the message queue they feed.
struct WaitState {
  std::vector<WaitEntry> waits;
  int nextId = 1;
};

WaitState& W() {
  static WaitState state;
  return state;
}

}  // namespace

int WinAddWaitSource(const WaitSource& src) {
  WaitState& w = W();
  int id = w.nextId++;
  w.waits.push_back(WaitEntry{id, src});
  return id;
}

void WinRemoveWaitSource(int id) {
  auto& w = W().waits;
  w.erase(std::remove_if(w.begin(), w.end(), [id](const WaitEntry& e) { return e.id == id; }), w.end());
}

void WinPrepareWaits(WinWaitSet& set) {
  const std::vector<WaitEntry> sources = W().waits;  // prepare may add or remove sources
  set.fds.reserve(set.fds.size() + sources.size());
  set.asked.reserve(set.asked.size() + sources.size());
  for (const WaitEntry& e : sources) {
    int fd = -1;
    short events = 0;
    uint64_t deadline = UINT64_MAX;
    if (e.src.prepare) e.src.prepare(e.src.ctx, &fd, &events, &deadline);
    int fdIndex = -1;
    if (fd >= 0) {
      fdIndex = static_cast<int>(set.fds.size());
      set.fds.push_back(pollfd{fd, events, 0});
    }
    set.deadlineUsec = std::min(set.deadlineUsec, deadline);
    set.asked.push_back(WinWaitSet::Asked{e.id, fdIndex, deadline});
  }
}

void WinDispatchWaits(const WinWaitSet& set) {
  // No clock read when no source has a deadline: only the fds matter then.
  const uint64_t now = set.deadlineUsec == UINT64_MAX ? 0 : WinNowUsec();
  // A dispatch may add or remove sources: look each one up again.
  for (const WinWaitSet::Asked& a : set.asked) {
    bool due = a.fdIndex < 0 || set.fds[static_cast<size_t>(a.fdIndex)].revents != 0 || a.deadlineUsec <= now;
    if (!due) continue;
    const auto& waits = W().waits;
    auto it = std::find_if(waits.begin(), waits.end(), [&a](const WaitEntry& e) { return e.id == a.id; });
    if (it == waits.end()) continue;
    WaitSource src = it->src;
    if (src.dispatch) src.dispatch(src.ctx);
  }
}

void WinClearWaits() { W().waits.clear(); }

uint64_t WinNowUsec() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

int WinPollTimeoutMs(uint64_t deadlineUsec) {
  if (deadlineUsec == UINT64_MAX) return -1;
  uint64_t now = WinNowUsec();
  if (deadlineUsec <= now) return 0;
  uint64_t ms = (deadlineUsec - now + 999) / 1000;
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}
