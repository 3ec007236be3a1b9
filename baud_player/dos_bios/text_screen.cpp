/*
 * Keeps the screen as one flat array of character and attribute bytes, and tells the observers
 * after each write so that one reading back sees the new state. WriteCharAttr, ScrollUp and FillW
 * clip their range to the screen, then hand the touched cells to Changed. The cursor setters store
 * what they are given, and WriteCharAttr checks the position when it is used. PeekB works out the
 * BIOS data area bytes from the members on demand, so no second copy can fall out of step.
 */
#include "dos_bios/text_screen.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

TextScreen::TextScreen(uint8_t rows, uint8_t mode) : rows_(rows), mode_(mode) {
  if (rows != 25 && rows != 43 && rows != 50) throw std::invalid_argument("text screen rows must be 25, 43 or 50");
  if (mode != 3 && mode != 7) throw std::invalid_argument("text screen mode must be 3 or 7");
  // The shapes the BIOS sets for the mode: lines 6-7 of 8 (colour), 11-12 of 14 (mono).
  cursor_shape_ = mode == 7 ? 0x0B0C : 0x0607;
  // The array starts as zeros, so the blanks must be written here; no observer can be registered
  // yet.
  Fill(' ', 0x07);
}

std::string TextScreen::RowText(uint8_t row) const {
  std::string text(kColumns, ' ');
  for (uint8_t col = 0; col < kColumns; ++col) text[col] = char(Char(row, col));
  return text;
}

// 25 rows fill only 4000 bytes but report 4096; 43 rows report 6880 and 50 rows 8000.
uint16_t TextScreen::PageBytes() const { return rows_ == 25 ? 4096 : uint16_t(rows_ * kBytesPerRow); }

void TextScreen::Fill(uint8_t ch, uint8_t attr) {
  for (uint16_t i = 0; i < CellCount(); ++i) {
    mem_[2 * i] = ch;
    mem_[2 * i + 1] = attr;
  }
}

// Only the pointer is kept, so an observer must be removed before it is destroyed.
void TextScreen::AddObserver(TextScreenObserver* observer) {
  if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) {
    observers_.push_back(observer);
  }
}

void TextScreen::RemoveObserver(TextScreenObserver* observer) {
  observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

// The list is walked in place, so a callback must not add or remove observers.
void TextScreen::Changed(uint16_t first, uint16_t count) {
  if (count == 0) return;
  for (TextScreenObserver* o : observers_) o->CellsChanged(first, count);
}

void TextScreen::SetCursorShape(uint16_t cx) {
  cursor_shape_ = cx;
  for (TextScreenObserver* o : observers_) o->CursorChanged();
}

void TextScreen::SetCursorPos(uint8_t row, uint8_t col) {
  cursor_row_ = row;
  cursor_col_ = col;
  for (TextScreenObserver* o : observers_) o->CursorChanged();
}

void TextScreen::WriteCharAttr(uint8_t ch, uint8_t attr, uint16_t count) {
  if (cursor_row_ >= rows_ || cursor_col_ >= kColumns) return;  // off the screen: nothing stored
  const uint16_t first = uint16_t(cursor_row_ * kColumns + cursor_col_);
  // With 25 rows and the cursor at row 24, column 70, first is 1990, so a count of 100 is cut to
  // 10.
  const uint16_t n = std::min<uint16_t>(count, uint16_t(CellCount() - first));
  for (uint16_t i = first; i < first + n; ++i) {
    mem_[2 * i] = ch;
    mem_[2 * i + 1] = attr;
  }
  Changed(first, n);
}

void TextScreen::ScrollUp(uint8_t lines, uint8_t attr, uint8_t top, uint8_t left, uint8_t bottom,
                          uint8_t right) {
  bottom = std::min<uint8_t>(bottom, uint8_t(rows_ - 1));
  right = std::min<uint8_t>(right, kColumns - 1);
  // After clipping, a window wholly below the screen has top greater than bottom and is dropped
  // here.
  if (top > bottom || left > right) return;
  const int height = bottom - top + 1;
  const int shift = (lines == 0 || lines >= height) ? height : lines;
  const size_t width_bytes = size_t(right - left + 1) * 2;
  // The rows must be saved before the move below overwrites them. A non-zero count of at least the
  // window's height still counts as a scroll, so the whole window is kept.
  if (keep_scrolled_ && lines != 0 && top == 0 && left == 0 && right == kColumns - 1) {
    for (int row = 0; row < shift; ++row) {
      if (scrolled_.size() == kMaxKeptRows) {
        scrolled_.pop_front();
        ++dropped_rows_;
      }
      scrolled_.emplace_back();
      std::memcpy(scrolled_.back().data(), &mem_[Offset(uint8_t(row), 0)], kBytesPerRow);
    }
  }
  // Going downwards, each source row is read before it becomes a destination itself.
  for (int row = top; row + shift <= bottom; ++row)
    std::memmove(&mem_[Offset(uint8_t(row), left)], &mem_[Offset(uint8_t(row + shift), left)], width_bytes);
  for (int row = bottom - shift + 1; row <= bottom; ++row)
    for (int col = left; col <= right; ++col) {
      mem_[Offset(uint8_t(row), uint8_t(col))] = ' ';
      mem_[Offset(uint8_t(row), uint8_t(col)) + 1] = attr;
    }
  for (TextScreenObserver* o : observers_) o->Scrolled(top, left, bottom, right, uint8_t(shift));
  // Report whole rows: the cells changed lie in them.
  Changed(uint16_t(top * kColumns), uint16_t(height * kColumns));
}

uint8_t TextScreen::PeekB(FarPtr at) const {
  // Offsets past the last cell read 0, even those inside the reported 4096-byte page.
  if (at.seg == Segment()) return at.off < 2 * CellCount() ? mem_[at.off] : 0;
  if (at.seg != kBiosDataSeg) return 0;
  switch (at.off) {
    case kBdaVideoMode: return mode_;
    case kBdaColumns: return kColumns;
    case kBdaPageSize: return uint8_t(PageBytes());
    case kBdaPageSize + 1: return uint8_t(PageBytes() >> 8);
    case 0x50: return cursor_col_;  // cursor of page 0: column, then row
    case 0x51: return cursor_row_;
    case 0x60: return uint8_t(cursor_shape_);  // end line, then start line
    case 0x61: return uint8_t(cursor_shape_ >> 8);
    default: return 0;
  }
}

// The offset wraps within the segment, so the high byte of a word at FFFFh comes from offset 0.
uint16_t TextScreen::PeekW(FarPtr at) const {
  return uint16_t(PeekB(at) | PeekB(FarPtr{at.seg, uint16_t(at.off + 1)}) << 8);
}

void TextScreen::FillW(FarPtr at, uint16_t count, uint16_t value) {
  if (at.seg != Segment() || count == 0) return;
  const uint32_t limit = 2u * CellCount();
  const uint32_t first = at.off;
  if (first >= limit) return;
  // The sum is taken in 32 bits because twice a 16-bit count can reach 131070.
  const uint32_t end = std::min<uint32_t>(first + 2u * count, limit);
  // Low byte (character) first, as a word store lays it down.
  for (uint32_t b = first; b < end; ++b) mem_[b] = uint8_t((b - first) % 2 ? value >> 8 : value);
  // An odd offset touches one cell more than the word count: one word at offset 3 writes bytes 3
  // and 4, so cells 1 and 2 are reported.
  Changed(uint16_t(first / 2), uint16_t((end - 1) / 2 - first / 2 + 1));
}
