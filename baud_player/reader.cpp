#include "reader.h"

#include <cstring>

#include "dos_bios/dos_bios.h"

uint8_t FileBuf[kFileBufSize];
int16_t BufPos;
int16_t BufLen;
bool EofSeen;
bool Aborted;
uint16_t FileHandle;
bool SlowMode;

void ResetReaderModule() {
  std::memset(FileBuf, 0, sizeof FileBuf);
  BufPos = BufLen = 0;
  EofSeen = Aborted = SlowMode = false;
  FileHandle = 0;
}

uint8_t ReadByte() {
  if (BufPos < BufLen) {
    // The measurement primes BufLen far past the buffer; the index wraps so
    // that it stays inside FileBuf at the cost of a buffered read.
    const uint8_t b = FileBuf[uint16_t(BufPos) % kFileBufSize];
    ++BufPos;
    if (SlowMode && BufPos % 8 == 0 && BiosKeyWaiting()) Aborted = true;
    return b;
  }
  if (EofSeen) {
    BufLen = 0;
    return 0;
  }
  uint16_t got = 0;
  if (!DosRead(FileHandle, FileBuf, kFileBufSize, &got)) {
    Aborted = true;
    got = 0;
  }
  BufLen = int16_t(got);
  if (got != kFileBufSize) EofSeen = true;
  if (got == 0) {
    Aborted = true;
    return 0;
  }
  BufPos = 1;
  return FileBuf[0];
}

bool AtEnd() { return Aborted || (EofSeen && BufPos >= BufLen); }
