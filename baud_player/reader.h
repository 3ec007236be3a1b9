// The input reader: serves the display file byte by byte from an 8192-byte
// buffer refilled with one DOS read per block, and at slow rates polls the
// keyboard every 8th byte so that a key stops playback.
#pragma once

#include <cstdint>

constexpr uint16_t kFileBufSize = 8192;

extern uint8_t FileBuf[kFileBufSize];  // the current block
extern int16_t BufPos;     // index of the next byte to deliver (signed compares)
extern int16_t BufLen;     // valid bytes in FileBuf, or a priming value
extern bool EofSeen;       // the last block has been read; no further read is made
extern bool Aborted;       // playback must stop; never cleared once set
extern uint16_t FileHandle;  // DOS handle of the open display file (set by the driver)
extern bool SlowMode;      // rate below 2400: keyboard poll on, no extra delay unit

// The next byte of the file, or 0 when there is none. May set Aborted and EofSeen.
uint8_t ReadByte();
// True when Aborted is set, or when the last block is used up.
bool AtEnd();

// Puts the reader's variables back to their program-start values.
void ResetReaderModule();
