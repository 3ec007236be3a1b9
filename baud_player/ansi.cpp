#include "ansi.h"

#include <algorithm>

#include "pacing.h"
#include "reader.h"

const ShortString SeqChars = {28, 'H', 'f', 'A', 'B', 'C', 'D', 's', 'u', 'K', 'J', 'm', 'n', 'h', 'l',
                              'R', 'M', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', ';', '='};

namespace {
constexpr uint8_t kEsc = 27;
constexpr uint8_t kMaxRow = 100;  // positioning may go below the screen, this far
constexpr uint8_t kMaxParam = 100;

bool IsParamChar(uint8_t b) { return (b >= '0' && b <= '9') || b == ';' || b == '='; }

// Select graphic rendition on the working attribute w.
uint8_t ApplyRendition(uint8_t w, uint8_t p) {
  if (p >= 30 && p <= 37) return uint8_t((w & 0xF8) | MapColour(uint8_t(p - 30)));
  if (p >= 40 && p <= 47) return uint8_t((w & 0x8F) | MapColour(uint8_t(p - 40)) << 4);
  switch (p) {
    case 0: return 0x07;                 // normal: light grey on black
    case 1: return uint8_t(w | 0x08);    // bold: intensity
    case 5: return uint8_t(w | 0x80);    // blink
    case 7: return 0x70;                 // reverse: black on light grey
    case 8: return 0x00;                 // concealed: black on black
    default: return w;                   // not shown on this screen
  }
}

// Carries out the sequence that the final character f ends.
void Dispatch(uint8_t f) {
  switch (f) {
    case 'H':  // CUP: cursor position
    case 'f': {  // HVP
      const uint8_t row = NextParam(1);
      const uint8_t col = NextParam(1);
      CurRow = std::min(row, kMaxRow);
      CurCol = std::min(col, WinCols);
      break;
    }
    case 'A': {  // CUU: cursor up, never above row 1
      const uint8_t n = NextParam(1);
      CurRow = n < CurRow ? uint8_t(CurRow - n) : 1;
      break;
    }
    case 'B':  // CUD: cursor down, at most to row 100
      CurRow = uint8_t(std::min(CurRow + NextParam(1), int(kMaxRow)));
      break;
    case 'C':  // CUF: cursor forward, at most to the last column
      CurCol = uint8_t(std::min(CurCol + NextParam(1), int(WinCols)));
      break;
    case 'D': {  // CUB: cursor back, never left of column 1
      const uint8_t n = NextParam(1);
      CurCol = n < CurCol ? uint8_t(CurCol - n) : 1;
      break;
    }
    case 's':  // SCP: save cursor position
      SavedCol = CurCol;
      SavedRow = CurRow;
      break;
    case 'u':  // RCP: restore cursor position
      CurCol = std::min(SavedCol, WinCols);
      CurRow = std::min(SavedRow, kMaxRow);
      break;
    case 'K':  // EL: erase from the cursor to the end of its row
      FillCells(CurCol, CurRow, uint8_t(WinCols + 1), CurRow);
      break;
    case 'J':  // ED: erase in display
      switch (NextParam(0)) {
        case 0:
          FillCells(CurCol, CurRow, uint8_t(WinCols + 1), WinRows);
          break;
        case 1:
          FillCells(1, 1, uint8_t(CurCol + 1), CurRow);
          break;
        case 2:
          CurCol = CurRow = 1;
          FillCells(CurCol, CurRow, uint8_t(WinCols + 1), WinRows);
          break;
        default:
          break;
      }
      break;
    case 'm': {  // SGR: select graphic rendition; ESC[m acts as ESC[0m
      uint8_t w = TextAttr;
      do {
        w = ApplyRendition(w, NextParam(0));
      } while (ParamPos < AnsiParams[0]);
      TextAttr = w;
      break;
    }
    default:  // n, h, l, R, M and every unknown final: dropped
      break;
  }
}
}  // namespace

uint8_t MapColour(uint8_t n) {
  static constexpr uint8_t kPcOfAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return kPcOfAnsi[n & 7];
}

uint16_t CharPos(uint8_t ch, const uint8_t* s) {
  for (uint16_t i = 1; i <= s[0]; ++i)
    if (s[i] == ch) return i;
  return 0;
}

uint8_t NextParam(uint8_t dflt) {
  const uint16_t len = AnsiParams[0];
  if (ParamPos >= len) return dflt;
  bool anyDigit = false;
  uint16_t value = 0;
  while (ParamPos < len) {
    const uint8_t c = AnsiParams[++ParamPos];
    if (c == ';' || c == '=') break;
    anyDigit = true;
    // Saturates above the cap, so a long run of digits cannot overflow.
    value = uint16_t(std::min(value * 10 + (c - '0'), kMaxParam + 1));
  }
  if (!anyDigit) return dflt;
  return uint8_t(std::min<uint16_t>(value, kMaxParam));
}

void EmitChar(uint8_t ch) {
  switch (AnsiState) {
    case ansiIdle:
      if (ch == kEsc) {
        AnsiState = ansiEscape;
      } else {
        PutChar(ch);
      }
      break;
    case ansiEscape:
      if (ch == '[') {
        AnsiParams[0] = 0;
        AnsiState = ansiCsi;
      } else {
        // Not a sequence: the ESC is shown, and the byte taken afresh.
        PutChar(kEsc);
        AnsiState = ansiIdle;
        EmitChar(ch);
      }
      break;
    case ansiCsi:
      if (IsParamChar(ch)) {
        // Characters beyond the buffer's 255 are dropped; the sequence still
        // ends at its final character.
        if (AnsiParams[0] < 255) AnsiParams[++AnsiParams[0]] = ch;
      } else {
        ParamPos = 0;
        AnsiState = ansiIdle;
        Dispatch(ch);
      }
      break;
    default:  // a state stored from outside: start over
      AnsiState = ansiIdle;
      EmitChar(ch);
      break;
  }
}

void PlayAnsi() {
  ClearAttr = 7;
  ClearScreen();
  for (;;) {
    if (AtEnd()) return;
    const uint8_t b = ReadByte();
    if (Aborted) return;
    if (CurRow > ScreenRows) {
      // Below the screen only a byte that continues a control sequence goes on.
      bool continues = false;
      switch (AnsiState) {
        case ansiIdle: continues = b == kEsc; break;
        case ansiEscape: continues = b == '['; break;
        case ansiCsi: continues = CharPos(b, SeqChars) > 0; break;
        default: break;
      }
      if (!continues) return;
    }
    Pace();
    EmitChar(b);
  }
}
