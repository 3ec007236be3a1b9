// Failure injection for tests: make one platform call (or allocation) fail
// the next time it runs, to walk the programs' failure paths.
#pragma once

enum class FaultPoint {
  OleInitialize,
  CoRegisterClassObject,
  RegisterActiveObject,
  CreateDispTypeInfo,
  CreateStdDispatch,
  RegisterClass,
  CreateDialog,
  Count,
};

// Arms a fault: the `nth` next call (1 = the next one) of `point` fails.
void FaultArm(FaultPoint point, int nth = 1);
void FaultDisarmAll();
// Called by the platform at each fault point; true when this call must fail.
bool FaultFires(FaultPoint point);
