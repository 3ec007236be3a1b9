// The program driver: reads the DOS command tail, notes the video state,
// prints the banner, picks the format from the file name, opens the file,
// validates the baud rate, sizes the pacing against this machine, runs the
// player for the format and cleans up.
#pragma once

#include <cstdint>

#include "screen.h"

// Command line, scanned in place.
extern const uint8_t* CmdTail;  // length byte, characters, CR (PSP:80h)
extern uint16_t ScanPos;        // 1-based position of the next scan in CmdTail
// The last word read by NextWord: length byte (0..64), the characters
// upper-cased, a NUL after the last one.
constexpr uint8_t kCmdWordMax = 64;
extern uint8_t CmdWord[kCmdWordMax + 2];
// The same word as typed and whole (up to 255 characters), NUL-terminated.
// The file is opened by this name; CmdWord decides the format and "QZ".
extern uint8_t RawWord[256 + 1];

// Set-up values.
extern uint16_t BaudRate;     // requested bits per second; 2400 when none is given
extern uint8_t VideoMode;     // BIOS video mode found at start
extern uint16_t CursorShape;  // shape put back at exit in mode 7
extern uint16_t StartTick;    // tick counter's low word when the measurement starts
extern uint16_t NextTick;     // ... at the start of the tick it counts in

// Exit codes: a failure that stops the program is not reported as success.
constexpr uint8_t kExitOk = 0;
constexpr uint8_t kExitFailed = 1;

// Writes a length-prefixed string to standard output (DOS handle 1).
void WriteStr(const uint8_t* s);
// Advances ScanPos past blanks (20h only; a tab is part of a word).
void SkipBlanks();
// Reads the next blank- or CR-delimited word into CmdWord and RawWord.
void NextWord();
// True when s is at least as long as suffix and ends with it, byte for byte.
bool EndsWith(const uint8_t* s, const uint8_t* suffix);
// Puts the cursor shape back: CursorShape in mode 7, else 0607h.
void RestoreCursor();

// The whole program, from the command tail to DosExit; never returns.
[[noreturn]] void VeltraxMain();

// Program-start values for every variable of the program (core modules and
// driver), so that tests can run the program again in the same process.
void ResetProgramState();
