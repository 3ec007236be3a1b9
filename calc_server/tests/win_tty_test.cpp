// The terminal back-end's pieces without a terminal: what the terminal sends
// (TtyInput), the dialog in cells (TtyLayoutFor, TtyHit), clicks and the
// pressed key (TtyPointer), and the drawing (TtyPaint, TtyEncode,
// TtyEncodeChanges). The
// dialog is the program's own template, built by the dialog manager.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "win16.h"
#include "win_backend.h"
#include "win_testing.h"
#include "win_tty.h"

namespace {

// Drives each stage of the terminal back-end with made-up input and checks its result: bytes
// become events, a window and a terminal size become a layout, a press and release become an
// action, and a painted grid becomes escape sequences. The Dialog fixture builds a fresh window
// for each of its tests, with this procedure leaving every message to the default handling. A
// layout has to be computed before anything can be hit, pressed or painted, and a grid gets its
// size before it is painted. Layout and window list their controls in the same order, so one index
// serves both.
LRESULT Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) { return DefWindowProc(hwnd, msg, wParam, lParam); }

// The calculator dialog as the dialog manager builds it from the template.
class Dialog : public ::testing::Test {
 protected:
  void SetUp() override {
    WinResetForTests();
    WNDCLASS wc{};
    wc.lpfnWndProc = Proc;
    // A system colour number plus one stands for that colour's brush, by the Windows convention.
    // The colour test meets it again as w_->background.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_APPWORKSPACE + 1);
    wc.lpszClassName = "Tessarin";
    ASSERT_NE(RegisterClass(&wc), 0);
    hwnd_ = CreateDialog(nullptr, "Tessarin", nullptr, nullptr);
    ASSERT_NE(hwnd_, nullptr);
    // This points at the window's own record, not at a copy, so text set through hwnd_ shows up
    // when *w_ is painted.
    w_ = const_cast<WinWindow*>(WinWindowOf(hwnd_));
  }
  void TearDown() override { WinResetForTests(); }

  // Turns a control id into its position in w_->controls, which is also what TtyHit, TtyPaint and
  // TtyPointer use. The tests index with the result unchecked, so an id passed here has to exist
  // in the template.
  int Index(uint16_t id) const {
    for (size_t i = 0; i < w_->controls.size(); ++i)
      if (w_->controls[i].id == id) return static_cast<int>(i);
    return -1;
  }
  const WinControl& Control(uint16_t id) const { return w_->controls[Index(id)]; }

  HWND hwnd_ = nullptr;
  WinWindow* w_ = nullptr;
};

constexpr uint16_t kReadout = 1030;

// ---- Input ------------------------------------------------------------------

struct InputCase {
  const char* name;
  std::string bytes;
  std::vector<TtyEvent> want;
};

// Column and row count from 0 here but from 1 in the terminal's report, so "0;9;11" is expected as
// Press(0, 8, 10).
TtyEvent Press(uint8_t b, uint16_t c, uint16_t r) { return TtyEvent{TtyEvent::MousePress, b, c, r}; }
TtyEvent Release(uint8_t b, uint16_t c, uint16_t r) { return TtyEvent{TtyEvent::MouseRelease, b, c, r}; }
// Button, column and row keep their initial values, and the test compares those too.
TtyEvent Interrupt() { return TtyEvent{TtyEvent::Interrupt}; }

