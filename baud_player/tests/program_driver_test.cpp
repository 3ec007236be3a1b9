// The driver on the simulated PC: command tails -> message, format, rate and
// exit code, the cursor shape put back, the keyboard clean-up and the
// refusal of a rate the machine cannot keep up with.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver.h"
#include "dos_bios/sim_pc.h"
#include "pacing.h"
#include "pcboard.h"
#include "reader.h"

namespace {

const std::string kHelp =
    "Simulates the display of Ansi, Ascii, Avatar, PCBoard, or Wildcat format files\r\n"
    "over a modem link.  Supported baud rates are from 300 to 19200 are supported.\r\n\n"
    "The filename extensions of .AVT, .PCB, and .BBS must be used for Avatar,\r\n"
    "PCBoard, and Wildcat BBS file formats respectfully.  All other files are\r\n"
    "displayed as Ansi or Ascii.\r\n\nUsage: VELTRAX <filename> [<baudrate>]\r\n";
const std::string kCannotOpen = "Cannot open specified file.  Halted.\r\n";
const std::string kBadRate =
    "Bad baud rate requested.  Valid values are 300,1200,2400,4800,9600 and 19200.\r\n";
const std::string kTooSlow =
    "\a\r\nUnable to comply - This machine is not fast enough for that baud rate.\r\n";

// A name longer than the 64 characters the driver keeps of the upper-cased word.
const std::string kLongName = std::string(66, 'x') + ".AVT";

struct RunResult {
  std::string output;  // what followed the banner
  uint8_t code;
};

class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override { AddFiles(pc); }

  static void AddFiles(SimPc& machine) {
    for (const char* name : {"ART.ANS", "art.bbs", "ART.BBS", ".BBS", "ART.PCB", "art.Pcb",
                             "ART.AVT", "ART.TXT", "ART", "ART.BBSX", "art.ans"}) {
      machine.AddFile(name, {'h', 'i'});
    }
    machine.AddFile(kLongName, {'h', 'i'});
  }

  RunResult RunTail(const std::string& tail) { return RunOn(pc, tail); }

  static RunResult RunOn(SimPc& machine, const std::string& tail) {
    ResetProgramState();
    machine.SetCommandTail(tail);
    UseMachine(&machine);
    uint8_t code = 0xFF;
    try {
      VeltraxMain();
    } catch (const SimExit& e) {
      code = e.code;
    }
    // The banner comes first on every run; it ends with a blank line.
    const std::string& out = machine.Output();
    const size_t banner_end = out.find("\r\n\n");
    EXPECT_NE(banner_end, std::string::npos) << out;
    return {banner_end == std::string::npos ? out : out.substr(banner_end + 3), code};
  }

  SimPc pc;
};

struct TailCase {
  const char* tail;
  std::string message;  // after the banner; empty for a playback
  uint8_t format;       // checked for playbacks
  uint16_t rate;        // checked for playbacks
  uint8_t code;
};

