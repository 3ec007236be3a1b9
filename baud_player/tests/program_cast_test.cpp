// The asciicast recorder: its text (JSON strings, times, the header), what
// it paints for a change, and whole playbacks on the simulated PC: the
// characters' times against the rate, events shared by changes close in
// time and never moved by more than that window, the last event at the end
// of the run, and the same file giving the same recording.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "outputs/cast_recorder.h"
#include "dos_bios/file_view.h"
#include "dos_bios/sim_pc.h"
#include "driver.h"
#include "pacing.h"

namespace {

TEST(CastTextTest, JsonStringsAndTimes) {
  const std::vector<std::pair<std::string, std::string>> strings = {
      {"plain", "\"plain\""},
      {"a \"q\" \\ b", "\"a \\\"q\\\" \\\\ b\""},
      {"\x1b[0m\n\r\t", "\"\\u001b[0m\\n\\r\\t\""},
      {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\\u007f\""},
      {"\xE2\x95\x94 caf\xC3\xA9", "\"\xE2\x95\x94 caf\xC3\xA9\""},  // UTF-8 as it is
      {"\xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF", "\"\xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF\""},  // four bytes, the last
  };
  // What is not UTF-8: each longest piece that could not be finished is one
  // U+FFFD, as Python's and the browsers' decoders make it.
  const std::string r = "\xEF\xBF\xBD";
  const std::vector<std::pair<std::string, std::string>> invalid = {
      {"\xFF\xFE\x80", r + r + r},                    // the bytes of a name in the issue
      {"a\xC3", "a" + r},                               // cut at the end
      {"\xE2\x95x", r + "x"},                          // cut before an ASCII byte
      {"\xE2\x95\xE2\x95\x94", r + "\xE2\x95\x94"},    // cut before a new sequence
      {"\xC0\xAF", r + r},                             // overlong
      {"\xE0\x80\xAF", r + r + r},                    // overlong, three bytes
      {"\xED\xA0\x80", r + r + r},                    // a surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // past U+10FFFF
      {"\xF0\x9F\x98", r},                            // four bytes cut short
  };
  for (const auto& [text, inside] : invalid) EXPECT_EQ(JsonString(text), "\"" + inside + "\"");
  for (const auto& [text, json] : strings) EXPECT_EQ(JsonString(text), json) << text;

  const std::vector<std::pair<uint64_t, std::string>> times = {
      {0, "0.000000"}, {999, "0.000000"}, {1000, "0.000001"}, {1999999999, "1.999999"},
      {3600000000000ULL, "3600.000000"}, {12345678901ULL, "12.345678"},
  };
  for (const auto& [ns, text] : times) EXPECT_EQ(CastTime(ns), text) << ns;
}

// A recorder on a bare screen with a clock the test sets.
struct Bench {
  explicit Bench(uint8_t rows = 25, TermStyle style = {})
      : screen(rows), recorder(screen, style, [this] { return now; }) {}
  TextScreen screen;
  uint64_t now = 0;
  CastRecorder recorder;
};

TEST(CastRecorderTest, HeaderLine) {
  struct Case {
    const char* name;
    uint8_t rows;
    CastHeader header;
    std::string line;
  };
  CastHeader full;
  full.title = "RetroTxt \"logo\" (2400 baud)";
  full.command = "veltrax art.ans 2400";
  full.timestamp = 1766240000;
  full.shell = "/bin/bash";
  const std::vector<Case> cases = {
      {"virtual clock", 25, CastHeader{},
       "{\"version\": 2, \"width\": 80, \"height\": 26, \"env\": {\"TERM\": \"xterm-256color\"}}"},
      {"host, 50 rows", 50, full,
       "{\"version\": 2, \"width\": 80, \"height\": 51, \"timestamp\": 1766240000, \"title\": "
       "\"RetroTxt \\\"logo\\\" (2400 baud)\", \"command\": \"veltrax art.ans 2400\", \"env\": "
       "{\"SHELL\": \"/bin/bash\", \"TERM\": \"xterm-256color\"}}"},
  };
  for (const Case& c : cases) {
    Bench b(c.rows);
    const std::string text = b.recorder.Text(c.header);
    EXPECT_EQ(text.substr(0, text.find('\n')), c.line) << c.name;
  }
}

TEST(CastRecorderTest, PaintsOnlyWhatChanged) {
  Bench b;
  b.screen.ScrollUp(0, 0x07, 0, 0, 24, 79);  // a clear: every cell drawn once
  ASSERT_EQ(b.recorder.Events().size(), 0u);  // still pending
  b.now = 5000000;
  b.screen.SetCursorPos(2, 5);
  b.screen.WriteCharAttr('A', 0x1E, 1);
  b.now = 10000000;
  b.screen.WriteCharAttr('A', 0x1E, 1);  // the same again: nothing to show
  b.screen.SetCursorPos(2, 6);            // a move alone shows nothing either
  b.now = 15000000;
  b.screen.SetCursorShape(0xFF00);
  b.now = 20000000;
  b.recorder.Finish();
  const auto& ev = b.recorder.Events();
  ASSERT_EQ(ev.size(), 4u);
  EXPECT_EQ(ev[0].ns, 0u);
  EXPECT_EQ(ev[0].data.rfind("\x1b[0m\x1b[H\x1b[2J\x1b[?7l\x1b[?25h", 0), 0u) << ev[0].data;
  EXPECT_EQ(ev[1].ns, 5000000u);
  EXPECT_EQ(ev[1].data, "\x1b[3;6H\x1b[0;38;2;255;255;85;48;2;0;0;170mA");
  EXPECT_EQ(ev[2].ns, 15000000u);
  EXPECT_EQ(ev[2].data, "\x1b[?25l");
  // The end: the terminal given back, the cursor on the line below the screen.
  EXPECT_EQ(ev[3].ns, 20000000u);
  EXPECT_EQ(ev[3].data, "\x1b[0m\x1b[?7h\x1b[?25h\x1b[26;1H");
  // Nothing is recorded after the end.
  b.screen.WriteCharAttr('B', 0x1E, 1);
  EXPECT_EQ(b.recorder.Events().size(), 4u);
}

// A change exactly one window after the pending event's first starts a new
// event; one a nanosecond sooner joins it. The events handed to a sink are
// the events kept.
TEST(CastRecorderTest, TheWindowEndsExactlyAtItsLength) {
  constexpr uint64_t w = CastRecorder::kCoalesceNs;
  struct Step {
    uint64_t ns;
    uint8_t col;  // a glyph written there
  };
  const Step steps[] = {{0, 0}, {w - 1, 1}, {w, 2}, {2 * w - 1, 3}, {2 * w, 4}};
  std::vector<CastRecorder::Event> streamed;
  TextScreen screen(25);
  uint64_t now = 0;
  CastRecorder sunk(screen, TermStyle{}, [&now] { return now; },
                    [&streamed](uint64_t ns, const std::string& data) { streamed.push_back({ns, data}); });
  Bench b;
  for (const Step& s : steps) {
    b.now = now = s.ns;
    b.screen.SetCursorPos(0, s.col);
    b.screen.WriteCharAttr('A', 0x07, 1);
    screen.SetCursorPos(0, s.col);
    screen.WriteCharAttr('A', 0x07, 1);
  }
  b.now = now = 5 * w;
  b.recorder.Finish();
  sunk.Finish();
  const auto& ev = b.recorder.Events();
  std::vector<uint64_t> times;
  for (const auto& e : ev) times.push_back(e.ns);
  // [0, w-1] [w, 2w-1] [2w], then the end.
  EXPECT_EQ(times, (std::vector<uint64_t>{0, w, 2 * w, 5 * w}));
  ASSERT_EQ(streamed.size(), ev.size());
  for (size_t i = 0; i < ev.size(); ++i) {
    EXPECT_EQ(streamed[i].ns, ev[i].ns) << i;
    EXPECT_EQ(streamed[i].data, ev[i].data) << i;
  }
  EXPECT_TRUE(sunk.Events().empty());  // a sink's events are not kept
}

TEST(CastRecorderTest, ScrollsWithTheTerminal) {
  Bench b;
  b.screen.ScrollUp(0, 0x07, 0, 0, 24, 79);
  b.screen.SetCursorPos(24, 0);
  b.screen.WriteCharAttr('Z', 0x07, 1);
  b.now = 10000000;
  b.screen.ScrollUp(1, 0x1F, 0, 0, 24, 79);  // the whole screen up a line, new row in 1Fh
  b.now = 20000000;
  b.screen.ScrollUp(1, 0x07, 0, 10, 24, 79);  // not full width: painted cell by cell
  b.recorder.Finish();
  const auto& ev = b.recorder.Events();
  ASSERT_EQ(ev.size(), 4u);
  // The screen's rows as the scroll region, one index at its bottom, the
  // region back to the whole terminal (26 rows), then the row that came in.
  const std::string blue_row = "\x1b[25;1H\x1b[0;38;2;255;255;255;48;2;0;0;170m" + std::string(80, ' ');
  EXPECT_EQ(ev[1].data, "\x1b[1;25r\x1b[25;1H\n\x1b[1;26r" + blue_row);
  EXPECT_EQ(ev[2].data.find("\x1b[1;25r"), std::string::npos);
  EXPECT_NE(ev[2].data.find("\x1b[24;11H"), std::string::npos) << ev[2].data;  // the Z moved up a row
}

// A whole run of the program on the simulated PC, recorded.
struct RecordedRun {
  std::vector<CastRecorder::Event> events;
  uint64_t played_ns = 0;  // the simulated PC's clock when the player had ended
  uint64_t exit_ns = 0;    // ... and when the program had ended
  std::string text;
  // Every visible change (a cell that took another value, the cursor shown
  // or hidden) with its time, as the screen reports it.
  std::vector<uint64_t> changes;
  // What the pacing measured and chose.
  uint16_t delay_units = 0;
  uint16_t units_per_ms = 0;
  uint16_t char_count = 0;
};

class ChangeLog : public TextScreenObserver {
 public:
  ChangeLog(TextScreen& screen, const SimPc& pc) : screen_(screen), pc_(pc), shown_(screen.CellCount(), ~0u) {
    screen_.AddObserver(this);
  }
  ~ChangeLog() override { screen_.RemoveObserver(this); }
  void CellsChanged(uint16_t first, uint16_t count) override {
    bool any = false;
    for (uint16_t i = first; i < first + count; ++i) {
      if (shown_[i] != screen_.Cell(i)) any = true;
      shown_[i] = screen_.Cell(i);
    }
    if (any) times.push_back(pc_.NowNs());
  }
  void CursorChanged() override {
    if (screen_.CursorHidden() != hidden_) times.push_back(pc_.NowNs());
    hidden_ = screen_.CursorHidden();
  }
  std::vector<uint64_t> times;

