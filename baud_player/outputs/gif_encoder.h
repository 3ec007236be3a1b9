// An animated GIF written as it is made, through giflib: the logical screen
// and its palette, then frames of a rectangle each, each shown for its delay
// and left in place for the next (disposal "do not dispose").
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct GifFileType;

class GifEncoder {
 public:
  using Sink = std::function<void(std::string_view bytes)>;
  static constexpr int kNoTransparency = -1;

  GifEncoder() = default;
  ~GifEncoder();
  GifEncoder(const GifEncoder&) = delete;
  GifEncoder& operator=(const GifEncoder&) = delete;

  // `palette`: 2, 4, 8, ... 256 colours as 0xRRGGBB. `loop`: played again
  // and again (the NETSCAPE2.0 extension); else once, the last frame staying.
  bool Begin(int width, int height, const std::vector<uint32_t>& palette, bool loop, Sink sink,
             std::string* err);
  // A frame of w x h palette indices at (x, y), row-major, shown for
  // `delay_cs` hundredths of a second; pixels of index `transparent` leave
  // what the frames before showed.
  bool Add(int x, int y, int w, int h, const uint8_t* pixels, int transparent, uint16_t delay_cs,
           std::string* err);
  // The trailer. The encoder can be begun again after it.
  bool End(std::string* err);

  // How many bits the LZW codes of `n` pixels take (the codes of the frame's
  // data, as the encoder makes them), for a palette of 2^bits colours: what
  // a choice between two forms of one frame compares.
  static uint64_t CodeBits(const uint8_t* pixels, size_t n, int bits);

 private:
  static int Write(GifFileType* gif, const uint8_t* bytes, int len);
  bool Failed(const char* what, std::string* err);

  GifFileType* gif_ = nullptr;
  Sink sink_;
  std::vector<uint8_t> line_;
};