TEST(TtyInput, ParsesClicksAndCtrlC) {
  // In a report, M ends a press and m a release. Button 20 is 16 + 4, the Ctrl and Shift bits,
  // which leaves button 0 once they are stripped. The column 99999999 is held at 65535 and then
  // made zero-based, which gives 65534.
  const InputCase cases[] = {
      {"left press and release", "\x1b[<0;9;11M\x1b[<0;9;11m", {Press(0, 8, 10), Release(0, 8, 10)}},
      {"modifiers are stripped", "\x1b[<20;1;2M", {Press(0, 0, 1)}},  // Ctrl + Shift
      {"right button", "\x1b[<2;3;4M", {Press(2, 2, 3)}},
      {"wheel and motion are no clicks", "\x1b[<64;3;4M\x1b[<65;3;4M\x1b[<32;3;4M", {}},
      {"Ctrl-C", "\x03", {Interrupt()}},
      {"Ctrl-C inside a report acts and the report goes on", "\x1b[<0;5\x03;6M", {Interrupt(), Press(0, 4, 5)}},
      {"typed keys and other sequences are skipped", "7+8=\r\x1b[A\x1bOP\x1b[?1;2c", {}},
      {"ESC starts over", "\x1b[<0;5\x1b[<0;1;1M", {Press(0, 0, 0)}},
      {"wrong number of parameters", "\x1b[<0;5M\x1b[<0;5;6;7M\x1b[<M", {}},
      {"no private marker", "\x1b[0;5;6M", {}},
      {"position 0 is none", "\x1b[<0;0;6M\x1b[<0;6;0M", {}},
      {"huge numbers saturate", "\x1b[<0;99999999;2M", {Press(0, 65534, 1)}},
      {"intermediate byte", "\x1b[<0;5;6 M\x1b[<0;1;1M", {Press(0, 0, 0)}},
      {"the old X10 form is skipped", "\x1b[M !!\x1b[<0;1;1m", {Release(0, 0, 0)}},
  };
  for (const InputCase& c : cases) {
    // Whole, and one byte at a time: a read may end anywhere.
    for (bool split : {false, true}) {
      // The parser remembers an unfinished sequence between calls, so each pass needs a new one,
      // or the tail of one case would run into the next.
      TtyInput in;
      std::vector<TtyEvent> got;
      const auto* p = reinterpret_cast<const uint8_t*>(c.bytes.data());
      if (split) {
        // The events of all calls gather in one vector, so Feed has to append to it and not clear
        // it.
        for (size_t i = 0; i < c.bytes.size(); ++i) in.Feed(p + i, 1, got);
      } else {
        in.Feed(p, c.bytes.size(), got);
      }
      // This has to be an ASSERT, because the loop below indexes c.want by the length of got.
      ASSERT_EQ(got.size(), c.want.size()) << c.name << (split ? " (split)" : "");
      for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].kind, c.want[i].kind) << c.name;
        EXPECT_EQ(got[i].button, c.want[i].button) << c.name;
        EXPECT_EQ(got[i].col, c.want[i].col) << c.name;
        EXPECT_EQ(got[i].row, c.want[i].row) << c.name;
      }
    }
  }
}

// ---- Layout -----------------------------------------------------------------

bool Overlap(const TtyRect& a, const TtyRect& b) {
  // The far edges are exclusive, so neighbours that only touch do not overlap: columns 0 to 2 and
  // a rectangle starting at column 3 are apart.
  return a.col < b.col + b.cols && b.col < a.col + a.cols && a.row < b.row + b.rows && b.row < a.row + a.rows;
}
// Shared edges count as inside, so a control may reach the border of the client area.
bool Inside(const TtyRect& in, const TtyRect& out) {
  return in.col >= out.col && in.row >= out.row && in.col + in.cols <= out.col + out.cols &&
         in.row + in.rows <= out.row + out.rows;
}

