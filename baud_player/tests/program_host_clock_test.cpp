// The Linux host's clock: spins as a chain of deadlines, what the tick
// counter shows, and the calibration it gives, on the real monotonic clock.
// The checks are on the times the clock shows, which follow from the chain
// alone; only lower bounds are taken from the real clock.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <ostream>

#include "dos_bios/bios_clock.h"
#include "dos_bios/host_clock.h"
#include "dos_bios/linux_host.h"
#include "pacing.h"

namespace {

constexpr int64_t kBatchQ8 = 128 * HostClock::kSpinLenQ8;

void SleepNs(int64_t ns) {
  const timespec t = {time_t(ns / 1000000000), long(ns % 1000000000)};
  nanosleep(&t, nullptr);
}

// 30 s of spins, far longer than the test may take.
void SpinHalfAMinute(HostClock& clock) {
  for (int i = 0; i < 60000; ++i) clock.Spin(65535);
}

// Two reads of the counter with nothing between: the second shows the first
// instant of the next tick.
int64_t PollToEdge(HostClock& clock) {
  clock.Outside();
  clock.TickReadNs();
  return clock.TickReadNs();
}

TEST(HostClock, PollingShowsTheFirstInstantOfATick) {
  HostClock clock(0);
  const int64_t edge = PollToEdge(clock);
  EXPECT_GE(MonotonicNs(), edge);
  EXPECT_EQ(TicksSinceZero(uint64_t(edge)), TicksSinceZero(uint64_t(edge - 1)) + 1);
  // Polled again, the next tick.
  const int64_t next = clock.TickReadNs();
  EXPECT_EQ(TicksSinceZero(uint64_t(next)), TicksSinceZero(uint64_t(edge)) + 1);
}

TEST(HostClock, SpinsCountFromTheEdgeAndTheCounterShowsWhereTheyEnd) {
  HostClock clock(0);
  const int64_t edge = PollToEdge(clock);
  for (int i = 0; i < 1000; ++i) clock.Spin(128);
  const int64_t shown = clock.TickReadNs();
  EXPECT_EQ(shown, edge + ((1000 * kBatchQ8) >> 8));
  EXPECT_GE(MonotonicNs(), shown);  // it was waited for
}

TEST(HostClock, AStallIsMadeUpByTheSpinsAfterIt) {
  HostClock clock(0);
  const int64_t edge = PollToEdge(clock);
  clock.Spin(1000);
  clock.Outside();
  SleepNs(20000000);  // held off the CPU for 20 ms
  clock.Spin(1000);
  clock.Outside();  // already late: no wait, and the chain goes on from its deadline
  EXPECT_EQ(clock.DueNs(), edge + ((2000 * HostClock::kSpinLenQ8) >> 8));
}

TEST(HostClock, AStallTooLongToMakeUpIsGivenUp) {
  HostClock clock(0);
  PollToEdge(clock);
  clock.Spin(1000);
  clock.Outside();
  SleepNs(HostClock::kMaxCatchUpNs + 50000000);
  const int64_t before = MonotonicNs();
  clock.Outside();
  clock.Spin(1000);
  EXPECT_GE(clock.DueNs(), before);
}

TEST(HostClock, AfterAStopEvenAShortStallIsGivenUp) {
  HostClock clock(0);
  PollToEdge(clock);
  clock.Spin(1000);
  clock.Outside();
  SleepNs(20000000);  // stopped for 20 ms, well within what would be made up
  const int64_t before = MonotonicNs();
  clock.GiveUpOwed();
  clock.Spin(1000);
  // No burst: the spins after the stop count from its end, not from the chain.
  EXPECT_GE(clock.DueNs(), before + ((1000 * HostClock::kSpinLenQ8) >> 8));

  // Spins not yet due when the stop ends are still waited for.
  SpinHalfAMinute(clock);
  const int64_t due = clock.DueNs();
  clock.GiveUpOwed();
  EXPECT_EQ(clock.DueNs(), due);
}

TEST(HostClock, ASpinDoesNotWait) {
  HostClock clock(0);
  clock.Outside();
  const int64_t start = MonotonicNs();
  // A second of spins; the chain's deadline runs ahead of the clock.
  const int64_t calls = 1000000000 / ((65535 * HostClock::kSpinLenQ8) >> 8) + 1;
  for (int64_t i = 0; i < calls; ++i) clock.Spin(65535);
  EXPECT_LT(MonotonicNs(), clock.DueNs());
  EXPECT_GE(clock.DueNs() - start, 1000000000);
}

struct Calibration {
  uint16_t spin_count, batches_per_tick, units_per_ms, batches_per_unit;
  bool operator==(const Calibration&) const = default;
  friend std::ostream& operator<<(std::ostream& os, const Calibration& c) {
    return os << c.spin_count << "/" << c.batches_per_tick << "/" << c.units_per_ms << "/"
              << c.batches_per_unit;
  }
};

Calibration CalibrateOnHost() {
  LinuxHost host(25, 3);  // no terminal
  UseMachine(&host);
  ResetPacingModule();
  Calibrate();
  return {SpinCount, BatchesPerTick, UnitsPerMs, BatchesPerUnit};
}

// A busy loop on the core this process runs on, with this process pinned there.
pid_t HogMyCore() {
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu(), &one);
  sched_setaffinity(0, sizeof one, &one);
  const pid_t pid = fork();
  if (pid == 0) {
    volatile uint64_t x = 0;
    for (;;) x = x + 1;
  }
  return pid;
}

volatile sig_atomic_t g_wait_ended = 0;
void OnAlarm(int) { g_wait_ended = 1; }

TEST(HostClock, ASignalThatEndsTheRunEndsTheWait) {
  struct sigaction sa = {}, old = {};
  sa.sa_handler = OnAlarm;  // no SA_RESTART, as the host's fatal signals
  sigemptyset(&sa.sa_mask);
  ASSERT_EQ(sigaction(SIGALRM, &sa, &old), 0);
  for (const bool already : {false, true}) {
    SCOPED_TRACE(already ? "set before the wait" : "set by a signal in the sleep");
    g_wait_ended = already ? 1 : 0;
    HostClock clock(0);
    clock.EndWaitsOn(&g_wait_ended);
    SpinHalfAMinute(clock);
    const int64_t start = MonotonicNs();
    if (!already) {
      const itimerval in_50ms = {{0, 0}, {0, 50000}};
      ASSERT_EQ(setitimer(ITIMER_REAL, &in_50ms, nullptr), 0);
    }
    clock.Outside();
    EXPECT_LT(MonotonicNs() - start, int64_t(10) * 1000000000);
    EXPECT_EQ(g_wait_ended, 1);
  }
  sigaction(SIGALRM, &old, nullptr);
}

TEST(HostCalibration, SameCountsEveryTimeAlsoBesideACpuHog) {
  const Calibration first = CalibrateOnHost();
  EXPECT_EQ(first, (Calibration{128, 52812, 32, 30}));
  EXPECT_EQ(CalibrateOnHost(), first);

  cpu_set_t all;
  sched_getaffinity(0, sizeof all, &all);
  const pid_t hog = HogMyCore();
  ASSERT_GT(hog, 0);
  const Calibration loaded = CalibrateOnHost();
  kill(hog, SIGKILL);
  waitpid(hog, nullptr, 0);
  sched_setaffinity(0, sizeof all, &all);
  EXPECT_EQ(loaded, first);
}

}  // namespace
