// Learns the glyphs and palette from one rendered picture: rows 0..3 hold
// the 256 glyphs bright white on black, row 4 the 16 colours as full blocks,
// row 5 the 16 background colours as blanks (iCE colours). The PNG is read
// back with libpng's simplified calls, loaded with dlopen: it is present
// wherever the renderer is (the renderer's own libraries use it).
#include "outputs/pc_glyphs.h"

#include <dlfcn.h>
#include <png.h>

#include <array>
#include <cstring>
#include <vector>

#include "outputs/screenshot.h"

namespace {

constexpr int kCols = 80;
constexpr int kRows = 6;
constexpr int kColourRow = 4;
constexpr int kBackgroundRow = 5;
constexpr uint8_t kFullBlock = 0xDB;
constexpr uint8_t kWhiteOnBlack = 0x0F;
constexpr const char* kPngLibraries[] = {"libpng16.so.16", "libpng16.so"};

struct PngCalls {
  decltype(&png_image_begin_read_from_memory) begin;
  decltype(&png_image_finish_read) finish;
  decltype(&png_image_free) free;
};

// The addresses are gathered in a local table and copied to the static one when the last is found,
// so a failed attempt leaves nothing half filled and the next call tries again. After a success
// the library is never closed, because the stored pointers lead into it.
const PngCalls* LoadPng(std::string* err) {
  static PngCalls calls{};
  static bool loaded = false;
  if (loaded) return &calls;
  void* library = nullptr;
  for (const char* name : kPngLibraries) {
    library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (library != nullptr) break;
  }
  if (library == nullptr) {
    *err = std::string("the PNG decoder is not installed (") + dlerror() + ")";
    return nullptr;
  }
  PngCalls found{};
  const std::array<std::pair<const char*, void**>, 3> table = {{
      {"png_image_begin_read_from_memory", reinterpret_cast<void**>(&found.begin)},
      {"png_image_finish_read", reinterpret_cast<void**>(&found.finish)},
      {"png_image_free", reinterpret_cast<void**>(&found.free)},
  }};
  for (const auto& [name, slot] : table) {
    *slot = dlsym(library, name);
    if (*slot == nullptr) {
      *err = std::string("the PNG decoder lacks ") + name;
      dlclose(library);
      return nullptr;
    }
  }
  calls = found;
  loaded = true;
  return &calls;
}

// The picture's pixels as 0xRRGGBB, row-major.
bool DecodePng(const std::vector<uint8_t>& png, int width, int height, std::vector<uint32_t>* out,
               std::string* err) {
  const PngCalls* calls = LoadPng(err);
  if (calls == nullptr) return false;
  png_image image;
  std::memset(&image, 0, sizeof image);
  // libpng's simplified calls require the version to be set and the rest of the structure zeroed
  // before reading begins.
  image.version = PNG_IMAGE_VERSION;
  if (!calls->begin(&image, png.data(), png.size())) {
    *err = std::string("cannot read the renderer's picture: ") + image.message;
    return false;
  }
  // Checked before any pixel is read, since the caller indexes the result by its own width and
  // height. The reader must be freed here because the finishing call, which otherwise cleans up,
  // is not reached.
  if (int(image.width) != width || int(image.height) != height) {
    calls->free(&image);
    *err = "the renderer's picture has an unexpected size";
    return false;
  }
  // The format has to be set before PNG_IMAGE_SIZE, which depends on it: 640 x 96 pixels at 3
  // bytes each make 184320 bytes.
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means rows packed without gaps, which the 3 * i indexing below relies on.
  if (!calls->finish(&image, nullptr, rgb.data(), 0, nullptr)) {
    *err = std::string("cannot read the renderer's picture: ") + image.message;
    calls->free(&image);
    return false;
  }
  out->resize(size_t(width) * height);
  for (size_t i = 0; i < out->size(); ++i) {
    (*out)[i] = uint32_t(rgb[3 * i]) << 16 | uint32_t(rgb[3 * i + 1]) << 8 | rgb[3 * i + 2];
  }
  return true;
}

}  // namespace

// Draws a test screen of known cells, decodes the picture and reads the tables back from fixed
// pixel positions. A false return may leave rgb partly filled, so the result is usable only after
// true.
bool LearnPcGlyphs(PcGlyphs* glyphs, std::string* err) {
  std::vector<uint8_t> cells(size_t(kRows) * kCols * 2, 0);
  for (int i = 0; i < kRows * kCols; ++i) cells[2 * i + 1] = 0x07;
  // Glyphs run on across the 80 columns: glyph 100 is at row 1, column 20, and the last one, 255,
  // at row 3, column 15.
  for (int c = 0; c < 256; ++c) {
    cells[2 * c] = uint8_t(c);
    cells[2 * c + 1] = kWhiteOnBlack;
  }
  for (int c = 0; c < 16; ++c) {
    // Two bytes a cell, character then attribute: colour 2 has its block at byte 644 and its blank
    // at byte 804.
    const size_t fg = size_t(kColourRow * kCols + c) * 2;
    cells[fg] = kFullBlock;
    cells[fg + 1] = uint8_t(c);
    const size_t bg = size_t(kBackgroundRow * kCols + c) * 2;
    cells[bg] = ' ';
    // The background is the high four bits, so colour 12 gives 0xC0. From 8 up this sets bit 7,
    // which means a bright background only with iCE colours and blinking without.
    cells[bg + 1] = uint8_t(c << 4);
  }
  std::vector<uint8_t> png;
  if (!ScreenToPng(cells.data(), kRows, ShotStyle{false, true}, &png, err)) return false;
  const int width = kCols * PcGlyphs::kWidth;
  const int height = kRows * PcGlyphs::kHeight;
  std::vector<uint32_t> px;
  if (!DecodePng(png, width, height, &px, err)) return false;
  auto at = [&](int cell_row, int cell_col, int y, int x) {
    return px[size_t(cell_row * PcGlyphs::kHeight + y) * width + cell_col * PcGlyphs::kWidth + x];
  };
  for (int c = 0; c < 16; ++c) {
    // One pixel is enough, as a full block is ink throughout and a blank is background throughout.
    glyphs->rgb[c] = at(kColourRow, c, 0, 0);
    // Both tables are one palette on the PC; a renderer that differs would
    // draw backgrounds this font cannot.
    if (at(kBackgroundRow, c, 0, 0) != glyphs->rgb[c]) {
      *err = "the renderer draws backgrounds in other colours than text";
      return false;
    }
  }
  const uint32_t ink = glyphs->rgb[kWhiteOnBlack & 0x0F];
  for (int c = 0; c < 256; ++c) {
    for (int y = 0; y < PcGlyphs::kHeight; ++y) {
      uint8_t bits = 0;
      for (int x = 0; x < PcGlyphs::kWidth; ++x) {
        // A pixel is set only if it equals bright white exactly. The leftmost gives 0x80 and the
        // rightmost 0x01, so a line with just its two ends lit is 0x81.
        if (at(c / kCols, c % kCols, y, x) == ink) bits |= uint8_t(0x80 >> x);
      }
      glyphs->rows[c][y] = bits;
    }
  }
  return true;
}