TEST_F(Dialog, LayoutKeepsTheTemplatesArrangementAtEachScale) {
  struct Case {
    int cols, rows;
    int duPerCol, duPerRow;
  };
  // Fewer dialog units to a cell make a larger dialog. The last size, 25 x 17, is the smallest
  // that fits; the next test takes away one column or one row.
  const Case cases[] = {{100, 40, 2, 4}, {48, 31, 2, 4}, {80, 24, 4, 8}, {25, 17, 4, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.cols) + "x" + std::to_string(c.rows));
    TtyLayout l = TtyLayoutFor(*w_, c.cols, c.rows);
    ASSERT_TRUE(l.fits);
    EXPECT_EQ(l.duPerCol, c.duPerCol);
    EXPECT_EQ(l.duPerRow, c.duPerRow);
    EXPECT_LE(l.frame.col + l.frame.cols, c.cols);
    EXPECT_LE(l.frame.row + l.frame.rows, c.rows);
    // Control i of the layout is control i of the window, and the loops below index both lists on
    // the strength of this check.
    ASSERT_EQ(l.controls.size(), w_->controls.size());
    for (size_t i = 0; i < l.controls.size(); ++i) {
      const WinControl& a = w_->controls[i];
      const TtyRect& ra = l.controls[i];
      EXPECT_TRUE(Inside(ra, l.client)) << a.text;
      if (a.cls == "button") {
        // A one-character label needs at least 3 columns. The size is in bytes, so a label beyond
        // ASCII would be asked for more room than it shows.
        EXPECT_GE(ra.cols, static_cast<int>(a.text.size()) + 2) << "label " << a.text << " has no room";
        EXPECT_GE(ra.rows, 1);
      }
      // Every pair comes up in both orders, which is why testing "less than" is enough below.
      for (size_t j = 0; j < l.controls.size(); ++j) {
        if (i == j) continue;
        const WinControl& b = w_->controls[j];
        const TtyRect& rb = l.controls[j];
        EXPECT_FALSE(Overlap(ra, rb)) << a.id << " and " << b.id;
        // Same template column or row: same cells; left of or above: still so.
        if (a.du.x == b.du.x) {
          EXPECT_EQ(ra.col, rb.col) << a.id << " " << b.id;
        }
        if (a.du.x < b.du.x) {
          EXPECT_LT(ra.col, rb.col) << a.id << " " << b.id;
        }
        if (a.du.y == b.du.y) {
          EXPECT_EQ(ra.row, rb.row) << a.id << " " << b.id;
        }
        if (a.du.y < b.du.y) {
          EXPECT_LT(ra.row, rb.row) << a.id << " " << b.id;
        }
      }
    }
    // The template's keys are 14 to 16 units wide and high: on the cells
    // they differ by one at most.
    const TtyRect& seven = l.controls[Index(1007)];
    // At 2 units a column, 14 and 16 units are 7 and 8 columns; at 4 units a column they are 3.5
    // and 4. Rounding may therefore cost one cell, but not more.
    for (size_t i = 0; i < l.controls.size(); ++i) {
      if (w_->controls[i].cls != "button") continue;
      EXPECT_LE(std::abs(l.controls[i].cols - seven.cols), 1) << w_->controls[i].text;
      EXPECT_LE(std::abs(l.controls[i].rows - seven.rows), 1) << w_->controls[i].text;
    }
  }
}

TEST_F(Dialog, TooSmallTerminalHasNoLayoutAndSaysWhatItNeeds) {
  // One column short, one row short, nothing at all, and tall enough but far too narrow.
  for (auto [cols, rows] : {std::pair{24, 17}, {25, 16}, {0, 0}, {10, 100}}) {
    TtyLayout l = TtyLayoutFor(*w_, cols, rows);
    EXPECT_FALSE(l.fits) << cols << "x" << rows;
    EXPECT_EQ(TtyHit(*w_, l, 5, 5), kTtyHitNone);
    EXPECT_EQ(TtyTooSmallText(l), "Terminal too small\nTessarin needs 25 x 17");
    TtyGrid g;
    g.Resize(cols, rows);
    TtyPaint(*w_, l, -1, g);  // clipped to whatever there is
    // The first phrase is 18 characters long, so a narrower grid cannot show it whole, and a grid
    // without rows has nothing to read. Only the first two sizes get here.
    if (cols >= 18 && rows >= 2) {
      EXPECT_EQ(g.RowText(0).substr(0, 18), "Terminal too small");
      EXPECT_EQ(g.RowText(1).substr(0, 15), "Tessarin needs ");
    }
  }
}

TEST_F(Dialog, KeyRowsAndColumnsAreEvenlySpacedAndTheFieldIsBoxed) {
  // 40 x 20 takes the smaller scale, where the keys' step of 20 units is 2.5 rows.
  for (auto [cols, rows] : {std::pair{100, 40}, {40, 20}}) {
    SCOPED_TRACE(std::to_string(cols) + "x" + std::to_string(rows));
    TtyLayout l = TtyLayoutFor(*w_, cols, rows);
    ASSERT_TRUE(l.fits);
    // Both lists start at 1007: keyRows goes down from it and keyCols goes across.
    const int keyRows[] = {1007, 1004, 1001, 1000}, keyCols[] = {1007, 1008, 1009, 1010};
    for (const int* ids : {keyRows, keyCols}) {
      const bool down = ids == keyRows;
      auto at = [&](int k) { const TtyRect& r = l.controls[Index(ids[k])]; return down ? r.row : r.col; };
      // Every step has to equal the first. Rounding each position by itself would fail at 2.5 rows
      // a step: 0, 2.5, 5 and 7.5 would become 0, 3, 5 and 8, with steps of 3, 2 and 3.
      for (int k = 2; k < 4; ++k) EXPECT_EQ(at(k) - at(k - 1), at(1) - at(0)) << (down ? "row " : "column ") << k;
    }
    const TtyRect& field = l.controls[Index(kReadout)];
    EXPECT_EQ(field.rows, 3) << "room for the whole box";
    TtyGrid g;
    g.Resize(cols, rows);
    TtyPaint(*w_, l, -1, g);
    EXPECT_EQ(g.At(field.col, field.row).ch, U'┌');
    EXPECT_EQ(g.At(field.col + field.cols - 1, field.row + 2).ch, U'┘');
  }
}

