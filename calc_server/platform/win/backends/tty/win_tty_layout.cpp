// The dialog on a grid of character cells. A dialog unit is a quarter of the
// font's mean character width and an eighth of its height, so a character
// cell holds 4 x 8 units; the double scale (2 x 4) is used when the terminal
// has room for it, since the keys then have space around their labels.
#include <algorithm>

#include "win_tty.h"

namespace {

struct Scale {
  int duPerCol, duPerRow;
};
constexpr Scale kScales[] = {{2, 4}, {4, 8}};  // largest first

// Dialog units to cells, rounding to the nearest cell edge: a start halfway
// rounds up, an end halfway rounds down, so that a control one unit larger
// than its neighbours (the template has a few) is not a cell larger.
int Cells(int du, int per) { return du <= 0 ? 0 : (du + per / 2) / per; }
int EndCells(int du, int per) { return du <= 0 ? 0 : (du + per / 2 - 1) / per; }

// Where each distinct start (in dialog units) of one axis lands in cells.
// Starts that repeat at one step, as a grid of keys does, keep one step in
// cells: rounded one by one, a step of 2.5 cells would give gaps of 2, 3, 2.
// The run is centred where its starts would be, so it moves by half a cell
// at most.
class Starts {
 public:
  Starts(std::vector<int> du, int per) : per_(per) {
    std::sort(du.begin(), du.end());
    du.erase(std::unique(du.begin(), du.end()), du.end());
    for (int v : du) cells_.push_back({v, Cells(v, per)});
    // The longest run of three or more starts at one step.
    size_t best = 0, bestLen = 0;
    for (size_t i = 0; i + 2 < cells_.size();) {
      int step = cells_[i + 1].first - cells_[i].first;
      size_t j = i + 1;
      while (j + 1 < cells_.size() && cells_[j + 1].first - cells_[j].first == step) ++j;
      if (j - i + 1 >= 3 && j - i + 1 > bestLen) best = i, bestLen = j - i + 1;
      i = j;
    }
    if (bestLen == 0) return;
    int step = cells_[best + 1].first - cells_[best].first;
    int pitch = Cells(step, per);
    // Twice the centre in cells, kept whole: (first + last) / per.
    int twiceCentre = cells_[best].first + cells_[best + bestLen - 1].first;
    int span = pitch * static_cast<int>(bestLen - 1);
    int first = (twiceCentre - span * per + per) / (2 * per);  // rounded to the nearest cell
    for (size_t k = 0; k < bestLen; ++k) cells_[best + k].second = std::max(0, first + pitch * static_cast<int>(k));
  }
  // The cell of a start; the control keeps the size it would have had.
  int At(int du) const {
    for (const auto& [v, c] : cells_)
      if (v == du) return c;
    return Cells(du, per_);
  }

