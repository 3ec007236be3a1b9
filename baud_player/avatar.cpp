#include "avatar.h"

#include "ansi.h"
#include "pacing.h"
#include "reader.h"
#include "screen.h"

namespace {
constexpr uint8_t kScreenCols = 80;

// ^V group; returns false when playback must stop.
bool Command(uint8_t sub) {
  switch (sub) {
    case 1:  // set attribute; blink only through ^V^B
      Pace();
      TextAttr = ReadByte() & 0x7F;
      return true;
    case 2:  // blink on, or off again
      TextAttr ^= 0x80;
      return true;
    case 3:  // cursor up
      if (CurRow > 1) --CurRow;
      return true;
    case 4:  // cursor down, to the screen's last row
      if (CurRow < ScreenRows) ++CurRow;
      return true;
    case 5:  // cursor left
      if (CurCol > 1) --CurCol;
      return true;
    case 6:  // cursor right
      if (CurCol < kScreenCols) ++CurCol;
      return true;
    case 7: {  // clear to end of line: ESC[K, then blanks over the same cells
      EmitChar(27);
      EmitChar('[');
      EmitChar('K');
      if (CurCol <= kScreenCols) {
        const int blanks = kScreenCols + 1 - CurCol;
        for (int i = 0; i < blanks; ++i) EmitChar(' ');
      }
      return true;
    }
    case 8:  // set cursor position, row then column, stored unchecked
      Pace();
      Pace();
      CurRow = ReadByte();
      if (Aborted) return false;
      CurCol = ReadByte();
      return !Aborted;
    default:  // unknown: the two bytes are consumed and nothing happens
      return true;
  }
}
}  // namespace

void PlayAvatar() {
  ClearAttr = 3;
  ClearScreen();
  for (;;) {
    if (AtEnd()) return;
    Pace();
    const uint8_t b = ReadByte();
    if (Aborted) return;
    switch (b) {
      case kAvtClear:
        ClearScreen();
        break;
      case kAvtRepeat: {
        const uint8_t c = ReadByte();
        if (Aborted) return;
        const uint8_t n = ReadByte();
        for (uint8_t i = 0; i < n; ++i) EmitChar(c);
        break;
      }
      case kAvtCommand: {
        const uint8_t sub = ReadByte();
        if (Aborted) return;
        if (!Command(sub)) return;
        break;
      }
      default:
        EmitChar(b);
        break;
    }
  }
}
