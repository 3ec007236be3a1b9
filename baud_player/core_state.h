// Program-start values for every variable of the core modules (screen, reader,
// pacing, players). Tests call it between cases; the driver's own reset
// (ResetProgramState) calls it and then resets the driver's variables.
#pragma once

void ResetCoreState();