 private:
  TextScreen& screen_;
  const SimPc& pc_;
  std::vector<uint32_t> shown_;
  bool hidden_ = false;
};

RecordedRun RecordRun(const std::string& bytes, const std::string& rate) {
  SimPc pc;
  pc.AddFile("ART.ANS", std::vector<uint8_t>(bytes.begin(), bytes.end()));
  pc.SetCommandTail(" ART.ANS " + rate);
  ResetProgramState();
  FileView files(pc, FileViewOptions{});
  UseMachine(&files);
  ChangeLog log(pc.Screen(), pc);
  CastRecorder recorder(pc.Screen(), TermStyle{}, [&pc] { return pc.NowNs(); });
  // As veltrax ends a recording: when the program closes its file, the
  // first thing it does once the player has returned.
  RecordedRun run;
  files.OnClose([&] {
    run.played_ns = pc.NowNs();
    recorder.Finish();
  });
  uint8_t code = 0xFF;
  try {
    VeltraxMain();
  } catch (const SimExit& e) {
    code = e.code;
  }
  EXPECT_EQ(code, 0) << pc.Output();
  run.exit_ns = pc.NowNs();
  run.events = recorder.Events();
  run.text = recorder.Text(CastHeader{});
  run.changes = log.times;
  run.delay_units = DelayUnits;
  run.units_per_ms = UnitsPerMs;
  run.char_count = CharCount;
  return run;
}

// Letters only: each byte of the file is one glyph on the screen.
std::string Letters(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += char('A' + i % 26);
  return s;
}

// What an event shows besides control sequences (CSI ... final byte).
std::string Glyphs(const std::string& data) {
  std::string out;
  for (size_t i = 0; i < data.size(); ++i) {
    if (data[i] != '\x1b') {
      out += data[i];
      continue;
    }
    i += 2;  // ESC [
    while (i < data.size() && !(data[i] >= 0x40 && data[i] <= 0x7E)) ++i;
  }
  return out;
}

// The times of the events that draw one letter each.
std::vector<uint64_t> LetterTimes(const RecordedRun& run) {
  std::vector<uint64_t> times;
  for (const auto& e : run.events) {
    const std::string g = Glyphs(e.data);
    if (g.size() == 1 && g[0] >= 'A' && g[0] <= 'Z') times.push_back(e.ns);
  }
  return times;
}

TEST(CastPlaybackTest, CharactersFollowTheRate) {
  for (const char* rate : {"2400", "300"}) {
    SCOPED_TRACE(rate);
    const size_t n = 60;
    const RecordedRun run = RecordRun(Letters(n), rate);
    const std::vector<uint64_t> times = LetterTimes(run);
    ASSERT_EQ(times.size(), n);
    // The character time of the rate as the pacing counts it: 64000 div
    // the character rate, in 1/64 ms. Each character comes that long after
    // the one before, within a millisecond.
    const uint64_t char_rate = std::stoul(rate) / 10;
    const double char_ns = double(64000 / char_rate) * 1e6 / 64;
    for (size_t k = 1; k < times.size(); ++k) {
      EXPECT_NEAR(double(times[k] - times[k - 1]), char_ns, 1e6) << "character " << k;
    }
    // Over the run, the wait the pacing chose for this machine (whole
    // delay units) and the machine's own drawing time, to 0.5%.
    const double draw_rate = double(run.char_count) * 182 / 10;
    const double intended_ns = double(run.delay_units) * 1e6 / double(run.units_per_ms) + 1e9 / draw_rate;
    const double mean_ns = double(times.back() - times.front()) / double(n - 1);
    EXPECT_NEAR(mean_ns, intended_ns, intended_ns * 0.005);
  }
}

TEST(CastPlaybackTest, LastEventAtTheEndOfThePlayback) {
  for (const char* rate : {"300", "2400", "19200"}) {
    const RecordedRun run = RecordRun("Hello\r\nworld", rate);
    ASSERT_FALSE(run.events.empty()) << rate;
    ASSERT_GT(run.played_ns, 0u) << rate;
    EXPECT_LT(run.played_ns, run.exit_ns) << rate;  // the clean-up after it is not recorded
    EXPECT_EQ(run.events.back().ns, run.played_ns) << rate;
    const std::string last_line = run.text.substr(run.text.rfind('\n', run.text.size() - 2) + 1);
    EXPECT_EQ(last_line.substr(0, last_line.find(',')), "[" + CastTime(run.played_ns)) << last_line;
    // The last character is shown before the end, within a character's time
    // (the line's end and the file's end are read after it).
    EXPECT_LT(run.played_ns - run.events[run.events.size() - 2].ns, 3 * 10000000000ULL / std::stoul(rate))
        << rate;
  }
}

TEST(CastPlaybackTest, ChangesShareEventsWithinTheWindow) {
  const size_t n = 400;
  const RecordedRun fast = RecordRun(Letters(n), "19200");
  // Fewer events than characters at 19200 (a character every 0.52 ms) ...
  EXPECT_LT(fast.events.size(), n / 2);
  // ... and each change shown at most the window early: in the event whose
  // time is the last one not after the change, less than the window before it.
  // Every event is stamped with a change of its own.
  ASSERT_GT(fast.changes.size(), n);
  for (uint64_t t : fast.changes) {
    auto after = std::upper_bound(fast.events.begin(), fast.events.end(), t,
                                  [](uint64_t v, const CastRecorder::Event& e) { return v < e.ns; });
    ASSERT_NE(after, fast.events.begin()) << t;
    EXPECT_LT(t - std::prev(after)->ns, CastRecorder::kCoalesceNs) << t;
  }
  // (The last event, the end of the playback, is the recording's own.)
  for (size_t i = 0; i + 1 < fast.events.size(); ++i) {
    EXPECT_TRUE(std::binary_search(fast.changes.begin(), fast.changes.end(), fast.events[i].ns)) << i;
    if (i + 2 < fast.events.size()) {
      EXPECT_GE(fast.events[i + 1].ns - fast.events[i].ns, CastRecorder::kCoalesceNs) << i;
    }
  }
  // At 2400 a character takes longer than the window: each has its own event.
  EXPECT_EQ(LetterTimes(RecordRun(Letters(50), "2400")).size(), 50u);
}

TEST(CastPlaybackTest, SameFileSameRecording) {
  const std::string art = "\x1b[2J\x1b[1;33;44mHello\x1b[0m\r\n" + Letters(300);
  EXPECT_EQ(RecordRun(art, "9600").text, RecordRun(art, "9600").text);
}

}  // namespace
