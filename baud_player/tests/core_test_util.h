// Shared set-up of the core tests: a simulated PC chosen as the machine, all
// program state at its start values, and the screen described as the driver
// would describe it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core_state.h"
#include "dos_bios/sim_pc.h"
#include "pacing.h"
#include "reader.h"
#include "screen.h"

// The simulated PC, keeping every character written with BIOS function 09h
// and every block store the program asked for (the screen clips a store on
// its own, so only the record shows what was asked).
class RecordingPc : public SimPc {
 public:
  struct Store {
    FarPtr at;
    uint16_t count;
    uint16_t value;
  };
  using SimPc::SimPc;
  void VideoWriteCharAttr(uint8_t page, uint8_t ch, uint8_t attr, uint16_t count) override {
    written.append(count, char(ch));
    SimPc::VideoWriteCharAttr(page, ch, attr, count);
  }
  void FillW(FarPtr at, uint16_t count, uint16_t value) override {
    stores.push_back(Store{at, count, value});
    SimPc::FillW(at, count, value);
  }
  std::string written;
  std::vector<Store> stores;
};

// Where a test may make files: $TMPDIR when set, else the test framework's.
inline std::string TestTempDir() {
  const char* dir = std::getenv("TMPDIR");
  std::string path = dir != nullptr && *dir != '\0' ? dir : ::testing::TempDir();
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

class CoreTest : public ::testing::Test {
 protected:
  explicit CoreTest(uint8_t rows = 25) : pc(rows) {}

  void SetUp() override {
    ResetCoreState();
    UseMachine(&pc);
    ScreenRows = pc.Screen().Rows();
    VideoMem = FarPtr{pc.Screen().Segment(), 0};
  }

  // Opens bytes as the display file and primes the reader for playback.
  void OpenFile(const std::string& bytes) {
    pc.AddFile("PLAY.DAT", std::vector<uint8_t>(bytes.begin(), bytes.end()));
    ASSERT_TRUE(DosOpen("PLAY.DAT", &FileHandle));
    BufPos = 0x7FFF;
    BufLen = 0;
    EofSeen = false;
  }

  // Row r (1-based) without its trailing blanks.
  std::string Row(int r) const {
    std::string text = pc.Screen().RowText(uint8_t(r - 1));
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  }
  uint8_t AttrAt(int col, int row) const { return pc.Screen().Attr(uint8_t(row - 1), uint8_t(col - 1)); }
  uint8_t CharAt(int col, int row) const { return pc.Screen().Char(uint8_t(row - 1), uint8_t(col - 1)); }

  // Cells that differ from (ch, attr).
  int CellsNot(uint8_t ch, uint8_t attr) const {
    int n = 0;
    for (uint16_t i = 0; i < pc.Screen().CellCount(); ++i)
      if (pc.Screen().Cell(i) != uint16_t(attr << 8 | ch)) ++n;
    return n;
  }

  RecordingPc pc;
};

// As the driver readies a whole file's playback on `machine`, for a player
// to run next: program state at its start, a cleared 25-row colour screen,
// the delay loop calibrated for 19200 baud, the file open and the reader primed.
inline void StartPlayback(Machine& machine, const std::string& name) {
  ResetCoreState();
  UseMachine(&machine);
  ScreenRows = 25;
  VideoMem = FarPtr{kColourTextSeg, 0};
  ClearAttr = 0x0F;
  ClearScreen();
  Calibrate();
  ASSERT_TRUE(ComputeDelay(19200, 2000, false));
  ASSERT_TRUE(DosOpen(name.c_str(), &FileHandle));
  BufPos = 0x7FFF;
  BufLen = 0;
  EofSeen = false;
}

inline std::string Bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s += char(b);
  return s;
}
