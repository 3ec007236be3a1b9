// cp437-glyphs: prints the glyphs of all 256 PC character codes as UTF-8,
// the repertoire the page font of --html is cut down to (build time).
#include <cstdio>
#include <string>

#include "dos_bios/cp437.h"

int main() {
  std::string text;
  for (int code = 0; code < 256; ++code) AppendCp437Utf8(text, uint8_t(code));
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() ? 0 : 1;
}
