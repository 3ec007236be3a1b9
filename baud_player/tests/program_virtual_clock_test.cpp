// The simulated PC's virtual clock keeps the modem's pace: with its default
// costs the program calibrates as on a real PC, and each character takes the
// time the pacing arithmetic intends, at every rate; the same file always
// gives the same times.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "virtual_pace.h"

namespace {

constexpr uint8_t kGlyph = 'X';
// One screen of glyphs, no scrolling; 1000 gaps hold a whole number of the
// slow mode's key polls (one each 8 characters).
constexpr size_t kGlyphs = 1001;

VirtualPace PlayGlyphs(const std::string& rate_words, GlyphClockPc& pc) {
  pc.AddFile("PACE.ANS", std::vector<uint8_t>(kGlyphs, kGlyph));
  return MeasureVirtualPace(pc, " PACE.ANS " + rate_words, kGlyph);
}

struct RateCase {
  const char* words;
  uint16_t char_rate;
};

void PrintTo(const RateCase& c, std::ostream* os) { *os << c.words; }

class VirtualClock : public ::testing::TestWithParam<RateCase> {};

TEST_P(VirtualClock, CharacterTimeIsTheArithmetics) {
  GlyphClockPc pc;
  const VirtualPace r = PlayGlyphs(GetParam().words, pc);
  ASSERT_EQ(r.code, 0) << pc.Output();
  ASSERT_EQ(r.glyphs, kGlyphs);
  EXPECT_EQ(r.char_rate, GetParam().char_rate);
  EXPECT_NEAR(r.char_ns / r.arithmetic_ns, 1.0, 0.005)
      << r.char_ns << " ns a character, the arithmetic says " << r.arithmetic_ns;
}

const RateCase kRates[] = {
    {"300", 30},       {"1200", 120},     {"2400", 240},       {"4800", 480},
    {"9600", 960},     {"19200", 1920},   {"110 QZ", 11},      {"57600 QZ", 5760},
};
INSTANTIATE_TEST_SUITE_P(Rates, VirtualClock, ::testing::ValuesIn(kRates),
                         [](const auto& info) {
                           std::string name = info.param.words;
                           for (char& ch : name) if (ch == ' ') ch = '_';
                           return name;
                         });

// Where the calibration of a PC of the modem's days lands: the batch halved
// until 20000 fit in a tick, 16 or 32 units a millisecond of 25 to 50
// batches; and it draws a character well within the fastest standard rate's
// character time.
TEST(VirtualClockCalibration, LandsWhereARealMachineDoes) {
  GlyphClockPc pc;
  const VirtualPace r = PlayGlyphs("2400", pc);
  ASSERT_EQ(r.code, 0);
  EXPECT_LT(r.spin_count, 128);
  EXPECT_GE(r.batches_per_tick, 20000);
  EXPECT_TRUE(r.units_per_ms == 16 || r.units_per_ms == 32) << r.units_per_ms;
  EXPECT_GE(r.batches_per_unit, 25);
  EXPECT_LE(r.batches_per_unit, 50);
  // The drawing time the arithmetic takes off is what a character costs
  // without its wait: the time between glyphs less the delay units' time.
  const double unit_ns = double(r.batches_per_unit) * r.spin_count * double(pc.Costs().spin_ps) / 1000;
  const double draw_ns = r.char_ns - r.delay_units * unit_ns;
  EXPECT_NEAR(draw_ns, (64000 / DrawRate) * 1e6 / 64, 500) << draw_ns;
  EXPECT_GT(int32_t(CharCount) * 182 / 10, 10 * 1920);
}

TEST(VirtualClockCalibration, SameFileSameTimes) {
  GlyphClockPc first, second;
  PlayGlyphs("1200", first);
  PlayGlyphs("1200", second);
  ASSERT_FALSE(first.writes.empty());
  ASSERT_EQ(first.writes.size(), second.writes.size());
  for (size_t i = 0; i < first.writes.size(); ++i) {
    ASSERT_EQ(first.writes[i].ns, second.writes[i].ns) << i;
  }
  EXPECT_EQ(first.NowPs(), second.NowPs());
}

}  // namespace
