#include "outputs/cast_recorder.h"

#include "outputs/utf8_lead.h"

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

void JsonStringWriter::Add(std::string_view bytes, std::string& out) {
  for (const char c : bytes) Byte(static_cast<uint8_t>(c), out);
}

void JsonStringWriter::End(std::string& out) {
  if (need_ > 0) out += kReplacement;  // a sequence cut short
  need_ = 0;
}

void JsonStringWriter::Byte(uint8_t b, std::string& out) {
  if (need_ > 0) {
    if (b >= lo_ && b <= hi_) {
      cp_ = cp_ << 6 | (b & 0x3F);
      seq_[seq_len_++] = char(b);
      lo_ = 0x80;
      hi_ = 0xBF;
      if (--need_ == 0) CodePoint(out);
      return;
    }
    // The sequence so far is one replacement; this byte starts afresh.
    out += kReplacement;
    need_ = 0;
  }
  if (b < 0x80) {
    Ascii(b, out);
    return;
  }
  const Utf8Lead lead = Utf8LeadOf(b);
  if (lead.need == 0) {
    out += kReplacement;
    return;
  }
  seq_len_ = 1;
  seq_[0] = char(b);
  need_ = lead.need;
  lo_ = lead.lo;
  hi_ = lead.hi;
  cp_ = lead.bits;
}

void JsonStringWriter::CodePoint(std::string& out) {
  if (script_safe_ && (cp_ == 0x2028 || cp_ == 0x2029)) {
    out += cp_ == 0x2028 ? "\\u2028" : "\\u2029";
  } else {
    out.append(seq_, seq_len_);
  }
}

void JsonStringWriter::Ascii(uint8_t u, std::string& out) {
  switch (u) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: break;
  }
  if (u < 0x20 || u == 0x7F || (script_safe_ && (u == '<' || u == '>'))) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04x", u);
    out += buf;
  } else {
    out.push_back(char(u));
  }
}

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  out.reserve(text.size() + 2);
  JsonStringWriter writer;
  writer.Add(text, out);
  writer.End(out);
  out.push_back('"');
  return out;
}

std::string CastTime(uint64_t ns) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%llu.%06llu", static_cast<unsigned long long>(ns / 1000000000),
                static_cast<unsigned long long>(ns % 1000000000 / 1000));
  return buf;
}

CastRecorder::CastRecorder(TextScreen& screen, TermStyle style, Clock clock, Sink sink)
    : screen_(screen),
      painter_(TermStyle{ColourDepth::kTrue24, style.mono, style.ice}),
      clock_(std::move(clock)),
      sink_(std::move(sink)),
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

void CastRecorder::Emit(uint64_t ns, std::string data) {
  if (sink_) {
    sink_(ns, data);
  } else {
    events_.push_back(Event{ns, std::move(data)});
  }
}

void CastRecorder::FlushPending() {
  if (pending_.empty()) return;
  Emit(pending_ns_, std::move(pending_));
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
  Emit(clock_(), std::move(out));
  screen_.RemoveObserver(this);
  watching_ = false;
}

std::string CastHeaderLine(const CastHeader& header, int width, int height) {
  std::string text = "{\"version\": 2, \"width\": " + std::to_string(width) +
                     ", \"height\": " + std::to_string(height);
  if (header.timestamp) text += ", \"timestamp\": " + std::to_string(*header.timestamp);
  if (!header.title.empty()) text += ", \"title\": " + JsonString(header.title);
  if (!header.command.empty()) text += ", \"command\": " + JsonString(header.command);
  text += ", \"env\": {";
  if (!header.shell.empty()) text += "\"SHELL\": " + JsonString(header.shell) + ", ";
  return text + "\"TERM\": " + JsonString(header.term) + "}}";
}

std::string CastEventLine(uint64_t ns, std::string_view data) {
  std::string line = "[";
  return line.append(CastTime(ns)).append(", \"o\", ").append(JsonString(data)).append("]\n");
}

std::string CastRecorder::Text(const CastHeader& header) const {
  std::string text = CastHeaderLine(header, Width(), Height()) + "\n";
  for (const Event& e : events_) text += CastEventLine(e.ns, e.data);
  if (!pending_.empty()) text += CastEventLine(pending_ns_, pending_);
  return text;
}
