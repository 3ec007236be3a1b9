// The terminal back-end's pieces, each without I/O so that it can be tested
// on its own:
//   TtyInput    the bytes the terminal sends -> mouse clicks and Ctrl-C
//   TtyLayout   a dialog's template -> character cells, and cell -> control
//   TtyPointer  mouse events -> key presses, the pressed key's flash
//   TtyPaint    the window -> a grid of cells; TtyEncode: grid -> escape codes
// win_tty_input.cpp holds TtyInput, win_tty_layout.cpp the layout and the
// pointer, win_tty_draw.cpp the drawing; win_tty.cpp joins them to the terminal, the signals and the wait.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "win_backend.h"

// The terminal back-end's one instance, or null when standard input and
// output are not a terminal.
WinBackendOps* WinTerminalBackend();

// ---- Input ------------------------------------------------------------------

struct TtyEvent {
  enum Kind : uint8_t { MousePress, MouseRelease, Interrupt } kind;
  uint8_t button = 0;  // 0 left, 1 middle, 2 right; modifiers stripped
  uint16_t col = 0, row = 0;  // 0-based cell
};

// A byte state machine over what a terminal sends: SGR mouse reports
// (CSI < b ; x ; y M or m) and Ctrl-C. Everything else is skipped. Sequences
// may arrive split across reads; the state carries over.
class TtyInput {
 public:
  void Feed(const uint8_t* p, size_t n, std::vector<TtyEvent>& out);

 private:
  // Ordered so that the sequence states form a range.
  enum State : uint8_t { Ground, Escape, CsiEntry, CsiParam, CsiIgnore };
  static constexpr int kMaxParams = 4;
  void Byte(uint8_t b, std::vector<TtyEvent>& out);
  void Dispatch(uint8_t final, std::vector<TtyEvent>& out);
  State state_ = Ground;
  uint8_t marker_ = 0;  // private marker ('<' for SGR mouse), 0 for none
  int count_ = 0;       // parameters seen (the one being collected included)
  uint16_t params_[kMaxParams] = {};
};

// ---- Layout -------------------------------------------------------------------

struct TtyRect {
  int col, row, cols, rows;  // 0-based, on the terminal
  bool Contains(int c, int r) const { return c >= col && c < col + cols && r >= row && r < row + rows; }
};

struct TtyLayout {
  bool fits = false;          // false: the terminal is too small for any scale
  int duPerCol = 0, duPerRow = 0;
  int needCols = 0, needRows = 0;  // the smallest scale's size (for the message)
  TtyRect frame{};            // the whole window, border included
  TtyRect caption{};          // the caption bar
  TtyRect closeBox{};         // within the caption bar
  TtyRect client{};           // the dialog's area
  std::vector<TtyRect> controls;  // parallel to the window's controls
};

// Places the window on a terminal of the given size at the largest scale
// that fits (dialog units per cell: 2 x 4, else 4 x 8, a character cell's
// own proportions).
TtyLayout TtyLayoutFor(const WinWindow& w, int termCols, int termRows);

// What lies under a cell: a control's index, the close box, or nothing.
constexpr int kTtyHitNone = -1;
constexpr int kTtyHitClose = -2;
int TtyHit(const WinWindow& w, const TtyLayout& l, int col, int row);

// ---- Pointer ------------------------------------------------------------------

// Turns mouse events into clicks: a key is clicked when the left button goes
// down and comes up on it, as a push button behaves. The key shows pressed
// while the button is held and for kTtyFlashUsec after the click, so that a
// quick click is seen.
constexpr uint64_t kTtyFlashUsec = 150000;

struct TtyAction {
  enum Kind : uint8_t { None, Click, Close } kind = None;
  int control = -1;  // Click: the control's index
};

class TtyPointer {
 public:
  TtyAction OnEvent(const WinWindow& w, const TtyLayout& l, const TtyEvent& e, uint64_t nowUsec);
  // The key drawn pressed at this time (-1: none).
  int Pressed(uint64_t nowUsec) const;
  // When the drawing next changes by itself (UINT64_MAX: never).
  uint64_t Deadline(uint64_t nowUsec) const;
  void Reset() { *this = TtyPointer(); }

 private:
  int down_ = -1;      // key under the held button
  int flash_ = -1;     // key shown pressed after its click
  uint64_t flashUntil_ = 0;
};

// ---- Drawing --------------------------------------------------------------------

struct TtyCell {
  char32_t ch = U' ';
  uint32_t fg = 0x000000, bg = 0x000000;  // 0xRRGGBB
  bool deflt = true;  // the terminal's own colours (outside the window)
};

struct TtyGrid {
  int cols = 0, rows = 0;
  std::vector<TtyCell> cells;
  void Resize(int c, int r);
  TtyCell& At(int c, int r) { return cells[static_cast<size_t>(r) * cols + c]; }
  const TtyCell& At(int c, int r) const { return cells[static_cast<size_t>(r) * cols + c]; }
  std::string RowText(int r) const;  // UTF-8, for tests
};

// Draws the window (or, when it does not fit, the message saying so).
void TtyPaint(const WinWindow& w, const TtyLayout& l, int pressed, TtyGrid& g);
// The message shown on a terminal too small for the window.
std::string TtyTooSmallText(const TtyLayout& l);
// That message in lines of at most `cols` characters, broken between its
// phrases ("Tessarin needs" / "25 x 17") where a line is too short.
std::vector<std::string> TtyTooSmallLines(const TtyLayout& l, int cols);

// The whole grid as escape codes from the top-left cell: 24-bit colours, or
// the nearest of the 16 ANSI colours.
std::string TtyEncode(const TtyGrid& g, bool truecolor);
// Only what differs from the grid `drawn` that the terminal shows (one of
// another size counts as a cleared screen): each run of changed cells after
// one cursor move, colours sent only when they change. Empty when nothing
// changed; otherwise it ends in the terminal's own colours.
std::string TtyEncodeChanges(const TtyGrid& drawn, const TtyGrid& g, bool truecolor);