TEST_F(DriverTest, CommandTails) {
  constexpr uint8_t kAny = 0xFF;
  const std::vector<TailCase> cases = {
      {"", kHelp, kAny, 0, 0},
      {"   ", kCannotOpen, kAny, 0, 1},  // blanks only: an empty file name
      {" ART.ANS", "", fmtAnsi, 2400, 0},
      {"ART.ANS", "", fmtAnsi, 2400, 0},  // no leading blank
      {"   ART.ANS    9600  ", "", fmtAnsi, 9600, 0},
      {" art.bbs 9600", "", fmtWildcat, 9600, 0},
      {" ART.BBS", "", fmtWildcat, 2400, 0},
      {" .BBS", "", fmtWildcat, 2400, 0},
      {" ART.PCB", "", fmtPCBoard, 2400, 0},
      {" art.Pcb", "", fmtPCBoard, 2400, 0},
      {" ART.AVT", "", fmtAvatar, 2400, 0},
      {" ART.TXT", "", fmtAnsi, 2400, 0},
      {" ART", "", fmtAnsi, 2400, 0},
      {" ART.BBSX", "", fmtAnsi, 2400, 0},
      {" art.ans", "", fmtAnsi, 2400, 0},  // opened by the name as typed
      {" ART.ANS\t9600", kCannotOpen, kAny, 0, 1},  // a tab is part of the word
      {" NOFILE.ANS", kCannotOpen, kAny, 0, 1},
      {" NOFILE.ANS 2,400", kCannotOpen, kAny, 0, 1},  // the file is checked first
      {" ART.ANS 300", "", fmtAnsi, 300, 0},
      {" ART.ANS 1200", "", fmtAnsi, 1200, 0},
      {" ART.ANS 02400", "", fmtAnsi, 2400, 0},
      {" ART.ANS 4800", "", fmtAnsi, 4800, 0},
      {" ART.ANS 19200", "", fmtAnsi, 19200, 0},
      {" ART.ANS 1200 XX", "", fmtAnsi, 1200, 0},  // a third word other than QZ is ignored
      {" ART.ANS 1234 QZ", "", fmtAnsi, 1234, 0},
      {" ART.ANS 1234 qz", "", fmtAnsi, 1234, 0},
      {" ART.ANS 11 QZ", "", fmtAnsi, 11, 0},
      {" ART.ANS 2,400", kBadRate, kAny, 0, 1},
      {" ART.ANS 2400bps", kBadRate, kAny, 0, 1},
      {" ART.ANS -300", kBadRate, kAny, 0, 1},
      {" ART.ANS 0", kBadRate, kAny, 0, 1},
      {" ART.ANS 1234", kBadRate, kAny, 0, 1},
      {" ART.ANS 65529", kBadRate, kAny, 0, 1},
      {" ART.ANS 65530 QZ", kBadRate, kAny, 0, 1},  // the guard trips at the last digit
      {" ART.ANS 10 QZ", kBadRate, kAny, 0, 1},
      {" ART.ANS 1234 QZX", kBadRate, kAny, 0, 1},
      {" ART.ANS 1234 Q", kBadRate, kAny, 0, 1},
  };
  for (const TailCase& c : cases) {
    SCOPED_TRACE(std::string("tail '") + c.tail + "'");
    SimPc machine;
    AddFiles(machine);
    const RunResult run = RunOn(machine, c.tail);
    EXPECT_EQ(run.output, c.message);
    EXPECT_EQ(run.code, c.code);
    if (c.message.empty()) {
      EXPECT_EQ(FormatKind, c.format);
      EXPECT_EQ(BaudRate, c.rate);
      EXPECT_EQ(SlowMode, c.rate < 2400);
      // The file was played to its end and closed.
      EXPECT_EQ(machine.Screen().Char(0, 0), 'h');
      EXPECT_EQ(machine.OpenFiles(), 0u);
    }
  }
}

TEST_F(DriverTest, LongNameIsOpenedWholeAndItsEndingChoosesTheFormat) {
  const RunResult run = RunTail(" " + kLongName + " 9600");
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(CmdWord[0], 0);  // the rate word was read after the whole name
  EXPECT_EQ(BaudRate, 9600);
  // The ending lies past the 64 characters of CmdWord; the whole name counts.
  EXPECT_EQ(FormatKind, fmtAvatar);
}

TEST_F(DriverTest, NextWordUpperCasesCutsAndKeepsTheTypedWord) {
  ResetProgramState();
  const std::string text = std::string("  ab.c\t1 ") + std::string(70, 'q') + " Z\r";
  const std::string tail = std::string(1, char(text.size() - 1)) + text;
  CmdTail = reinterpret_cast<const uint8_t*>(tail.data());
  ScanPos = 1;
  NextWord();
  EXPECT_EQ(std::string(reinterpret_cast<char*>(CmdWord + 1), CmdWord[0]), "AB.C\t1");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(RawWord)), "ab.c\t1");
  NextWord();
  EXPECT_EQ(CmdWord[0], 64);
  EXPECT_EQ(CmdWord[65], 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(RawWord)).size(), 70u);
  NextWord();
  EXPECT_EQ(std::string(reinterpret_cast<char*>(CmdWord + 1), CmdWord[0]), "Z");
  NextWord();  // past the end: empty, again and again
  EXPECT_EQ(CmdWord[0], 0);
  NextWord();
  EXPECT_EQ(CmdWord[0], 0);
}

