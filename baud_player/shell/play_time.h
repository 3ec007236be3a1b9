// How long a piece plays: the character times the program's player spends
// on its bytes (each byte one, less the codes that cost none or share one),
// and what they come to at a baud rate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// The character times of `bytes` (the file as played: without its SAUCE
// trailer) for the player that `ending` (".AVT", ".PCB", ".BBS"; anything
// else plays as ANSI) chooses.
uint64_t CharacterTimes(std::string_view ending, const uint8_t* bytes, size_t n);

// One character time at `rate` baud, in 1/64 ms: the line's character
// rate is rate div 10 characters a second (ten bits each).
uint32_t CharacterTime64ths(uint16_t rate);

// The seconds `character_times` last at `rate`.
double PlaySeconds(uint64_t character_times, uint16_t rate);
