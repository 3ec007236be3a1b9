#include "dos_bios/host_clock.h"

#include <sys/prctl.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "dos_bios/bios_clock.h"

namespace {
constexpr int64_t kNsPerSecond = 1000000000;
// A sleep ends early by the lead, and what is left is spun. The lead follows
// the twentieth of sleeps that end soonest (it grows by a nineteenth of what
// it shrinks by): most waits then end a little late, with nothing to spin, and
// the few that wake early spin only briefly. A late wake-up costs evenness
// only, never the rate: deadlines follow from each other.
constexpr int64_t kLeadUpNs = 500;
constexpr int64_t kLeadDownNs = 9500;
constexpr int64_t kMaxLeadNs = 500000;

void PauseCpu() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}
}  // namespace

int64_t MonotonicNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * kNsPerSecond + ts.tv_nsec;
}

HostClock::HostClock(int64_t tick_zero_ns) : tick_zero_ns_(tick_zero_ns) {
  // Sleeps end when asked, not up to 50 us later: the waits are short.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
}

void HostClock::StartChain() {
  const int64_t now = MonotonicNs();
  const bool from_origin = since_ == Since::kNothing && origin_ns_ >= 0 && origin_ns_ <= now;
  due_q8_ = (from_origin ? origin_ns_ : now) << 8;
  chained_ = true;
}

void HostClock::MoveChain() {
  if (!chained_) StartChain();
  due_q8_ += int64_t(counters_.spins - spins_taken_) * kSpinLenQ8;
  since_ = Since::kSpin;
  spins_taken_ = counters_.spins;
  calls_taken_ = counters_.calls;
}

void HostClock::WaitUntil(int64_t deadline_ns) {
  if (WaitsEnded()) return;
  int64_t now = MonotonicNs();
  if (deadline_ns - now > lead_ns_) {
    const int64_t target = deadline_ns - lead_ns_;
    const timespec at = {time_t(target / kNsPerSecond), long(target % kNsPerSecond)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
      if (WaitsEnded()) return;
    }
    now = MonotonicNs();
    lead_ns_ += (now - target > lead_ns_) ? kLeadUpNs : -kLeadDownNs;
    lead_ns_ = std::clamp<int64_t>(lead_ns_, 0, kMaxLeadNs);
  }
  while (now < deadline_ns && !WaitsEnded()) {
    PauseCpu();
    now = MonotonicNs();
  }
}

void HostClock::Outside() {
  TakeSpins();
  since_ = Since::kOther;
  if (!chained_) return;
  const int64_t due = due_q8_ >> 8;
  const int64_t now = MonotonicNs();
  if (now < due) {
    WaitUntil(due);
  } else if (now - due > kMaxCatchUpNs) {
    due_q8_ = now << 8;
  }
}

void HostClock::GiveUpOwed() {
  TakeSpins();
  if (chained_) due_q8_ = std::max(due_q8_, MonotonicNs() << 8);
}

int64_t HostClock::TickReadNs() {
  TakeSpins();
  const Since since = since_;
  const Since before = before_last_;
  before_last_ = since;
  since_ = Since::kNothing;
  origin_ns_ = -1;
  int64_t shown = 0;
  if (since == Since::kSpin) {
    // The program times its spins against the counter: show where they end.
    Outside();
    since_ = Since::kNothing;
    shown = due_q8_ >> 8;
  } else if (since == Since::kNothing && before != Since::kSpin) {
    // Polling for the next tick: sleep until it begins and show its first
    // instant; spins that follow count from there.
    chained_ = false;
    const uint64_t next_tick = TicksSinceZero(uint64_t(last_shown_ns_ - tick_zero_ns_)) + 1;
    const int64_t edge = tick_zero_ns_ + int64_t(NsAtTick(next_tick));
    WaitUntil(edge);
    shown = edge;
    origin_ns_ = edge;
  } else {
    chained_ = false;
    shown = MonotonicNs();
  }
  shown = std::max(shown, last_shown_ns_);
  last_shown_ns_ = shown;
  return shown;
}
