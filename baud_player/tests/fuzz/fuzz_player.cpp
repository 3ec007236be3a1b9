// One player fed arbitrary bytes as its display file on the simulated PC. Built
// once per player (FUZZ_PLAYER_ANSI, _AVATAR, _PCBOARD, _WILDCAT).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ansi.h"
#include "avatar.h"
#include "core_state.h"
#include "dos_bios/sim_pc.h"
#include "pacing.h"
#include "pcboard.h"
#include "reader.h"
#include "screen.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SimPc pc;
  ResetCoreState();
  UseMachine(&pc);
  ScreenRows = pc.Screen().Rows();
  VideoMem = FarPtr{pc.Screen().Segment(), 0};
  pc.AddFile("FUZZ", std::vector<uint8_t>(data, data + size));
  if (!DosOpen("FUZZ", &FileHandle)) return 0;
  BufPos = 0x7FFF;
  BufLen = 0;
  EofSeen = false;
  // No waiting: every character time is one call of Pace with no spins.
  DelayUnits = 0;
#if defined(FUZZ_PLAYER_ANSI)
  FormatKind = fmtAnsi;
  PlayAnsi();
#elif defined(FUZZ_PLAYER_AVATAR)
  FormatKind = fmtAvatar;
  PlayAvatar();
#elif defined(FUZZ_PLAYER_PCBOARD)
  FormatKind = fmtPCBoard;
  PlayPCBoard();
#elif defined(FUZZ_PLAYER_WILDCAT)
  FormatKind = fmtWildcat;
  PlayPCBoard();
#else
#error "choose a player"
#endif
  DosClose(FileHandle);
  UseMachine(nullptr);
  return 0;
}
