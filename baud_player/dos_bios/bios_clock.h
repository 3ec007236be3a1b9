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
bool TouchesTicks(FarPtr at, uint16_t width);
// A direct read of memory: the counter's four bytes come from `ticks`, all
// else from the text screen. A word's two bytes are from the same instant.
uint8_t PeekPcB(const TextScreen& screen, uint32_t ticks, FarPtr at);
uint16_t PeekPcW(const TextScreen& screen, uint32_t ticks, FarPtr at);
