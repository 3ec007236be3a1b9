// The input reader: block refills, the end of the file, read errors, the
// slow-rate keyboard poll and the measurement priming.
#include "core_test_util.h"

namespace {

struct BlockCase {
  const char* name;
  size_t size;
  uint32_t fail_read;  // this DosRead fails (1 = the first); 0: none
  size_t delivered;    // bytes a player gets before AtEnd or Aborted
  uint32_t reads;      // DOS reads made
  bool eof_at_last;    // EofSeen right after the last byte was delivered
  bool aborted;
};

void PrintTo(const BlockCase& c, std::ostream* os) { *os << c.name; }

class ReaderBlocks : public CoreTest, public ::testing::WithParamInterface<BlockCase> {};

TEST_P(ReaderBlocks, DeliversTheFileAndStops) {
  const BlockCase& c = GetParam();
  std::string file(c.size, '\0');
  for (size_t i = 0; i < c.size; ++i) file[i] = char(i * 7 + i / 8192);
  OpenFile(file);
  if (c.fail_read != 0) pc.FailReadNumber(c.fail_read);
  std::string got;
  bool eof_at_last = false;
  while (!AtEnd()) {
    const uint8_t b = ReadByte();
    if (Aborted) break;
    got += char(b);
    eof_at_last = EofSeen;
  }
  EXPECT_EQ(got, file.substr(0, c.delivered));
  EXPECT_EQ(pc.Reads(), c.reads);
  if (c.delivered > 0) { EXPECT_EQ(eof_at_last, c.eof_at_last); }
  EXPECT_EQ(Aborted, c.aborted);
  EXPECT_TRUE(AtEnd());
  // Past the end nothing more is read and every byte is 0.
  const uint32_t reads = pc.Reads();
  EXPECT_EQ(ReadByte(), 0);
  EXPECT_EQ(ReadByte(), 0);
  EXPECT_EQ(pc.Reads(), reads + (EofSeen ? 0 : 1));
  if (EofSeen) { EXPECT_EQ(BufLen, 0); }
}

const BlockCase kBlockCases[] = {
    {"EmptyFile", 0, 0, 0, 1, true, true},
    {"OneByte", 1, 0, 1, 1, true, false},
    {"ExactlyOneBlock", 8192, 0, 8192, 2, false, true},
    {"OneBlockAndOneByte", 8193, 0, 8193, 2, true, false},
    {"ThreeBlocks", 20000, 0, 20000, 3, true, false},
    {"FirstReadFails", 100, 1, 0, 1, false, true},
    {"SecondReadFails", 9000, 2, 8192, 2, false, true},
};
INSTANTIATE_TEST_SUITE_P(Cases, ReaderBlocks, ::testing::ValuesIn(kBlockCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct KeyCase {
  const char* name;
  bool slow;
  uint32_t key_after_polls;
  size_t delivered;  // of a 40-byte file
  uint32_t polls;
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class ReaderKeyboard : public CoreTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(ReaderKeyboard, SlowModeKeyStopsAtTheNextEighthByte) {
  const KeyCase& c = GetParam();
  OpenFile(std::string(40, 'k'));
  SlowMode = c.slow;
  pc.PushKey(0x1C0D, KeyArrival{c.key_after_polls, 0});
  size_t delivered = 0;
  while (!AtEnd()) {
    ReadByte();
    if (Aborted) break;
    ++delivered;
  }
  EXPECT_EQ(delivered, c.delivered);
  EXPECT_EQ(pc.KeyPolls(), c.polls);
  EXPECT_EQ(pc.KeysQueued(), 1u);  // the key is never taken out here
}

const KeyCase kKeyCases[] = {
    {"KeyWaitingFromStart", true, 0, 7, 1},
    {"KeyArrivesAtThirdPoll", true, 2, 23, 3},
    {"KeyNeverSeenInFastMode", false, 0, 40, 0},
};
INSTANTIATE_TEST_SUITE_P(Cases, ReaderKeyboard, ::testing::ValuesIn(kKeyCases),
                         [](const auto& info) { return std::string(info.param.name); });

class ReaderMeasurement : public CoreTest {};

// The driver primes BufLen with 7FFFh over the 8192-byte buffer; the index
// wraps inside FileBuf and the file is never read.
TEST_F(ReaderMeasurement, PrimedReadsStayInsideTheBuffer) {
  for (size_t i = 0; i < kFileBufSize; ++i) FileBuf[i] = uint8_t(i * 13 + 1);
  BufPos = 0;
  BufLen = 0x7FFF;
  EofSeen = true;
  for (int i = 0; i < 0x7FFF; ++i) {
    ASSERT_FALSE(AtEnd()) << i;  // every primed byte is served before the end
    ASSERT_EQ(ReadByte(), FileBuf[i % kFileBufSize]) << i;
  }
  EXPECT_FALSE(Aborted);
  EXPECT_TRUE(AtEnd());
  EXPECT_EQ(ReadByte(), 0);
  EXPECT_EQ(BufLen, 0);
  EXPECT_EQ(pc.Reads(), 0u);
}

TEST_F(ReaderMeasurement, KeyDuringMeasurementSetsAbortedAndServingGoesOn) {
  BufPos = 0;
  BufLen = 0x7FFF;
  EofSeen = true;
  SlowMode = true;
  pc.PushKey('q');
  for (int i = 0; i < 7; ++i) ReadByte();
  EXPECT_FALSE(Aborted);
  FileBuf[7] = 0x5A;
  EXPECT_EQ(ReadByte(), 0x5A);
  EXPECT_TRUE(Aborted);
  EXPECT_EQ(BufPos, 8);
  ReadByte();
  EXPECT_EQ(BufPos, 9);
}

}  // namespace
