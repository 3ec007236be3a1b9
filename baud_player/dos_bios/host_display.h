// The Linux host's screen on the terminal: the TextScreen's changes drawn as
// they happen, one terminal write a BIOS call. On a terminal with fewer rows
// than the screen, the view follows the cursor's row; the rows outside it
// are kept in the model only. The terminal is made ours (cleared, autowrap
// off) the first time something is drawn, and the bytes that give it back
// follow its size (host_tty.h).
#pragma once

#include <cstdint>
#include <string>

#include "dos_bios/host_tty.h"
#include "dos_bios/term_render.h"
#include "dos_bios/text_screen.h"

class HostDisplay : private TextScreenObserver {
 public:
  HostDisplay(TextScreen& screen, const HostTty& tty, const TermStyle& style);
  ~HostDisplay() override;
  HostDisplay(const HostDisplay&) = delete;
  HostDisplay& operator=(const HostDisplay&) = delete;

  // Starts drawing on the attached terminal; Detach stops it. Both safe to repeat.
  void Attach();
  void Detach();
  // The terminal shows the screen (in our modes) now.
  bool Engaged() const { return engaged_; }
  // A message is to follow: the terminal gets plain rendition, the cursor
  // below the drawn screen; the screen is drawn again at the next change.
  void LeaveForMessage();
  // BIOS scroll up of a window, drawn with the terminal's own scroll where
  // the window is full width.
  void ScrollUp(uint8_t lines, uint8_t attr, uint8_t top, uint8_t left, uint8_t bottom,
                uint8_t right);
  // When the terminal was smaller than the screen: which part it showed
  // last, as one line (no newline); empty otherwise.
  std::string ViewNotice() const;

 private:
  // TextScreenObserver
  void CellsChanged(uint16_t first, uint16_t count) override;
  void CursorChanged() override;

  // Makes the terminal ours the first time something is drawn.
  void Engage();
  // Rows of the screen that the terminal shows.
  int VisibleRows() const;
  // Moves the view so that the cursor's row is in it, and redraws when it moved.
  void FollowCursor(std::string& out);
  void PaintCells(std::string& out, uint16_t first, uint16_t count);
  void Redraw(std::string& out);
  // A resize or a continue after a stop: the size read again, the screen redrawn.
  void ApplyPendingSignals(std::string& out);
  void ApplyCursorVisibility(std::string& out);
  void UpdateRestoreBytes();
  void ReadTerminalSize();
  void Flush(std::string& out);

  TextScreen& screen_;
  const HostTty& tty_;
  TermPainter painter_;
  bool engaged_ = false;          // the terminal is in our modes and shows the screen
  bool drawn_before_ = false;
  int view_top_ = 0;             // the screen row shown on the terminal's first row
  bool repaint_scroll_ = false;  // a scroll is being drawn as a whole; skip the cell report
  int cursor_hidden_ = -1;       // what the terminal shows: -1 not yet set
  std::string out_;
};
