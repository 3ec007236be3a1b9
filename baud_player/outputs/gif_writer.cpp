/*
 * Runs one frame behind its caller, because a GIF frame carries its delay and that is known only
 * when the next change arrives. Frame paints the cells, narrows the result to the pixels whose
 * palette index differs from shown_, writes the rectangle held from before and then holds the new
 * one. End writes the last held rectangle and closes the stream. shown_ is what a viewer has on
 * screen once the held frame is drawn, so it must change together with held_. A non-empty error_
 * stops further output.
 */
#include "outputs/gif_writer.h"

#include <algorithm>
#include <array>
#include <utility>

namespace {

constexpr uint64_t kNsPerCs = 10000000;
constexpr uint16_t kLongestDelay = 65535;
// The monochrome adapter's shades as colours: black, grey, white, and the
// dark grey of bright text in reverse video.
constexpr std::array<uint8_t, 4> kMonoColours = {0, 7, 8, 15};

// Rounds to the nearest hundredth. Callers round absolute times and subtract afterwards, so
// rounding errors do not add up: frames at 0, 14 and 28 ms fall on 0, 1 and 3, giving delays of 1
// and 2.
uint64_t Centiseconds(uint64_t ns) { return (ns + kNsPerCs / 2) / kNsPerCs; }

}  // namespace

GifWriter::GifWriter(const PcGlyphs& glyphs, uint8_t rows, FrameStyle style, bool loop, GifEncoder::Sink sink)
    : painter_(glyphs, rows, style), loop_(loop), sink_(std::move(sink)) {
  // In mono, colours 0, 7, 8 and 15 become indices 0 to 3 and the other twelve keep index 0,
  // black.
  index_of_.assign(16, 0);
  if (style.mono) {
    for (size_t i = 0; i < kMonoColours.size(); ++i) {
      index_of_[kMonoColours[i]] = uint8_t(i);
      palette_.push_back(glyphs.rgb[kMonoColours[i]]);
    }
  } else {
    for (uint8_t c = 0; c < 16; ++c) {
      index_of_[c] = c;
      palette_.push_back(glyphs.rgb[c]);
    }
  }
  shown_.assign(size_t(painter_.Width()) * painter_.Height(), 0);
  while ((size_t(1) << palette_bits_) < palette_.size()) ++palette_bits_;
}

void GifWriter::Put(int x, int y, int w, int h, const uint8_t* pixels, int transparent, uint16_t delay) {
  if (!Ok()) return;
  if (!encoder_.Add(x, y, w, h, pixels, transparent, delay, &error_)) return;
  ++frames_;
}

// until_cs must not be below held_.cs, as the subtraction is unsigned. A pause of 100000 is
// written as the frame with 65535 and a one-pixel frame with 34465. A delay of 0 still writes the
// frame, since later rectangles build on its pixels.
void GifWriter::WriteHeld(uint64_t until_cs, uint32_t hold_cs) {
  if (!held_.present) return;
  held_.present = false;
  uint64_t left = until_cs - held_.cs + hold_cs;
  const uint16_t first = uint16_t(std::min<uint64_t>(left, kLongestDelay));
  Put(held_.x, held_.y, held_.w, held_.h, held_.pixels.data(), held_.transparent, first);
  left -= first;
  // A pause longer than one delay holds: frames of one pixel as it is.
  while (left > 0) {
    const uint16_t part = uint16_t(std::min<uint64_t>(left, kLongestDelay));
    Put(0, 0, 1, 1, shown_.data(), GifEncoder::kNoTransparency, part);
    left -= part;
  }
}