TEST_F(Dialog, TooSmallMessageIsBrokenBetweenPhrasesToFit) {
  struct Case {
    int cols;
    std::vector<std::string> want;
  };
  // "Tessarin needs 25 x 17" is exactly 22 characters, so it just fits in 22 columns. At 20 the
  // size moves to a line of its own as a whole, so "25 x 17" is not split at its blanks.
  const Case cases[] = {
      {80, {"Terminal too small", "Tessarin needs 25 x 17"}},
      {22, {"Terminal too small", "Tessarin needs 25 x 17"}},
      {20, {"Terminal too small", "Tessarin needs", "25 x 17"}},
  };
  // One layout does for all the cases, since the lines are broken by the width passed in or by the
  // grid's, not by the 20 columns given here.
  TtyLayout l = TtyLayoutFor(*w_, 20, 10);
  ASSERT_FALSE(l.fits);
  for (const Case& c : cases) {
    EXPECT_EQ(TtyTooSmallLines(l, c.cols), c.want) << c.cols;
    TtyGrid g;
    g.Resize(c.cols, 10);
    TtyPaint(*w_, l, -1, g);
    // The text starts in column 0 and blanks fill the rest of the row: at 20 columns the first
    // line is 18 characters and 2 blanks.
    for (size_t r = 0; r < c.want.size(); ++r)
      EXPECT_EQ(g.RowText(static_cast<int>(r)), c.want[r] + std::string(c.cols - c.want[r].size(), ' ')) << c.cols;
  }
}

TEST_F(Dialog, HitFindsControlsAndTheCloseBox) {
  for (auto [cols, rows] : {std::pair{100, 40}, {80, 24}}) {
    TtyLayout l = TtyLayoutFor(*w_, cols, rows);
    for (size_t i = 0; i < l.controls.size(); ++i) {
      const TtyRect& r = l.controls[i];
      // The first and the last cell of each control are tried, because an edge that is off by one
      // would show there. The result is the control's index, not its id.
      EXPECT_EQ(TtyHit(*w_, l, r.col, r.row), static_cast<int>(i));
      EXPECT_EQ(TtyHit(*w_, l, r.col + r.cols - 1, r.row + r.rows - 1), static_cast<int>(i));
    }
    EXPECT_EQ(TtyHit(*w_, l, l.closeBox.col + 1, l.closeBox.row), kTtyHitClose);
    EXPECT_EQ(TtyHit(*w_, l, l.caption.col, l.caption.row), kTtyHitNone);
    EXPECT_EQ(TtyHit(*w_, l, l.client.col, l.client.row), kTtyHitNone);  // the dialog's margin
    EXPECT_EQ(TtyHit(*w_, l, cols - 1, rows - 1), kTtyHitNone);          // outside the window
  }
}

// ---- Pointer ----------------------------------------------------------------------

