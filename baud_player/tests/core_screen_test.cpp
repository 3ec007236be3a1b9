// The screen model: PutChar's wrap, scroll, off-screen and control-code rules,
// FillCells' ranges and ClearScreen, each as (start state, call) ->
// (cells, cursor).
#include <functional>

#include "core_test_util.h"

namespace {

// A cell the case expects, 1-based.
struct CellWant {
  int col, row;
  uint8_t ch, attr;
};

// Both positions are 1-based, but col and row may also lie off the screen (0, 81, 255). The cells
// list names just the positions that tell the case apart; changed guards the rest of the screen.
struct ScreenCase {
  const char* name;
  uint8_t col, row;  // CurCol, CurRow before the call
  std::function<void()> call;
  uint8_t want_col, want_row;
  // Cases that scroll use -1, since each row then holds the letter of the row below and the count
  // says nothing about a single cell.
  int changed;  // cells that differ from the prefill afterwards; -1: not checked
  std::vector<CellWant> cells;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name where it would
// otherwise dump the struct's bytes.
void PrintTo(const ScreenCase& c, std::ostream* os) { *os << c.name; }

constexpr uint8_t kFillAttr = 0x11;
constexpr uint8_t kAttr = 0x1E;  // TextAttr during every case
// Every row of the prefill holds its own letter, so a scroll shows.
uint8_t FillChar(int row) { return uint8_t('a' + (row - 1) % 26); }

// CoreTest already derives from testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would add a second Test base.
class ScreenModel : public CoreTest, public ::testing::WithParamInterface<ScreenCase> {};

TEST_P(ScreenModel, CallLeavesCellsAndCursor) {
  const ScreenCase& c = GetParam();
  ClearAttr = 0x07;
  // Must come before the prefill and the case's state: it blanks the cells, sets WinCols, WinRows
  // and ScreenBytes, and overwrites TextAttr, CurCol and CurRow.
  ClearScreen();
  for (int r = 1; r <= 25; ++r)
    for (int col = 1; col <= 80; ++col) {
      // The prefill goes straight to the simulated screen, so it does not depend on the routines
      // under test. Screen positions are 0-based, CurCol and CurRow 1-based.
      pc.Screen().SetCursorPos(uint8_t(r - 1), uint8_t(col - 1));
      pc.Screen().WriteCharAttr(FillChar(r), kFillAttr, 1);
    }
  pc.Screen().SetCursorPos(0, 0);
  TextAttr = kAttr;
  CurCol = c.col;
  CurRow = c.row;
  c.call();
  EXPECT_EQ(CurCol, c.want_col);
  EXPECT_EQ(CurRow, c.want_row);
  if (c.changed >= 0) {
    int changed = 0;
    // Catches stray writes outside the listed cells. A cell counts once even if both its character
    // and its attribute differ.
    for (int r = 1; r <= 25; ++r)
      for (int col = 1; col <= 80; ++col)
        if (CharAt(col, r) != FillChar(r) || AttrAt(col, r) != kFillAttr) ++changed;
    EXPECT_EQ(changed, c.changed);
  }
  for (const CellWant& w : c.cells) {
    EXPECT_EQ(CharAt(w.col, w.row), w.ch) << "cell " << w.col << "," << w.row;
    EXPECT_EQ(AttrAt(w.col, w.row), w.attr) << "cell " << w.col << "," << w.row;
  }
}

// The character is captured by value because the call runs long after the table is built.
auto Put(uint8_t ch) {
  return [ch] { PutChar(ch); };
}
// The range runs in reading order from (c1, r1) up to but not including (c2, r2). Fill(1, 1, 80,
// 25) thus covers cells 0 to 1998, 1999 in all, and leaves the last one alone.
auto Fill(uint8_t c1, uint8_t r1, uint8_t c2, uint8_t r2) {
  return [=] { FillCells(c1, r1, c2, r2); };
}

// A FillCells coordinate of 0 acts as 256, as if 0 - 1 wrapped to 255 in a byte. Fill(0, 1, 1, 5)
// starts at cell 255, which is row 4, column 16, and ends before cell 4 * 80 = 320: 65 cells. In
// LastCellScrollsAtOnce the Z is written on row 25 first and then scrolled, so it is expected on
// row 24.
const ScreenCase kScreenCases[] = {
    {"LetterBeforeLastColumn", 79, 5, Put('Z'), 80, 5, 1, {{79, 5, 'Z', kAttr}}},
    {"LetterInLastColumnWraps", 80, 5, Put('Z'), 1, 6, 1, {{80, 5, 'Z', kAttr}}},
    {"LastCellScrollsAtOnce", 80, 25, Put('Z'), 1, 25, -1,
     {{80, 24, 'Z', kAttr}, {1, 25, ' ', kAttr}, {80, 25, ' ', kAttr}, {1, 1, 'b', kFillAttr}, {79, 24, 'y', kFillAttr}}},
    {"Column81NotShownNextRow", 81, 5, Put('Z'), 1, 6, 0, {}},
    {"Column255OnLastRowScrolls", 255, 25, Put('Z'), 1, 25, -1, {{1, 25, ' ', kAttr}, {1, 24, 'y', kFillAttr}}},
    {"Column0NotShownSameRow", 0, 5, Put('Z'), 1, 5, 0, {}},
    {"Row0NotShownColumnAdvances", 10, 0, Put('Z'), 11, 0, 0, {}},
    {"Row30NotShown", 10, 30, Put('Z'), 11, 30, 0, {}},
    {"Row0WrapGoesToRow1", 80, 0, Put('Z'), 1, 1, 0, {}},
    {"LineFeedAtRow30ScrollsRowStays", 10, 30, Put(10), 10, 30, -1, {{1, 25, ' ', kAttr}, {1, 1, 'b', kFillAttr}}},
    {"LineFeedAtRow0GoesToRow1", 10, 0, Put(10), 10, 1, 0, {}},
    {"LineFeedKeepsColumn", 33, 7, Put(10), 33, 8, 0, {}},
    {"LineFeedOnLastRowScrollsInTextAttr", 33, 25, Put(10), 33, 25, -1,
     {{1, 25, ' ', kAttr}, {80, 25, ' ', kAttr}, {1, 24, 'y', kFillAttr}}},
    {"BellShowsGlyphCursorStays", 10, 3, Put(7), 10, 3, 1, {{10, 3, 7, kAttr}}},
    {"NulIsAGlyph", 10, 3, Put(0), 11, 3, 1, {{10, 3, 0, kAttr}}},
    {"TabIsAGlyph", 10, 3, Put(9), 11, 3, 1, {{10, 3, 9, kAttr}}},
    {"FormFeedIsAGlyph", 10, 3, Put(12), 11, 3, 1, {{10, 3, 12, kAttr}}},
    {"EndOfFileMarkIsAGlyph", 10, 3, Put(26), 11, 3, 1, {{10, 3, 26, kAttr}}},
    {"EscapeIsAGlyph", 10, 3, Put(27), 11, 3, 1, {{10, 3, 27, kAttr}}},
    {"BackspaceAtColumn1", 1, 3, Put(8), 1, 3, 0, {}},
    {"BackspaceAtColumn5DoesNotErase", 5, 3, Put(8), 4, 3, 0, {}},
    {"BackspaceAtColumn0Wraps", 0, 3, Put(8), 255, 3, 0, {}},
    {"CarriageReturn", 40, 3, Put(13), 1, 3, 0, {}},
    {"FillAllButLastCell", 9, 9, Fill(1, 1, 80, 25), 9, 9, 1999, {{79, 25, ' ', kAttr}, {80, 25, 'y', kFillAttr}}},
    {"FillOneRow", 9, 9, Fill(1, 3, 1, 4), 9, 9, 80, {{1, 3, ' ', kAttr}, {80, 3, ' ', kAttr}, {1, 4, 'd', kFillAttr}}},
    {"FillEmptyRange", 9, 9, Fill(10, 3, 10, 3), 9, 9, 0, {}},
    {"FillReversedRange", 9, 9, Fill(10, 4, 10, 3), 9, 9, 0, {}},
    {"FillCutAtScreenEnd", 9, 9, Fill(1, 25, 1, 30), 9, 9, 80, {{80, 25, ' ', kAttr}}},
    {"FillStartingPastScreen", 9, 9, Fill(1, 26, 1, 30), 9, 9, 0, {}},
    {"FillStartRow0CountsAs256", 9, 9, Fill(1, 0, 1, 5), 9, 9, 0, {}},
    {"FillEndRow0CountsAs256", 9, 9, Fill(1, 24, 1, 0), 9, 9, 160, {{1, 24, ' ', kAttr}}},
    {"FillStartColumn0CountsAs256", 9, 9, Fill(0, 1, 1, 5), 9, 9, 65, {{16, 4, ' ', kAttr}, {15, 4, 'd', kFillAttr}}},
};

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ScreenModel, ::testing::ValuesIn(kScreenCases),
                         [](const auto& info) { return std::string(info.param.name); });

class ScreenClear : public CoreTest {};

TEST_F(ScreenClear, ClearBlanksInClearAttrAndResetsState) {
  ClearAttr = 0x07;
  ClearScreen();
  // Every value from here on differs from what the second ClearScreen should leave, so anything it
  // skips shows up.
  pc.Screen().Fill('x', 0x42);
  pc.Screen().SetCursorPos(7, 9);
  CurCol = 40;
  CurRow = 12;
  SavedCol = SavedRow = 9;
  TextAttr = 0x4F;
  AnsiState = 2;
  AnsiParams[0] = 3;
  ParamPos = 2;
  // Differs from both TextAttr and the first clear's attribute, which proves that the cells and
  // TextAttr take this one.
  ClearAttr = 3;
  ClearScreen();
  EXPECT_EQ(CellsNot(' ', 3), 0);
  EXPECT_EQ(TextAttr, 3);
  EXPECT_EQ(CurCol, 1);
  EXPECT_EQ(CurRow, 1);
  EXPECT_EQ(SavedCol, 1);
  EXPECT_EQ(SavedRow, 1);
  EXPECT_EQ(AnsiState, 0);
  EXPECT_EQ(AnsiParams[0], 0);
  EXPECT_EQ(ParamPos, 0);
  EXPECT_EQ(WinCols, 80);
  EXPECT_EQ(WinRows, 25);
  EXPECT_EQ(ScreenBytes, 4000);
  // The visible cursor stays where it was.
  EXPECT_EQ(pc.Screen().CursorRow(), 7);
  EXPECT_EQ(pc.Screen().CursorCol(), 9);
}

// The screen's cursor is separate from CurCol and CurRow: writing at column 3, row 2 leaves it at
// 0-based (1, 2), and carriage return, line feed and FillCells do not move it.
TEST_F(ScreenClear, VisibleCursorRestsOnLastCharacterWritten) {
  ClearAttr = 7;
  ClearScreen();
  CurCol = 3;
  CurRow = 2;
  PutChar('A');
  EXPECT_EQ(pc.Screen().CursorRow(), 1);
  EXPECT_EQ(pc.Screen().CursorCol(), 2);
  PutChar(13);
  PutChar(10);
  FillCells(1, 1, 80, 25);
  EXPECT_EQ(pc.Screen().CursorRow(), 1);
  EXPECT_EQ(pc.Screen().CursorCol(), 2);
}

// What FillCells asks the machine for: one store of the cells on the screen,
// or none; never a run past the last cell.
TEST_F(ScreenClear, FillAsksOnlyForCellsOnTheScreen) {
  ClearAttr = 7;
  ClearScreen();
  TextAttr = 0x1E;
  struct {
    const char* name;
    uint8_t c1, r1, c2, r2;
    // Cells count from 0 in reading order: row 25 starts at 24 * 80 = 1920. With count 0,
    // first_cell is not looked at.
    int first_cell, count;  // count 0: no store at all
  } cases[] = {
      {"WholeScreenButLast", 1, 1, 80, 25, 0, 1999},
      {"CutAtScreenEnd", 1, 25, 1, 30, 1920, 80},
      {"EndRow0CountsAs256", 1, 24, 1, 0, 1840, 160},
      {"StartingPastScreen", 1, 26, 1, 30, 0, 0},
      {"Empty", 10, 3, 10, 3, 0, 0},
  };
  for (const auto& c : cases) {
    // Drops the stores recorded by the set-up and by the case before.
    pc.stores.clear();
    FillCells(c.c1, c.r1, c.c2, c.r2);
    if (c.count == 0) {
      EXPECT_TRUE(pc.stores.empty()) << c.name;
      continue;
    }
    // Fatal, because the lines below index stores[0].
    ASSERT_EQ(pc.stores.size(), 1u) << c.name;
    EXPECT_EQ(pc.stores[0].at.seg, pc.Screen().Segment()) << c.name;
    // A cell takes two bytes, so cell 1920 lies at offset 3840.
    EXPECT_EQ(pc.stores[0].at.off, 2 * c.first_cell) << c.name;
    EXPECT_EQ(pc.stores[0].count, c.count) << c.name;
    // Attribute 0x1E in the high byte, a blank (0x20) in the low one.
    EXPECT_EQ(pc.stores[0].value, 0x1E20) << c.name;
  }
}

// Taller screens: the window, the clear and the scroll follow ScreenRows.
class TallScreen : public ::testing::TestWithParam<uint8_t> {};

// Builds its own SimPc because the row count is known only from the parameter; the lines below
// then repeat the set-up of CoreTest.
TEST_P(TallScreen, ClearWrapAndScrollUseAllRows) {
  const uint8_t rows = GetParam();
  SimPc pc(rows);
  ResetCoreState();
  UseMachine(&pc);
  ScreenRows = rows;
  VideoMem = FarPtr{pc.Screen().Segment(), 0};
  pc.Screen().Fill('x', 0x42);
  ClearAttr = 0x0F;
  ClearScreen();
  EXPECT_EQ(WinRows, rows);
  EXPECT_EQ(ScreenBytes, 160 * rows);
  // Fatal, so a bad clear reports its first wrong cell and not thousands.
  for (uint16_t i = 0; i < pc.Screen().CellCount(); ++i) ASSERT_EQ(pc.Screen().Cell(i), 0x0F20) << i;
  CurRow = rows;
  CurCol = 80;
  PutChar('Q');
  EXPECT_EQ(CurRow, rows);
  EXPECT_EQ(CurCol, 1);
  // The Q landed on the last row and the scroll moved it up one: with 50 rows it is on row 49,
  // 0-based 48.
  EXPECT_EQ(pc.Screen().Char(uint8_t(rows - 2), 79), 'Q');
  // The end lies five rows past the screen, yet the fill must still blank the Q's row.
  FillCells(1, 1, 1, uint8_t(rows + 5));
  EXPECT_EQ(pc.Screen().Char(uint8_t(rows - 2), 79), ' ');
}

INSTANTIATE_TEST_SUITE_P(Rows, TallScreen, ::testing::Values(25, 43, 50));

}  // namespace
