// The text screen and the simulated PC: BIOS video semantics, the BIOS data
// area, the virtual clock and tick counter, keyboard queue, files, output and
// exit.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "core_test_util.h"
#include "dos_bios/file_view.h"
#include "dos_bios/forwarding_machine.h"

namespace {

// Every row of the screen holds its own letter in attribute 1Fh.
void MarkRows(TextScreen& screen) {
  for (uint8_t r = 0; r < screen.Rows(); ++r) {
    // The cursor is placed anew for each row, and a run of 80 covers the full width. On 25 rows
    // the marks run from 'a' to 'y' with no repeat, so a letter found after a scroll tells which
    // row it came from.
    screen.SetCursorPos(r, 0);
    screen.WriteCharAttr(uint8_t('a' + r % 26), 0x1F, 80);
  }
}

// One ScrollUp call on a marked 25-row screen and what the two edge columns must hold afterwards.
// Column 79 lies outside a window that is narrower than the screen, so it shows whether cells
// beside the window were left alone.
struct ScrollCase {
  const char* name;
  uint8_t lines, top, left, bottom, right;
  // Rows of column 0 and column 79 afterwards, as letters ('.' for a blank).
  std::string col0, col79;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failure messages
// instead of a dump of the struct's bytes.
void PrintTo(const ScrollCase& c, std::ostream* os) { *os << c.name; }

class Scroll : public ::testing::TestWithParam<ScrollCase> {};

TEST_P(Scroll, MovesTheWindowUpAndBlanksFreedLines) {
  const ScrollCase& c = GetParam();
  TextScreen screen(25);
  MarkRows(screen);
  // The fill attribute 4Eh differs from the 1Fh of the marks, so a freed cell can be told from one
  // that kept its old attribute.
  screen.ScrollUp(c.lines, 0x4E, c.top, c.left, c.bottom, c.right);
  std::string col0, col79;
  for (uint8_t r = 0; r < 25; ++r) {
    col0 += screen.Char(r, 0) == ' ' ? '.' : char(screen.Char(r, 0));
    col79 += screen.Char(r, 79) == ' ' ? '.' : char(screen.Char(r, 79));
    // A space in column 0 can only come from the scroll, as the marks are all letters.
    if (screen.Char(r, 0) == ' ') { EXPECT_EQ(screen.Attr(r, 0), 0x4E); }
  }
  EXPECT_EQ(col0, c.col0);
  EXPECT_EQ(col79, c.col79);
}

// Must stay above kScrollCases: both are initialized at run time in the order they stand here, and
// the table calls substr on this string.
const std::string kRows = "abcdefghijklmnopqrstuvwxy";
// In WindowPart the window is rows 3 to 6, which hold d, e, f and g. Scrolled by 2, f and g land
// in rows 3 and 4, and rows 5 and 6 turn blank; column 79 is outside columns 0 to 10 and keeps its
// marks. A count of 0, or one above the window's height, blanks the window. A bottom or right edge
// beyond the screen is clipped, but a top edge beyond it makes the call do nothing.
const ScrollCase kScrollCases[] = {
    {"WholeScreenOneLine", 1, 0, 0, 24, 79, kRows.substr(1) + ".", kRows.substr(1) + "."},
    {"ZeroLinesBlanksWindow", 0, 0, 0, 24, 79, std::string(25, '.'), std::string(25, '.')},
    {"MoreLinesThanWindowBlanks", 30, 0, 0, 24, 79, std::string(25, '.'), std::string(25, '.')},
    {"WindowPart", 2, 3, 0, 6, 10, "abcfg..hijklmnopqrstuvwxy", kRows},
    {"BottomBeyondScreenClipped", 1, 20, 0, 200, 255, kRows.substr(0, 20) + "vwxy.", kRows.substr(0, 20) + "vwxy."},
    {"TopBelowScreenDoesNothing", 1, 30, 0, 40, 79, kRows, kRows},
};
// The case name becomes part of the test name, so it must be unique in the table and made of
// letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Cases, Scroll, ::testing::ValuesIn(kScrollCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Turns the observer calls into one string, so that a single comparison checks their order, number
// and ranges. Ranges count cells, not bytes: "165+1 " is one cell starting at cell 165.
class Changes : public TextScreenObserver {
 public:
  void CellsChanged(uint16_t first, uint16_t count) override { log += std::to_string(first) + "+" + std::to_string(count) + " "; }
  void CursorChanged() override { log += "cursor "; }
  std::string log;
};

// A cell's index is row * 80 + column, so row 2, column 5 is cell 165. FillW takes a byte offset
// instead, two bytes to a cell: offset 20 is cell 10, and offset 4000 is the first one past 25
// rows. A run may cross into the next row (78+4 reaches cell 81) but is cut at cell 1999: from
// 1998 only two of nine cells are written. Moving the cursor off the screen is still reported,
// while the write that follows reports nothing.
TEST(TextScreenTest, WritesStoresAndObserverCalls) {
  struct Case {
    const char* name;
    std::function<void(TextScreen&)> call;
    std::string log;
    uint16_t cell;       // one cell to look at afterwards
    uint16_t want_cell;  // its attribute and character
  } cases[] = {
      {"write at cursor", [](TextScreen& s) { s.SetCursorPos(2, 5); s.WriteCharAttr('A', 0x1E, 1); }, "cursor 165+1 ", 165, 0x1E41},
      {"write run", [](TextScreen& s) { s.SetCursorPos(0, 78); s.WriteCharAttr('B', 0x02, 4); }, "cursor 78+4 ", 81, 0x0242},
      {"run cut at screen end", [](TextScreen& s) { s.SetCursorPos(24, 78); s.WriteCharAttr('C', 0x03, 9); }, "cursor 1998+2 ", 1999, 0x0343},
      {"write off screen stores nothing", [](TextScreen& s) { s.SetCursorPos(25, 0); s.WriteCharAttr('D', 0x04, 1); }, "cursor ", 1999, 0x0720},
      {"write at row 255", [](TextScreen& s) { s.SetCursorPos(255, 255); s.WriteCharAttr('D', 0x04, 1); }, "cursor ", 0, 0x0720},
      {"fill words", [](TextScreen& s) { s.FillW(FarPtr{0xB800, 20}, 3, 0x7158); }, "10+3 ", 12, 0x7158},
      {"fill cut at screen end", [](TextScreen& s) { s.FillW(FarPtr{0xB800, 3998}, 40, 0x7158); }, "1999+1 ", 1999, 0x7158},
      {"fill past screen ignored", [](TextScreen& s) { s.FillW(FarPtr{0xB800, 4000}, 4, 0x7158); }, "", 1999, 0x0720},
      {"fill other segment ignored", [](TextScreen& s) { s.FillW(FarPtr{0xB000, 0}, 4, 0x7158); }, "", 0, 0x0720},
      {"shape", [](TextScreen& s) { s.SetCursorShape(0xFF00); }, "cursor ", 0, 0x0720},
  };
  for (const Case& c : cases) {
    // A new screen for each case, so a cell the call did not touch still reads 0720h, a blank in
    // attribute 7.
    TextScreen screen(25);
    Changes changes;
    // Attached after construction, so the log holds only what the call under test causes.
    screen.AddObserver(&changes);
    c.call(screen);
    EXPECT_EQ(changes.log, c.log) << c.name;
    EXPECT_EQ(screen.Cell(c.cell), c.want_cell) << c.name;
  }
}

// The page size is the rows times 160 bytes for 43 rows (6880) and 50 rows (8000), but 4096 rather
// than 4000 for 25 rows. Integer division hides the excess: 4096 / 2 / 80 gives 25.
TEST(TextScreenTest, BiosDataAreaDescribesTheDisplay) {
  struct {
    uint8_t rows, mode;
    uint16_t page_bytes, segment;
    uint16_t shape;
  } cases[] = {{25, 3, 4096, 0xB800, 0x0607}, {43, 3, 6880, 0xB800, 0x0607}, {50, 3, 8000, 0xB800, 0x0607},
               {25, 7, 4096, 0xB000, 0x0B0C}};
  for (const auto& c : cases) {
    TextScreen screen(c.rows, c.mode);
    EXPECT_EQ(screen.PeekB(FarPtr{kBiosDataSeg, kBdaVideoMode}), c.mode);
    EXPECT_EQ(screen.PeekB(FarPtr{kBiosDataSeg, kBdaColumns}), 80);
    EXPECT_EQ(screen.PeekW(FarPtr{kBiosDataSeg, kBdaPageSize}), c.page_bytes);
    // The rows as the program computes them from these bytes.
    EXPECT_EQ((c.page_bytes >> 1) / 80, c.rows);
    EXPECT_EQ(screen.Segment(), c.segment);
    EXPECT_EQ(screen.CursorShape(), c.shape);
    screen.SetCursorPos(1, 2);
    screen.WriteCharAttr('M', 0x70, 1);
    // Row 1, column 2 is cell 82, hence byte offset 164. The word has the attribute in its high
    // byte and the character in its low byte: 70h and 'M' (4Dh).
    EXPECT_EQ(screen.PeekW(FarPtr{c.segment, 2 * 82}), 0x704D);
    // Flipping bit 0800h turns B800h into B000h and back, so this looks at the text segment of the
    // other kind of display, where nothing may show up.
    EXPECT_EQ(screen.PeekB(FarPtr{uint16_t(c.segment ^ 0x0800), 2 * 82}), 0);
  }
  EXPECT_THROW(TextScreen(24), std::invalid_argument);
  EXPECT_THROW(TextScreen(25, 2), std::invalid_argument);
}

// A row is kept only when keeping was asked for, the window starts at row 0 and spans the full
// width, and the line count is not 0. The window need not reach the bottom of the screen.
TEST(TextScreenTest, KeepsRowsThatScrollOffTheTop) {
  struct Case {
    const char* name;
    bool keep;
    uint8_t lines, top, left, bottom, right;
    std::vector<uint8_t> kept;  // the mark (row number) of each kept row
  };
  const std::vector<Case> cases = {
      {"not asked for", false, 1, 0, 0, 24, 79, {}},
      {"whole screen by one", true, 1, 0, 0, 24, 79, {0}},
      {"whole screen by three", true, 3, 0, 0, 24, 79, {0, 1, 2}},
      {"top window, not to the bottom", true, 2, 0, 0, 9, 79, {0, 1}},
      {"a clear is no scroll", true, 0, 0, 0, 24, 79, {}},
      {"window below the top", true, 1, 3, 0, 24, 79, {}},
      {"window not full width", true, 1, 0, 0, 24, 40, {}},
  };
  for (const Case& c : cases) {
    TextScreen screen(25);
    MarkRows(screen);
    screen.KeepScrolledRows(c.keep);
    screen.ScrollUp(c.lines, 0x07, c.top, c.left, c.bottom, c.right);
    std::vector<uint8_t> kept;
    for (const TextScreen::Row& row : screen.ScrolledRows()) {
      // MarkRows puts one letter through a whole row, so two equal elements show that more than
      // the first cell was saved.
      EXPECT_EQ(row[2], row[0]) << c.name;  // the whole row, as it stood
      kept.push_back(row[0]);
    }
    std::vector<uint8_t> want;
    // Converts a row number into the letter MarkRows wrote there; this holds for row numbers below
    // 26.
    for (uint8_t mark : c.kept) want.push_back(uint8_t('a' + mark));
    EXPECT_EQ(kept, want) << c.name;
  }
}

TEST(TextScreenTest, KeptRowsStopAtTheLimitAndTheEarliestGo) {
  TextScreen screen(25);
  screen.KeepScrolledRows(true);
  // Three rows more than the limit go off the top, so those marked 0, 1 and 2 are dropped and the
  // one marked 3 becomes the front. The mark is written again in each pass because the scroll
  // brings a blank row to the top; i % 200 keeps it within a byte.
  for (uint32_t i = 0; i < TextScreen::kMaxKeptRows + 3; ++i) {
    screen.SetCursorPos(0, 0);
    screen.WriteCharAttr(uint8_t(i % 200), 0x07, 1);
    screen.ScrollUp(1, 0x07, 0, 0, 24, 79);
  }
  EXPECT_EQ(screen.ScrolledRows().size(), TextScreen::kMaxKeptRows);
  EXPECT_EQ(screen.DroppedRows(), 3u);
  EXPECT_EQ(screen.ScrolledRows().front()[0], 3);
}

// The high byte is the cursor's start line and the low byte its end line. One screen serves all
// cases, so a normal shape set after a hidden one must make the cursor visible again.
TEST(TextScreenTest, HiddenCursorShapes) {
  TextScreen screen;
  const struct {
    uint16_t shape;
    bool hidden;
  } cases[] = {{0xFF00, true}, {0x2000, true}, {0x0607, false}, {0x0B0C, false}};
  for (const auto& c : cases) {
    screen.SetCursorShape(c.shape);
    EXPECT_EQ(screen.CursorHidden(), c.hidden) << c.shape;
  }
}

// Ticks: 1193182/65536 a second, low byte and word readable, back to 0 at midnight.
TEST(SimClock, TickCounterFollowsVirtualTime) {
  // A tick lasts 65536 / 1193182 s, about 54925401 ns, so 54925400 falls just short of it and
  // 54925500 just past it. An hour is 3600 * 1193182 / 65536 = 65543.3 ticks, cut to 65543. The
  // elapsed ticks are added to the start value and the sum wraps at kTicksPerDay.
  struct {
    const char* name;
    uint32_t start;
    uint64_t advance_ns;
    uint32_t want;
  } cases[] = {
      {"start", 0, 0, 0},
      {"just before one tick", 0, 54925400, 0},
      {"one tick", 0, 54925500, 1},
      {"one second", 0, 1000000000, 18},
      {"one hour", 0, 3600ull * 1000000000, 65543},
      {"start value kept", 1000, 0, 1000},
      {"midnight", kTicksPerDay - 1, 54925500, 0},
      {"past midnight", kTicksPerDay - 1, 2 * 54925500, 1},
      {"start taken modulo a day", kTicksPerDay + 5, 0, 5},
  };
  for (const auto& c : cases) {
    SimPc pc;
    pc.SetStartTicks(c.start);
    pc.Advance(c.advance_ns);
    EXPECT_EQ(pc.Ticks(), c.want) << c.name;
  }
}

TEST(SimClock, LowWordAndByteReadsAndCosts) {
  SimPc pc;
  // The costs are picoseconds for a spin pass, a video call and a memory read, in that order.
  pc.SetCosts(SimCosts{7000, 100000, 3000});
  pc.SetStartTicks(0xFFFF);
  EXPECT_EQ(pc.PeekW(FarPtr{kBiosDataSeg, kBdaTicks}), 0xFFFF);
  EXPECT_EQ(pc.PeekB(FarPtr{kBiosDataSeg, kBdaTicks}), 0xFF);
  // Two reads at 3000 ps each. Looking at the clock costs time itself, which the sums below have
  // to include.
  EXPECT_EQ(pc.NowNs(), 6u);
  pc.Advance(54925500);
  EXPECT_EQ(pc.PeekW(FarPtr{kBiosDataSeg, kBdaTicks}), 0x0000);
  // The count went from FFFFh to 10000h: the low word is 0 and the carry sits in the third byte.
  EXPECT_EQ(pc.PeekB(FarPtr{kBiosDataSeg, kBdaTicks + 2}), 0x01);
  const uint64_t before = pc.NowNs();
  pc.Spin(10);
  EXPECT_EQ(pc.NowNs() - before, 70u);
  EXPECT_EQ(pc.SpinPasses(), 10u);
  pc.VideoSetCursorPos(0, 0, 0);
  // 10 passes at 7 ns plus one video call at 100 ns.
  EXPECT_EQ(pc.NowNs() - before, 170u);
  // A new start value shows at once, also right after a read.
  pc.SetStartTicks(5);
  // Only the start value is replaced. The one tick that has already passed still counts, so 5
  // reads as 6.
  EXPECT_EQ(pc.PeekW(FarPtr{kBiosDataSeg, kBdaTicks}), 6);
}

TEST(SimClock, CostsBelowANanosecondAddUp) {
  SimPc pc;
  pc.SetCosts(SimCosts{250, 1500, 10});
  pc.Spin(3);  // 750 ps
  EXPECT_EQ(pc.NowNs(), 0u);
  EXPECT_EQ(pc.NowPs(), 750u);
  pc.Spin(1);
  EXPECT_EQ(pc.NowNs(), 1u);
  pc.VideoGetPage();
  pc.PeekB(FarPtr{kBiosDataSeg, kBdaTicks});
  // 4 passes at 250 ps, a video call at 1500 ps and a read at 10 ps. Rounding to nanoseconds at
  // each step would lose the fractions.
  EXPECT_EQ(pc.NowPs(), 2510u);
  // Each of 4 million spins of 250 ps counts: a millisecond.
  for (int i = 0; i < 1000; ++i) pc.Spin(4000);
  EXPECT_EQ(pc.NowPs(), 2510u + 1000000000u);
  EXPECT_EQ(pc.SpinPasses(), 4000004u);
}

// The program's spins reach the simulated PC's clock in place, through a
// layer in front of it too, as its own Spin adds them; a layer that keeps
// its own spins gets them instead.
TEST(SimClock, ProgramSpinsAddInPlace) {
  // Names itself as the hardware and hands out its own counters, so the program's spins end here
  // and the machine behind it sees no time pass.
  struct OwnSpins : ForwardingMachine {
    using ForwardingMachine::ForwardingMachine;
    Machine& Hardware() override { return *this; }
    SpinCounters& Spins() override { return spins; }
    SpinCounters spins;
  };
  SimPc direct, through_program, behind_layer, behind_own;
  // Video calls and memory reads are free here, so only spins can move these clocks.
  for (SimPc* pc : {&direct, &through_program, &behind_layer, &behind_own}) pc->SetCosts(SimCosts{38938, 0, 0});
  FileView layer(behind_layer, FileViewOptions{});
  OwnSpins own(behind_own);
  // 65535 is the largest count the type holds. The 0 adds no time but is still a call, which is
  // why SpinCalls comes to 5.
  const uint16_t counts[] = {64, 1, 65535, 0, 128};
  for (uint16_t n : counts) direct.Spin(n);
  for (Machine* m : std::initializer_list<Machine*>{&through_program, &layer, &own}) {
    UseMachine(m);
    for (uint16_t n : counts) Spin(n);
  }
  // The machines are locals of this test, so the program must let go of the last one before they
  // are destroyed.
  UseMachine(nullptr);
  for (const SimPc* pc : {&through_program, &behind_layer}) {
    EXPECT_EQ(pc->NowPs(), direct.NowPs());
    EXPECT_EQ(pc->SpinPasses(), direct.SpinPasses());
    EXPECT_EQ(pc->SpinCalls(), 5u);
  }
  // The sum is 65728 passes, and the product, 2559316864, does not fit a 32-bit int; the ull
  // factor makes it 64 bits wide.
  EXPECT_EQ(direct.NowPs(), (64 + 1 + 65535 + 128) * 38938ull);
  EXPECT_EQ(own.spins.spins, 64u + 1 + 65535 + 128);
  EXPECT_EQ(own.spins.calls, 5u);
  EXPECT_EQ(behind_own.NowPs(), 0u);
}

TEST(SimKeyboard, KeysArriveAfterPollsOrAtATime) {
  SimPc pc;
  // A KeyArrival gives the number of polls that must fail first, then a time in nanoseconds. With
  // 2 polls the key shows up at the third.
  pc.PushKey(0x1E61, KeyArrival{2, 0});
  pc.PushKey(0x3062, KeyArrival{0, 5000000});
  EXPECT_FALSE(pc.KeyWaiting());
  EXPECT_FALSE(pc.KeyWaiting());
  EXPECT_TRUE(pc.KeyWaiting());
  EXPECT_TRUE(pc.KeyWaiting());  // the key stays until it is read
  EXPECT_EQ(pc.ReadKey(), 0x1E61);
  EXPECT_FALSE(pc.KeyWaiting());  // not yet its time
  pc.Advance(5000000);
  EXPECT_TRUE(pc.KeyWaiting());
  EXPECT_EQ(pc.ReadKey(), 0x3062);
  EXPECT_FALSE(pc.KeyWaiting());
  // The seven KeyWaiting calls above; ReadKey does not count as a poll.
  EXPECT_EQ(pc.KeyPolls(), 7u);
  // Reading a key that has not come yet waits for it in virtual time.
  pc.PushKey('z', KeyArrival{0, 90000000});
  EXPECT_EQ(pc.ReadKey(), 'z');
  EXPECT_GE(pc.NowNs(), 90000000u);
  EXPECT_EQ(pc.ReadKey(), 0);  // nothing queued
}

TEST(SimFiles, RealAndMemoryFilesThroughDosCalls) {
  std::string path_text = TestTempDir() + "/veltrax-simfile-XXXXXX";
  // mkstemp replaces the X's in place, so it needs a writable buffer, and path names the real file
  // afterwards.
  char* path = path_text.data();
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  std::string content(10000, 'r');
  content[9999] = 'E';
  ASSERT_EQ(write(fd, content.data(), content.size()), ssize_t(content.size()));
  close(fd);

  SimPc pc;
  pc.AddFile("MEM.ANS", {1, 2, 3});
  uint16_t real = 0, mem = 0, got = 0;
  uint8_t buf[8192];
  ASSERT_TRUE(pc.DosOpen(path, &real));
  ASSERT_TRUE(pc.DosOpen("MEM.ANS", &mem));
  EXPECT_NE(real, mem);
  EXPECT_FALSE(pc.DosOpen("/nonexistent/veltrax/file", &got));
  EXPECT_EQ(pc.OpenFiles(), 2u);

  // Reads of the two files alternate, to show that each handle keeps its own position. The 10000
  // bytes come as 8192, then 1808, then 0: the end of a file is a successful read of nothing, not
  // an error.
  struct {
    uint16_t* handle;
    bool ok;
    uint16_t got;
  } reads[] = {{&real, true, 8192}, {&mem, true, 3}, {&real, true, 1808}, {&real, true, 0}, {&mem, true, 0}};
  for (const auto& r : reads) {
    EXPECT_EQ(pc.DosRead(*r.handle, buf, 8192, &got), r.ok);
    EXPECT_EQ(got, r.got);
  }
  // The three bytes of MEM.ANS were overwritten by the 1808-byte read, and the two empty reads
  // after it left the buffer alone.
  EXPECT_EQ(buf[0], 'r');
  // Counted from this call on, not from the machine's first read: the next read works, the one
  // after fails with a count of 0, and then reading works again.
  pc.FailReadNumber(2);
  EXPECT_TRUE(pc.DosRead(mem, buf, 10, &got));
  EXPECT_FALSE(pc.DosRead(mem, buf, 10, &got));
  EXPECT_EQ(got, 0);
  EXPECT_TRUE(pc.DosRead(mem, buf, 10, &got));
  EXPECT_FALSE(pc.DosRead(99, buf, 10, &got));  // no such handle
  pc.DosClose(real);
  pc.DosClose(mem);
  EXPECT_EQ(pc.OpenFiles(), 0u);
  std::remove(path);
}

TEST(SimDos, OutputTailAndExit) {
  SimPc pc;
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  pc.ForwardOutput(pipe_fds[1]);
  const uint8_t text[] = "Halted.\r\n";
  pc.DosWrite(1, text, 9);
  pc.DosWrite(2, text, 9);  // only standard output is kept
  EXPECT_EQ(pc.Output(), "Halted.\r\n");
  char back[16] = {};
  // Asks for more than 9 bytes, so a forwarded copy of the write to handle 2 would show up here as
  // well.
  EXPECT_EQ(read(pipe_fds[0], back, sizeof back), 9);
  EXPECT_STREQ(back, "Halted.\r\n");
  close(pipe_fds[0]);
  close(pipe_fds[1]);

  // The tail is a length byte, the text and a carriage return that the length does not count. An
  // empty tail is therefore 0 followed by 0Dh.
  EXPECT_EQ(pc.CommandTail()[0], 0);
  EXPECT_EQ(pc.CommandTail()[1], 0x0D);
  pc.SetCommandTail(" ART.ANS 9600");
  const uint8_t* tail = pc.CommandTail();
  EXPECT_EQ(tail[0], 13);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(tail + 1), 13), " ART.ANS 9600");
  EXPECT_EQ(tail[14], 0x0D);
  pc.SetCommandTail(std::string(300, 'w'));
  // The tail area is 128 bytes: the length byte and the carriage return leave room for 126
  // characters, and longer text is cut.
  EXPECT_EQ(pc.CommandTail()[0], 126);
  EXPECT_EQ(pc.CommandTail()[127], 0x0D);

  try {
    // DosExit leaves by throwing SimExit with the exit code, so the line after it is reached only
    // if it wrongly returns.
    pc.DosExit(3);
    FAIL() << "DosExit returned";
  } catch (const SimExit& e) {
    EXPECT_EQ(e.code, 3);
  }
}

}  // namespace
