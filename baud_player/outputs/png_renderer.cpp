// libansilove's calls found with dlopen, and a screen drawn with them.
#include "outputs/png_renderer.h"

#include <sys/mman.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "dos_bios/term_render.h"
#include "outputs/run_time_library.h"

namespace {

// The library by its versioned name, as the runtime package installs it.
constexpr std::initializer_list<const char*> kLibraryNames = {"libansilove.so.1", "libansilove.so"};
constexpr int kCols = 80;
constexpr size_t kRowBytes = 2 * kCols;

}  // namespace

const AnsiloveCalls* LoadAnsilove(std::string* err) {
  // Loaded once per process; the library stays for its lifetime.
  static AnsiloveCalls calls{};
  static bool loaded = false;
  if (loaded) return &calls;

  AnsiloveCalls found{};
  std::string why;
  if (!LoadRunTimeLibrary(kLibraryNames,
                          {{"ansilove_init", reinterpret_cast<void**>(&found.init)},
                           {"ansilove_binary", reinterpret_cast<void**>(&found.binary)},
                           {"ansilove_xbin", reinterpret_cast<void**>(&found.xbin)},
                           {"ansilove_artworx", reinterpret_cast<void**>(&found.artworx)},
                           {"ansilove_icedraw", reinterpret_cast<void**>(&found.icedraw)},
                           {"ansilove_tundra", reinterpret_cast<void**>(&found.tundra)},
                           {"ansilove_clean", reinterpret_cast<void**>(&found.clean)},
                           {"ansilove_error", reinterpret_cast<void**>(&found.error)}},
                          &why)) {
    *err = "the PNG renderer " + why;
    return nullptr;
  }
  calls = found;
  loaded = true;
  return &calls;
}

// libansilove takes its input as a mapped buffer (ansilove_clean unmaps it)
// and leaves the PNG in memory.
bool AnsiloveScreenToPng(const uint8_t* cells, int rows, const ShotStyle& style, std::vector<uint8_t>* png,
                         std::string* err) {
  const AnsiloveCalls* ansilove = LoadAnsilove(err);
  if (ansilove == nullptr) return false;
  const size_t len = static_cast<size_t>(rows) * kRowBytes;
  void* map = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) {
    *err = std::string("cannot render the picture: ") + std::strerror(errno);
    return false;
  }
  uint8_t* shown = static_cast<uint8_t*>(map);
  for (size_t i = 0; i < len; i += 2) {
    shown[i] = cells[i];
    // A still picture cannot blink: without iCE colours the blink bit is
    // dropped so that the background is the cell's own (the renderer would
    // show bit 7 on a black background as dark grey).
    const uint8_t attr = style.mono ? MonoAsColour(cells[i + 1], style.ice) : cells[i + 1];
    shown[i + 1] = style.ice ? attr : static_cast<uint8_t>(attr & 0x7F);
  }

  ansilove_ctx ctx;
  ansilove_options options;
  std::memset(&ctx, 0, sizeof ctx);
  std::memset(&options, 0, sizeof options);
  if (ansilove->init(&ctx, &options) != 0) {
    munmap(map, len);
    *err = "cannot start the renderer";
    return false;
  }
  ctx.buffer = shown;
  ctx.maplen = len;
  ctx.length = len;
  options.columns = kCols;
  options.font = ANSILOVE_FONT_CP437;  // the PC's 8x16 font
  options.bits = 8;
  options.icecolors = style.ice;
  const bool ok = ansilove->binary(&ctx, &options) == 0 && ctx.png.buffer != nullptr &&
                  ctx.png.length > 0;
  if (ok) {
    png->assign(ctx.png.buffer, ctx.png.buffer + ctx.png.length);
  } else {
    *err = std::string("cannot render the picture: ") + ansilove->error(&ctx);
  }
  ansilove->clean(&ctx);
  return ok;
}
