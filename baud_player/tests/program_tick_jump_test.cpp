// Whole runs on the simulated PC with its jump over the waits for a fresh
// tick, against the same runs read by read: every sample and corpus file at
// several rates gives the same recording, the same pictures (the whole
// picture's cells and its PNG), the same measured and chosen pacing values,
// the same output and exit code, at the same virtual time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "outputs/cast_recorder.h"
#include "dos_bios/file_view.h"
#include "dos_bios/sim_pc.h"
#include "driver.h"
#include "pacing.h"
#include "outputs/screenshot.h"

namespace fs = std::filesystem;

namespace {

struct PlayedRun {
  uint8_t code = 0xFF;
  std::string output;
  std::string cast;
  std::vector<uint8_t> cells;  // the whole picture: rows scrolled off, then the screen
  std::vector<uint8_t> png;
  // What --report prints.
  std::vector<uint32_t> report;
  uint64_t end_ps = 0;
  uint64_t skipped = 0;
};

std::vector<uint8_t> Bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// As veltrax --virtual --whole --cast runs it, the file served from memory
// under its own name.
PlayedRun Play(const fs::path& file, const std::string& rate, bool jump) {
  SimPc pc;
  pc.SetTickWaitJump(jump);
  pc.Screen().KeepScrolledRows(true);
  const std::string name = file.filename().string();
  pc.AddFile(name, Bytes(file));
  pc.SetCommandTail(" " + name + " " + rate);
  FileView files(pc, FileViewOptions{});
  UseMachine(&files);
  ResetProgramState();
  CastRecorder recorder(pc.Screen(), TermStyle{}, [&pc] { return pc.NowNs(); });
  files.OnClose([&recorder] { recorder.Finish(); });
  PlayedRun run;
  try {
    VeltraxMain();
  } catch (const SimExit& e) {
    run.code = e.code;
  }
  recorder.Finish();
  run.end_ps = pc.NowPs();
  run.skipped = pc.TickReadsSkipped();
  run.output = pc.Output();
  run.cast = recorder.Text(CastHeader{});
  run.report = {SpinCount, BatchesPerTick, UnitsPerMs, BatchesPerUnit, CharCount, DelayUnits};
  for (const TextScreen::Row& row : pc.Screen().ScrolledRows()) run.cells.insert(run.cells.end(), row.begin(), row.end());
  run.cells.insert(run.cells.end(), pc.Screen().Memory(), pc.Screen().Memory() + 2 * pc.Screen().CellCount());
  std::string err;
  EXPECT_TRUE(ScreenToPng(run.cells.data(), int(run.cells.size() / TextScreen::kBytesPerRow), ShotStyle{},
                          &run.png, &err))
      << err;
  return run;
}

std::vector<fs::path> DisplayFiles() {
  std::vector<fs::path> files;
  for (const char* root : {VELTRAX_SAMPLES, SHARED_CORPUS}) {
    if (!fs::is_directory(root)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      const std::string ending = entry.path().extension().string();
      if (entry.is_regular_file() && ending != ".md" && !ending.empty()) files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

struct JumpRun {
  fs::path file;
  const char* rate;
};

void PrintTo(const JumpRun& r, std::ostream* os) { *os << r.file.string() << " " << r.rate; }

std::vector<JumpRun> Table() {
  std::vector<JumpRun> table;
  for (const fs::path& file : DisplayFiles())
    for (const char* rate : {"1200", "2400", "19200", "38400 QZ"}) table.push_back(JumpRun{file, rate});
  return table;
}

// A test name: the rate, the file's folder and name, letters and digits only.
std::string NameOf(const JumpRun& r) {
  std::string name = std::string(r.rate) + "_" + r.file.parent_path().filename().string() + "_" +
                     r.file.filename().string();
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
}

TEST(TickJumpFiles, SamplesAndCorpusAreThere) {
  EXPECT_GE(DisplayFiles().size(), 30u) << "samples or corpus missing: " << VELTRAX_SAMPLES << ", "
                                        << SHARED_CORPUS;
}

class TickJumpRuns : public ::testing::TestWithParam<JumpRun> {};

TEST_P(TickJumpRuns, SameAsReadByRead) {
  const JumpRun& c = GetParam();
  const PlayedRun one_by_one = Play(c.file, c.rate, false);
  const PlayedRun jumped = Play(c.file, c.rate, true);
  ASSERT_EQ(one_by_one.code, 0) << one_by_one.output;
  EXPECT_EQ(jumped.code, one_by_one.code);
  EXPECT_EQ(jumped.output, one_by_one.output);
  EXPECT_EQ(jumped.report, one_by_one.report);
  EXPECT_EQ(jumped.end_ps, one_by_one.end_ps);
  EXPECT_TRUE(jumped.cast == one_by_one.cast) << "recordings differ";
  EXPECT_TRUE(jumped.cells == one_by_one.cells) << "pictures differ";
  EXPECT_TRUE(jumped.png == one_by_one.png) << "PNGs differ";
  EXPECT_EQ(one_by_one.skipped, 0u);
  // The three waits for a fresh tick, some 13 million reads each.
  EXPECT_GT(jumped.skipped, 30000000u);
}

INSTANTIATE_TEST_SUITE_P(Files, TickJumpRuns, ::testing::ValuesIn(Table()),
                         [](const auto& info) { return NameOf(info.param); });

}  // namespace
