#include "outputs/shown_path.h"

#include <cstdint>
#include <cstdio>

#include "outputs/utf8_lead.h"

namespace {

void Octal(std::string& out, uint8_t byte) {
  char buf[6];
  std::snprintf(buf, sizeof buf, "\\%03o", unsigned(byte));
  out += buf;
}

// The length of the valid UTF-8 sequence at the start of `s` that encodes a
// printable character (not a C1 control), or 0.
size_t PrintableUtf8(std::string_view s) {
  const auto b = [&s](size_t i) { return static_cast<uint8_t>(s[i]); };
  const Utf8Lead lead = Utf8LeadOf(b(0));
  const size_t len = size_t(lead.need) + 1;
  if (lead.need == 0) return 0;
  if (s.size() < len || b(1) < lead.lo || b(1) > lead.hi) return 0;
  for (size_t i = 2; i < len; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0;
  }
  if (b(0) == 0xC2 && b(1) <= 0x9F) return 0;  // C1 controls
  return len;
}

}  // namespace

std::string ShownPath(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (size_t i = 0; i < path.size();) {
    const auto c = static_cast<uint8_t>(path[i]);
    if (c == '\\') {
      out += "\\\\";
      ++i;
    } else if (c >= 0x20 && c < 0x7F) {
      out.push_back(char(c));
      ++i;
    } else if (const size_t len = c >= 0x80 ? PrintableUtf8(path.substr(i)) : 0; len > 0) {
      out.append(path.substr(i, len));
      i += len;
    } else {
      Octal(out, c);
      ++i;
    }
  }
  return out;
}
