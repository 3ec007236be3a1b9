/*
 * Restores start values by calling each core module's own reset.
 */
#include "core_state.h"

#include "pacing.h"
#include "pcboard.h"
#include "reader.h"
#include "screen.h"

void ResetCoreState() {
  ResetScreenModule();
  ResetReaderModule();
  ResetPacingModule();
  ResetPCBoardModule();
}
