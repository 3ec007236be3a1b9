// Every real display file of the shared corpus plays to its end on the
// simulated PC, with the player its extension chooses, calibrated as the
// driver does it.
#include <algorithm>
#include <filesystem>

#include "ansi.h"
#include "avatar.h"
#include "core_test_util.h"
#include "pacing.h"
#include "pcboard.h"

namespace fs = std::filesystem;

namespace {

uint8_t FormatOf(const fs::path& file) {
  std::string ext = file.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::toupper(c)); });
  if (ext == ".BBS") return fmtWildcat;
  if (ext == ".PCB") return fmtPCBoard;
  if (ext == ".AVT") return fmtAvatar;
  return fmtAnsi;
}

std::vector<fs::path> CorpusFiles() {
  std::vector<fs::path> files;
  const fs::path root(SHARED_CORPUS);
  if (!fs::is_directory(root)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file() && entry.path().extension() != ".md") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

class CorpusPlay : public CoreTest {};

TEST_F(CorpusPlay, CorpusIsThere) {
  EXPECT_FALSE(CorpusFiles().empty()) << "no display files under " << SHARED_CORPUS;
}

TEST_F(CorpusPlay, EveryFilePlaysToItsEnd) {
  for (const fs::path& file : CorpusFiles()) {
    SCOPED_TRACE(file.string());
    RecordingPc machine;
    ASSERT_NO_FATAL_FAILURE(StartPlayback(machine, file.string()));
    FormatKind = FormatOf(file);
    const uint64_t size = fs::file_size(file);
    switch (FormatKind) {
      case fmtAvatar: PlayAvatar(); break;
      case fmtPCBoard:
      case fmtWildcat: PlayPCBoard(); break;
      default: PlayAnsi(); break;
    }
    DosClose(FileHandle);
    // Played to the end, or (ANSI) stopped by text below the screen.
    const bool below = FormatKind == fmtAnsi && CurRow > ScreenRows;
    EXPECT_TRUE(AtEnd() || below);
    if (!below) { EXPECT_EQ(machine.Reads(), size / kFileBufSize + 1); }
    EXPECT_FALSE(machine.written.empty());
    EXPECT_GT(PaceCalls, 0u);
  }
  UseMachine(&pc);
}

}  // namespace