TEST_F(Dialog, PointerClicksWhenTheButtonGoesDownAndUpOnOneKey) {
  TtyLayout l = TtyLayoutFor(*w_, 100, 40);
  auto at = [&](uint16_t id) { return std::pair{l.controls[Index(id)].col, l.controls[Index(id)].row}; };
  auto [c7, r7] = at(1007);
  auto [c8, r8] = at(1008);
  auto [cf, rf] = at(kReadout);
  int cx = l.closeBox.col, rx = l.closeBox.row;
  struct Case {
    const char* name;
    TtyEvent down, up;
    TtyAction::Kind want;
    // An index as TtyHit returns it. It is compared for clicks alone, so the -1 in the other rows
    // is not checked.
    int control;
  };
  const Case cases[] = {
      {"on a key", Press(0, c7, r7), Release(0, c7, r7), TtyAction::Click, Index(1007)},
      {"let go on another key", Press(0, c7, r7), Release(0, c8, r8), TtyAction::None, -1},
      {"pressed beside, let go on a key", Press(0, 0, 0), Release(0, c8, r8), TtyAction::None, -1},
      {"the display field is no key", Press(0, cf, rf), Release(0, cf, rf), TtyAction::None, -1},
      {"right button", Press(2, c7, r7), Release(2, c7, r7), TtyAction::None, -1},
      {"close box", Press(0, cx, rx), Release(0, cx, rx), TtyAction::Close, -1},
      {"close box, let go on a key", Press(0, cx, rx), Release(0, c7, r7), TtyAction::None, -1},
  };
  for (const Case& c : cases) {
    // A new pointer for each case, so that no held button or flash is left over from the one
    // before.
    TtyPointer p;
    // Pressing never acts by itself, not even on the close box; the action comes with the release.
    EXPECT_EQ(p.OnEvent(*w_, l, c.down, 1000).kind, TtyAction::None) << c.name;
    TtyAction a = p.OnEvent(*w_, l, c.up, 2000);
    EXPECT_EQ(a.kind, c.want) << c.name;
    if (c.want == TtyAction::Click) {
      EXPECT_EQ(a.control, c.control) << c.name;
    }
  }
}

TEST_F(Dialog, PressedKeyShowsWhileHeldAndAMomentAfterTheClick) {
  TtyLayout l = TtyLayoutFor(*w_, 100, 40);
  const TtyRect& r = l.controls[Index(1008)];
  TtyPointer p;
  const uint64_t t = 5'000'000;
  EXPECT_EQ(p.Pressed(t), -1);
  p.OnEvent(*w_, l, Press(0, r.col, r.row), t);
  EXPECT_EQ(p.Pressed(t + 10 * kTtyFlashUsec), Index(1008));  // held: no time limit
  EXPECT_EQ(p.Deadline(t), UINT64_MAX);
  p.OnEvent(*w_, l, Release(0, r.col, r.row), t + 1);
  EXPECT_EQ(p.Pressed(t + 1), Index(1008));
  // The flash runs from the release at t + 1, not from the press. It still shows at t +
  // kTtyFlashUsec and is gone one microsecond later, which is the deadline given here; UINT64_MAX
  // stands for no deadline.
  EXPECT_EQ(p.Deadline(t + 1), t + 1 + kTtyFlashUsec);
  EXPECT_EQ(p.Pressed(t + kTtyFlashUsec), Index(1008));
  EXPECT_EQ(p.Pressed(t + 1 + kTtyFlashUsec), -1);
  EXPECT_EQ(p.Deadline(t + 1 + kTtyFlashUsec), UINT64_MAX);  // nothing more to wait for
}

// ---- Drawing -------------------------------------------------------------------------

// The text on the display field's text row, between its inner edges.
std::string FieldRow(const TtyGrid& g, const TtyLayout& l, int index, int* textRow) {
  const TtyRect& r = l.controls[index];
  // From 3 rows up the top border is skipped and the text is centred in what remains: 3 rows give
  // offset 1, 5 rows give 2. With 1 or 2 rows the text is on the first.
  int row = r.rows >= 3 ? r.row + 1 + (r.rows - 3) / 2 : r.row + (r.rows - 1) / 2;
  *textRow = row;
  std::string s;
  for (int c = r.col; c < r.col + r.cols; ++c) {
    // Each cell adds one character, so the string is as long as the field is wide, although a
    // border character takes several bytes in UTF-8.
    char32_t ch = g.At(c, row).ch;
    s += ch < 0x80 ? static_cast<char>(ch) : '#';  // '#': a border
  }
  return s;
}

