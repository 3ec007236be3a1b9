// ansilove-shot CELLS.bin OUT.png [--mono] [--ice]: a .bin screenshot drawn by
// libansilove, the reference the .png screenshots are compared with (tests).
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "outputs/png_renderer.h"

// Reads a file of character and attribute pairs into memory, has AnsiloveScreenToPng draw it in
// the style built from the flags, and writes the image out. It exits with 2 for a wrong command
// line and with 1 when the input is unusable or the drawing fails.
int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: ansilove-shot CELLS.bin OUT.png [--mono] [--ice]\n");
    return 2;
  }
  ShotStyle style;
  for (int i = 3; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--mono") {
      style.mono = true;
    } else if (flag == "--ice") {
      style.ice = true;
    } else {
      std::fprintf(stderr, "ansilove-shot: unknown option %s\n", argv[i]);
      return 2;
    }
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<uint8_t> cells((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A row is 80 cells of two bytes, so 4000 bytes make 25 rows. An empty file would pass the
  // remainder test and needs its own check.
  if (!in.is_open() || cells.empty() || cells.size() % 160 != 0) {
    std::fprintf(stderr, "ansilove-shot: %s is not a screen of whole rows\n", argv[1]);
    return 1;
  }
  std::vector<uint8_t> png;
  std::string err;
  if (!AnsiloveScreenToPng(cells.data(), int(cells.size() / 160), style, &png, &err)) {
    std::fprintf(stderr, "ansilove-shot: %s\n", err.c_str());
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary);
  out.write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
  return out.good() ? 0 : 1;
}
