// The ANSI machine: byte strings fed to EmitChar -> (screen, cursor, attribute).
#include "ansi.h"
#include "core_test_util.h"

namespace {

// Each table row is fed byte by byte to EmitChar on a screen filled with 'x' in 07h; then CurCol,
// CurRow, TextAttr, the count of cells that no longer match the fill, and the characters written
// are compared with the row. The player's state is global, so each case clears the screen first
// and the parameter test resets the state. The last tests call the helpers directly: colour
// mapping, character search and parameter reading.
struct AnsiCase {
  const char* name;
  std::string bytes;
  uint8_t want_col, want_row, want_attr;
  int changed;             // cells not (' ', 07h) afterwards on a cleared screen; -1: not checked
  std::string shown = "";  // every character the BIOS wrote, in order
};

// Without this, GoogleTest would print a failing parameter as a dump of the struct's bytes.
void PrintTo(const AnsiCase& c, std::ostream* os) { *os << c.name; }

constexpr int kAll = 2000;

class AnsiMachine : public CoreTest, public ::testing::WithParamInterface<AnsiCase> {};

TEST_P(AnsiMachine, BytesLeaveScreenCursorAndAttribute) {
  const AnsiCase& c = GetParam();
  ClearAttr = 7;
  ClearScreen();
  // A screen of marks, so that every erase shows in the count of changed cells.
  pc.Screen().Fill('x', 0x07);
  // Drops whatever was written before this point, so that the comparison with shown sees the
  // case's own characters alone.
  pc.written.clear();
  for (char b : c.bytes) EmitChar(uint8_t(b));
  EXPECT_EQ(CurCol, c.want_col);
  EXPECT_EQ(CurRow, c.want_row);
  EXPECT_EQ(TextAttr, c.want_attr);
  if (c.changed >= 0) { EXPECT_EQ(CellsNot('x', 0x07), c.changed); }
  EXPECT_EQ(pc.written, c.shown);
}

// Stands above the table because the rows are built from it at start-up, and such objects are
// initialised in the order they are defined.
const std::string kEsc = "\x1b";
std::string Csi(const std::string& s) { return kEsc + "[" + s; }

// Positions count from 1, and the cursor may go to row 100, below the 25 rows shown. Erasing from
// row 2, column 3 spares the 80 cells of row 1 and 2 of row 2, so kAll - 82 change; erasing up to
// that cell includes it, 80 + 3 = 83. In attributes, 5;33;1 gives 8Eh (blink 80h, bold 08h, yellow
// mapped to 6), and 42 then replaces only the background bits: AEh.
const AnsiCase kAnsiCases[] = {
    {"PositionRowColumn", Csi("5;10H"), 10, 5, 7, 0},
    {"PositionRowOnly", Csi("5H"), 1, 5, 7, 0},
    {"PositionEmptyRow", Csi(";5H"), 5, 1, 7, 0},
    {"PositionHome", Csi("5;5H") + Csi("H"), 1, 1, 7, 0},
    {"PositionHvp", Csi("7;3f"), 3, 7, 7, 0},
    {"PositionLimitedTo100And80", Csi("200;200H"), 80, 100, 7, 0},
    {"PositionZeroIsLiteral", Csi("0;0H"), 0, 0, 7, 0},
    {"PositionExtraParamsIgnored", Csi("2;3;4;5H"), 3, 2, 7, 0},
    {"ForwardLimitedToLastColumn", Csi("10G") + Csi("300C"), 80, 1, 7, 0},
    {"DownLimitedTo100", Csi("255B"), 1, 100, 7, 0},
    {"DownDefaultOne", Csi("B"), 1, 2, 7, 0},
    {"UpExactlyToRow1", Csi("5H") + Csi("4A"), 1, 1, 7, 0},
    {"UpToRow0BecomesRow1", Csi("5H") + Csi("5A"), 1, 1, 7, 0},
    {"UpPastRow1", Csi("5H") + Csi("9A"), 1, 1, 7, 0},
    {"UpZeroStays", Csi("5H") + Csi("0A"), 1, 5, 7, 0},
    {"UpTurnsRow0Into1", Csi("0;4H") + Csi("A"), 4, 1, 7, 0},
    {"BackPastColumn1", Csi("1;5H") + Csi("7D"), 1, 1, 7, 0},
    {"BackTwo", Csi("1;5H") + Csi("2D"), 3, 1, 7, 0},
    {"SaveMoveRestore", Csi("5;6H") + Csi("s") + Csi("20;70H") + Csi("3A") + Csi("u"), 6, 5, 7, 0},
    {"RestoreAfterReset", Csi("9;9H") + Csi("u"), 1, 1, 7, 0},
    {"EraseLineFromLastColumn", Csi("3;80H") + Csi("K"), 80, 3, 7, 1},
    {"EraseLineFromColumn1", Csi("3;1H") + Csi("5K"), 1, 3, 7, 80},
    {"EraseDisplayFromLastCell", Csi("25;80H") + Csi("J"), 80, 25, 7, 1},
    {"EraseDisplayFromRow2Col3", Csi("2;3H") + Csi("0J"), 3, 2, 7, kAll - 82},
    {"EraseWholeDisplayHomes", Csi("5;5H") + Csi("2J"), 1, 1, 7, kAll},
    {"EraseToCursorKeepsCursor", Csi("2;3H") + Csi("1J"), 3, 2, 7, 83},
    {"EraseDisplay3DoesNothing", Csi("2;3H") + Csi("3J"), 3, 2, 7, 0},
    {"EraseUsesTextAttr", Csi("44m") + Csi("2J"), 1, 1, 0x17, kAll},
    {"RenditionEmpty", Csi("1;31m") + Csi("m"), 1, 1, 0x07, 0},
    {"RenditionZero", Csi("1;31m") + Csi("0m"), 1, 1, 0x07, 0},
    {"RenditionBoldRedOnBlue", Csi("1;31;44m"), 1, 1, 0x1C, 0},
    {"RenditionBoldBlack", Csi("1;30m"), 1, 1, 0x08, 0},
    {"RenditionReverseThenBold", Csi("7;1m"), 1, 1, 0x78, 0},
    {"RenditionBoldThenReverse", Csi("1;7m"), 1, 1, 0x70, 0},
    {"RenditionBlinkKeepsRest", Csi("36m") + Csi("5m"), 1, 1, 0x83, 0},
    {"RenditionConcealed", Csi("8m"), 1, 1, 0x00, 0},
    {"RenditionUnderlineIgnored", Csi("4m"), 1, 1, 0x07, 0},
    {"Rendition38And39Ignored", Csi("38m") + Csi("39m"), 1, 1, 0x07, 0},
    {"RenditionEmptyFirstParam", Csi(";1m"), 1, 1, 0x0F, 0},
    {"RenditionTrailingSeparator", Csi("1;m"), 1, 1, 0x0F, 0},
    {"RenditionEqualsSeparates", Csi("1=34m"), 1, 1, 0x09, 0},
    {"RenditionBackgroundKeepsBlinkAndForeground", Csi("5;33;1m") + Csi("42m"), 1, 1, 0xAE, 0},
    {"RenditionValueAbove100Capped", Csi("1000m"), 1, 1, 0x07, 0},
    {"EscapeNotFollowedByBracket", kEsc + "A", 3, 1, 7, 2, "\x1b" "A"},
    {"EscapeEscapeThenClear", kEsc + kEsc + "[2J", 1, 1, 7, kAll, "\x1b"},
    {"QuestionMarkEndsSequence", Csi("?7h"), 3, 1, 7, 2, "7h"},
    {"UnknownFinalDropped", Csi("12z"), 1, 1, 7, 0},
    {"CarriageReturnEndsSequence", "AB" + Csi("\r"), 3, 1, 7, 2, "AB"},
    {"IgnoredFinals", Csi("6n") + Csi("7h") + Csi("7l") + Csi("R") + Csi("M"), 1, 1, 7, 0},
    {"ParamsSplitAcrossText", "A" + Csi("2;") + "", 2, 1, 7, 1, "A"},
    {"ControlCodesAreGlyphs", std::string("\x00\x09\x0c\x1a", 4), 5, 1, 7, 4, std::string("\x00\x09\x0c\x1a", 4)},
    // More parameter characters than the buffer holds: the surplus is dropped
    // and the sequence still ends at its final character.
    {"ParamOverflowDropsSurplus", Csi(std::string(255, '0') + ";1m") + "Z", 2, 1, 0x07, 1, "Z"},
    {"ParamOverflowLongNumber", Csi(std::string(600, '9') + "B") + "Z", 2, 100, 0x07, 0, "Z"},
};

INSTANTIATE_TEST_SUITE_P(Cases, AnsiMachine, ::testing::ValuesIn(kAnsiCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AnsiHelpers, MapColourSwapsRedBlueAndYellowCyan) {
  // Bits 0 and 2 change places: 3 (011) becomes 6 (110), while 0, 2, 5 and 7 read the same both
  // ways.
  const uint8_t want[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  for (uint8_t n = 0; n < 8; ++n) EXPECT_EQ(MapColour(n), want[n]) << int(n);
}

TEST(AnsiHelpers, CharPosFindsFirstOrZero) {
  // The first byte is the length and the characters start at index 1, which leaves 0 free to mean
  // not found.
  const ShortString abca = {4, 'a', 'b', 'c', 'a'};
  const ShortString empty = {0};
  struct {
    uint8_t ch;
    const uint8_t* s;
    uint16_t want;
  } cases[] = {{'a', abca, 1}, {'c', abca, 3}, {'z', abca, 0}, {'a', empty, 0}, {'=', SeqChars, 28}, {'H', SeqChars, 1}};
  for (const auto& c : cases) EXPECT_EQ(CharPos(c.ch, c.s), c.want) << c.ch;
}

TEST(AnsiHelpers, NextParamWalksTheList) {
  ResetCoreState();
  const std::string params = ";7;0;;250=3;";
  AnsiParams[0] = uint8_t(params.size());
  for (size_t i = 0; i < params.size(); ++i) AnsiParams[i + 1] = uint8_t(params[i]);
  ParamPos = 0;
  // An empty parameter gives the default 9 while a written 0 stays 0; 250 is capped at 100, and
  // the equals sign ends it as a semicolon would.
  const uint8_t want[] = {9, 7, 0, 9, 100, 3};
  for (uint8_t w : want) EXPECT_EQ(NextParam(9), w);
  // Reading the 3 also consumes the separator after it, so all 12 characters are used up.
  EXPECT_EQ(ParamPos, params.size());
  EXPECT_EQ(NextParam(42), 42);  // nothing is left
}

}  // namespace
