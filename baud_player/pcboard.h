// The PCBoard and Wildcat player: '@' opens an in-band code. Valid colour codes
// set TextAttr, macros are dropped, anything else is shown as the text it was.
#pragma once

#include <cstdint>

#include "screen.h"

// File format, chosen by the driver from the file name's ending.
enum FormatKindValue : uint8_t {
  fmtAnsi = 0,     // ANSI or plain ASCII: every other name
  fmtAvatar = 1,   // .AVT
  fmtPCBoard = 2,  // .PCB
  fmtWildcat = 3,  // .BBS
};

// Set once by the driver; PlayPCBoard reads it to choose its dialect.
extern uint8_t FormatKind;

extern const ShortString HexDigits;  // "0123456789ABCDEF"
extern uint8_t InByte;               // the byte most recently read by the player
extern ShortString CodeBuf;          // characters read after '@' for the code in hand

// Plays a PCBoard (FormatKind fmtPCBoard) or Wildcat (any other value) file.
void PlayPCBoard();
// Shows '@' and then CodeBuf, one character time before each.
void EchoCode();
// Sets TextAttr from the two hex digits at CodeBuf[index], CodeBuf[index + 1],
// or shows the code with EchoCode when either is not an upper-case hex digit.
void SetHexAttr(uint8_t index);

// Puts FormatKind and the player's variables back to their program-start values.
void ResetPCBoardModule();
