#include "dos_bios/bios_clock.h"

namespace {
constexpr uint64_t kNsPerSecond = 1000000000ull;
constexpr uint16_t kTickBytes = 4;
}  // namespace

uint64_t TicksSinceZero(uint64_t ns) {
  return uint64_t((unsigned __int128)ns * kPitHz / (kPitDivisor * kNsPerSecond));
}

uint32_t TicksAfter(uint64_t ns) { return uint32_t(TicksSinceZero(ns) % kTicksPerDay); }

uint64_t NsAtTick(uint64_t tick) {
  // The smallest ns with ns * kPitHz >= tick * kPitDivisor * 10^9.
  const unsigned __int128 scaled = (unsigned __int128)tick * kPitDivisor * kNsPerSecond;
  return uint64_t((scaled + kPitHz - 1) / kPitHz);
}

bool TouchesTicks(FarPtr at, uint16_t width) {
  return at.seg == kBiosDataSeg && at.off < kBdaTicks + kTickBytes && at.off + width > kBdaTicks;
}

uint8_t PeekPcB(const TextScreen& screen, uint32_t ticks, FarPtr at) {
  if (TouchesTicks(at, 1)) return uint8_t(ticks >> (8 * (at.off - kBdaTicks)));
  return screen.PeekB(at);
}

uint16_t PeekPcW(const TextScreen& screen, uint32_t ticks, FarPtr at) {
  const FarPtr next{at.seg, uint16_t(at.off + 1)};
  return uint16_t(PeekPcB(screen, ticks, at) | PeekPcB(screen, ticks, next) << 8);
}
