// Arbitrary bytes as a recording's JSON string: the result is one JSON string
// of valid UTF-8 with no raw control byte, it reads back as the input where
// the input was UTF-8, and the writer fed in two pieces (cut where the first
// byte says) gives the same as fed at once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "outputs/cast_recorder.h"
#include "fuzz_utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string json = JsonString(text);
  if (json.size() < 2 || json.front() != '"' || json.back() != '"') std::abort();
  if (!ValidUtf8(json)) std::abort();
  for (const char c : json) {
    if (static_cast<unsigned char>(c) < 0x20) std::abort();
  }
  std::string back;
  if (!UnescapeJson(std::string_view(json).substr(1, json.size() - 2), &back)) std::abort();
  if (ValidUtf8(text) && back != text) std::abort();

  const size_t cut = text.empty() ? 0 : data[0] % (text.size() + 1);
  std::string pieces = "\"";
  JsonStringWriter writer;
  writer.Add(text.substr(0, cut), pieces);
  writer.Add(text.substr(cut), pieces);
  writer.End(pieces);
  if (pieces + "\"" != json) std::abort();
  return 0;
}
