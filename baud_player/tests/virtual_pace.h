// The whole program on the simulated PC with the virtual time of every glyph
// it draws, and the character time the pacing arithmetic intends: for the
// virtual-clock tests and the virtual-clock benchmark.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "driver.h"
#include "dos_bios/sim_pc.h"
#include "pacing.h"

// A simulated PC that notes when each character is written (BIOS 09h).
class GlyphClockPc : public SimPc {
 public:
  struct Write {
    uint8_t ch;
    uint64_t ns;
  };
  using SimPc::SimPc;
  void VideoWriteCharAttr(uint8_t page, uint8_t ch, uint8_t attr, uint16_t count) override {
    SimPc::VideoWriteCharAttr(page, ch, attr, count);
    writes.push_back(Write{ch, NowNs()});
  }
  std::vector<Write> writes;
};

// What one run measured: the calibration, the pacing arithmetic's character
// time, and the mean virtual time from one drawn `glyph` to the next.
struct VirtualPace {
  uint8_t code = 0xFF;
  uint16_t spin_count = 0, batches_per_tick = 0, units_per_ms = 0, batches_per_unit = 0;
  uint16_t char_count = 0, delay_units = 0, char_rate = 0;
  uint64_t glyphs = 0;
  double char_ns = 0;        // virtual time per character, glyph to glyph
  double arithmetic_ns = 0;  // DelayUnits units of 1/UnitsPerMs ms plus the drawing time
  double line_ns = 0;        // 1 s / CharRate: the modem's own character time
};

// The character time ComputeDelay's arithmetic stands for, in ns: the wait of
// DelayUnits delay units of (64 div UnitsPerMs)/64 ms, plus the drawing time
// it took off, 64000 div DrawRate in 1/64 ms, both truncated as it truncates.
inline double ArithmeticCharNs() {
  const int64_t per_unit = 64 / UnitsPerMs;
  const int64_t draw = 64000 / DrawRate;
  return double(int64_t(DelayUnits) * per_unit + draw) * 1e6 / 64;
}

// Runs the program for `tail` (for example " PACE.ANS 2400") on `pc`, whose
// file holds the playback; `glyph` is a character the measurement never
// draws (it draws blanks).
inline VirtualPace MeasureVirtualPace(GlyphClockPc& pc, const std::string& tail, uint8_t glyph) {
  ResetProgramState();
  pc.SetCommandTail(tail);
  UseMachine(&pc);
  VirtualPace r;
  try {
    VeltraxMain();
  } catch (const SimExit& e) {
    r.code = e.code;
  }
  r.spin_count = SpinCount;
  r.batches_per_tick = BatchesPerTick;
  r.units_per_ms = UnitsPerMs;
  r.batches_per_unit = BatchesPerUnit;
  r.char_count = CharCount;
  r.delay_units = DelayUnits;
  r.char_rate = CharRate;
  if (CharRate != 0) r.line_ns = 1e9 / CharRate;
  if (UnitsPerMs != 0 && DrawRate != 0) r.arithmetic_ns = ArithmeticCharNs();
  uint64_t first = 0, last = 0;
  for (const GlyphClockPc::Write& w : pc.writes) {
    if (w.ch != glyph) continue;
    if (r.glyphs++ == 0) first = w.ns;
    last = w.ns;
  }
  if (r.glyphs > 1) r.char_ns = double(last - first) / double(r.glyphs - 1);
  return r;
}
