// The simulated PC's jump over a wait for a fresh tick: loops that read the
// tick counter, run once read by read and once with the jump, see the same
// values at the same virtual times; a run broken by another call, or too
// short, is made read by read.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "dos_bios/sim_pc.h"

namespace {

constexpr FarPtr kTickByte{kBiosDataSeg, kBdaTicks};

// What a loop saw: each value it read that differs from the one before,
// with the virtual time of that read, then the time it ended.
struct Seen {
  uint32_t value;
  uint64_t ps;
  bool operator==(const Seen& o) const { return value == o.value && ps == o.ps; }
};
using Trace = std::vector<Seen>;
using Loop = std::function<void(SimPc&, Trace&)>;

void Note(Trace& trace, uint32_t value, const SimPc& pc) {
  if (trace.empty() || trace.back().value != value) trace.push_back(Seen{value, pc.NowPs()});
}

// Reads `read` until it returns another value than its first read did.
Loop WaitForChange(std::function<uint32_t(SimPc&)> read) {
  return [read](SimPc& pc, Trace& trace) {
    const uint32_t before = read(pc);
    Note(trace, before, pc);
    uint32_t now;
    do {
      now = read(pc);
    } while (now == before);
    Note(trace, now, pc);
  };
}

uint32_t LowByte(SimPc& pc) { return pc.PeekB(kTickByte); }
uint32_t LowWord(SimPc& pc) { return pc.PeekW(kTickByte); }
uint32_t ThirdByte(SimPc& pc) { return pc.PeekB(FarPtr{kBiosDataSeg, kBdaTicks + 2}); }

// Counts `ticks` changes of the low byte, reading it back to back.
Loop CountTicks(int ticks) {
  return [ticks](SimPc& pc, Trace& trace) {
    uint32_t last = LowByte(pc);
    Note(trace, last, pc);
    for (int seen = 0; seen < ticks;) {
      const uint32_t now = LowByte(pc);
      Note(trace, now, pc);
      if (now != last) ++seen;
      last = now;
    }
  };
}

// `n` reads back to back, whatever they return.
Loop FixedReads(uint32_t n) {
  return [n](SimPc& pc, Trace& trace) {
    for (uint32_t i = 0; i < n; ++i) Note(trace, LowByte(pc), pc);
  };
}

// Reads until two reads in a row agree.
void UntilTwoAgree(SimPc& pc, Trace& trace) {
  uint32_t last = LowByte(pc), now;
  while ((now = LowByte(pc)) != last) last = now;
  Note(trace, now, pc);
}

// A wait with another call between its reads: `between` runs after each.
Loop WaitWith(std::function<void(SimPc&)> between) {
  return [between](SimPc& pc, Trace& trace) {
    const uint32_t before = LowByte(pc);
    uint32_t now;
    do {
      between(pc);
      now = LowByte(pc);
    } while (now == before);
    Note(trace, now, pc);
  };
}

constexpr uint64_t kLongWait = 1000000;

struct JumpCase {
  const char* name;
  Loop loop;
  uint32_t start_ticks = 0;
  uint64_t advance_ns = 0;  // virtual time before the loop
  SimCosts costs{};
  uint64_t skips = kLongWait;  // reads the jump passes over, at least (0: none)
};

void PrintTo(const JumpCase& c, std::ostream* os) { *os << c.name; }

class TickWaitJump : public ::testing::TestWithParam<JumpCase> {};

TEST_P(TickWaitJump, SameValuesAtTheSameTimes) {
  const JumpCase& c = GetParam();
  Trace traces[2];
  uint64_t skipped[2];
  for (int jump = 0; jump < 2; ++jump) {
    SimPc pc;
    pc.SetCosts(c.costs);
    pc.SetTickWaitJump(jump == 1);
    pc.SetStartTicks(c.start_ticks);
    pc.Advance(c.advance_ns);
    c.loop(pc, traces[jump]);
    traces[jump].push_back(Seen{0xFFFFFFFF, pc.NowPs()});
    skipped[jump] = pc.TickReadsSkipped();
  }
  EXPECT_EQ(traces[1], traces[0]);
  EXPECT_EQ(skipped[0], 0u);
  if (c.skips != 0) {
    EXPECT_GE(skipped[1], c.skips);
  } else {
    EXPECT_EQ(skipped[1], 0u);
  }
}

void PrintTo(const Seen& s, std::ostream* os) { *os << "{" << s.value << " at " << s.ps << " ps}"; }

const JumpCase kCases[] = {
    {"LowByte", WaitForChange(LowByte)},
    {"LowWord", WaitForChange(LowWord), 0x1234, 1000},
    {"WordAtTheWrapOfItsLowByte", WaitForChange(LowWord), 0xFF, 7},
    // The third byte changes only every 256 ticks: a jump a tick, until it does.
    {"ThirdByteTwoTicksOn", WaitForChange(ThirdByte), 0xFFFE},
    {"AtMidnight", WaitForChange(LowWord), kTicksPerDay - 1, 30000000},
    {"ThreeTicksCounted", CountTicks(3), 5, 123456789},
    // A read's cost that divides neither a tick nor a nanosecond.
    {"OddMemoryCost", WaitForChange(LowByte), 0, 1, SimCosts{38938, 15625000, 3001}},
    // The tick turns at the 100th read, or 1 ns after the 100th: the jump
    // lands on it, or on the read after.
    {"EdgeOnARead", WaitForChange(LowByte), 0, NsAtTick(1) - 400, SimCosts{}, 90},
    {"EdgeJustAfterARead", WaitForChange(LowByte), 0, NsAtTick(1) - 401, SimCosts{}, 90},
    {"EightReads", FixedReads(8), 0, 0, SimCosts{}, 0},
    {"UntilTwoAgree", UntilTwoAgree, 0, NsAtTick(1) - 4, SimCosts{}, 0},
    {"SpinBetween", WaitWith([](SimPc& pc) { pc.Spin(1); }), 0, 0, SimCosts{}, 0},
    {"OtherMemoryBetween", WaitWith([](SimPc& pc) { pc.PeekB(FarPtr{kBiosDataSeg, kBdaVideoMode}); }), 0, 0,
     SimCosts{}, 0},
    {"StoreBetween", WaitWith([](SimPc& pc) { pc.FillW(FarPtr{kColourTextSeg, 0}, 1, 0x0720); }), 0, 0,
     SimCosts{}, 0},
    {"KeyPollBetween", WaitWith([](SimPc& pc) { pc.KeyWaiting(); }), 0, 0,
     SimCosts{38938, 15625, 4000}, 0},
    // The word and its low byte in turn: two addresses, no run.
    {"TwoAddressesInTurn", WaitWith([](SimPc& pc) { pc.PeekW(kTickByte); }), 0, 0, SimCosts{}, 0},
};
INSTANTIATE_TEST_SUITE_P(Loops, TickWaitJump, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Time moved on or a new start value set between two reads ends the run:
// the next read is made one by one and shows the new value.
TEST(TickWaitRun, AdvanceOrSetStartEndsTheRun) {
  SimPc pc;
  auto long_run = [&pc] {
    for (uint32_t i = 0; i < 2 * SimPc::kTickReadsOneByOne; ++i) pc.PeekB(kTickByte);
  };
  long_run();
  ASSERT_GT(pc.TickReadsSkipped(), 0u);
  uint64_t at = pc.NowPs();
  pc.Advance(5);
  pc.PeekB(kTickByte);
  EXPECT_EQ(pc.NowPs(), at + 5000 + pc.Costs().memory_ps);
  long_run();
  at = pc.NowPs();
  pc.SetStartTicks(40);
  EXPECT_EQ(pc.PeekB(kTickByte), 40 + TicksAfter(pc.NowNs()));
  EXPECT_EQ(pc.NowPs(), at + pc.Costs().memory_ps);
}

}  // namespace
