// The BIOS timer tick counter at 0040:006Ch, as both machines keep it, and
// what a direct read of PC memory returns on either of them.
#pragma once

#include <cstdint>

#include "dos_bios/dos_bios.h"
#include "dos_bios/text_screen.h"

// Ticks from midnight to midnight; the counter returns to 0 there.
constexpr uint32_t kTicksPerDay = 0x1800B0;
// The PC's timer input clock and the divisor the BIOS programs channel 0 with.
constexpr uint64_t kPitHz = 1193182;
constexpr uint64_t kPitDivisor = 65536;

// The ticks counted `ns` nanoseconds after the counter was 0, at 1193182/65536
// a second: not taken modulo a day, and as the counter shows them.
uint64_t TicksSinceZero(uint64_t ns);
uint32_t TicksAfter(uint64_t ns);
// The time at which the counter, counting from 0 at time 0, reaches `tick`
// (not taken modulo a day): the first nanosecond that shows it.
uint64_t NsAtTick(uint64_t tick);

// True when a read of `width` bytes from `at` touches the tick counter.
inline bool TouchesTicks(FarPtr at, uint16_t width) {
  constexpr uint16_t kTickBytes = 4;
  return at.seg == kBiosDataSeg && at.off < kBdaTicks + kTickBytes && at.off + width > kBdaTicks;
}
// A direct read of memory: the counter's four bytes come from `ticks`, all
// else from the text screen. A word's two bytes are from the same instant.
// Inline: the waits for a fresh tick make these reads millions of times.
inline uint8_t PeekPcB(const TextScreen& screen, uint32_t ticks, FarPtr at) {
  if (TouchesTicks(at, 1)) return uint8_t(ticks >> (8 * (at.off - kBdaTicks)));
  return screen.PeekB(at);
}
inline uint16_t PeekPcW(const TextScreen& screen, uint32_t ticks, FarPtr at) {
  const FarPtr next{at.seg, uint16_t(at.off + 1)};
  return uint16_t(PeekPcB(screen, ticks, at) | PeekPcB(screen, ticks, next) << 8);
}