void GifWriter::Frame(uint64_t ns, const uint8_t* cells, bool blink_on) {
  if (!Ok() || ended_) return;
  const int width = painter_.Width();
  if (!begun_) {
    begun_ = true;
    if (!encoder_.Begin(width, painter_.Height(), palette_, loop_, sink_, &error_)) return;
  }
  // With nothing on screen yet, the whole picture counts as changed; otherwise an opening black
  // screen would equal the zeroed shown_ and be dropped.
  const bool first = frames_ == 0 && !held_.present;
  PixelRect cells_rect = painter_.Paint(cells, blink_on);
  if (first) cells_rect = {0, 0, width, painter_.Height()};
  if (cells_rect.Empty()) return;
  const std::vector<uint8_t>& px = painter_.Pixels();

  // The pixels that differ from what the GIF shows, and their bounds.
  int top = cells_rect.y + cells_rect.h, bottom = -1, left = cells_rect.x + cells_rect.w, right = -1;
  for (int y = cells_rect.y; y < cells_rect.y + cells_rect.h; ++y) {
    const size_t row = size_t(y) * width;
    for (int x = cells_rect.x; x < cells_rect.x + cells_rect.w; ++x) {
      // Compares indices, not colour numbers, so two colours that share a mono index are no
      // change.
      if (!first && index_of_[px[row + x]] == shown_[row + x]) continue;
      top = std::min(top, y);
      bottom = std::max(bottom, y);
      left = std::min(left, x);
      right = std::max(right, x);
    }
  }
  // Nothing visible changed: the held frame stays held and its delay goes on growing.
  if (bottom < 0) return;
  const int w = right - left + 1, h = bottom - top + 1;

  // Colours the changed pixels use; an unused one can stand for "as before".
  std::array<bool, 256> used{};
  for (int y = top; y <= bottom; ++y) {
    const size_t row = size_t(y) * width;
    for (int x = left; x <= right; ++x) {
      const uint8_t index = index_of_[px[row + x]];
      if (first || index != shown_[row + x]) used[index] = true;
    }
  }
  int transparent = GifEncoder::kNoTransparency;
  // Takes the lowest index free among the changed pixels: if they use 0 and 1, index 2. Unchanged
  // pixels may have that index, as they become transparent anyway.
  for (size_t i = 0; transparent < 0 && !first && i < palette_.size(); ++i) {
    if (!used[i]) transparent = int(i);
  }

  const uint64_t cs = Centiseconds(ns);
  // Must come before shown_ is updated below: the filler frames for a long pause take their pixel
  // from it.
  WriteHeld(cs, 0);
  held_.present = true;
  held_.cs = cs;
  held_.x = left, held_.y = top, held_.w = w, held_.h = h;
  held_.pixels.resize(size_t(w) * h);
  // Both forms of the frame, as it is and with what stays transparent: the
  // one whose codes are shorter is written.
  uint8_t* out = held_.pixels.data();
  clear_.resize(held_.pixels.size());
  uint8_t* clear = clear_.data();
  for (int y = top; y <= bottom; ++y) {
    const size_t row = size_t(y) * width;
    for (int x = left; x <= right; ++x, ++out, ++clear) {
      const uint8_t index = index_of_[px[row + x]];
      *out = index;
      *clear = transparent >= 0 && index == shown_[row + x] ? uint8_t(transparent) : index;
      shown_[row + x] = index;
    }
  }
  held_.transparent = GifEncoder::kNoTransparency;
  // On a tie the opaque form stays. The swap leaves the other buffer in clear_ for reuse.
  if (transparent >= 0 && GifEncoder::CodeBits(clear_.data(), clear_.size(), palette_bits_) <
                              GifEncoder::CodeBits(held_.pixels.data(), held_.pixels.size(), palette_bits_)) {
    held_.transparent = transparent;
    held_.pixels.swap(clear_);
  }
}

void GifWriter::End(uint64_t ns) {
  if (ended_) return;
  ended_ = true;
  if (!Ok() || !begun_) return;
  // The maximum keeps an end time earlier than the held frame from wrapping the subtraction; that
  // frame then gets just the loop hold, or 0.
  WriteHeld(std::max(Centiseconds(ns), held_.cs), loop_ ? kLoopHoldCs : 0);
  if (Ok()) encoder_.End(&error_);
}
