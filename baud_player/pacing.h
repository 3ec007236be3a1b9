// Pacing: a busy-wait delay loop sized against the BIOS timer tick, and the
// per-character wait that makes up the difference between the machine's own
// drawing time and the character time of the requested rate.
//
// A spin is the machine's smallest wait (Spin: a fixed length of virtual or
// real time, see dos_bios.h); a batch is SpinCount spins; a delay unit is
// BatchesPerUnit batches, about 1/UnitsPerMs ms.
#pragma once

#include <cstdint>

extern uint16_t SpinCount;       // spins per batch; starts at 128, Calibrate halves it
extern uint16_t BatchesPerTick;  // result of the last MeasureTick, at most 65535
extern uint16_t UnitsPerMs;      // delay units per millisecond: 1, 2, 4, 8, 16 or 32
extern uint16_t BatchesPerUnit;  // batches per delay unit, at least 1
extern uint16_t CharRate;        // target characters per second: rate div 10
extern uint16_t CharCount;       // characters read and drawn in one tick, at least 1
extern int32_t DrawRate;         // characters per second the machine can draw
extern uint16_t DelayUnits;      // delay units Pace waits per character

// Calls of Pace since the last reset: one per character time spent. Tests count
// character times with it instead of measuring time.
extern uint32_t PaceCalls;

// Sets BatchesPerTick: the batches that fit in one whole timer tick.
void MeasureTick();
// Sets SpinCount, UnitsPerMs and BatchesPerUnit.
void Calibrate();
// From the baud rate (11..65529) and the measured characters per tick (at
// least 1) sets CharRate, CharCount, DrawRate and DelayUnits; true when the
// machine can keep up with the rate.
bool ComputeDelay(uint16_t rate, uint16_t charCount, bool slow);
// Waits one character time: DelayUnits delay units.
void Pace();

// Puts the pacing variables back to their program-start values.
void ResetPacingModule();
