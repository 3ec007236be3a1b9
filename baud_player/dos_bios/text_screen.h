// The PC text screen as a cell buffer: 80 x rows cells of (character,
// attribute) in video-memory layout, the cursor position and shape, the BIOS
// data area bytes that describe the display, and the semantics of BIOS video
// functions 01h, 02h, 03h, 06h, 09h and of block stores into video memory.
//
// Both machines use it: the simulated PC on its own, the Linux host with a
// terminal renderer that learns of changes through a TextScreenObserver; a
// recording (cast_recorder.h) observes it the same way on either machine.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "dos_bios/dos_bios.h"

// Told of every change, right after it is made.
class TextScreenObserver {
 public:
  virtual ~TextScreenObserver() = default;
  // Cells first .. first + count - 1 (0-based, row-major) were written.
  virtual void CellsChanged(uint16_t first, uint16_t count) = 0;
  // The cursor moved or changed shape.
  virtual void CursorChanged() = 0;
  // The window (top, left)..(bottom, right), already clipped to the screen,
  // moved up by `shift` rows (its height: all blanked). Told before the
  // window's rows are reported changed, so that an observer that can move
  // what it shows the same way paints only the rows that came in.
  virtual void Scrolled(uint8_t top, uint8_t left, uint8_t bottom, uint8_t right, uint8_t shift) {
    (void)top, (void)left, (void)bottom, (void)right, (void)shift;
  }
};

class TextScreen {
 public:
  static constexpr uint8_t kColumns = 80;
  static constexpr uint8_t kMaxRows = 50;
  static constexpr uint16_t kBytesPerRow = 2 * kColumns;

  // rows: 25, 43 or 50; mode: 3 (colour, B800h) or 7 (monochrome, B000h).
  // Throws std::invalid_argument for anything else. Starts with every cell a
  // blank in attribute 07h, the cursor at 0,0 and the mode's usual shape.
  explicit TextScreen(uint8_t rows = 25, uint8_t mode = 3);

  uint8_t Rows() const { return rows_; }
  uint8_t Mode() const { return mode_; }
  uint16_t Segment() const { return mode_ == 7 ? kMonoTextSeg : kColourTextSeg; }
  uint16_t CellCount() const { return uint16_t(rows_ * kColumns); }

  // Cell contents, 0-based row and column (must lie on the screen).
  uint8_t Char(uint8_t row, uint8_t col) const { return mem_[Offset(row, col)]; }
  uint8_t Attr(uint8_t row, uint8_t col) const { return mem_[Offset(row, col) + 1]; }
  // Cell i as video memory holds it: attribute in the high byte.
  uint16_t Cell(uint16_t index) const { return uint16_t(mem_[2 * index] | mem_[2 * index + 1] << 8); }
  // The characters of one row (80 bytes, control codes as they are).
  std::string RowText(uint8_t row) const;
  // The cells in video-memory layout: CellCount() pairs of (character, attribute).
  const uint8_t* Memory() const { return mem_.data(); }

  uint8_t CursorRow() const { return cursor_row_; }
  uint8_t CursorCol() const { return cursor_col_; }
  uint16_t CursorShape() const { return cursor_shape_; }
  // A start line with bit 5 set (FF00h, 2000h) hides the cursor.
  bool CursorHidden() const { return (cursor_shape_ >> 8) & 0x20; }

  // Observers are told in the order they were added: the terminal and a
  // recording may watch at the same time. Adding one twice has no effect.
  void AddObserver(TextScreenObserver* observer);
  void RemoveObserver(TextScreenObserver* observer);

  // Function 01h: the cursor takes the shape CX.
  void SetCursorShape(uint16_t cx);
  // Function 02h: the cursor moves to (row, col), also to a cell off the screen.
  void SetCursorPos(uint8_t row, uint8_t col);
  // Function 09h: count copies of ch in attr from the cursor on, row-major; the
  // cursor does not move. Nothing is stored for a cursor off the screen, and a
  // run stops at the last cell of the screen.
  void WriteCharAttr(uint8_t ch, uint8_t attr, uint16_t count);
  // Function 06h: the window (top, left)..(bottom, right), clipped to the
  // screen, moves up by lines; freed lines become blanks in attr. lines 0, or
  // at least the window's height, blanks the whole window.
  void ScrollUp(uint8_t lines, uint8_t attr, uint8_t top, uint8_t left, uint8_t bottom, uint8_t right);

  // Direct memory: video memory at Segment():0 and the BIOS data area bytes
  // 49h (mode), 4Ah/4Bh (columns), 4Ch/4Dh (page size), 50h/51h (cursor column,
  // row of page 0), 60h/61h (cursor shape). Any other address reads 0.
  uint8_t PeekB(FarPtr at) const;
  uint16_t PeekW(FarPtr at) const;
  // REP STOSW into video memory; words that would land past the screen's cells
  // are not stored. Stores to any other segment are ignored.
  void FillW(FarPtr at, uint16_t count, uint16_t value);

  // The page size the BIOS data area reports: 4096 for 25 rows, else 160 x rows.
  uint16_t PageBytes() const;

  // Set-up for tests: every cell becomes (ch, attr); no observer call.
  void Fill(uint8_t ch, uint8_t attr);

  // A picture of the whole run: when kept, every row that a scroll of a
  // full-width window at the top of the screen pushes off the top is kept,
  // in order, up to kMaxKeptRows (then the earliest go). Clears are not
  // scrolls: what they blank is not kept.
  using Row = std::array<uint8_t, kBytesPerRow>;
  static constexpr uint32_t kMaxKeptRows = 10000;
  void KeepScrolledRows(bool keep) { keep_scrolled_ = keep; }
  const std::deque<Row>& ScrolledRows() const { return scrolled_; }
  // Rows that scrolled off while kMaxKeptRows were already kept.
  uint32_t DroppedRows() const { return dropped_rows_; }

 private:
  static size_t Offset(uint8_t row, uint8_t col) { return size_t(row) * kBytesPerRow + 2 * size_t(col); }
  void Changed(uint16_t first, uint16_t count);

  uint8_t rows_;
  uint8_t mode_;
  uint8_t cursor_row_ = 0;
  uint8_t cursor_col_ = 0;
  uint16_t cursor_shape_;
  std::vector<TextScreenObserver*> observers_;
  std::array<uint8_t, size_t(kMaxRows) * kBytesPerRow> mem_{};
  bool keep_scrolled_ = false;
  std::deque<Row> scrolled_;
  uint32_t dropped_rows_ = 0;
};
