// A binary text-mode picture drawn by the renderer call its ending picks.
#include "outputs/text_picture.h"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "outputs/png_renderer.h"

namespace {

using Draw = decltype(&ansilove_binary);
using Pick = Draw (*)(const AnsiloveCalls&);

// The table is constant, but the calls exist only once LoadAnsilove has returned them. So a row
// holds a function that picks its call later, not the call itself.
struct PictureRow {
  std::string_view ending;
  Pick pick;
};

constexpr std::array<PictureRow, 5> kPictures = {{
    {".XB", [](const AnsiloveCalls& c) { return c.xbin; }},
    {".BIN", [](const AnsiloveCalls& c) { return c.binary; }},
    {".ADF", [](const AnsiloveCalls& c) { return c.artworx; }},
    {".IDF", [](const AnsiloveCalls& c) { return c.icedraw; }},
    {".TND", [](const AnsiloveCalls& c) { return c.tundra; }},
}};

const PictureRow* FindPicture(std::string_view ending) {
  // The match is exact, case and dot included: ".XB" is found, ".xb" and "XB" are not.
  const auto row = std::ranges::find(kPictures, ending, &PictureRow::ending);
  return row == kPictures.end() ? nullptr : &*row;
}

}  // namespace

bool IsTextPictureEnding(std::string_view ending) { return FindPicture(ending) != nullptr; }

// The renderer reads a mapped buffer (ansilove_clean unmaps it): the bytes
// are copied into one of our own.
bool TextPictureToPng(std::string_view ending, const std::vector<uint8_t>& bytes, std::vector<uint8_t>* png,
                      std::string* err) {
  const PictureRow* row = FindPicture(ending);
  if (row == nullptr) {
    *err = "not a picture format drawn here";
    return false;
  }
  // This check has to come before mmap, which refuses a length of zero.
  if (bytes.empty()) {
    *err = "the file is empty";
    return false;
  }
  const AnsiloveCalls* ansilove = LoadAnsilove(err);
  if (ansilove == nullptr) return false;
  void* map = mmap(nullptr, bytes.size(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) {
    *err = std::string("cannot draw the picture: ") + std::strerror(errno);
    return false;
  }
  std::memcpy(map, bytes.data(), bytes.size());
  ansilove_ctx ctx;
  ansilove_options options;
  std::memset(&ctx, 0, sizeof ctx);
  std::memset(&options, 0, sizeof options);
  if (ansilove->init(&ctx, &options) != 0) {
    // ctx does not know the mapping yet, so it is unmapped here by hand.
    munmap(map, bytes.size());
    *err = "cannot start the renderer";
    return false;
  }
  // From here the mapping goes with ctx and is released by the clean call below; a munmap of our
  // own would release it twice.
  ctx.buffer = static_cast<uint8_t*>(map);
  ctx.maplen = bytes.size();
  ctx.length = bytes.size();
  options.bits = 8;
  // A zero return is not enough: a call that leaves no PNG bytes behind counts as a failure too.
  const bool ok = row->pick(*ansilove)(&ctx, &options) == 0 && ctx.png.buffer != nullptr && ctx.png.length > 0;
  // Both branches read from ctx, the picture or the error text, so they must run before clean. On
  // failure `png` keeps what it held.
  if (ok) {
    png->assign(ctx.png.buffer, ctx.png.buffer + ctx.png.length);
  } else {
    *err = std::string("cannot draw the picture: ") + ansilove->error(&ctx);
  }
  ansilove->clean(&ctx);
  return ok;
}
