// The file layer in front of the machine: where a file with a SAUCE trailer
// ends, a lone LF read as CR LF, short aliases, read failures kept; and every
// corpus file with a trailer plays exactly as the same file cut before it.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "ansi.h"
#include "core_test_util.h"
#include "dos_bios/file_view.h"
#include "pacing.h"

namespace fs = std::filesystem;

namespace {

// Most tests store bytes in a SimPc, put a FileView in front of it and compare what a
// block-by-block read returns with the expected text. Record and Comments build trailers for the
// tables, and ReadAll plays the part of the reading program. In FileViewOptions the first field
// lets all bytes through and the second converts lone line feeds. The last test runs corpus files
// through the whole ANSI player and compares screens.
constexpr char kEof = 26;

// A 128-byte record: "SAUCE00", the title, `lines` comment lines counted, iCE flag.
std::string Record(uint8_t lines, bool ice = false, const std::string& title = "t") {
  std::string r(128, ' ');
  r.replace(0, 7, "SAUCE00");
  r.replace(7, title.size(), title);
  r.replace(82, 8, "19980501");
  // The binary fields must not keep the blank fill: the width is two bytes, low first, and a blank
  // left in the high one would make 80 read as 8272.
  for (int i = 90; i < 106; ++i) r[size_t(i)] = 0;
  r[94] = 1;   // character data
  r[95] = 1;   // ANSi
  r[96] = 80;  // width
  r[98] = 25;  // lines
  r[104] = char(lines);
  r[105] = ice ? 1 : 0;
  r.replace(106, 22, std::string(22, '\0'));
  r.replace(106, 7, "IBM VGA");
  return r;
}

std::string Comments(int lines) {
  // The block is 5 bytes plus 64 for each line, so two lines take 133; neighbouring lines differ
  // in their letter, so a test can tell them apart.
  std::string c = "COMNT";
  for (int i = 0; i < lines; ++i) c += std::string(64, char('a' + i));
  return c;
}

// Everything a program reading in 8192-byte blocks gets from `name`.
std::string ReadAll(FileView& view, const std::string& name, bool* ok = nullptr) {
  uint16_t h;
  EXPECT_TRUE(view.DosOpen(name.c_str(), &h));
  std::string got;
  uint8_t buf[kFileBufSize];
  uint16_t n = 0;
  bool read_ok = true;
  // The count is used only after a successful read, and a short block ends the file; a file of
  // exactly 8192 bytes takes a second read that returns 0.
  do {
    read_ok = view.DosRead(h, buf, kFileBufSize, &n);
    if (read_ok) got.append(reinterpret_cast<char*>(buf), n);
  } while (read_ok && n == kFileBufSize);
  view.DosClose(h);
  if (ok) *ok = read_ok;
  return got;
}

struct TrailerCase {
  const char* name;
  std::string file;
  size_t playable;  // bytes the program gets by default
};

void PrintTo(const TrailerCase& c, std::ostream* os) { *os << c.name; }

class Trailer : public ::testing::TestWithParam<TrailerCase> {};

TEST_P(Trailer, FileEndsWhereAValidTrailerBegins) {
  const TrailerCase& c = GetParam();
  // Asking for all bytes must return even a valid trailer, and then no trailer is reported either.
  for (bool all_bytes : {false, true}) {
    SCOPED_TRACE(all_bytes ? "--all-bytes" : "default");
    SimPc pc;
    pc.AddFile("ART.ANS", std::vector<uint8_t>(c.file.begin(), c.file.end()));
    FileView view(pc, FileViewOptions{all_bytes, false});
    EXPECT_EQ(ReadAll(view, "ART.ANS"), all_bytes ? c.file : c.file.substr(0, c.playable));
    EXPECT_EQ(view.TrailerSeen().has_value(), !all_bytes && c.playable != c.file.size());
  }
}

// The mark inside the text must survive, as only marks directly before the trailer go with it.
const std::string kArt = "\x1b[1;31mart\x1a and a mark that stays\r\n";
const std::string kBig = std::string(30000, 'x') + "\x1a";  // past block and look-ahead
const std::string kMarks = std::string(kSauceEofMarksMax, kEof);

// A valid trailer takes the marks before it along, up to kSauceEofMarksMax; one more stays
// playable. kBig ends with a mark of its own, so in MarksBeforeTheMark both go and 30000 bytes
// remain, while in LongFile the x between keeps it. When counted comment lines are missing,
// nothing is cut: CommentsOneLineShort keeps the mark, 5 + 64 bytes of comments and the 128 of the
// record. With 255 lines, comments and record take 16453 bytes, more than two read blocks.
const TrailerCase kTrailerCases[] = {
    {"NoTrailer", kArt, kArt.size()},
    {"RecordOnly", kArt + Record(0), kArt.size()},
    {"MarkAndRecord", kArt + kEof + Record(0), kArt.size()},
    {"MarkCommentsAndRecord", kArt + kEof + Comments(2) + Record(2), kArt.size()},
    {"CommentsWithoutMark", kArt + Comments(1) + Record(1), kArt.size()},
    {"JustTheTrailer", std::string(1, kEof) + Record(0), 0},
    {"JustTheRecord", Record(0), 0},
    {"JustCommentsAndRecord", Comments(1) + Record(1), 0},
    {"LongFile", kBig + 'x' + kEof + Record(0), kBig.size() + 1},
    {"MarksBeforeTheMark", kBig + kEof + Record(0), kBig.size() - 1},
    {"MostMarks", kArt + kMarks + Comments(1) + Record(1), kArt.size()},
    {"OneMarkTooMany", kArt + kEof + kMarks + Record(0), kArt.size() + 1},
    {"LongFileMostComments", kBig + kEof + Comments(255) + Record(255), kBig.size() - 1},
    {"CountedCommentsMissing", kArt + kEof + Record(2), kArt.size() + 1 + 128},
    {"CommentsOneLineShort", kArt + kEof + Comments(1) + Record(2), kArt.size() + 1 + 69 + 128},
    {"RecordNotAtTheEnd", kArt + kEof + Record(0) + "x", kArt.size() + 1 + 128 + 1},
    {"OtherVersion", kArt + kEof + "SAUCE01" + Record(0).substr(7), kArt.size() + 1 + 128},
    {"ShorterThanARecord", "SAUCE00", 7},
};
INSTANTIATE_TEST_SUITE_P(Cases, Trailer, ::testing::ValuesIn(kTrailerCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SauceRecord, Fields) {
  const std::string file = kArt + kEof + Comments(2) + Record(2, true, "route 666");
  const auto t = FindSauce(reinterpret_cast<const uint8_t*>(file.data()), file.size());
  ASSERT_TRUE(t.has_value());
  // The length covers everything to cut: 1 mark, 133 bytes of comments and the 128 of the record,
  // 262 in all.
  EXPECT_EQ(t->length, 1 + Comments(2).size() + 128);
  EXPECT_EQ(t->record.title, "route 666");
  EXPECT_EQ(t->record.date, "19980501");
  EXPECT_EQ(t->record.font, "IBM VGA");
  EXPECT_EQ(t->record.tinfo[0], 80);
  EXPECT_EQ(t->record.tinfo[1], 25);
  EXPECT_TRUE(t->record.Ice());
  ASSERT_EQ(t->record.comments.size(), 2u);
  EXPECT_EQ(t->record.comments[1], std::string(64, 'b'));
}

struct CrlfCase {
  const char* name;
  std::string file;
  std::string read;
};

void PrintTo(const CrlfCase& c, std::ostream* os) { *os << c.name; }

class Crlf : public ::testing::TestWithParam<CrlfCase> {};

TEST_P(Crlf, LoneLineFeedsBecomeCrLf) {
  const CrlfCase& c = GetParam();
  SimPc pc;
  pc.AddFile("ART.ANS", std::vector<uint8_t>(c.file.begin(), c.file.end()));
  FileView view(pc, FileViewOptions{false, true});
  EXPECT_EQ(ReadAll(view, "ART.ANS"), c.read);
}

const std::string kBlock(8191, 'x');
// A line feed gets a carriage return only if the byte before it is not one. In
// CrAtABlockEndLfAfter the pair straddles the end of the first 8192 bytes, so the last byte has to
// be remembered from one block to the next, or a second carriage return would be added.
const CrlfCase kCrlfCases[] = {
    {"LoneLf", "a\nb\n", "a\r\nb\r\n"},
    {"CrLfStays", "a\r\nb", "a\r\nb"},
    {"CrAloneStays", "a\rb", "a\rb"},
    {"TwoLfs", "\n\n", "\r\n\r\n"},
    {"CrCrLf", "\r\r\n", "\r\r\n"},
    // The CR made for a lone LF ends one block; its LF starts the next.
    {"LfAtABlockEnd", kBlock + "\nz", kBlock + "\r\nz"},
    {"CrAtABlockEndLfAfter", kBlock + "\r\nz", kBlock + "\r\nz"},
    {"TrailerCutFirst", "a\n" + std::string(1, kEof) + Record(0), "a\r\n"},
};
INSTANTIATE_TEST_SUITE_P(Cases, Crlf, ::testing::ValuesIn(kCrlfCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The file needs three blocks and the machine's second read fails; the program must still get the
// first 8192 bytes before it sees the failure, and ReadError keeps the message with the file's
// name.
TEST(FileViewRead, AFailedReadIsKeptAndMetWhereTheProgramWouldMeetIt) {
  SimPc pc;
  const std::string file(20000, 'y');
  pc.AddFile("ART.ANS", std::vector<uint8_t>(file.begin(), file.end()));
  pc.FailReadNumber(2);
  FileView view(pc, FileViewOptions{});
  bool ok = true;
  EXPECT_EQ(ReadAll(view, "ART.ANS", &ok), file.substr(0, 8192));
  EXPECT_FALSE(ok);
  EXPECT_EQ(view.ReadError(), "cannot read 'ART.ANS': Input/output error");
}

TEST(FileViewRead, NoFailureNoError) {
  SimPc pc;
  pc.AddFile("ART.ANS", {'h', 'i'});
  FileView view(pc, FileViewOptions{});
  EXPECT_EQ(ReadAll(view, "ART.ANS"), "hi");
  EXPECT_EQ(view.ReadError(), "");
}

TEST(FileViewOpen, AnAliasOpensItsFile) {
  SimPc pc;
  pc.AddFile("a long name.avt", {'h', 'i'});
  FileView view(pc, FileViewOptions{});
  uint16_t h;
  EXPECT_FALSE(view.DosOpen("ALONGN~1.avt", &h));
  view.AddAlias("ALONGN~1.avt", "a long name.avt");
  EXPECT_EQ(ReadAll(view, "ALONGN~1.avt"), "hi");
}

// The name loses its directories, blanks and inner dots, is cut to six characters in capitals and
// gets ~1; the ending after the last dot keeps its case. A name with nothing left becomes FILE,
// and a dot in a directory starts no ending.
TEST(FileViewOpen, ShortAliases) {
  const std::pair<std::string, std::string> cases[] = {
      {"name with spaces.ans", "NAMEWI~1.ans"},
      {"/some dir/my art.AVT", "MYART~1.AVT"},
      {"a.b.pcb", "AB~1.pcb"},
      {"dir.x/noending", "NOENDI~1"},
      {"  .BBS", "FILE~1.BBS"},
      {"x.an s", "X~1"},                               // a blank in the ending
      {"x." + std::string(20, 'e'), "X~1"},            // an ending too long to carry
      {std::string(200, 'd') + "/y.bbs", "Y~1.bbs"},  // a long path
  };
  for (const auto& [name, alias] : cases) EXPECT_EQ(ShortAliasOf(name), alias) << name;
}

// The calls the view does not change reach the machine behind it as they
// were made, and the delay loop and direct reads skip the view.
TEST(FileViewPassThrough, EveryOtherCallReachesTheMachineUnchanged) {
  SimPc pc;
  pc.SetCommandTail(" ART.ANS 9600");
  FileView view(pc, FileViewOptions{});
  EXPECT_EQ(view.CommandTail(), pc.CommandTail());
  EXPECT_EQ(&view.Hardware(), &pc);

  view.VideoSetCursorPos(0, 3, 7);
  EXPECT_EQ(pc.Screen().CursorRow(), 3);
  EXPECT_EQ(pc.Screen().CursorCol(), 7);
  view.VideoWriteCharAttr(0, 'A', 0x1F, 2);
  EXPECT_EQ(pc.Screen().Char(3, 8), 'A');
  EXPECT_EQ(pc.Screen().Attr(3, 8), 0x1F);
  view.VideoSetCursorShape(0x2000);
  EXPECT_EQ(view.VideoGetCursorShape(0), 0x2000);
  // A word holds the character in its low byte and the attribute in its high one, so offset 1
  // reads back 4Eh.
  view.FillW(FarPtr{kColourTextSeg, 0}, 1, 0x4E42);
  EXPECT_EQ(view.PeekW(FarPtr{kColourTextSeg, 0}), 0x4E42);
  EXPECT_EQ(view.PeekB(FarPtr{kColourTextSeg, 1}), 0x4E);
  view.VideoScrollUp(1, 0x07, 0, 0, 24, 79);
  EXPECT_EQ(pc.Screen().Char(2, 8), 'A');

  pc.PushKey('x');
  EXPECT_TRUE(view.KeyWaiting());
  EXPECT_EQ(view.ReadKey(), 'x');
  const uint8_t hi[] = {'h', 'i'};
  view.DosWrite(1, hi, 2);
  EXPECT_EQ(pc.Output(), "hi");
  view.Spin(100);
  EXPECT_EQ(pc.SpinPasses(), 100u);
  EXPECT_THROW(view.DosExit(3), SimExit);
}

// Some systems let a directory be opened for reading like a file, so the open has to refuse it and
// leave no handle behind.
TEST(SimFilesDirectory, ADirectoryIsNoFile) {
  SimPc pc;
  uint16_t h;
  EXPECT_FALSE(pc.DosOpen(".", &h));
  EXPECT_EQ(pc.OpenFiles(), 0u);
}

// Plays `name` on a fresh simulated PC through `machine` as the driver does.
void PlayAnsiFile(Machine& machine, const std::string& name) {
  StartPlayback(machine, name);
  // A fatal assertion leaves only the function it stands in, so without this check the player
  // would run after a failed start.
  if (::testing::Test::HasFatalFailure()) return;
  PlayAnsi();
  DosClose(FileHandle);
}

TEST(CorpusTrailers, PlayAsTheFileCutBeforeTheTrailer) {
  int with_trailer = 0;
  for (const auto& entry : fs::recursive_directory_iterator(SHARED_CORPUS)) {
    if (!entry.is_regular_file()) continue;
    const std::string path = entry.path().string();
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    // The tail is enough, as no trailer is longer than kSauceTrailerMax; it must end where the
    // file ends, since the record is looked for there.
    const size_t n = std::min(bytes.size(), kSauceTrailerMax);
    const auto trailer = FindSauce(bytes.data() + bytes.size() - n, n);
    if (!trailer) continue;
    SCOPED_TRACE(path);
    ++with_trailer;
    ASSERT_LT(trailer->length, bytes.size());

    // Three plays are compared: through the view, on a file cut by hand, and through a view that
    // plays every byte. The first two must leave the same cells and cursor.
    SimPc whole;
    FileView view(whole, FileViewOptions{});
    PlayAnsiFile(view, path);
    SimPc cut;
    cut.AddFile("CUT", std::vector<uint8_t>(bytes.begin(), bytes.end() - std::ptrdiff_t(trailer->length)));
    PlayAnsiFile(cut, "CUT");
    SimPc all;
    FileView all_view(all, FileViewOptions{true, false});
    PlayAnsiFile(all_view, path);

    const size_t cells = 2u * whole.Screen().CellCount();
    EXPECT_TRUE(std::equal(whole.Screen().Memory(), whole.Screen().Memory() + cells, cut.Screen().Memory()));
    EXPECT_EQ(whole.Screen().CursorRow(), cut.Screen().CursorRow());
    EXPECT_EQ(whole.Screen().CursorCol(), cut.Screen().CursorCol());
    // Every byte played draws the trailer as text.
    EXPECT_FALSE(std::equal(all.Screen().Memory(), all.Screen().Memory() + cells, cut.Screen().Memory()));
  }
  // Keeps the test from passing when the loop compared little or nothing.
  EXPECT_GE(with_trailer, 6);
}

}  // namespace
