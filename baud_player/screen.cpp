#include "screen.h"

#include <cstring>

ScreenStateRec ScreenState;

namespace {
// The BIOS calls of this module all address page 0.
constexpr uint8_t kPage = 0;
constexpr uint8_t kScreenCols = 80;
}  // namespace

void ResetScreenModule() {
  std::memset(&ScreenState, 0, sizeof ScreenState);
  CurCol = CurRow = SavedCol = SavedRow = 1;
  TextAttr = 7;
}

void ResetScreenState() {
  CurCol = CurRow = SavedCol = SavedRow = 1;
  TextAttr = ClearAttr;
  AnsiParams[0] = 0;
  AnsiState = 0;
  ParamPos = 0;
  WinCols = kScreenCols;
  WinRows = uint8_t(ScreenRows);
  ScreenBytes = uint16_t(kScreenCols * ScreenRows * 2);
}

void ClearScreen() {
  ResetScreenState();
  BiosScrollUp(0, ClearAttr, 0, 0, uint8_t(ScreenRows - 1), kScreenCols - 1);
}

namespace {
// Moves the cursor one row down, or scrolls the whole window when it stands on
// the last row or beyond (the row then keeps its value).
void AdvanceRow(uint8_t row) {
  if (row < WinRows) {
    CurRow = uint8_t(row + 1);
  } else {
    BiosScrollUp(1, TextAttr, 0, 0, uint8_t(WinRows - 1), uint8_t(WinCols - 1));
  }
}
}  // namespace

void PutChar(uint8_t ch) {
  const uint8_t col = CurCol;
  const uint8_t row = CurRow;
  switch (ch) {
    case 8:  // BS: back one column, erasing nothing
      if (col != 1) CurCol = uint8_t(col - 1);
      return;
    case 13:  // CR
      CurCol = 1;
      return;
    case 10:  // LF
      AdvanceRow(row);
      return;
    default:
      break;
  }
  // Every other code is a glyph. Columns outside 1..80 show nothing; a row off
  // the screen is left to the BIOS, which stores nothing there.
  if (col >= 1 && col <= kScreenCols) {
    BiosSetCursorPos(kPage, uint8_t(row - 1), uint8_t(col - 1));
    BiosWriteCharAttr(kPage, ch, TextAttr, 1);
  }
  if (ch == 7) return;  // BEL: the glyph stays under the cursor
  if (col < WinCols) {
    CurCol = uint8_t(col + 1);
    return;
  }
  CurCol = 1;
  AdvanceRow(row);
}

void FillCells(uint8_t startCol, uint8_t startRow, uint8_t endCol, uint8_t endRow) {
  // Decrements wrap in 8 bits, so a 0 counts as 256; products are 16-bit.
  const uint16_t s = uint16_t(uint8_t(startRow - 1) * WinCols + uint8_t(startCol - 1));
  uint16_t e = uint16_t(uint8_t(endRow - 1) * WinCols + uint8_t(endCol - 1));
  const uint16_t cells = ScreenBytes / 2;
  if (s >= cells) return;
  if (e > cells) e = cells;
  if (e <= s) return;
  FillW(FarPtr{VideoMem.seg, uint16_t(VideoMem.off + 2 * s)}, uint16_t(e - s),
        uint16_t(TextAttr << 8 | ' '));
}
