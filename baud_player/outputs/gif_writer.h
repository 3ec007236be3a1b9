// The playback as an animated GIF: takes the frames of a FrameTimeline,
// draws them as the .png screenshot does and writes each as it comes, the
// rectangle that changed only, pixels that stay as they were transparent.
//
// The palette is the PC's 16 colours, or the 4 the monochrome adapter shows
// (black, grey, white, and dark grey for bright reverse video). A frame takes
// a colour its changed pixels do not use as its transparent index, where the
// frame's codes come out shorter with the pixels that stay as they were
// transparent. Each frame's delay is the time until the next, in hundredths of a
// second counted from the start, so the delays sum to the playback's time
// (rounded to 10 ms). Without loop the animation plays once and its last
// frame stays; with loop the final screen is held kLoopHoldCs before the
// animation starts again.
//
// Memory stays bounded: the picture shown, the painter's, and the one frame
// held until its delay is known.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "outputs/frame_painter.h"
#include "outputs/frame_timeline.h"
#include "outputs/gif_encoder.h"

class GifWriter : public FrameSink {
 public:
  static constexpr uint16_t kLoopHoldCs = 300;

  // Bytes go to `sink` as they are made. The glyphs must outlive the writer.
  GifWriter(const PcGlyphs& glyphs, uint8_t rows, FrameStyle style, bool loop, GifEncoder::Sink sink);

  // FrameSink
  void Frame(uint64_t ns, const uint8_t* cells, bool blink_on) override;
  void End(uint64_t ns) override;

  // False once writing failed (the first error in `Error`).
  bool Ok() const { return error_.empty(); }
  const std::string& Error() const { return error_; }
  uint32_t FrameCount() const { return frames_; }

 private:
  struct Held {
    bool present = false;
    uint64_t cs = 0;  // its time
    int x = 0, y = 0, w = 0, h = 0;
    int transparent = GifEncoder::kNoTransparency;
    std::vector<uint8_t> pixels;
  };
  // Writes the held frame, shown until `until_cs`, plus `hold_cs`.
  void WriteHeld(uint64_t until_cs, uint32_t hold_cs);
  void Put(int x, int y, int w, int h, const uint8_t* pixels, int transparent, uint16_t delay);

  FramePainter painter_;
  bool loop_;
  GifEncoder::Sink sink_;
  GifEncoder encoder_;
  std::vector<uint8_t> index_of_;  // colour number to palette index
  std::vector<uint32_t> palette_;
  int palette_bits_ = 1;
  std::vector<uint8_t> shown_;  // palette indices the GIF shows so far
  bool begun_ = false;
  bool ended_ = false;
  Held held_;
  std::vector<uint8_t> clear_;  // the held frame's form with transparency
  uint32_t frames_ = 0;
  std::string error_;
};
