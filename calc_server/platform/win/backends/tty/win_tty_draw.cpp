// Drawing the dialog into a grid of cells in the classic desktop's colours,
// and the grid as escape codes for the terminal.
#include <algorithm>
#include <cstdio>

#include "win_tty.h"

namespace {

// System colour indexes (COLOR_*) the drawing uses.
enum SysColor : int {
  kActiveCaption = 2,
  kWindow = 5,
  kWindowFrame = 6,
  kWindowText = 8,
  kCaptionText = 9,
  kActiveBorder = 10,
  kBtnFace = 15,
  kBtnShadow = 16,
  kBtnText = 18,
  kBtnHighlight = 20,
};
uint32_t Sys(SysColor c) { return WinSysColor(c); }

void Fill(TtyGrid& g, const TtyRect& r, char32_t ch, uint32_t fg, uint32_t bg) {
  for (int y = std::max(0, r.row); y < std::min(g.rows, r.row + r.rows); ++y)
    for (int x = std::max(0, r.col); x < std::min(g.cols, r.col + r.cols); ++x) g.At(x, y) = TtyCell{ch, fg, bg, false};
}

void Put(TtyGrid& g, int col, int row, char32_t ch, uint32_t fg, uint32_t bg) {
  if (col >= 0 && col < g.cols && row >= 0 && row < g.rows) g.At(col, row) = TtyCell{ch, fg, bg, false};
}

// The window's 8-bit text as characters. Control bytes never reach the
// terminal: they would be taken as its commands.
char32_t Glyph(char c) {
  auto b = static_cast<unsigned char>(c);
  if (b < 0x20 || b == 0x7F || (b >= 0x80 && b < 0xA0)) return U'?';
  return b;  // Latin-1 is the platform's character set for these
}

// Text within [col, col + width) on one row; when it is too long, the end
// stays in view (the field scrolls to its caret after the last character).
void Text(TtyGrid& g, int col, int row, int width, const std::string& s, bool right, uint32_t fg, uint32_t bg) {
  if (width <= 0) return;
  int n = static_cast<int>(s.size());
  int skip = std::max(0, n - width);
  int start = right ? col + width - (n - skip) : col;
  for (int i = skip; i < n; ++i) Put(g, start + i - skip, row, Glyph(s[i]), fg, bg);
}

void Box(TtyGrid& g, const TtyRect& r, uint32_t fg, uint32_t bg) {
  int x1 = r.col + r.cols - 1, y1 = r.row + r.rows - 1;
  for (int x = r.col + 1; x < x1; ++x) Put(g, x, r.row, U'─', fg, bg), Put(g, x, y1, U'─', fg, bg);
  for (int y = r.row + 1; y < y1; ++y) Put(g, r.col, y, U'│', fg, bg), Put(g, x1, y, U'│', fg, bg);
  Put(g, r.col, r.row, U'┌', fg, bg);
  Put(g, x1, r.row, U'┐', fg, bg);
  Put(g, r.col, y1, U'└', fg, bg);
  Put(g, x1, y1, U'┘', fg, bg);
}

void Button(TtyGrid& g, const TtyRect& r, const WinControl& c, bool pressed, uint32_t background) {
  // Raised: the face with a shadow along its lower half-row. Pressed: the
  // face goes dark and the shadow goes, as if pushed into the dialog.
  uint32_t face = pressed ? Sys(kBtnShadow) : Sys(kBtnFace);
  uint32_t text = pressed ? Sys(kBtnHighlight) : Sys(kBtnText);
  Fill(g, r, U' ', text, face);
  int faceRows = r.rows;
  if (r.rows >= 2) {
    TtyRect shadow{r.col, r.row + r.rows - 1, r.cols, 1};
    Fill(g, shadow, U'▀', face, pressed ? background : Sys(kBtnShadow));
    --faceRows;
  }
  int n = static_cast<int>(c.text.size());
  int col = r.col + std::max(0, (r.cols - n) / 2);
  Text(g, col, r.row + (faceRows - 1) / 2, std::min(n, r.cols), c.text, false, text, face);
}

void Edit(TtyGrid& g, const TtyRect& r, const WinControl& c) {
  uint32_t fg = Sys(kWindowText), bg = Sys(kWindow);
  Fill(g, r, U' ', fg, bg);
  TtyRect in = r;
  if ((c.style & WS_BORDER) && r.rows >= 3 && r.cols >= 3) {
    Box(g, r, Sys(kWindowFrame), bg);
    in = TtyRect{r.col + 1, r.row + 1, r.cols - 2, r.rows - 2};
  } else if ((c.style & WS_BORDER) && r.rows == 2 && r.cols >= 3) {
    // No room for a whole box: sides and a bottom edge, so that the white
    // field still stands out from a light dialog.
    uint32_t edge = Sys(kWindowFrame);
    int x1 = r.col + r.cols - 1, y1 = r.row + 1;
    Put(g, r.col, r.row, U'│', edge, bg);
    Put(g, x1, r.row, U'│', edge, bg);
    Fill(g, TtyRect{r.col + 1, y1, r.cols - 2, 1}, U'─', edge, bg);
    Put(g, r.col, y1, U'└', edge, bg);
    Put(g, x1, y1, U'┘', edge, bg);
    in = TtyRect{r.col + 1, r.row, r.cols - 2, 1};
  }
  // One cell of margin on each side, as the field's own inner margin.
  int margin = in.cols >= 3 ? 1 : 0;
  Text(g, in.col + margin, in.row + (in.rows - 1) / 2, in.cols - 2 * margin, c.text, (c.style & ES_RIGHT) != 0, fg, bg);
}

void AppendUtf8(std::string& out, char32_t ch) {
  if (ch < 0x80) {
    out += static_cast<char>(ch);
  } else if (ch < 0x800) {
    out += static_cast<char>(0xC0 | ch >> 6);
    out += static_cast<char>(0x80 | (ch & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | ch >> 12);
    out += static_cast<char>(0x80 | (ch >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (ch & 0x3F));
  }
}

// The 16 ANSI colours, in their order, as a VGA shows them.
constexpr uint32_t kAnsi16[16] = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0,
                                  0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};

int Nearest16(uint32_t rgb) {
  int best = 0;
  long bestD = -1;
  for (int i = 0; i < 16; ++i) {
    long d = 0;
    for (int shift : {16, 8, 0}) {
      long a = rgb >> shift & 0xFF, b = kAnsi16[i] >> shift & 0xFF;
      d += (a - b) * (a - b);
    }
    if (bestD < 0 || d < bestD) best = i, bestD = d;
  }
  return best;
}

// Colours of the desktop that the nearest ANSI colour would merge with
// another one drawn beside them: the application workspace's off-white would
// be the display field's white. It takes the dark cyan instead, which the
// grey keys, the white field and the blue caption all stand out from.
struct AnsiChoice {
  int sysColor;  // COLOR_*
  int ansi;
};
constexpr AnsiChoice kAnsiChoices[] = {{COLOR_APPWORKSPACE, 6}};

int Ansi16(uint32_t rgb) {
  for (const AnsiChoice& c : kAnsiChoices)
    if (WinSysColor(c.sysColor) == rgb) return c.ansi;
  return Nearest16(rgb);
}

void AppendColor(std::string& out, uint32_t rgb, bool background, bool truecolor) {
  char buf[32];
  if (truecolor) {
    snprintf(buf, sizeof buf, "\x1b[%d;2;%u;%u;%um", background ? 48 : 38, rgb >> 16 & 0xFF, rgb >> 8 & 0xFF,
             rgb & 0xFF);
  } else {
    int i = Ansi16(rgb);
    snprintf(buf, sizeof buf, "\x1b[%dm", (background ? 40 : 30) + (i & 7) + (i >= 8 ? 60 : 0));
  }
  out += buf;
}

}  // namespace

void TtyGrid::Resize(int c, int r) {
  cols = std::max(0, c);
  rows = std::max(0, r);
  cells.assign(static_cast<size_t>(cols) * rows, TtyCell{});
}

std::string TtyGrid::RowText(int r) const {
  std::string out;
  for (int c = 0; c < cols; ++c) AppendUtf8(out, At(c, r).ch);
  return out;
}

namespace {
// The message's phrases, which a line break never splits.
std::vector<std::string> TooSmallPhrases(const TtyLayout& l) {
  return {"Terminal too small", "\n", "Tessarin needs",
          std::to_string(l.needCols) + " x " + std::to_string(l.needRows)};
}
}  // namespace

std::string TtyTooSmallText(const TtyLayout& l) {
  std::string out;
  for (const std::string& p : TooSmallPhrases(l)) out += p == "\n" || out.empty() || out.back() == '\n' ? p : " " + p;
  return out;
}

std::vector<std::string> TtyTooSmallLines(const TtyLayout& l, int cols) {
  std::vector<std::string> lines(1);
  for (const std::string& p : TooSmallPhrases(l)) {
    if (p == "\n") {
      lines.emplace_back();
    } else if (lines.back().empty()) {
      lines.back() = p;
    } else if (static_cast<int>(lines.back().size() + 1 + p.size()) <= cols) {
      lines.back() += " " + p;
    } else {
      lines.push_back(p);
    }
  }
  return lines;
}

void TtyPaint(const WinWindow& w, const TtyLayout& l, int pressed, TtyGrid& g) {
  std::fill(g.cells.begin(), g.cells.end(), TtyCell{});
  if (!l.fits) {
    const std::vector<std::string> lines = TtyTooSmallLines(l, g.cols);
    for (int row = 0; row < std::min(g.rows, static_cast<int>(lines.size())); ++row)
      for (int i = 0; i < std::min(g.cols, static_cast<int>(lines[row].size())); ++i)
        g.At(i, row).ch = static_cast<unsigned char>(lines[row][i]);
    return;
  }
  Box(g, l.frame, Sys(kWindowFrame), Sys(kActiveBorder));
  Fill(g, l.caption, U' ', Sys(kCaptionText), Sys(kActiveCaption));
  int titleCols = l.caption.cols - ((w.style & WS_SYSMENU) ? l.closeBox.cols : 0);
  int n = std::min(static_cast<int>(w.caption.size()), titleCols);
  Text(g, l.caption.col + (titleCols - n) / 2, l.caption.row, n, w.caption.substr(0, n), false, Sys(kCaptionText),
       Sys(kActiveCaption));
  if (w.style & WS_SYSMENU) {
    const TtyRect& b = l.closeBox;
    Put(g, b.col, b.row, U'[', Sys(kBtnText), Sys(kBtnFace));
    Put(g, b.col + 1, b.row, U'×', Sys(kBtnText), Sys(kBtnFace));
    Put(g, b.col + 2, b.row, U']', Sys(kBtnText), Sys(kBtnFace));
  }
  Fill(g, l.client, U' ', Sys(kWindowText), w.background);
  for (size_t i = 0; i < w.controls.size(); ++i) {
    const WinControl& c = w.controls[i];
    if (!(c.style & WS_VISIBLE)) continue;
    if (c.cls == "button") {
      Button(g, l.controls[i], c, c.pressed || static_cast<int>(i) == pressed, w.background);
    } else if (c.cls == "edit") {
      Edit(g, l.controls[i], c);
    }
  }
}

namespace {

bool SameCell(const TtyCell& a, const TtyCell& b) {
  if (a.ch != b.ch || a.deflt != b.deflt) return false;
  return a.deflt || (a.fg == b.fg && a.bg == b.bg);
}

// Escape codes written so far for one frame, with what the terminal's state
// then is: the cursor (col -1: not known) and the colours in effect.
class Writer {
 public:
  explicit Writer(bool truecolor) : truecolor_(truecolor) {}

