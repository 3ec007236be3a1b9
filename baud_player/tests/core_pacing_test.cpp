// Pacing: Calibrate's decisions at their boundaries (on a machine whose tick
// turns after an exact number of batches), ComputeDelay's worked example and
// edges, and what Pace spends.
#include <functional>

#include "core_test_util.h"
#include "pacing.h"

namespace {

// A simulated PC whose tick turns as soon as it is looked at twice without a
// batch between (the wait for a fresh tick), and otherwise after exactly
// batches(SpinCount) batches have completed in it.
class ExactTickPc : public SimPc {
 public:
  explicit ExactTickPc(std::function<uint32_t(uint16_t)> batches) : batches_(std::move(batches)) {}
  uint8_t PeekB(FarPtr at) override {
    if (at.seg != kBiosDataSeg || at.off != kBdaTicks) return SimPc::PeekB(at);
    const uint64_t spins = SpinCalls() - spins_at_turn_;
    if (spins == 0 || spins > batches_(SpinCount)) {
      ++tick_;
      spins_at_turn_ = SpinCalls();
    }
    return tick_;
  }

 private:
  std::function<uint32_t(uint16_t)> batches_;
  uint64_t spins_at_turn_ = 0;
  uint8_t tick_ = 0;
};

struct CalibrateCase {
  const char* name;
  std::function<uint32_t(uint16_t)> batches;  // batches per tick with a given SpinCount
  uint16_t spin_count, batches_per_tick, units_per_ms, batches_per_unit;
};

void PrintTo(const CalibrateCase& c, std::ostream* os) { *os << c.name; }

class Calibration : public ::testing::TestWithParam<CalibrateCase> {};

TEST_P(Calibration, SizesTheDelayLoop) {
  const CalibrateCase& c = GetParam();
  ExactTickPc pc(c.batches);
  ResetCoreState();
  UseMachine(&pc);
  Calibrate();
  EXPECT_EQ(SpinCount, c.spin_count);
  EXPECT_EQ(BatchesPerTick, c.batches_per_tick);
  EXPECT_EQ(UnitsPerMs, c.units_per_ms);
  EXPECT_EQ(BatchesPerUnit, c.batches_per_unit);
}

auto Always(uint32_t n) {
  return [n](uint16_t) { return n; };
}

const CalibrateCase kCalibrateCases[] = {
    {"Exactly20000StopsHalving", Always(20000), 128, 20000, 8, 45},
    {"Below20000HalvesToOne", Always(19999), 1, 19999, 8, 45},
    {"HalvesUntil20000", [](uint16_t spins) { return spins >= 32 ? 19999u : 20000u; }, 16, 20000, 8, 45},
    {"Units2750", Always(2750), 1, 2750, 1, 50},
    {"Units2751", Always(2751), 1, 2751, 2, 25},
    {"Units44000", Always(44000), 128, 44000, 16, 50},
    {"Units44001", Always(44001), 128, 44001, 32, 25},
    {"Units65535", Always(65535), 128, 65535, 32, 37},
    {"TickNeverTurnsStopsAt65535", Always(1000000), 128, 65535, 32, 37},
    {"FewerBatchesThanUnits", Always(30), 1, 30, 1, 1},
    {"NoBatchFits", Always(0), 1, 0, 1, 1},
};
INSTANTIATE_TEST_SUITE_P(Cases, Calibration, ::testing::ValuesIn(kCalibrateCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct DelayCase {
  const char* name;
  uint16_t rate, char_count;
  bool slow;
  uint16_t units_per_ms;
  uint16_t want_char_rate;
  int32_t want_draw_rate;
  uint16_t want_delay;
  bool want_ok;
};

void PrintTo(const DelayCase& c, std::ostream* os) { *os << c.name; }

class DelayComputation : public ::testing::TestWithParam<DelayCase> {};

TEST_P(DelayComputation, ComputesUnitsAndVerdict) {
  const DelayCase& c = GetParam();
  ResetCoreState();
  UnitsPerMs = c.units_per_ms;
  EXPECT_EQ(ComputeDelay(c.rate, c.char_count, c.slow), c.want_ok);
  EXPECT_EQ(CharRate, c.want_char_rate);
  EXPECT_EQ(CharCount, c.char_count);
  EXPECT_EQ(DrawRate, c.want_draw_rate);
  EXPECT_EQ(DelayUnits, c.want_delay);
}

const DelayCase kDelayCases[] = {
    // The worked example: 100 characters a tick, 16 units a millisecond.
    {"Rate300", 300, 100, true, 16, 30, 1820, 524, true},
    {"Rate1200", 1200, 100, true, 16, 120, 1820, 124, true},
    {"Rate2400", 2400, 100, false, 16, 240, 1820, 58, true},
    {"Rate9600", 9600, 100, false, 16, 960, 1820, 8, true},
    {"Rate19200TooFast", 19200, 100, false, 16, 1920, 1820, 1, false},
    {"EqualRateSlowNoDelay", 18200, 100, true, 16, 1820, 1820, 0, true},
    {"EqualRateFastOneUnit", 18200, 100, false, 16, 1820, 1820, 1, true},
    {"JustAboveRefused", 18210, 100, false, 16, 1821, 1820, 1, false},
    {"SlowestMachineRefusedWithWrappedUnits", 300, 1, true, 1, 30, 18, 65514, false},
    {"FastestUnits", 11, 65535, true, 32, 1, 1192737, 32000, true},
    {"CoarsestUnits", 300, 1000, false, 1, 30, 18200, 34, true},
};
INSTANTIATE_TEST_SUITE_P(Cases, DelayComputation, ::testing::ValuesIn(kDelayCases),
                         [](const auto& info) { return std::string(info.param.name); });

class PaceTest : public CoreTest {};

TEST_F(PaceTest, SpendsDelayUnitsOfBatchesOfSpins) {
  struct {
    uint16_t delay, per_unit, spins;
    uint64_t want;
  } cases[] = {{0, 50, 128, 0}, {1, 1, 1, 1}, {3, 2, 4, 24}, {524, 25, 64, 524ull * 25 * 64}};
  for (const auto& c : cases) {
    const uint64_t before = pc.SpinPasses();
    const uint32_t paces = PaceCalls;
    DelayUnits = c.delay;
    BatchesPerUnit = c.per_unit;
    SpinCount = c.spins;
    Pace();
    EXPECT_EQ(pc.SpinPasses() - before, c.want) << c.delay;
    EXPECT_EQ(PaceCalls, paces + 1);
  }
}

// On the simulated PC with its default costs, the calibrated delay unit lasts
// 1/UnitsPerMs ms of virtual time (within 0.5%), so a character's wait is the
// DelayUnits units the arithmetic counted.
TEST_F(PaceTest, CalibratedCharacterTimeFollowsTheRate) {
  Calibrate();
  ASSERT_GE(BatchesPerUnit, 1);
  ASSERT_TRUE(ComputeDelay(2400, 1000, false));
  const uint64_t start = pc.NowNs();
  Pace();
  const double ms = double(pc.NowNs() - start) / 1e6;
  // 240 characters a second: 4.17 ms a character less the drawing time.
  EXPECT_GT(ms, 3.0);
  EXPECT_LT(ms, 5.5);
  EXPECT_NEAR(ms / (double(DelayUnits) / UnitsPerMs), 1.0, 0.005);
}

}  // namespace
