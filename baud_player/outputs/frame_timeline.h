// The playback as a sequence of frames: watches a TextScreen (either
// machine's) and tells its sinks what the screen shows from which time on.
//
// Time is cut in slots of kSlotNs from the start: every change within one
// slot shows in one frame at the slot's start, so a fast rate does not make a
// frame a character and no change is shown more than a slot early. Blinking
// cells (attribute bit 7 without iCE colours) blink as the VGA blinks them:
// shown for 16 of its 70.086 Hz frames, hidden for 16 (kBlinkHalfNs); a
// phase change is a frame too, in the slot it falls in. A slot whose screen
// is unchanged makes no frame. The cursor is not drawn (nor is it in the
// .png). Frame times are multiples of the slot, so in hundredths of a second
// (GIF's unit) they are exact and no rounding drifts.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "dos_bios/text_screen.h"

// Takes the frames as they are made.
class FrameSink {
 public:
  virtual ~FrameSink() = default;
  // The screen from `ns` on (times only grow): `cells` in video-memory
  // layout, blinking cells shown or hidden.
  virtual void Frame(uint64_t ns, const uint8_t* cells, bool blink_on) = 0;
  // The playback ended at `ns` (at least the last frame's time).
  virtual void End(uint64_t ns) = 0;
};

class FrameTimeline : public TextScreenObserver {
 public:
  // Nanoseconds since the playback began (the virtual clock, or the host's).
  using Clock = std::function<uint64_t()>;
  static constexpr uint64_t kSlotNs = 20000000;
  // 16 frames of the VGA's 25.175 MHz / (800 x 449) refresh.
  static constexpr uint64_t kBlinkHalfNs = 228290169;

  // Starts watching `screen` until Finish or destruction; the first frame,
  // the screen as it is, is at time 0. `blinks`: attribute bit 7 blinks.
  FrameTimeline(TextScreen& screen, Clock clock, bool blinks, std::vector<FrameSink*> sinks);
  ~FrameTimeline() override;
  FrameTimeline(const FrameTimeline&) = delete;
  FrameTimeline& operator=(const FrameTimeline&) = delete;

  // Ends at the clock's time now: the pending frame, blinks up to now, the
  // final screen with its blinking cells shown (as the .png), then End.
  // Later changes are not seen. Safe to repeat.
  void Finish();

  // Whether blinking cells are shown at time `ns`.
  static bool BlinkOnAt(uint64_t ns) { return (ns / kBlinkHalfNs) % 2 == 0; }

 private:
  // TextScreenObserver
  void CellsChanged(uint16_t first, uint16_t count) override;
  void CursorChanged() override {}
  void Scrolled(uint8_t top, uint8_t left, uint8_t bottom, uint8_t right, uint8_t shift) override;

  // A change at the clock's time now: frames of the slots before its own.
  void Touch();
  // The frames of slots up to `slot` (excluded): the pending one, then the
  // blink changes in between.
  void CatchUp(uint64_t slot);
  // `shown`: blinking cells shown whatever the phase.
  void Emit(uint64_t slot, bool shown = false);
  bool AnyBlinking() const;

  TextScreen& screen_;
  Clock clock_;
  bool blinks_;
  std::vector<FrameSink*> sinks_;
  bool watching_ = true;
  std::vector<uint8_t> cells_;  // the screen as the frames know it
  uint64_t pending_slot_ = 0;   // the slot whose frame is still open
  bool pending_ = true;
};
