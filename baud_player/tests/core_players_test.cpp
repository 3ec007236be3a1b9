// The three players: small files -> (screen, cursor, attribute, character
// times). Character times are counted as calls of Pace.
#include "ansi.h"
#include "avatar.h"
#include "core_test_util.h"
#include "pacing.h"
#include "pcboard.h"

namespace {

// One file, played from a fresh state, with what it must leave behind. The position fields use -1
// for "not checked" because 0 is a real result: an Avatar goto can set column 0 and row 0.
struct PlayCase {
  const char* name;
  std::string file;
  std::string shown;  // every character written to the screen, in order
  uint32_t paces;     // character times spent
  uint8_t want_attr;
  int want_col = -1, want_row = -1;  // -1: not checked
  bool to_end = true;                // playback ran to the end of the file
};

void PrintTo(const PlayCase& c, std::ostream* os) { *os << c.name; }

// The last two share PlayPCBoard, which goes by FormatKind to tell their codes apart.
enum class Player { kAnsi, kAvatar, kPCBoard, kWildcat };

class PlayerTest : public CoreTest {
 protected:
  // PaceCalls is compared as an absolute number, so the core state must have been reset before
  // each call; a test that plays several files has to do that itself.
  void Play(Player player, const PlayCase& c) {
    OpenFile(c.file);
    // Drops what was written earlier, so that the comparison covers this playback only.
    pc.written.clear();
    switch (player) {
      case Player::kAnsi: PlayAnsi(); break;
      case Player::kAvatar: PlayAvatar(); break;
      case Player::kPCBoard: FormatKind = fmtPCBoard; PlayPCBoard(); break;
      case Player::kWildcat: FormatKind = fmtWildcat; PlayPCBoard(); break;
    }
    EXPECT_EQ(pc.written, c.shown);
    EXPECT_EQ(PaceCalls, c.paces);
    EXPECT_EQ(TextAttr, c.want_attr);
    if (c.want_col >= 0) { EXPECT_EQ(CurCol, c.want_col); }
    if (c.want_row >= 0) { EXPECT_EQ(CurRow, c.want_row); }
    // False when the player gave up with bytes still unread, as the ANSI player does for text
    // below the screen.
    EXPECT_EQ(AtEnd(), c.to_end);
  }
};

// Adds two bytes, ESC and the bracket, and both cost a character time: Esc("30B") counts as 5.
std::string Esc(const std::string& s) { return "\x1b[" + s; }
std::string Repeat(int n, char c) { return std::string(size_t(n), c); }

// ANSI and plain ASCII.
class AnsiPlayer : public PlayerTest, public ::testing::WithParamInterface<PlayCase> {};
TEST_P(AnsiPlayer, PlaysFile) { Play(Player::kAnsi, GetParam()); }

// Bytes of a sequence are paced like text, so "ESC[1;33m" and X make 8. In
// TextBelowScreenEndsPlayback the 5 sequence bytes move the cursor from row 1 to row 31, and X
// then ends playback without being paced. SequenceBelowScreenGoesOn spends 5 + 6 + 3 = 14, because
// its second sequence brings the cursor back before any text comes. In
// SequenceBelowScreenEndedByBadByte, ESC, the bracket and 5 are still paced after the first 5,
// giving 8, and the Z is not.
const PlayCase kAnsiFiles[] = {
    {"PlainTextOneTimePerByte", "Hi\r\nyou", "Hiyou", 7, 7, 4, 2},
    {"SequenceBytesCostTimeToo", Esc("1;33mX"), "X", 8, 0x0E},
    {"TabFormFeedAndEofMarkAreShown", "a\tb\x0c\x1a", "a\tb\x0c\x1a", 5, 7, 6, 1},
    {"TextBelowScreenEndsPlayback", Esc("30BXYZ"), "", 5, 7, 1, 31, false},
    {"SequenceBelowScreenGoesOn", Esc("30B") + Esc("1;1HTop"), "Top", 14, 7, 4, 1},
    {"LineFeedBelowScreenEndsPlayback", Esc("26B\nX"), "", 5, 7, 1, 27, false},
    // Below the screen a sequence goes on only while its bytes are sequence
    // bytes: a bad one ends playback, unpaced, and what follows never shows.
    {"SequenceBelowScreenEndedByBadByte", Esc("30B") + Esc("5Z") + Esc("1;1HX"), "", 8, 7, 1, 31,
     false},
    {"EscapeBelowScreenThenBadByte", Esc("30B") + "\x1bx" + Esc("1;1HX"), "", 6, 7, 1, 31, false},
    {"UnfinishedSequenceAtEnd", "A" + Esc("1;3"), "A", 6, 7, 2, 1},
    {"EmptyFile", "", "", 0, 7, 1, 1},
};
INSTANTIATE_TEST_SUITE_P(Files, AnsiPlayer, ::testing::ValuesIn(kAnsiFiles),
                         [](const auto& info) { return std::string(info.param.name); });

// Avatar.
class AvatarPlayer : public PlayerTest, public ::testing::WithParamInterface<PlayCase> {};
TEST_P(AvatarPlayer, PlaysFile) { Play(Player::kAvatar, GetParam()); }

// Row comes before column in the file. The four bytes cost three character times: one for the 22
// and 8 together and one for each argument.
std::string Goto(int row, int col) { return Bytes({22, 8, row, col}); }

// A command's two bytes cost one time and each argument one more, while a whole repeat costs one.
// Repeat255 fills three rows of 80 and 15 cells, ending at column 16 of row 4. Arguments missing
// at the end of the file read as 0: a cut repeat emits nothing, a cut attribute sets 00h, and a
// cut goto ends in column 0. Command 2 toggles blink, so a second one turns 9Eh back into 1Eh.
// Clearing to the end of the line from column 80 writes one blank and wraps to the next row; from
// column 90 it writes nothing.
const PlayCase kAvatarFiles[] = {
    {"PlainText", "AB", "AB", 2, 3, 3, 1},
    {"RepeatCostsOneTime", Bytes({25, 'x', 5}), "xxxxx", 1, 3, 6, 1},
    {"RepeatCountZero", Bytes({25, 'x', 0}) + "A", "A", 2, 3, 2, 1},
    {"Repeat255", Bytes({25, '-', 255}), Repeat(255, '-'), 1, 3, 16, 4},
    {"RepeatedFormFeedIsNotAClear", Bytes({25, 12, 5}), Repeat(5, '\x0c'), 1, 3, 6, 1},
    {"RepeatCutShortEmitsNothing", Bytes({25, 'x'}), "", 1, 3, 1, 1},
    {"SetAttributeClearsBlink", Bytes({22, 1, 0x8F}), "", 2, 0x0F},
    {"BlinkOn", Bytes({22, 1, 0x1E, 22, 2}), "", 3, 0x9E},
    {"BlinkOffAgain", Bytes({22, 1, 0x1E, 22, 2, 22, 2}), "", 4, 0x1E},
    {"SetAttributeCutShort", Bytes({22, 1}), "", 2, 0x00},
    {"UpAtRow1", Bytes({22, 3}), "", 1, 3, 1, 1},
    {"LeftAtColumn1", Bytes({22, 5}), "", 1, 3, 1, 1},
    {"RightAtColumn80", Goto(3, 80) + Bytes({22, 6}), "", 4, 3, 80, 3},
    {"DownAtLastRow", Goto(25, 4) + Bytes({22, 4}), "", 4, 3, 4, 25},
    {"DownAndRight", Bytes({22, 4, 22, 6}), "", 2, 3, 2, 2},
    {"GotoCostsThreeTimes", Goto(7, 9) + "A", "A", 4, 3, 10, 7},
    {"GotoZeroZero", Goto(0, 0), "", 3, 3, 0, 0},
    {"GotoCutShort", Bytes({22, 8, 5}), "", 3, 3, 0, 5},
    {"BeyondScreenDownStays", Goto(30, 90) + Bytes({22, 4}), "", 4, 3, 90, 30},
    {"BeyondScreenUp", Goto(30, 90) + Bytes({22, 3}), "", 4, 3, 90, 29},
    {"BeyondScreenRightStays", Goto(30, 90) + Bytes({22, 6}), "", 4, 3, 90, 30},
    {"BeyondScreenLeft", Goto(30, 90) + Bytes({22, 5}), "", 4, 3, 89, 30},
    {"ClearToEndAtColumn80", Goto(5, 80) + Bytes({22, 7}), " ", 4, 3, 1, 6},
    {"ClearToEndAtColumn1", Goto(5, 1) + Bytes({22, 7}), Repeat(80, ' '), 4, 3, 1, 6},
    {"ClearToEndBeyondScreen", Goto(5, 90) + Bytes({22, 7}), "", 4, 3, 90, 5},
    {"ClearToEndAtColumn0", Goto(5, 0) + Bytes({22, 7}), Repeat(80, ' '), 4, 3, 1, 6},
    {"UnknownSubCommand0", Bytes({22, 0}) + "AB", "AB", 3, 3, 3, 1},
    {"UnknownSubCommand9", Bytes({22, 9}) + "AB", "AB", 3, 3, 3, 1},
    {"UnknownSubCommand200", Bytes({22, 200}) + "AB", "AB", 3, 3, 3, 1},
    {"SubCommandCutShort", Bytes({22}), "", 1, 3, 1, 1},
    {"ClearResetsAttribute", Bytes({22, 1, 0x1F, 'A', 12}), "A", 4, 3, 1, 1},
    {"AnsiInsideAvatar", "AB" + Esc("2J") + "C", "ABC", 7, 3, 2, 1},
};
INSTANTIATE_TEST_SUITE_P(Files, AvatarPlayer, ::testing::ValuesIn(kAvatarFiles),
                         [](const auto& info) { return std::string(info.param.name); });

class AvatarScreen : public PlayerTest {};
TEST_F(AvatarScreen, ClearBlanksInAttribute3) {
  // Fills the screen with something a clear has to replace, so that a cell it missed is counted
  // below.
  pc.Screen().Fill('x', 0x42);
  OpenFile(Bytes({22, 1, 0x1F, 'A', 'B', 12}));
  PlayAvatar();
  // The clear uses attribute 3 although 1Fh is in force when it comes.
  EXPECT_EQ(CellsNot(' ', 3), 0);
}

// PCBoard.
class PCBoardPlayer : public PlayerTest, public ::testing::WithParamInterface<PlayCase> {};
TEST_P(PCBoardPlayer, PlaysFile) { Play(Player::kPCBoard, GetParam()); }

// A recognized code costs no time. A failed one is shown as text and paced by the character, so
// "@X1f" costs 4. The byte that breaks a code is read afresh if it is another @: "@@X1E" shows one
// @ and then sets 1Eh. A code cut off by the end of the file shows the zeros read in place of the
// missing bytes. Text held back is limited to 255 characters: in LongMacroShownCut the @ and 254
// letters come out, then the blank, for 256 times.
const PlayCase kPCBoardFiles[] = {
    {"ColourCodeTakesNoTime", "@X1F", "", 0, 0x1F},
    {"ColourCodeBlink", "@X8E", "", 0, 0x8E},
    {"ColourCodeOverridesAnsi", Esc("31m") + "@X0F", "", 5, 0x0F},
    {"ColourThenText", "@X1FAB", "AB", 2, 0x1F, 3, 1},
    {"LowerCaseHexShown", "@X1f", "@X1f", 4, 0x0F},
    {"NonHexShown", "@XG0", "@XG0", 4, 0x0F},
    {"LowerCaseXIsText", "@x1F", "@x1F", 4, 0x0F},
    {"MacroDropped", "@ABC@", "", 0, 0x0F},
    {"MacroWithHashAndDash", "@A-B#C@", "", 0, 0x0F},
    {"MacroWithZ", "@AZB@", "", 0, 0x0F},
    {"MacroNotClosedShown", "@ABC d", "@ABC d", 6, 0x0F},
    {"AtBeforeBlank", "@ b", "@ b", 3, 0x0F},
    {"AtBeforeLowerCase", "@ab", "@ab", 3, 0x0F},
    {"SecondAtOpensCode", "@@X1E", "@", 1, 0x1E},
    {"FailedColourThenAtBlank", "@XYZ@ ", "@XYZ@ ", 6, 0x0F},
    {"ColourCodeCutShort", "@X", std::string("@X\0\0", 4), 4, 0x0F},
    {"MacroCutShort", "@AB", std::string("@AB\0", 4), 4, 0x0F},
    {"LongMacroDropped", "@" + Repeat(400, 'A') + "@", "", 0, 0x0F},
    {"LongMacroShownCut", "@" + Repeat(400, 'A') + " ", "@" + Repeat(254, 'A') + " ", 256, 0x0F},
};
INSTANTIATE_TEST_SUITE_P(Files, PCBoardPlayer, ::testing::ValuesIn(kPCBoardFiles),
                         [](const auto& info) { return std::string(info.param.name); });

// Wildcat.
class WildcatPlayer : public PlayerTest, public ::testing::WithParamInterface<PlayCase> {};
TEST_P(WildcatPlayer, PlaysFile) { Play(Player::kWildcat, GetParam()); }

// Two upper-case hex digits between @ signs are a colour, so "@AB@" sets ABh, while other runs of
// letters alone, or none, are dropped. A run with a digit that is no colour is shown. In "@0f@1E@"
// the lower-case f ends the first code, and the next @ starts a new one. In
// LongRunWithLateDigitShown the 7 lies beyond the 255 characters kept and does not appear, yet it
// still makes the run count as text.
const PlayCase kWildcatFiles[] = {
    {"Colour0F", "@0F@", "", 0, 0x0F},
    {"Colour1E", "@1E@", "", 0, 0x1E},
    {"Colour12", "@12@", "", 0, 0x12},
    {"ColourAB", "@AB@", "", 0, 0xAB},
    {"ColourThenText", "@1E@Hi", "Hi", 2, 0x1E, 3, 1},
    {"NonHexShown", "@XY@", "@XY@", 4, 0x0F},
    {"NonHexDigitShown", "@0G@", "@0G@", 4, 0x0F},
    {"LowerCaseEndsCode", "@0f@1E@", "@0f", 3, 0x1E},
    {"TwoAtsDropped", "@@", "", 0, 0x0F},
    {"OneLetterDropped", "@A@", "", 0, 0x0F},
    {"LettersDropped", "@ABC@", "", 0, 0x0F},
    {"OneDigitShown", "@5@", "@5@", 3, 0x0F},
    {"ThreeDigitsShown", "@123@", "@123@", 5, 0x0F},
    {"MixedShown", "@A1B@", "@A1B@", 5, 0x0F},
    {"PCBoardCodeShown", "@X1F@", "@X1F@", 5, 0x0F},
    {"AtBeforeBlank", "@ ", "@ ", 2, 0x0F},
    {"CutShort", "@1", std::string("@1\0", 3), 3, 0x0F},
    {"LongLettersDropped", "@" + Repeat(400, 'Q') + "@", "", 0, 0x0F},
    {"LongRunWithLateDigitShown", "@" + Repeat(300, 'Q') + "7@", "@" + Repeat(254, 'Q') + "@", 256, 0x0F},
};
INSTANTIATE_TEST_SUITE_P(Files, WildcatPlayer, ::testing::ValuesIn(kWildcatFiles),
                         [](const auto& info) { return std::string(info.param.name); });

class PCBoardScreen : public PlayerTest {};
TEST_F(PCBoardScreen, ClearsInWhiteAndShowsInCodeColour) {
  pc.Screen().Fill('x', 0x42);
  OpenFile("@X4EA");
  FormatKind = fmtPCBoard;
  PlayPCBoard();
  EXPECT_EQ(CharAt(1, 1), 'A');
  EXPECT_EQ(AttrAt(1, 1), 0x4E);
  EXPECT_EQ(AttrAt(2, 1), 0x0F);
  // The one differing cell is the A in 4Eh; the colour code must not change the blanks that the
  // clear left in 0Fh.
  EXPECT_EQ(CellsNot(' ', 0x0F), 1);
}

// In slow mode a waiting key stops every player at the 8th byte, which is not
// shown; the Avatar player has already spent that byte's character time.
TEST_F(PlayerTest, SlowModeKeyStopsEachPlayerBeforeTheEighthByte) {
  const struct {
    Player player;
    uint32_t paces;
    uint8_t attr;  // the player's own clear attribute
  } cases[] = {{Player::kAnsi, 7, 0x07}, {Player::kAvatar, 8, 0x03}, {Player::kPCBoard, 7, 0x0F}, {Player::kWildcat, 7, 0x0F}};
  for (const auto& c : cases) {
    // The fixture sets up the state once for the whole test, so it is reset here for each player.
    // The screen size and video address are set again after that, along with slow mode.
    ResetCoreState();
    ScreenRows = 25;
    VideoMem = FarPtr{kColourTextSeg, 0};
    SlowMode = true;
    pc.PushKey(0x011B);
    // Seven letters leave the cursor at column 8. The case keeps to_end at true because AtEnd also
    // holds after an abort, with half of the file unplayed.
    Play(c.player, PlayCase{"key", "ABCDEFGHIJKLMNOP", "ABCDEFG", c.paces, c.attr, 8, 1});
    EXPECT_TRUE(Aborted);
    EXPECT_EQ(pc.KeysQueued(), 1u);
    // The player only notices the key and leaves it queued. It is taken out here so that the next
    // player does not start with two.
    pc.ReadKey();
  }
}

}  // namespace