 private:
  int per_;
  std::vector<std::pair<int, int>> cells_;  // (start, cell), by start
};

TtyRect Place(const WinRect& du, const Scale& s, const TtyRect& client, const Starts& cols, const Starts& rows) {
  int c0 = Cells(du.x, s.duPerCol), c1 = EndCells(du.x + du.cx, s.duPerCol);
  int r0 = Cells(du.y, s.duPerRow), r1 = EndCells(du.y + du.cy, s.duPerRow);
  TtyRect r{client.col + cols.At(du.x), client.row + rows.At(du.y), std::max(1, c1 - c0), std::max(1, r1 - r0)};
  // Clip to the client area: a control outside the dialog is not seen there either.
  r.cols = std::max(0, std::min(r.cols, client.col + client.cols - r.col));
  r.rows = std::max(0, std::min(r.rows, client.row + client.rows - r.row));
  return r;
}

bool Overlap(const TtyRect& a, const TtyRect& b) {
  return a.col < b.col + b.cols && b.col < a.col + a.cols && a.row < b.row + b.rows && b.row < a.row + a.rows;
}

// A scale is readable when each key's label fits on it and no two controls
// share a cell.
bool Readable(const WinWindow& w, const std::vector<TtyRect>& rects) {
  for (size_t i = 0; i < rects.size(); ++i) {
    if (w.controls[i].cls == "button" && rects[i].cols < static_cast<int>(w.controls[i].text.size())) return false;
    for (size_t j = i + 1; j < rects.size(); ++j)
      if (Overlap(rects[i], rects[j])) return false;
  }
  return true;
}

// A bordered field two rows high has no room for its top edge: it takes the
// row above (or else below) when that row is free, so that its box is whole.
void GrowBorderedFields(const WinWindow& w, TtyLayout& l) {
  for (size_t i = 0; i < l.controls.size(); ++i) {
    const WinControl& c = w.controls[i];
    TtyRect& r = l.controls[i];
    if (c.cls != "edit" || !(c.style & WS_BORDER) || r.rows != 2) continue;
    for (int delta : {-1, 0}) {  // the row above, else the row below
      TtyRect grown{r.col, r.row + delta, r.cols, 3};
      if (grown.row < l.client.row || grown.row + grown.rows > l.client.row + l.client.rows) continue;
      bool free = true;
      for (size_t j = 0; j < l.controls.size(); ++j)
        if (j != i && Overlap(grown, l.controls[j])) free = false;
      if (free) {
        r = grown;
        break;
      }
    }
  }
}

TtyLayout LayoutAt(const WinWindow& w, const Scale& s) {
  TtyLayout l;
  l.duPerCol = s.duPerCol;
  l.duPerRow = s.duPerRow;
  int cols = EndCells(w.du.cx, s.duPerCol), rows = EndCells(w.du.cy, s.duPerRow);
  // A border around a caption bar and the client area.
  l.frame = TtyRect{Cells(w.du.x, s.duPerCol), Cells(w.du.y, s.duPerRow), cols + 2, rows + 3};
  l.caption = TtyRect{l.frame.col + 1, l.frame.row + 1, cols, 1};
  l.closeBox = TtyRect{l.caption.col + cols - 3, l.caption.row, 3, 1};
  l.client = TtyRect{l.frame.col + 1, l.frame.row + 2, cols, rows};
  std::vector<int> xs, ys;
  for (const WinControl& c : w.controls) xs.push_back(c.du.x), ys.push_back(c.du.y);
  const Starts colStarts(xs, s.duPerCol), rowStarts(ys, s.duPerRow);
  for (const WinControl& c : w.controls) l.controls.push_back(Place(c.du, s, l.client, colStarts, rowStarts));
  GrowBorderedFields(w, l);
  return l;
}

}  // namespace

TtyLayout TtyLayoutFor(const WinWindow& w, int termCols, int termRows) {
  TtyLayout smallest;
  for (const Scale& s : kScales) {
    TtyLayout l = LayoutAt(w, s);
    if (!Readable(w, l.controls)) continue;
    smallest = l;
    if (l.frame.col + l.frame.cols <= termCols && l.frame.row + l.frame.rows <= termRows) {
      l.fits = true;
      l.needCols = l.frame.col + l.frame.cols;
      l.needRows = l.frame.row + l.frame.rows;
      return l;
    }
  }
  TtyLayout none;
  none.needCols = smallest.frame.col + smallest.frame.cols;
  none.needRows = smallest.frame.row + smallest.frame.rows;
  return none;
}

int TtyHit(const WinWindow& w, const TtyLayout& l, int col, int row) {
  if (!l.fits) return kTtyHitNone;
  if ((w.style & WS_SYSMENU) && l.closeBox.Contains(col, row)) return kTtyHitClose;
  for (size_t i = 0; i < l.controls.size(); ++i)
    if (l.controls[i].Contains(col, row)) return static_cast<int>(i);
  return kTtyHitNone;
}

// ---- The pointer ----------------------------------------------------------------

TtyAction TtyPointer::OnEvent(const WinWindow& w, const TtyLayout& l, const TtyEvent& e, uint64_t nowUsec) {
  if (e.button != 0) return {};  // only the left button clicks
  int hit = TtyHit(w, l, e.col, e.row);
  switch (e.kind) {
    case TtyEvent::MousePress:
      // Only push buttons and the close box take a click.
      down_ = hit == kTtyHitClose || (hit >= 0 && w.controls[hit].cls == "button") ? hit : kTtyHitNone;
      return {};
    case TtyEvent::MouseRelease: {
      int down = down_;
      down_ = kTtyHitNone;
      if (down == kTtyHitNone || hit != down) return {};  // let go elsewhere: no click
      if (down == kTtyHitClose) return TtyAction{TtyAction::Close};
      flash_ = down;
      flashUntil_ = nowUsec + kTtyFlashUsec;
      return TtyAction{TtyAction::Click, down};
    }
    case TtyEvent::Interrupt:
      break;
  }
  return {};
}

int TtyPointer::Pressed(uint64_t nowUsec) const {
  if (down_ >= 0) return down_;
  return flash_ >= 0 && nowUsec < flashUntil_ ? flash_ : -1;
}

uint64_t TtyPointer::Deadline(uint64_t nowUsec) const {
  return down_ < 0 && flash_ >= 0 && nowUsec < flashUntil_ ? flashUntil_ : UINT64_MAX;
}
