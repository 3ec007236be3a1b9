#include "outputs/frame_timeline.h"

#include <algorithm>
#include <cstring>
#include <utility>

FrameTimeline::FrameTimeline(TextScreen& screen, Clock clock, bool blinks, std::vector<FrameSink*> sinks)
    : screen_(screen), clock_(std::move(clock)), blinks_(blinks), sinks_(std::move(sinks)) {
  cells_.assign(screen_.Memory(), screen_.Memory() + size_t(screen_.CellCount()) * 2);
  screen_.AddObserver(this);
}

FrameTimeline::~FrameTimeline() {
  if (watching_) screen_.RemoveObserver(this);
}

bool FrameTimeline::AnyBlinking() const {
  if (!blinks_) return false;
  for (size_t i = 1; i < cells_.size(); i += 2) {
    if (cells_[i] & 0x80) return true;
  }
  return false;
}

void FrameTimeline::Emit(uint64_t slot, bool shown) {
  // A slot shows the phase in force at its end, as its changes do.
  const bool on = shown || !blinks_ || BlinkOnAt((slot + 1) * kSlotNs - 1);
  for (FrameSink* sink : sinks_) sink->Frame(slot * kSlotNs, cells_.data(), on);
}

void FrameTimeline::CatchUp(uint64_t slot) {
  uint64_t done = pending_slot_;
  if (pending_) {
    Emit(pending_slot_);
    pending_ = false;
  }
  if (!AnyBlinking()) return;
  // Each phase change after the last frame and before `slot`.
  for (uint64_t k = ((done + 1) * kSlotNs + kBlinkHalfNs - 1) / kBlinkHalfNs;; ++k) {
    const uint64_t at = k * kBlinkHalfNs / kSlotNs;
    if (at >= slot) break;
    if (at > done) Emit(at);
    done = at;
  }
}

void FrameTimeline::Touch() {
  const uint64_t slot = clock_() / kSlotNs;
  if (pending_ && slot == pending_slot_) return;
  // A clock never runs back; a change at an earlier time joins the open slot.
  if (slot < pending_slot_) return;
  CatchUp(slot);
  pending_slot_ = slot;
  pending_ = true;
}

void FrameTimeline::CellsChanged(uint16_t first, uint16_t count) {
  if (!watching_) return;
  Touch();
  const size_t begin = size_t(first) * 2;
  const size_t end = std::min(cells_.size(), (size_t(first) + count) * 2);
  if (begin < end) std::memcpy(cells_.data() + begin, screen_.Memory() + begin, end - begin);
}

void FrameTimeline::Scrolled(uint8_t top, uint8_t left, uint8_t bottom, uint8_t right, uint8_t shift) {
  (void)shift;
  if (!watching_) return;
  Touch();
  for (int r = top; r <= bottom; ++r) {
    const size_t begin = (size_t(r) * TextScreen::kColumns + left) * 2;
    const size_t len = size_t(right - left + 1) * 2;
    std::memcpy(cells_.data() + begin, screen_.Memory() + begin, len);
  }
}

void FrameTimeline::Finish() {
  if (!watching_) return;
  watching_ = false;
  screen_.RemoveObserver(this);
  const uint64_t now = clock_();
  const uint64_t end = std::max(now, pending_slot_ * kSlotNs);
  const uint64_t end_slot = end / kSlotNs;
  // The last frame is the final screen as the .png shows it: blinking
  // cells shown.
  if (pending_ && pending_slot_ == end_slot) {
    pending_ = false;
    Emit(end_slot, true);
  } else {
    CatchUp(end_slot);
    if (AnyBlinking()) Emit(end_slot, true);
  }
  for (FrameSink* sink : sinks_) sink->End(end);
}
