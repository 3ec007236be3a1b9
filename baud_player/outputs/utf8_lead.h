// What a UTF-8 lead byte promises: how many continuation bytes follow, and
// the bounds of the first of them that keep the sequence well formed
// (shortest forms only, no surrogates, nothing past U+10FFFF). The one table
// for the recorder's JSON strings and the names shown in messages.
#pragma once

#include <cstdint>

struct Utf8Lead {
  uint8_t need = 0;  // continuation bytes to come; 0: not a lead byte
  uint8_t lo = 0x80, hi = 0xBF;  // the bounds of the first one (the rest: 80-BF)
  uint8_t bits = 0;  // the lead's own bits of the code point
};

constexpr Utf8Lead Utf8LeadOf(uint8_t b) {
  Utf8Lead lead;
  if (b >= 0xC2 && b <= 0xDF) {
    lead.need = 1;
    lead.bits = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    lead.need = 2;
    lead.bits = b & 0x0F;
    if (b == 0xE0) lead.lo = 0xA0;  // no overlong forms
    if (b == 0xED) lead.hi = 0x9F;  // no surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    lead.need = 3;
    lead.bits = b & 0x07;
    if (b == 0xF0) lead.lo = 0x90;
    if (b == 0xF4) lead.hi = 0x8F;  // nothing past U+10FFFF
  }
  return lead;
}