TEST_F(Dialog, DisplayFieldIsRightAlignedAndShowsTheEndOfLongText) {
  struct Case {
    const char* text;
    int cols, rows;
    std::string want;  // the field's text row, borders as '#'
  };
  // At 80 x 24 the field is 19 cells wide; two edges and two margins leave 15 for text, so the
  // last 15 of the 24 digits remain. An ESC in the text is drawn as '?'.
  const Case cases[] = {
      // Bordered at the large scale; one cell of margin inside the edges.
      {"15", 100, 40, "#" + std::string(32, ' ') + "15 #"},
      // At the small scale the field has sides and a bottom edge only.
      {"-2147483648", 80, 24, "#" + std::string(5, ' ') + "-2147483648 #"},
      {"123456789012345678901234", 80, 24, "# 012345678901234 #"},
      {"7\x1b[2J", 80, 24, "#" + std::string(11, ' ') + "7?[2J #"},
  };
  for (const Case& c : cases) {
    SetDlgItemText(hwnd_, kReadout, c.text);
    TtyLayout l = TtyLayoutFor(*w_, c.cols, c.rows);
    TtyGrid g;
    g.Resize(c.cols, c.rows);
    TtyPaint(*w_, l, -1, g);
    int row = 0;
    std::string got = FieldRow(g, l, Index(kReadout), &row);
    EXPECT_EQ(got, c.want) << c.text;
    // The field is white, whatever colour the dialog is.
    EXPECT_EQ(g.At(l.controls[Index(kReadout)].col + 2, row).bg, WinSysColor(5)) << c.text;
    // A control byte in the text never reaches the terminal.
    EXPECT_EQ(TtyEncode(g, false).find("\x1b[2J"), std::string::npos) << c.text;
  }
}

TEST_F(Dialog, WindowIsDrawnInTheDesktopsColours) {
  TtyLayout l = TtyLayoutFor(*w_, 100, 40);
  TtyGrid g;
  g.Resize(100, 40);
  // The index of the key drawn as pushed in; the other tests pass -1 for none.
  int pressed = Index(1009);
  TtyPaint(*w_, l, pressed, g);
  std::string caption = g.RowText(l.caption.row);
  EXPECT_NE(caption.find("Tessarin"), std::string::npos);
  EXPECT_NE(caption.find("[×]"), std::string::npos);
  EXPECT_EQ(g.At(l.caption.col, l.caption.row).bg, WinSysColor(2));  // active caption
  EXPECT_EQ(g.At(l.client.col, l.client.row).bg, w_->background);    // the class brush
  const TtyRect& k7 = l.controls[Index(1007)];
  const TtyRect& k9 = l.controls[pressed];
  EXPECT_EQ(g.At(k7.col, k7.row).bg, WinSysColor(15));  // button face
  EXPECT_EQ(g.At(k9.col, k9.row).bg, WinSysColor(16));  // pushed in
  EXPECT_NE(g.RowText(k7.row).find('7'), std::string::npos);
  EXPECT_TRUE(g.At(99, 39).deflt);  // outside the window: the terminal's own

  // The same grid in 24-bit colours and in the 16 ANSI colours.
  std::string rgb = TtyEncode(g, true), ansi = TtyEncode(g, false);
  // The expected sequences carry the background alone, so the encoder may not join it with the
  // foreground in one sequence.
  EXPECT_NE(rgb.find("\x1b[48;2;0;0;128m"), std::string::npos);  // the caption's navy
  EXPECT_NE(ansi.find("\x1b[44m"), std::string::npos);            // blue
  EXPECT_NE(ansi.find("\x1b[47m"), std::string::npos);            // light grey keys
  EXPECT_NE(ansi.find("\x1b[100m"), std::string::npos);           // dark grey, pushed in
  EXPECT_EQ(ansi.find("\x1b[48;2"), std::string::npos);
}

// In 16 colours, the nearest colour of the dialog's off-white background
// would be the field's white; they must stay apart, and apart from the keys.
TEST(TtyColours, BackgroundFieldAndKeysDifferIn16Colours) {
  const int sys[] = {COLOR_APPWORKSPACE, 5 /* COLOR_WINDOW */, 15 /* COLOR_BTNFACE */};
  std::vector<std::string> codes;
  for (int c : sys) {
    TtyGrid g;
    g.Resize(1, 1);
    // One blank cell is enough: its background is the only colour the codes below can differ in.
    g.At(0, 0) = TtyCell{U' ', 0x000000, WinSysColor(c), false};
    std::string out = TtyEncode(g, false);
    // ANSI backgrounds are 40 to 47, with the bright ones at 100 to 107, hence the second search
    // if the first finds nothing. The last match is taken as the cell's own.
    size_t at = out.rfind("\x1b[4");
    if (at == std::string::npos) at = out.rfind("\x1b[10");
    ASSERT_NE(at, std::string::npos) << out;
    // Cuts the sequence off before its 'm', leaving for example ESC [47 to compare.
    codes.push_back(out.substr(at, out.find('m', at) - at));
  }
  EXPECT_NE(codes[0], codes[1]) << "background and field";
  EXPECT_NE(codes[0], codes[2]) << "background and keys";
  EXPECT_NE(codes[1], codes[2]) << "field and keys";
}