TEST(EndsWithTest, Table) {
  struct Case {
    std::vector<uint8_t> s, suffix;
    bool expect;
  };
  const std::vector<Case> cases = {
      {{4, 'A', '.', 'B', 'C'}, {2, 'B', 'C'}, true},
      {{2, 'B', 'C'}, {2, 'B', 'C'}, true},
      {{1, 'C'}, {2, 'B', 'C'}, false},  // shorter than the suffix
      {{2, 'b', 'c'}, {2, 'B', 'C'}, false},  // case-sensitive
      {{0}, {0}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(EndsWith(c.s.data(), c.suffix.data()), c.expect);
}

TEST_F(DriverTest, CursorShapeIsPutBack) {
  struct Case {
    uint8_t mode;
    uint16_t shape_at_start;
    uint16_t shape_at_end;
  };
  const std::vector<Case> cases = {
      {7, 0x0607, 0x0B0C},
      {7, 0x2D1E, 0x0D0E},  // each line kept to its low four bits
      {3, 0x0D0E, 0x0607},
      {3, 0x2000, 0x0607},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shape_at_start);
    SimPc machine(25, c.mode);
    AddFiles(machine);
    machine.VideoSetCursorShape(c.shape_at_start);
    EXPECT_EQ(RunOn(machine, " ART.ANS 9600").code, 0);
    EXPECT_EQ(machine.Screen().CursorShape(), c.shape_at_end);
  }
}

TEST_F(DriverTest, ScreenRowsAndVideoMemoryFollowTheDisplay) {
  struct Case {
    uint8_t rows, mode;
    uint16_t segment;
  };
  for (const Case& c : {Case{25, 3, 0xB800}, Case{43, 3, 0xB800}, Case{50, 7, 0xB000}}) {
    SimPc machine(c.rows, c.mode);
    AddFiles(machine);
    EXPECT_EQ(RunOn(machine, " ART.ANS").code, 0);
    EXPECT_EQ(ScreenRows, c.rows);
    EXPECT_EQ(VideoMem.seg, c.segment);
    EXPECT_EQ(VideoMode, c.mode);
  }
}

TEST_F(DriverTest, SlowModeKeyStopsPlaybackAndOneKeyIsRemoved) {
  // Two keys waiting from the start: the measurement sees the first, playback
  // ends before its first character, and exactly one key is taken.
  pc.PushKey('x');
  pc.PushKey('y');
  const RunResult run = RunTail(" ART.ANS 300");
  EXPECT_EQ(run.code, 0);
  EXPECT_TRUE(Aborted);
  EXPECT_EQ(pc.Screen().Char(0, 0), ' ');
  EXPECT_EQ(pc.KeysQueued(), 1u);
}

TEST_F(DriverTest, KeysAreLeftAloneAtFullSpeed) {
  pc.PushKey('x');
  const RunResult run = RunTail(" ART.ANS 2400");
  EXPECT_EQ(run.code, 0);
  EXPECT_FALSE(Aborted);
  EXPECT_EQ(pc.Screen().Char(0, 1), 'i');
  EXPECT_EQ(pc.KeysQueued(), 1u);
}

TEST_F(DriverTest, RateTheMachineCannotKeepUpWithIsRefused) {
  // Every BIOS call takes a millisecond: under a thousand characters a second.
  SimCosts slow;
  slow.call_ps = 1000000000;
  pc.SetCosts(slow);
  const RunResult run = RunTail(" ART.ANS 19200");
  EXPECT_EQ(run.output, kTooSlow);
  EXPECT_EQ(run.code, 1);
  // The screen was cleared in 0Fh and the cursor is visible again.
  EXPECT_EQ(pc.Screen().Attr(0, 0), 0x0F);
  EXPECT_EQ(pc.Screen().CursorShape(), 0x0607);
  // The same machine keeps up with 300 baud.
  SimPc again;
  again.SetCosts(slow);
  AddFiles(again);
  EXPECT_EQ(RunOn(again, " ART.ANS 300").code, 0);
}

TEST_F(DriverTest, MeasurementLeavesTheClearedScreenAndSaturates) {
  // A machine so fast that more than 65535 characters fit in one tick.
  SimCosts fast;
  fast.call_ps = 0;
  fast.memory_ps = 100000;
  fast.spin_ps = 1000000;
  pc.SetCosts(fast);
  const RunResult run = RunTail(" ART.ANS 19200");
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(CharCount, 65535);
  EXPECT_EQ(pc.Screen().Char(0, 0), 'h');
  for (uint8_t col = 2; col < 80; ++col) EXPECT_EQ(pc.Screen().Cell(col), 0x0720) << int(col);
}

}  // namespace
