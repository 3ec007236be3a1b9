// The Avatar player: ^L clear, ^Y repeat, and the ^V command group; every other
// byte goes to the ANSI machine.
#pragma once

#include <cstdint>

constexpr uint8_t kAvtClear = 12;   // ^L
constexpr uint8_t kAvtRepeat = 25;  // ^Y character count
constexpr uint8_t kAvtCommand = 22; // ^V sub-command operands...

void PlayAvatar();
