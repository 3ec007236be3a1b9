// The frame timeline (slots, blinking, the last frame), the GIF writer's
// delays and rectangles read back by giflib's decoder, and the code-length
// estimate that chooses transparency.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dos_bios/text_screen.h"
#include "outputs/frame_timeline.h"
#include "outputs/gif_encoder.h"
#include "outputs/gif_writer.h"

namespace {

constexpr uint64_t kMs = 1000000;

struct Seen {
  uint64_t ns;
  std::vector<uint8_t> cells;
  bool blink_on;
};

class Recorder : public FrameSink {
 public:
  void Frame(uint64_t ns, const uint8_t* cells, bool blink_on) override {
    frames.push_back({ns, std::vector<uint8_t>(cells, cells + 80 * 25 * 2), blink_on});
  }
  void End(uint64_t ns) override { end = ns; }
  std::vector<Seen> frames;
  uint64_t end = 0;
};

// A font whose glyph c draws c's bits on every line: every glyph differs.
PcGlyphs TestGlyphs() {
  PcGlyphs g;
  for (int c = 0; c < 256; ++c) g.rows[c].fill(uint8_t(c));
  for (int i = 0; i < 16; ++i) g.rgb[i] = uint32_t(i * 0x101010);
  return g;
}

TEST(FrameTimeline, ChangesInOneSlotShareItsFrameAtItsStart) {
  TextScreen screen;
  uint64_t now = 0;
  Recorder rec;
  FrameTimeline timeline(screen, [&] { return now; }, true, {&rec});
  // (time of the write, column written)
  const std::vector<std::pair<uint64_t, uint8_t>> writes = {
      {5 * kMs, 0}, {19 * kMs, 1}, {20 * kMs, 2}, {47 * kMs, 3}, {59 * kMs, 4}, {100 * kMs, 5}};
  for (const auto& [at, col] : writes) {
    now = at;
    screen.SetCursorPos(0, col);
    screen.WriteCharAttr('A' + col, 0x07, 1);
  }
  now = 130 * kMs;
  timeline.Finish();
  // Frames: 0 (the first slot: the screen at start and the writes at 5 and
  // 19), 20, 40, 100; each holds what its slot wrote.
  ASSERT_EQ(rec.frames.size(), 4u);
  const std::vector<uint64_t> times = {0, 20 * kMs, 40 * kMs, 100 * kMs};
  const std::vector<int> written = {2, 3, 5, 6};  // columns written by then
  for (size_t i = 0; i < times.size(); ++i) {
    EXPECT_EQ(rec.frames[i].ns, times[i]);
    for (int c = 0; c < 8; ++c) {
      EXPECT_EQ(rec.frames[i].cells[2 * c], c < written[i] ? 'A' + c : ' ') << i << " " << c;
    }
  }
  EXPECT_EQ(rec.end, 130 * kMs);
}

TEST(FrameTimeline, BlinkingCellsChangePhaseAtTheVgaRateAndEndShown) {
  TextScreen screen;
  uint64_t now = 0;
  Recorder rec;
  FrameTimeline timeline(screen, [&] { return now; }, true, {&rec});
  now = 1 * kMs;
  screen.WriteCharAttr('B', 0x87, 1);
  // A second of nothing new, then the end in a hidden phase.
  now = 5 * FrameTimeline::kBlinkHalfNs + 50 * kMs;
  timeline.Finish();
  ASSERT_GE(rec.frames.size(), 6u);
  EXPECT_EQ(rec.frames[0].ns, 0u);
  EXPECT_TRUE(rec.frames[0].blink_on);
  for (size_t k = 1; k <= 5; ++k) {
    // Each phase change is a frame in the slot it falls in.
    EXPECT_EQ(rec.frames[k].ns, k * FrameTimeline::kBlinkHalfNs / FrameTimeline::kSlotNs * FrameTimeline::kSlotNs);
    EXPECT_EQ(rec.frames[k].blink_on, k % 2 == 0) << k;
  }
  // The last frame is the final screen as the .png shows it.
  EXPECT_TRUE(rec.frames.back().blink_on);
  EXPECT_EQ(rec.frames.back().ns, now / FrameTimeline::kSlotNs * FrameTimeline::kSlotNs);
}

TEST(FrameTimeline, IceColoursDoNotBlink) {
  TextScreen screen;
  uint64_t now = 0;
  Recorder rec;
  FrameTimeline timeline(screen, [&] { return now; }, false, {&rec});
  screen.WriteCharAttr('B', 0x87, 1);
  now = 2000 * kMs;
  timeline.Finish();
  ASSERT_EQ(rec.frames.size(), 1u);
  EXPECT_TRUE(rec.frames[0].blink_on);
}

// The GIF read back by giflib: each frame's delay and rectangle.
struct Decoded {
  int width = 0, height = 0, frames = 0;
  std::vector<int> delays;
  std::vector<GifImageDesc> rects;
  std::vector<int> transparent;
  bool loops = false;
};

int ReadMemory(GifFileType* gif, GifByteType* out, int len) {
  auto* src = static_cast<std::pair<const std::string*, size_t>*>(gif->UserData);
  const int n = int(std::min<size_t>(size_t(len), src->first->size() - src->second));
  std::memcpy(out, src->first->data() + src->second, size_t(n));
  src->second += size_t(n);
  return n;
}

Decoded Decode(const std::string& bytes) {
  std::pair<const std::string*, size_t> src{&bytes, 0};
  int error = 0;
  GifFileType* gif = DGifOpen(&src, ReadMemory, &error);
  EXPECT_NE(gif, nullptr);
  Decoded d;
  if (gif == nullptr) return d;
  EXPECT_EQ(DGifSlurp(gif), GIF_OK) << GifErrorString(gif->Error);
  d.width = gif->SWidth, d.height = gif->SHeight, d.frames = gif->ImageCount;
  for (int i = 0; i < gif->ImageCount; ++i) {
    GraphicsControlBlock gcb;
    DGifSavedExtensionToGCB(gif, i, &gcb);
    d.delays.push_back(gcb.DelayTime);
    d.transparent.push_back(gcb.TransparentColor);
    d.rects.push_back(gif->SavedImages[i].ImageDesc);
  }
  // The loop extension comes before the first frame, among its blocks.
  const SavedImage& first = gif->SavedImages[0];
  for (int i = 0; i < first.ExtensionBlockCount; ++i) {
    if (first.ExtensionBlocks[i].Function == APPLICATION_EXT_FUNC_CODE) d.loops = true;
  }
  DGifCloseFile(gif, &error);
  return d;
}

TEST(GifWriter, DelaysSumToThePlaybackAndFramesHoldOnlyWhatChanged) {
  const PcGlyphs glyphs = TestGlyphs();
  for (const bool loop : {false, true}) {
    std::string out;
    GifWriter gif(glyphs, 25, FrameStyle{}, loop, [&](std::string_view b) { out.append(b); });
    TextScreen screen;
    uint64_t now = 0;
    FrameTimeline timeline(screen, [&] { return now; }, true, {&gif});
    // Writes at uneven times, one far from the others.
    const std::vector<uint64_t> at = {33 * kMs, 71 * kMs, 1234 * kMs, 1249 * kMs, 700000 * kMs};
    for (size_t i = 0; i < at.size(); ++i) {
      now = at[i];
      screen.SetCursorPos(uint8_t(i), uint8_t(3 * i));
      screen.WriteCharAttr('a', 0x1E, 2);
    }
    now = 700123 * kMs + 4 * kMs;
    timeline.Finish();
    ASSERT_TRUE(gif.Ok()) << gif.Error();
    const Decoded d = Decode(out);
    EXPECT_EQ(d.width, 640);
    EXPECT_EQ(d.height, 400);
    EXPECT_EQ(d.loops, loop);
    int sum = 0;
    for (int delay : d.delays) sum += delay;
    // 700.127 s: 70013 hundredths, and the loop's hold of the final screen.
    EXPECT_EQ(sum, 70013 + (loop ? GifWriter::kLoopHoldCs : 0));
    // The whole screen first, then the two cells each write changed; the
    // long pause is held by frames of one pixel (a delay fits 655.35 s).
    EXPECT_EQ(d.rects[0].Width, 640);
    EXPECT_EQ(d.rects[0].Height, 400);
    EXPECT_EQ(d.rects[1].Left, 0);
    EXPECT_EQ(d.rects[1].Width, 16);
    EXPECT_EQ(d.rects[1].Height, 16);
    EXPECT_EQ(d.rects[2].Top, 16);
    EXPECT_EQ(d.rects[2].Left, 24);
    for (int delay : d.delays) EXPECT_LE(delay, 65535);
  }
}

TEST(GifEncoder, CodeBitsGrowWithDisorder) {
  std::vector<uint8_t> flat(64000, 3), noise(64000);
  uint32_t x = 1;
  for (uint8_t& p : noise) {
    x = x * 1103515245 + 12345;
    p = uint8_t((x >> 16) & 15);
  }
  const uint64_t flat_bits = GifEncoder::CodeBits(flat.data(), flat.size(), 4);
  const uint64_t noise_bits = GifEncoder::CodeBits(noise.data(), noise.size(), 4);
  EXPECT_LT(flat_bits * 50, noise_bits);
  // Noise of 16 colours takes about 4 bits a pixel or more, never less.
  EXPECT_GT(noise_bits, 64000u * 4);
  // Its estimate agrees with what giflib writes to within a few percent.
  std::string out;
  GifEncoder enc;
  std::string err;
  std::vector<uint32_t> palette(16);
  ASSERT_TRUE(enc.Begin(320, 200, palette, false, [&](std::string_view b) { out.append(b); }, &err));
  const size_t header = out.size();
  ASSERT_TRUE(enc.Add(0, 0, 320, 200, noise.data(), GifEncoder::kNoTransparency, 0, &err));
  ASSERT_TRUE(enc.End(&err));
  const double written_bits = double(out.size() - header) * 8;
  EXPECT_NEAR(double(noise_bits) / written_bits, 1.0, 0.03);
}

}  // namespace
