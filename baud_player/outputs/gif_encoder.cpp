/*
 * Writes an animated GIF through giflib to a caller's sink, and can also count the bits a picture
 * would take once compressed, without encoding it. Begin opens the handle and writes screen,
 * palette and loop block, each Add appends a frame, and End closes the file. Add and End use the
 * handle untested, so they need a Begin that succeeded. giflib gets the encoder's address as user
 * data, so the object must not move while the handle is open.
 */
#include "outputs/gif_encoder.h"

#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <utility>

namespace {

// The smallest number of bits, at least 1, that can number the colours: 16 gives 4 and 17 gives 5.
int BitsFor(size_t colours) {
  int bits = 1;
  while ((size_t(1) << bits) < colours) ++bits;
  return bits;
}

constexpr int kMaxCodeBits = 12;
constexpr uint32_t kLastCode = 4095;

}  // namespace

uint64_t GifEncoder::CodeBits(const uint8_t* pixels, size_t n, int bits) {
  if (n == 0) return 0;
  // As the encoder: at least 2 bits a pixel; a clear code first and each
  // time the table is full.
  const int root = std::max(bits, 2);
  // With root 4 the clear code is 16 and the end code 17, so strings start at 18 and codes are 5
  // bits wide at first.
  const uint32_t clear = 1u << root;
  const uint32_t stride = clear;
  // child[prefix * stride + pixel]: the code of that string, 0 when none.
  static thread_local std::vector<uint16_t> child;
  // Being static, both vectors keep their memory between calls; thread_local gives each thread its
  // own pair.
  static thread_local std::vector<uint32_t> filled;
  child.assign(size_t(kLastCode + 1) * stride, 0);
  filled.clear();
  uint32_t next = clear + 2;
  int width = root + 1;
  uint64_t total = uint64_t(width);  // the clear code
  uint32_t prefix = pixels[0];
  for (size_t i = 1; i < n; ++i) {
    // Each prefix owns a row of `stride` entries, so a pixel must be below 1 << root or it would
    // land in another prefix's row.
    const uint32_t slot = prefix * stride + pixels[i];
    if (child[slot] != 0) {
      prefix = child[slot];
      continue;
    }
    total += uint64_t(width);
    child[slot] = uint16_t(next);
    filled.push_back(slot);
    prefix = pixels[i];
    // With root 4 the width goes from 5 to 6 when next reaches 33, not 32.
    if (++next > (1u << width) && width < kMaxCodeBits) ++width;
    if (next >= kLastCode) {
      total += uint64_t(width);  // clear
      // Only the entries in use are zeroed, which spares a pass over the whole table.
      for (const uint32_t f : filled) child[f] = 0;
      filled.clear();
      next = clear + 2;
      width = root + 1;
    }
  }
  // A single pixel with root 2 costs 9 bits: clear code, pixel and end code at 3 bits each.
  return total + 2 * uint64_t(width);  // the last string and the end code
}

GifEncoder::~GifEncoder() {
  if (gif_ != nullptr) {
    int error = 0;
    EGifCloseFile(gif_, &error);
  }
}

int GifEncoder::Write(GifFileType* gif, const uint8_t* bytes, int len) {
  auto* self = static_cast<GifEncoder*>(gif->UserData);
  self->sink_(std::string_view(reinterpret_cast<const char*>(bytes), size_t(len)));
  // Returning the full length tells giflib that all bytes were taken; a sink has no way to report
  // failure through here.
  return len;
}

bool GifEncoder::Failed(const char* what, std::string* err) {
  *err = std::string("cannot write the GIF (") + what + "): " + GifErrorString(gif_->Error);
  return false;
}

bool GifEncoder::Begin(int width, int height, const std::vector<uint32_t>& palette, bool loop, Sink sink,
                       std::string* err) {
  const int bits = BitsFor(palette.size());
  // Ten colours need 4 bits but 16 is not 10, so they are refused, as are 512, which need 9 bits.
  // This comes before anything is opened.
  if (palette.size() != (size_t(1) << bits) || bits > 8) {
    *err = "a GIF palette holds a power of two colours, at most 256";
    return false;
  }
  sink_ = std::move(sink);
  int error = 0;
  gif_ = EGifOpen(this, &GifEncoder::Write, &error);
  if (gif_ == nullptr) {
    *err = std::string("cannot start the GIF: ") + GifErrorString(error);
    return false;
  }
  // Extensions belong to GIF89a, and the version has to be set before the screen descriptor, which
  // writes the header.
  EGifSetGifVersion(gif_, true);
  ColorMapObject* map = GifMakeMapObject(int(palette.size()), nullptr);
  if (map == nullptr) {
    *err = "cannot start the GIF: out of memory";
    return false;
  }
  for (size_t i = 0; i < palette.size(); ++i) {
    map->Colors[i] = GifColorType{uint8_t(palette[i] >> 16), uint8_t(palette[i] >> 8), uint8_t(palette[i])};
  }
  const int put = EGifPutScreenDesc(gif_, width, height, bits, 0, map);
  // giflib keeps its own copy of the map, so this one is freed whether or not the call succeeded.
  GifFreeMapObject(map);
  if (put != GIF_OK) return Failed("screen", err);
  if (loop) {
    // NETSCAPE2.0: sub-block 1, loop count 0 (for ever).
    static constexpr std::array<uint8_t, 3> kForever = {1, 0, 0};
    if (EGifPutExtensionLeader(gif_, APPLICATION_EXT_FUNC_CODE) != GIF_OK ||
        EGifPutExtensionBlock(gif_, 11, "NETSCAPE2.0") != GIF_OK ||
        EGifPutExtensionBlock(gif_, int(kForever.size()), kForever.data()) != GIF_OK ||
        EGifPutExtensionTrailer(gif_) != GIF_OK) {
      return Failed("loop", err);
    }
  }
  // Add copies each row into this buffer, so no frame may be wider than the screen given here.
  line_.resize(size_t(width));
  return true;
}

bool GifEncoder::Add(int x, int y, int w, int h, const uint8_t* pixels, int transparent, uint16_t delay_cs,
                     std::string* err) {
  GraphicsControlBlock gcb{};
  // The earlier picture stays in place, so a frame can cover just the changed area and its
  // transparent pixels let the old ones show.
  gcb.DisposalMode = DISPOSE_DO_NOT;
  gcb.UserInputFlag = false;
  gcb.DelayTime = delay_cs;
  gcb.TransparentColor = transparent;
  std::array<GifByteType, 4> ext{};
  EGifGCBToExtension(&gcb, ext.data());
  if (EGifPutExtension(gif_, GRAPHICS_EXT_FUNC_CODE, int(ext.size()), ext.data()) != GIF_OK) {
    return Failed("frame", err);
  }
  if (EGifPutImageDesc(gif_, x, y, w, h, false, nullptr) != GIF_OK) return Failed("frame", err);
  for (int r = 0; r < h; ++r) {
    // giflib takes a line it may not change as a non-const pointer.
    std::copy(pixels + size_t(r) * w, pixels + size_t(r + 1) * w, line_.begin());
    if (EGifPutLine(gif_, line_.data(), w) != GIF_OK) return Failed("frame", err);
  }
  return true;
}

bool GifEncoder::End(std::string* err) {
  int error = 0;
  const int closed = EGifCloseFile(gif_, &error);
  // Cleared before the result is examined, so the destructor does not close the handle a second
  // time, even after a failure.
  gif_ = nullptr;
  if (closed != GIF_OK) {
    *err = std::string("cannot write the GIF: ") + GifErrorString(error);
    return false;
  }
  return true;
}
