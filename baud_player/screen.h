// The screen model: the one record of cursor, attributes, window size and ANSI
// interpreter state, and the three operations that change the text screen
// (clear it, write one character teletype-fashion, blank a run of cells).
//
// Positions are 1-based, column then row, in unsigned 8-bit fields that wrap
// (0 - 1 is 255); the BIOS calls below take 0-based values.
#pragma once

#include <cstdint>

#include "dos_bios/dos_bios.h"

// A length-prefixed string: byte 0 holds the length (0..255), bytes 1.. the
// characters.
using ShortString = uint8_t[256];

struct ScreenStateRec {
  uint8_t CurCol;       // cursor column, normally 1..80
  uint8_t CurRow;       // cursor row, normally 1..WinRows
  uint8_t SavedCol;     // saved and restored by the ANSI machine
  uint8_t SavedRow;
  uint8_t TextAttr;     // attribute of written characters, blanked cells, scrolled-in lines
  uint8_t ClearAttr;    // attribute of a cleared screen; TextAttr takes it at every clear
  ShortString AnsiParams;  // parameter characters of the sequence being read
  uint16_t AnsiState;   // AnsiStateKind (ansi.h)
  uint16_t ParamPos;    // characters of AnsiParams consumed by NextParam
  uint8_t WinCols;      // 80 after every reset
  uint8_t WinRows;      // ScreenRows (low 8 bits) after every reset
  uint16_t ScreenBytes; // 160 * ScreenRows after every reset
  int16_t ScreenRows;   // text rows on the screen; set once by the driver
  FarPtr VideoMem;      // first cell of the screen; set once by the driver
};

// Program-wide, for the whole run.
extern ScreenStateRec ScreenState;

// The fields under their own names, as the program modules use them.
inline uint8_t& CurCol = ScreenState.CurCol;
inline uint8_t& CurRow = ScreenState.CurRow;
inline uint8_t& SavedCol = ScreenState.SavedCol;
inline uint8_t& SavedRow = ScreenState.SavedRow;
inline uint8_t& TextAttr = ScreenState.TextAttr;
inline uint8_t& ClearAttr = ScreenState.ClearAttr;
inline ShortString& AnsiParams = ScreenState.AnsiParams;
inline uint16_t& AnsiState = ScreenState.AnsiState;
inline uint16_t& ParamPos = ScreenState.ParamPos;
inline uint8_t& WinCols = ScreenState.WinCols;
inline uint8_t& WinRows = ScreenState.WinRows;
inline uint16_t& ScreenBytes = ScreenState.ScreenBytes;
inline int16_t& ScreenRows = ScreenState.ScreenRows;
inline FarPtr& VideoMem = ScreenState.VideoMem;

// Homes cursor and saved position, sets TextAttr to ClearAttr, empties the
// ANSI state and sets the window to 80 x ScreenRows. Does not touch the screen.
void ResetScreenState();
// ResetScreenState, then blanks every cell in ClearAttr. The visible cursor stays.
void ClearScreen();
// Writes ch at the cursor teletype-fashion: BS, CR and LF move the cursor, every
// other code (BEL included) is shown as a glyph; wrap at the right edge, scroll
// at the bottom.
void PutChar(uint8_t ch);
// Blanks, in TextAttr, the half-open row-major run of cells from the start
// position up to (not including) the end position, limited to the screen.
void FillCells(uint8_t startCol, uint8_t startRow, uint8_t endCol, uint8_t endRow);

// Puts ScreenState back to its program-start values.
void ResetScreenModule();
