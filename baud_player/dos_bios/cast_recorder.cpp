#include "dos_bios/cast_recorder.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kCols = TextScreen::kColumns;

// A fresh terminal in the state the host plays in: plain rendition, cleared,
// autowrap off (a glyph in the last column must not move the cursor on).
constexpr char kSetUp[] = "\x1b[0m\x1b[H\x1b[2J\x1b[?7l";
// As the host gives the terminal back: plain rendition, autowrap, cursor shown.
constexpr char kGiveBack[] = "\x1b[0m\x1b[?7h\x1b[?25h";

}  // namespace

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    switch (u) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (u < 0x20 || u == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", u);
          out += buf;
        } else {
          out.push_back(c);  // UTF-8 passes as it is
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string CastTime(uint64_t ns) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%llu.%06llu", static_cast<unsigned long long>(ns / 1000000000),
                static_cast<unsigned long long>(ns % 1000000000 / 1000));
  return buf;
}

CastRecorder::CastRecorder(TextScreen& screen, TermStyle style, Clock clock)
    : screen_(screen),
      painter_(TermStyle{ColourDepth::kTrue24, style.mono, style.ice}),
      clock_(std::move(clock)),
      shown_(screen.CellCount(), kUnknown) {
  painter_.SetSize(Height(), Width());
  screen_.AddObserver(this);
}

CastRecorder::~CastRecorder() {
  if (watching_) screen_.RemoveObserver(this);
}

void CastRecorder::Begin(std::string& out) {
  if (started_) return;
  out += kSetUp;
  started_ = true;
  SyncCursor(out);
}

void CastRecorder::SyncCursor(std::string& out) {
  const int hidden = screen_.CursorHidden() ? 1 : 0;
  if (hidden == cursor_hidden_) return;
  out += hidden ? "\x1b[?25l" : "\x1b[?25h";
  cursor_hidden_ = hidden;
}

void CastRecorder::PaintChanged(std::string& out, uint16_t first, uint16_t end) {
  const uint8_t* mem = screen_.Memory();
  for (uint16_t i = first; i < end;) {
    if (shown_[i] == screen_.Cell(i)) {
      ++i;
      continue;
    }
    // A run of cells that differ from what is shown, within one row.
    const uint16_t row_end = uint16_t((i / kCols + 1) * kCols);
    uint16_t j = i;
    while (j < end && j < row_end && shown_[j] != screen_.Cell(j)) {
      shown_[j] = screen_.Cell(j);
      ++j;
    }
    painter_.PaintRun(out, i / kCols, i % kCols, mem + 2 * i, j - i);
    i = j;
  }
}

void CastRecorder::Note(const std::string& bytes) {
  if (bytes.empty()) return;
  const uint64_t now = clock_();
  if (!pending_.empty() && now - pending_ns_ >= kCoalesceNs) FlushPending();
  if (pending_.empty()) pending_ns_ = now;
  pending_ += bytes;
}

void CastRecorder::FlushPending() {
  if (pending_.empty()) return;
  events_.push_back(Event{pending_ns_, std::move(pending_)});
  pending_.clear();
}

void CastRecorder::CellsChanged(uint16_t first, uint16_t count) {
  std::string out;
  Begin(out);
  PaintChanged(out, first, uint16_t(std::min<int>(first + count, screen_.CellCount())));
  Note(out);
}

void CastRecorder::CursorChanged() {
  // Positions go with the next glyph, as on the host; only visibility shows.
  if (!started_) return;
  std::string out;
  SyncCursor(out);
  Note(out);
}

void CastRecorder::Scrolled(uint8_t top, uint8_t left, uint8_t bottom, uint8_t right, uint8_t shift) {
  const int height = bottom - top + 1;
  // What is shown moves with the terminal's own scroll, as the host draws it;
  // any other window is painted cell by cell when its rows are reported.
  if (!started_ || left != 0 || right != kCols - 1 || shift >= height) return;
  std::string out;
  painter_.ScrollRegionUp(out, top, bottom, shift);
  for (int row = top; row <= bottom; ++row) {
    for (int col = 0; col < kCols; ++col) {
      const size_t at = size_t(row) * kCols + size_t(col);
      // Rows the scroll brought in: each terminal fills them its own way.
      shown_[at] = row + shift <= bottom ? shown_[at + size_t(shift) * kCols] : kUnknown;
    }
  }
  Note(out);
}

void CastRecorder::Finish() {
  if (!watching_) return;
  std::string out;
  Begin(out);
  // Whatever the recording does not show yet (cells never changed), so that
  // the last frame is the screen.
  PaintChanged(out, 0, screen_.CellCount());
  out += kGiveBack;
  painter_.Forget();
  painter_.MoveTo(out, screen_.Rows(), 0);
  FlushPending();
  events_.push_back(Event{clock_(), std::move(out)});
  screen_.RemoveObserver(this);
  watching_ = false;
}

std::string CastRecorder::Text(const CastHeader& header) const {
  std::string text = "{\"version\": 2, \"width\": " + std::to_string(Width()) +
                     ", \"height\": " + std::to_string(Height());
  if (header.timestamp) text += ", \"timestamp\": " + std::to_string(*header.timestamp);
  if (!header.title.empty()) text += ", \"title\": " + JsonString(header.title);
  if (!header.command.empty()) text += ", \"command\": " + JsonString(header.command);
  text += ", \"env\": {";
  if (!header.shell.empty()) text += "\"SHELL\": " + JsonString(header.shell) + ", ";
  text += "\"TERM\": " + JsonString(header.term) + "}}\n";
  auto append = [&text](uint64_t ns, const std::string& data) {
    text += "[" + CastTime(ns) + ", \"o\", " + JsonString(data) + "]\n";
  };
  for (const Event& e : events_) append(e.ns, e.data);
  if (!pending_.empty()) append(pending_ns_, pending_);
  return text;
}
