// A recording of the PC text screen as an asciicast (version 2): the
// format of asciinema, which `asciinema play`, `asciinema cat` and the
// asciinema web player read.
//
//   {"version": 2, "width": 80, "height": 26, "title": ..., ...}   header line
//   [0.000123, "o", "\u001b[0m..."]                               one output event a line
//
// The recorder watches a TextScreen (either machine's) and turns each change
// into the bytes a terminal needs to show it, as the Linux host draws:
// code page 437 glyphs in UTF-8, the PC palette as 24-bit colour, blink or
// iCE bright backgrounds, monochrome as the host shows it, the terminal's
// autowrap off, scrolls as the terminal's own scroll. It never depends on a
// terminal being attached or on its size: the recording is always the whole
// screen, 80 columns by the screen's rows, and one row more for the line
// below the screen where the cursor rests at the end (as it does on the
// terminal the host gives back), so that the last frame holds the screen
// whole.
//
// Changes that come within kCoalesceNs of the first one not yet written
// share its event and its time: a fast rate does not make one event a
// character, and no change is shown more than that window early. Cells
// written again with what they already show make no event.
//
// The events go to a sink as they are made (the program writes them to the
// file at once, so a recording of any length takes little memory); without
// one they are kept, and `Text` gives the whole file.
//
// Every string in the file is valid UTF-8, whatever the bytes of the names
// it is given: what is not UTF-8 becomes U+FFFD, as readers expect.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos_bios/term_render.h"
#include "dos_bios/text_screen.h"

// What the header line says besides the size.
struct CastHeader {
  std::string title;    // UTF-8; left out when empty
  std::string command;  // UTF-8, e.g. "veltrax art.ans 2400"; left out when empty
  // Unix time of the start; none for a recording on the virtual clock, whose
  // text must not depend on when it was made.
  std::optional<int64_t> timestamp;
  // The environment as asciinema records it: TERM (the terminal the bytes
  // are for) and SHELL (left out when empty).
  std::string term = "xterm-256color";
  std::string shell;
};

class CastRecorder : public TextScreenObserver {
 public:
  // Nanoseconds since the recording began: the simulated PC's virtual clock,
  // or the host's monotonic clock from the recorder's start.
  using Clock = std::function<uint64_t()>;
  // Takes each event (its time and terminal bytes) when it is complete.
  using Sink = std::function<void(uint64_t ns, const std::string& data)>;
  static constexpr uint64_t kCoalesceNs = 2000000;

  // Starts watching `screen` (as its observer) until Finish or destruction.
  // `style`: mono and ice as the host shows them; the depth is always 24-bit.
  // Without a sink the events are kept (Events, Text).
  CastRecorder(TextScreen& screen, TermStyle style, Clock clock, Sink sink = nullptr);
  ~CastRecorder() override;
  CastRecorder(const CastRecorder&) = delete;
  CastRecorder& operator=(const CastRecorder&) = delete;

  int Width() const { return TextScreen::kColumns; }
  int Height() const { return screen_.Rows() + 1; }

  // Ends the recording at the clock's time now: what is pending is written,
  // then a last event at that time gives the terminal back as the host does
  // (plain rendition, autowrap on, cursor shown on the line below the screen).
  // Later changes are not recorded. Safe to repeat.
  void Finish();

  struct Event {
    uint64_t ns;       // time from the start
    std::string data;  // terminal bytes (UTF-8)
  };
  // The events kept so far, in order (what is pending not yet among them).
  const std::vector<Event>& Events() const { return events_; }

  // The whole .cast file of the events kept: the header line, then one line
  // per event.
  std::string Text(const CastHeader& header) const;

 private:
  // TextScreenObserver
  void CellsChanged(uint16_t first, uint16_t count) override;
  void CursorChanged() override;
  void Scrolled(uint8_t top, uint8_t left, uint8_t bottom, uint8_t right, uint8_t shift) override;

  // The first bytes of the recording set the terminal up; then the cursor's
  // visibility when it differs from what the recording shows.
  void Begin(std::string& out);
  void SyncCursor(std::string& out);
  // Paints the cells first..end-1 that differ from what is shown.
  void PaintChanged(std::string& out, uint16_t first, uint16_t end);
  // Adds terminal bytes at the clock's time now, to the pending event or a new one.
  void Note(const std::string& bytes);
  void FlushPending();
  void Emit(uint64_t ns, std::string data);

  TextScreen& screen_;
  TermPainter painter_;
  Clock clock_;
  Sink sink_;
  bool watching_ = true;
  bool started_ = false;  // the terminal has been set up (first event)
  int cursor_hidden_ = -1;  // what the recording shows: -1 not yet said
  // What the recording's terminal shows of each cell (attribute << 8 |
  // character), kUnknown where it may differ from any cell (not drawn yet, or
  // a row a scroll brought in, which terminals fill differently).
  static constexpr uint32_t kUnknown = 0xFFFFFFFF;
  std::vector<uint32_t> shown_;
  std::vector<Event> events_;
  std::string pending_;
  uint64_t pending_ns_ = 0;
};

// The header line, without its line end.
std::string CastHeaderLine(const CastHeader& header, int width, int height);
// One output event's line, line end included.
std::string CastEventLine(uint64_t ns, std::string_view data);

// Text as the inside of a JSON string, made a piece at a time: what is not
// UTF-8 becomes U+FFFD (each longest piece of a sequence that could not be
// finished, as the Unicode standard recommends and readers do). With
// `script_safe`, < > U+2028 and U+2029 are escaped too, so that the string
// can stand in an HTML script element.
class JsonStringWriter {
 public:
  explicit JsonStringWriter(bool script_safe = false) : script_safe_(script_safe) {}
  void Add(std::string_view bytes, std::string& out);
  // A sequence left unfinished becomes U+FFFD.
  void End(std::string& out);

 private:
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  void Byte(uint8_t b, std::string& out);
  void Ascii(uint8_t b, std::string& out);
  void CodePoint(std::string& out);

  bool script_safe_;
  uint8_t need_ = 0;  // continuation bytes still to come
  uint8_t lo_ = 0x80, hi_ = 0xBF;  // the bounds of the next one
  uint32_t cp_ = 0;
  char seq_[4] = {};
  uint8_t seq_len_ = 0;
};

// `text` as a JSON string, quotes included (JsonStringWriter).
std::string JsonString(std::string_view text);
// A time in nanoseconds as the cast writes it: seconds with six decimals,
// truncated to the microsecond ("12.345678").
std::string CastTime(uint64_t ns);