  void MoveTo(int col, int row) {
    if (col == col_ && row == row_) return;
    char pos[32];  // room for two whole ints: the compiler checks it
    snprintf(pos, sizeof pos, "\x1b[%d;%dH", row + 1, col + 1);  // CUP
    out_ += pos;
    col_ = col;
    row_ = row;
  }

  void Put(const TtyCell& cell, int lastCol) {
    if (cell.deflt != deflt_ || (!cell.deflt && (cell.fg != fg_ || cell.bg != bg_))) {
      if (cell.deflt) {
        out_ += "\x1b[0m";
      } else {
        if (deflt_ || cell.fg != fg_) AppendColor(out_, cell.fg, false, truecolor_);
        if (deflt_ || cell.bg != bg_) AppendColor(out_, cell.bg, true, truecolor_);
      }
      deflt_ = cell.deflt;
      fg_ = cell.fg;
      bg_ = cell.bg;
    }
    AppendUtf8(out_, cell.ch);
    // Without autowrap the cursor stays on the last column once written there.
    if (col_ < lastCol) ++col_;
  }

  // Back to the terminal's own colours, so that every frame starts from them.
  std::string Finish() {
    if (!out_.empty() && !deflt_) out_ += "\x1b[0m";
    return std::move(out_);
  }

 private:
  bool truecolor_;
  std::string out_;
  int col_ = -1, row_ = -1;
  bool deflt_ = true;
  uint32_t fg_ = 0, bg_ = 0;
};

// Unchanged cells between two changed ones are written again when that is
// shorter than moving the cursor past them.
constexpr int kRewriteGap = 4;

}  // namespace

std::string TtyEncode(const TtyGrid& g, bool truecolor) {
  std::string out;
  out.reserve(static_cast<size_t>(g.cols) * g.rows * 4);
  for (int r = 0; r < g.rows; ++r) {
    char pos[24];
    snprintf(pos, sizeof pos, "\x1b[%d;1H", r + 1);  // CUP
    out += pos;
    out += "\x1b[0m";  // SGR 0 at each row: the state is known wherever we start
    bool deflt = true;
    uint32_t fg = 0, bg = 0;
    for (int c = 0; c < g.cols; ++c) {
      const TtyCell& cell = g.At(c, r);
      if (cell.deflt != deflt || (!cell.deflt && (cell.fg != fg || cell.bg != bg))) {
        if (cell.deflt) {
          out += "\x1b[0m";
        } else {
          if (deflt || cell.fg != fg) AppendColor(out, cell.fg, false, truecolor);
          if (deflt || cell.bg != bg) AppendColor(out, cell.bg, true, truecolor);
        }
        deflt = cell.deflt;
        fg = cell.fg;
        bg = cell.bg;
      }
      AppendUtf8(out, cell.ch);
    }
  }
  out += "\x1b[0m";
  return out;
}

std::string TtyEncodeChanges(const TtyGrid& drawn, const TtyGrid& g, bool truecolor) {
  const bool same = drawn.cols == g.cols && drawn.rows == g.rows;
  const TtyCell blank{};
  auto before = [&](int c, int r) -> const TtyCell& { return same ? drawn.At(c, r) : blank; };
  Writer w(truecolor);
  for (int r = 0; r < g.rows; ++r) {
    int c = 0;
    while (c < g.cols) {
      if (SameCell(before(c, r), g.At(c, r))) {
        ++c;
        continue;
      }
      // A run of changes, taking in short stretches of unchanged cells.
      int end = c + 1, unchanged = 0;
      for (int x = c + 1; x < g.cols && unchanged <= kRewriteGap; ++x) {
        if (SameCell(before(x, r), g.At(x, r))) {
          ++unchanged;
        } else {
          unchanged = 0;
          end = x + 1;
        }
      }
      w.MoveTo(c, r);
      for (int x = c; x < end; ++x) w.Put(g.At(x, r), g.cols - 1);
      c = end;
    }
  }
  return w.Finish();
}
