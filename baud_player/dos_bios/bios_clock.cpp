/*
 * Converts between elapsed nanoseconds and timer ticks in exact integer arithmetic, rounding ticks
 * down and times up so that NsAtTick's result already shows its tick.
 */
#include "dos_bios/bios_clock.h"

namespace {
constexpr uint64_t kNsPerSecond = 1000000000ull;
}  // namespace

uint64_t TicksSinceZero(uint64_t ns) {
  // The product needs 128 bits: ns * 1193182 outgrows 64 after about 4.3 hours.
  return uint64_t((unsigned __int128)ns * kPitHz / (kPitDivisor * kNsPerSecond));
}

uint32_t TicksAfter(uint64_t ns) { return uint32_t(TicksSinceZero(ns) % kTicksPerDay); }

uint64_t NsAtTick(uint64_t tick) {
  // The smallest ns with ns * kPitHz >= tick * kPitDivisor * 10^9.
  const unsigned __int128 scaled = (unsigned __int128)tick * kPitDivisor * kNsPerSecond;
  return uint64_t((scaled + kPitHz - 1) / kPitHz);
}
