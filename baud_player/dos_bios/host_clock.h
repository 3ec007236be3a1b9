// Where the Linux host's time stands for the program: the delay loop's spins
// as a chain of deadlines, the waits that make them real, and the time a read
// of the tick counter shows.
//
// A spin has a fixed length but does not wait by itself: it is counted, and
// the spins counted move the chain's deadline on when the clock is next used
// (every call below takes them first), as if each had moved it in turn. The wait happens at the next call the outside world can see
// (a drawing, a key or file call, a message, the exit), which sleeps until
// just before the deadline and spins the last stretch. Each deadline follows
// from the one before, not from the clock, so a stall is made up by the
// characters after it instead of being lost; only a stall too long to make up
// (a stop, a suspended machine) is given up.
//
// The tick counter shows the deadline the program's spins have reached when
// it spun since it last looked, so a tick always holds the same number of
// spins, however late the waits end on a busy machine. A program polling the
// counter with nothing in between sleeps until the next tick begins, and the
// spins that follow count from that tick's first instant.
#pragma once

#include <csignal>
#include <cstdint>

#include "dos_bios/dos_bios.h"

class HostClock {
 public:
  // A spin's length in 1/256 ns: 8.125 ns, so a batch of 128 spins is 1040 ns.
  // A tick (54925401.6 ns) then holds 52812 whole batches, every time: that
  // gives the finest delay unit, 1/32 ms, as 30 batches (52800 is the least
  // count that does), and a unit of 31.2 us, within 0.03% of a 1760th of a
  // tick and 0.16% short of 1/32 ms.
  static constexpr int64_t kSpinLenQ8 = 2080;
  // Behind the chain by more than this, the time owed is given up.
  static constexpr int64_t kMaxCatchUpNs = 500000000;

  // `tick_zero_ns`: the monotonic time at which the tick counter was 0.
  explicit HostClock(int64_t tick_zero_ns);

  // The chain's deadline moves on by `count` spins; returns at once (the
  // program's spins add to Counters() in the same way, without a call).
  void Spin(uint16_t count) { counters_.Add(count); }
  SpinCounters& Counters() { return counters_; }
  // Before a call the outside world can see: waits until the spins so far
  // are due.
  void Outside();
  // The monotonic time (ns) that a read of the tick counter shows.
  int64_t TickReadNs();
  // The time owed is not made up (after the process was stopped).
  void GiveUpOwed();
  // Waits end early, at once, when `*flag` is set (by a signal handler; the
  // signal interrupts the sleep). Null: waits always run to their end.
  void EndWaitsOn(const volatile sig_atomic_t* flag) { end_waits_ = flag; }

  // The chain's deadline in ns, for tests.
  int64_t DueNs() {
    TakeSpins();
    return due_q8_ >> 8;
  }

 private:
  enum class Since : uint8_t { kNothing, kOther, kSpin };  // since the last tick read
  // The spins counted since the last call move the chain on.
  void TakeSpins() {
    if (counters_.calls != calls_taken_) MoveChain();
  }
  void MoveChain();
  void StartChain();
  void WaitUntil(int64_t deadline_ns);
  bool WaitsEnded() const { return end_waits_ != nullptr && *end_waits_ != 0; }

  int64_t tick_zero_ns_;
  SpinCounters counters_;
  uint64_t spins_taken_ = 0;  // the counts that have moved the chain
  uint64_t calls_taken_ = 0;
  int64_t due_q8_ = 0;       // where the chain's spins end, in 1/256 ns
  bool chained_ = false;     // the next spin continues the chain
  int64_t origin_ns_ = -1;   // where a new chain starts; -1: where it is started
  int64_t last_shown_ns_ = 0;
  Since since_ = Since::kOther;
  Since before_last_ = Since::kOther;  // what came before the last tick read
  const volatile sig_atomic_t* end_waits_ = nullptr;
  int64_t lead_ns_ = 20000;  // how early a sleep is to end: a low share of wake-up latencies
};

int64_t MonotonicNs();
