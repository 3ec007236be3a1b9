// icon-png: writes the program's icon "Tessarin" (an XPM among the resources)
// as a PNG for the desktop's icon theme, at the size asked for (whole
// multiples of the XPM's size stay sharp: each pixel becomes a square).
//
//   icon-png SIZE OUT.png
//
// The PNG is RGBA, 8 bits a channel; "None" pixels are transparent. The image
// data is deflate-compressed with stored blocks only: an icon is small, and
// the build then needs no image library.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "win_resources.h"

namespace {

struct Image {
  int width = 0, height = 0;
  std::vector<uint32_t> rgba;  // 0xRRGGBBAA, row by row
};

bool ParseColour(const char* text, uint32_t* rgba) {
  if (std::strcmp(text, "None") == 0 || std::strcmp(text, "none") == 0) {
    *rgba = 0;
    return true;
  }
  if (text[0] != '#' || std::strlen(text) != 7) return false;
  char* end = nullptr;
  unsigned long v = std::strtoul(text + 1, &end, 16);
  if (*end != '\0') return false;
  *rgba = static_cast<uint32_t>(v) << 8 | 0xFF;
  return true;
}

// The XPM 3 forms our resources use: "w h ncolours cpp", colour lines
// "<chars> c <#rrggbb|None>", then the rows.
bool ParseXpm(const char* const* xpm, Image* img, std::string* err) {
  int ncolours = 0, cpp = 0;
  if (std::sscanf(xpm[0], "%d %d %d %d", &img->width, &img->height, &ncolours, &cpp) != 4 || img->width <= 0 ||
      img->height <= 0 || ncolours <= 0 || cpp <= 0) {
    *err = "bad XPM header";
    return false;
  }
  std::map<std::string, uint32_t> colours;
  for (int i = 0; i < ncolours; ++i) {
    const char* line = xpm[1 + i];
    if (static_cast<int>(std::strlen(line)) < cpp + 4) {
      *err = "bad XPM colour line";
      return false;
    }
    std::string key(line, cpp);
    const char* c = std::strstr(line + cpp, " c ");
    uint32_t rgba = 0;
    if (c == nullptr || !ParseColour(c + 3, &rgba)) {
      *err = std::string("unknown XPM colour: ") + line;
      return false;
    }
    colours[key] = rgba;
  }
  for (int y = 0; y < img->height; ++y) {
    const char* row = xpm[1 + ncolours + y];
    if (static_cast<int>(std::strlen(row)) != img->width * cpp) {
      *err = "XPM row of the wrong length";
      return false;
    }
    for (int x = 0; x < img->width; ++x) {
      auto it = colours.find(std::string(row + x * cpp, cpp));
      if (it == colours.end()) {
        *err = "XPM pixel of no colour";
        return false;
      }
      img->rgba.push_back(it->second);
    }
  }
  return true;
}

Image Scale(const Image& in, int size) {
  Image out;
  out.width = out.height = size;
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) out.rgba.push_back(in.rgba[(y * in.height / size) * in.width + x * in.width / size]);
  return out;
}

uint32_t Crc32(const uint8_t* p, size_t n, uint32_t crc = 0) {
  crc = ~crc;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void Put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int s = 24; s >= 0; s -= 8) v.push_back(static_cast<uint8_t>(x >> s));
}

void Chunk(std::vector<uint8_t>& png, const char type[4], const std::vector<uint8_t>& data) {
  Put32(png, static_cast<uint32_t>(data.size()));
  std::vector<uint8_t> body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  png.insert(png.end(), body.begin(), body.end());
  Put32(png, Crc32(body.data(), body.size()));
}

// A zlib stream (RFC 1950) of stored deflate blocks (RFC 1951, 3.2.4).
std::vector<uint8_t> Zlib(const std::vector<uint8_t>& raw) {
  std::vector<uint8_t> z = {0x78, 0x01};
  size_t pos = 0;
  do {
    size_t n = std::min<size_t>(raw.size() - pos, 65535);
    bool last = pos + n == raw.size();
    z.push_back(last ? 1 : 0);
    z.push_back(static_cast<uint8_t>(n));
    z.push_back(static_cast<uint8_t>(n >> 8));
    z.push_back(static_cast<uint8_t>(~n));
    z.push_back(static_cast<uint8_t>(~n >> 8));
    z.insert(z.end(), raw.begin() + static_cast<long>(pos), raw.begin() + static_cast<long>(pos + n));
    pos += n;
  } while (pos < raw.size());
  uint32_t a = 1, b = 0;  // Adler-32
  for (uint8_t c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  Put32(z, b << 16 | a);
  return z;
}

std::vector<uint8_t> Png(const Image& img) {
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> ihdr;
  Put32(ihdr, static_cast<uint32_t>(img.width));
  Put32(ihdr, static_cast<uint32_t>(img.height));
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, no filter set, no interlace
  Chunk(png, "IHDR", ihdr);
  std::vector<uint8_t> raw;
  for (int y = 0; y < img.height; ++y) {
    raw.push_back(0);  // filter: none
    for (int x = 0; x < img.width; ++x) Put32(raw, img.rgba[y * img.width + x]);
  }
  Chunk(png, "IDAT", Zlib(raw));
  Chunk(png, "IEND", {});
  return png;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: icon-png SIZE OUT.png\n");
    return 2;
  }
  int size = std::atoi(argv[1]);
  if (size < 1 || size > 1024) {
    std::fprintf(stderr, "icon-png: the size must be 1 to 1024, not '%s'\n", argv[1]);
    return 2;
  }
  const res::IconGroup* icon = res::FindIcon("Tessarin");
  if (icon == nullptr || icon->count == 0) {
    std::fprintf(stderr, "icon-png: the program has no icon \"Tessarin\"\n");
    return 1;
  }
  Image img;
  std::string err;
  if (!ParseXpm(icon->images[0].xpm, &img, &err)) {
    std::fprintf(stderr, "icon-png: %s\n", err.c_str());
    return 1;
  }
  std::vector<uint8_t> png = Png(size == img.width && size == img.height ? img : Scale(img, size));
  FILE* f = std::fopen(argv[2], "wb");
  bool written = f != nullptr && std::fwrite(png.data(), 1, png.size(), f) == png.size();
  if (f != nullptr && std::fclose(f) != 0) written = false;
  if (!written) {
    std::fprintf(stderr, "icon-png: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
