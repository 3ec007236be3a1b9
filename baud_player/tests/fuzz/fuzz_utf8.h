// What the fuzz harnesses check the writers' output against (UTF-8, JSON
// strings, control codes), written plainly and apart from the code under test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// `s` decoded into scalar values; false at the first ill-formed sequence
// (a stray or missing continuation byte, an overlong form, a surrogate, a
// value above U+10FFFF).
inline bool DecodeUtf8(std::string_view s, std::u32string* out) {
  out->clear();
  size_t i = 0;
  while (i < s.size()) {
    const uint8_t lead = uint8_t(s[i]);
    size_t len = 0;
    char32_t cp = 0, least = 0;
    if (lead < 0x80) {
      len = 1, cp = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      len = 2, cp = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      len = 3, cp = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      len = 4, cp = lead & 0x07, least = 0x10000;
    } else {
      return false;
    }
    if (s.size() - i < len) return false;
    for (size_t k = 1; k < len; ++k) {
      const uint8_t b = uint8_t(s[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = cp << 6 | (b & 0x3F);
    }
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    out->push_back(cp);
    i += len;
  }
  return true;
}

// A C0 or C1 control code, or DEL: what could drive a terminal.
inline bool IsControl(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

// Strict UTF-8: shortest forms, no surrogates, nothing past U+10FFFF.
inline bool ValidUtf8(std::string_view s) {
  std::u32string scalars;
  return DecodeUtf8(s, &scalars);
}

inline void AppendUtf8(std::string* out, uint32_t cp) {
  if (cp < 0x80) {
    out->push_back(char(cp));
  } else if (cp < 0x800) {
    out->push_back(char(0xC0 | cp >> 6));
    out->push_back(char(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(char(0xE0 | cp >> 12));
    out->push_back(char(0x80 | (cp >> 6 & 0x3F)));
    out->push_back(char(0x80 | (cp & 0x3F)));
  }
}

// The inside of a JSON string read back; false on anything JSON does not allow
// (a raw quote or control byte, an unknown escape). \u escapes here are of
// the Basic Multilingual Plane only, as the writer makes them.
inline bool UnescapeJson(std::string_view s, std::string* out) {
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '"' || static_cast<uint8_t>(c) < 0x20) return false;
    if (c != '\\') {
      out->push_back(c);
      continue;
    }
    if (++i >= s.size()) return false;
    switch (s[i]) {
      case '"': out->push_back('"'); break;
      case '\\': out->push_back('\\'); break;
      case '/': out->push_back('/'); break;
      case 'n': out->push_back('\n'); break;
      case 'r': out->push_back('\r'); break;
      case 't': out->push_back('\t'); break;
      case 'b': out->push_back('\b'); break;
      case 'f': out->push_back('\f'); break;
      case 'u': {
        if (i + 4 >= s.size()) return false;
        uint32_t cp = 0;
        for (int k = 1; k <= 4; ++k) {
          const char h = s[i + size_t(k)];
          const int v = h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10
                        : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
          if (v < 0) return false;
          cp = cp << 4 | uint32_t(v);
        }
        if (cp >= 0xD800 && cp <= 0xDFFF) return false;
        AppendUtf8(out, cp);
        i += 4;
        break;
      }
      default: return false;
    }
  }
  return true;
}
