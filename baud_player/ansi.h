// The ANSI interpreter (EmitChar), the one road by which a byte reaches the
// screen, and the player for ANSI and plain ASCII files (PlayAnsi).
#pragma once

#include <cstdint>

#include "screen.h"

// Values of ScreenState.AnsiState.
enum AnsiStateKind : uint16_t {
  ansiIdle = 0,    // plain text
  ansiEscape = 1,  // ESC seen
  ansiCsi = 2,     // ESC [ seen, parameter characters being collected
};

// The recognised final characters, then the parameter characters.
extern const ShortString SeqChars;

// Handles one byte: advances the escape-sequence machine or shows the byte.
void EmitChar(uint8_t ch);
// The next parameter of AnsiParams (0..100), or dflt when it is empty or absent.
uint8_t NextParam(uint8_t dflt);
// ANSI colour number (0..7) to PC colour number.
uint8_t MapColour(uint8_t n);
// 1-based position of the first byte of s equal to ch; 0 when there is none.
uint16_t CharPos(uint8_t ch, const uint8_t* s);
// Plays an ANSI or ASCII file until its end, Aborted, or text below the screen.
void PlayAnsi();