// The digits at `at`, if any; `at` moves past them.
bool SkipDigits(const std::string& s, size_t* at) {
  size_t from = *at;
  while (*at < s.size() && s[*at] >= '0' && s[*at] <= '9') ++*at;
  return *at > from;
}

// How many cursor moves (ESC [ row ; col H) `out` holds.
int CursorMoves(const std::string& out) {
  int moves = 0;
  for (size_t at = out.find("\x1b["); at != std::string::npos; at = out.find("\x1b[", at)) {
    // Stepping past the introducer lets the search move on whether or not this sequence is a move.
    // The match is tried on a copy, p: "12;5H" counts, while "0m" stops at the missing semicolon
    // and "48;2;0m" at the missing H.
    at += 2;
    size_t p = at;
    if (SkipDigits(out, &p) && p < out.size() && out[p] == ';' && SkipDigits(out, &++p) && p < out.size() &&
        out[p] == 'H')
      ++moves;
  }
  return moves;
}

TEST_F(Dialog, OnlyChangedCellsAreSent) {
  TtyLayout l = TtyLayoutFor(*w_, 100, 40);
  TtyGrid before, after;
  before.Resize(100, 40);
  after.Resize(100, 40);
  SetDlgItemText(hwnd_, kReadout, "0");
  // This grid is painted once, with "0" in the field, and is the reference for both rounds.
  TtyPaint(*w_, l, -1, before);
  for (bool truecolor : {false, true}) {
    SCOPED_TRACE(truecolor ? "24-bit" : "16 colours");
    // In the second round this grid still holds the "15" of the first, so painting "0" has to
    // blank the cell of the 1 as well, or a change would be reported.
    TtyPaint(*w_, l, -1, after);
    EXPECT_EQ(TtyEncodeChanges(before, after, truecolor), "") << "nothing changed";

    // The field shows "15" for "0": one run on its row, nothing elsewhere.
    SetDlgItemText(hwnd_, kReadout, "15");
    TtyPaint(*w_, l, -1, after);
    // Puts the text back for the next round, which expects its first painting to equal the
    // reference; the grid keeps its "15".
    SetDlgItemText(hwnd_, kReadout, "0");
    std::string out = TtyEncodeChanges(before, after, truecolor);
    const TtyRect& field = l.controls[Index(kReadout)];
    int row = field.row + field.rows / 2;
    // Terminal rows count from 1, hence row + 1, and position 0 means that nothing is sent before
    // the move.
    EXPECT_EQ(out.find("\x1b[" + std::to_string(row + 1) + ";"), 0u) << "a move to the field's row first";
    // Right-aligned, the 5 replaces the 0 and the 1 takes the blank to its left. The two cells are
    // neighbours, so one move reaches both.
    EXPECT_EQ(CursorMoves(out), 1) << out;
    EXPECT_NE(out.find("15"), std::string::npos);
    EXPECT_LT(out.size(), 60u) << out;
    EXPECT_EQ(out.substr(out.size() - 4), "\x1b[0m") << "ends in the terminal's own colours";

    // A grid of another size counts as a cleared screen: every cell of the
    // window is sent, none of the blank ones around it.
    TtyGrid none;
    std::string whole = TtyEncodeChanges(none, before, truecolor);
    EXPECT_NE(whole.find("Tessarin"), std::string::npos);
    EXPECT_LT(whole.size(), TtyEncode(before, truecolor).size());
    // The cell just right of the window on the top row, with its column counted from 1; a move
    // there would mean that blank surroundings were being sent.
    EXPECT_EQ(whole.find("\x1b[1;" + std::to_string(l.frame.col + l.frame.cols + 1) + "H"), std::string::npos);
  }
}

}  // namespace
