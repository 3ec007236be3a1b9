#include "faults.h"

namespace {
// Countdown per fault point: 0 = disarmed, n = the nth next call fails.
int g_countdown[static_cast<int>(FaultPoint::Count)];
}  // namespace

void FaultArm(FaultPoint point, int nth) { g_countdown[static_cast<int>(point)] = nth; }

void FaultDisarmAll() {
  for (int& c : g_countdown) c = 0;
}

bool FaultFires(FaultPoint point) {
  int& c = g_countdown[static_cast<int>(point)];
  if (c == 0) return false;
  return --c == 0;
}
