/*
 * Sizes a busy-wait loop against the timer tick and spends it once per character. The results pass
 * through the global variables, so order matters: Calibrate must come before ComputeDelay, which
 * divides by UnitsPerMs, and both before Pace.
 */
#include "pacing.h"

#include "dos_bios/dos_bios.h"

uint16_t SpinCount = 128;
uint16_t BatchesPerTick;
uint16_t UnitsPerMs;
uint16_t BatchesPerUnit;
uint16_t CharRate;
uint16_t CharCount;
int32_t DrawRate;
uint16_t DelayUnits;
uint32_t PaceCalls;

namespace {
constexpr FarPtr kTickLowByte{kBiosDataSeg, kBdaTicks};
constexpr uint16_t kMinBatchesPerTick = 20000;  // fine enough batches
constexpr uint32_t kMaxBatchesPerUnit = 50;     // coarse enough units
constexpr uint16_t kMsPerTick = 55;
}  // namespace

void ResetPacingModule() {
  SpinCount = 128;
  BatchesPerTick = UnitsPerMs = BatchesPerUnit = 0;
  CharRate = CharCount = 0;
  DrawRate = 0;
  DelayUnits = 0;
  PaceCalls = 0;
}

void MeasureTick() {
  const uint8_t before = PeekB(kTickLowByte);
  uint8_t start;
  // Waits out the tick in progress, so that the count starts on a tick's edge and covers a whole
  // one.
  do {
    start = PeekB(kTickLowByte);
  } while (start == before);
  uint16_t count = 0;
  for (;;) {
    Spin(SpinCount);
    if (PeekB(kTickLowByte) != start) break;
    ++count;
    if (count == 65535) break;
  }
  BatchesPerTick = count;
}

void Calibrate() {
  MeasureTick();
  while (BatchesPerTick < kMinBatchesPerTick && SpinCount > 1) {
    SpinCount /= 2;
    MeasureTick();
  }
  uint16_t unitsPerTick = kMsPerTick;
  UnitsPerMs = 1;
  // With 20000 batches per tick, the units per tick go 55, 110, 220, 440; UnitsPerMs ends at 8 and
  // BatchesPerUnit at 45.
  while (kMaxBatchesPerUnit * unitsPerTick < BatchesPerTick) {
    unitsPerTick *= 2;
    UnitsPerMs *= 2;
  }
  BatchesPerUnit = BatchesPerTick / unitsPerTick;
  if (BatchesPerUnit == 0) BatchesPerUnit = 1;
}

bool ComputeDelay(uint16_t rate, uint16_t charCount, bool slow) {
  CharRate = rate / 10;
  CharCount = charCount;
  DrawRate = int32_t(CharCount) * 182 / 10;
  // Character times in 1/64 ms: line time less the machine's own drawing time.
  const int32_t lineTime = uint16_t(64000u / CharRate);
  // At 2400 baud with 100 characters per tick, 266 - 35 leaves 231; with UnitsPerMs 8 that makes
  // 28 units, 29 when not slow.
  const int32_t drawTime = 64000 / DrawRate;
  const int32_t perUnit = uint16_t(64u / UnitsPerMs);
  DelayUnits = uint16_t((lineTime - drawTime) / perUnit);
  if (!slow) ++DelayUnits;
  return !(int32_t(CharRate) > DrawRate);
}

void Pace() {
  ++PaceCalls;
  if (DelayUnits == 0) return;
  for (uint16_t unit = 0; unit < DelayUnits; ++unit)
    for (uint16_t batch = 0; batch < BatchesPerUnit; ++batch) Spin(SpinCount);
}
