/*
 * Runs the player from command line to exit: it reads the file name and optional rate, opens the
 * file, measures how fast this machine draws, derives a delay from that and plays the file in the
 * format its name selects. The steps share global state, and their order matters. NextWord
 * overwrites both word buffers, so each word must be used before the next is read. The measurement
 * borrows the reader's buffer state, which VeltraxMain sets again before Play. Errors found on the
 * way end the program through Fail.
 */
#include "driver.h"

#include <array>
#include <cstddef>
#include <cstring>

#include "ansi.h"
#include "avatar.h"
#include "core_state.h"
#include "dos_bios/dos_bios.h"
#include "pacing.h"
#include "pcboard.h"
#include "reader.h"

const uint8_t* CmdTail = nullptr;
// Position 0 of the tail is its length byte, so text starts at 1. The 16-bit type lets the
// position pass a tail of 255 characters without wrapping.
uint16_t ScanPos = 1;
// Length byte, up to kCmdWordMax upper-cased characters, then a zero byte.
uint8_t CmdWord[kCmdWordMax + 2];
// The same word in its original case, zero-terminated without a length byte, as DosOpen takes it.
uint8_t RawWord[256 + 1];
uint16_t BaudRate;
uint8_t VideoMode;
uint16_t CursorShape;
uint16_t StartTick;
uint16_t NextTick;

namespace {

// A length-prefixed string built from a literal at compile time.
template <size_t N>
struct LStr {
  static_assert(N - 1 <= 255, "a length-prefixed string holds at most 255 characters");
  std::array<uint8_t, N> bytes{};
  // The length byte takes the room of the literal's terminating zero, which is not copied: "QZ"
  // has N = 3 and becomes 2, 'Q', 'Z'.
  constexpr explicit LStr(const char (&s)[N]) {
    bytes[0] = static_cast<uint8_t>(N - 1);
    for (size_t i = 0; i + 1 < N; ++i) bytes[i + 1] = static_cast<uint8_t>(s[i]);
  }
  const uint8_t* data() const { return bytes.data(); }
};

constexpr LStr kBanner(
    "VELTRAX  BBS display files at the speed of a modem\r\n"
    "Copyright (c) 2026 the Veltrax developers\r\n\n");
constexpr LStr kHelp1(
    "Simulates the display of Ansi, Ascii, Avatar, PCBoard, or Wildcat format files\r\n"
    "over a modem link.  Supported baud rates are from 300 to 19200 are supported.\r\n\n"
    "The filename extensions of .AVT, .PCB, and .BBS must be used for Avatar,\r\n");
constexpr LStr kHelp2(
    "PCBoard, and Wildcat BBS file formats respectfully.  All other files are\r\n"
    "displayed as Ansi or Ascii.\r\n\n"
    "Usage: VELTRAX <filename> [<baudrate>]\r\n");
constexpr LStr kCannotOpen("Cannot open specified file.  Halted.\r\n");
constexpr LStr kBadRate(
    "Bad baud rate requested.  Valid values are 300,1200,2400,4800,9600 and 19200.\r\n");
constexpr LStr kTooSlow(
    "\a\r\nUnable to comply - This machine is not fast enough for that baud rate.\r\n");

constexpr LStr kExtWildcat(".BBS");
constexpr LStr kExtPCBoard(".PCB");
constexpr LStr kExtAvatar(".AVT");
constexpr LStr kQz("QZ");

// File name endings in the order they are tested.
struct FormatByEnding {
  const uint8_t* ending;
  uint8_t format;
};
const std::array<FormatByEnding, 3> kFormatEndings = {{
    {kExtWildcat.data(), fmtWildcat},
    {kExtPCBoard.data(), fmtPCBoard},
    {kExtAvatar.data(), fmtAvatar},
}};

// The rates accepted without "QZ".
constexpr std::array<uint16_t, 6> kStandardRates = {300, 1200, 2400, 4800, 9600, 19200};

constexpr uint8_t kBlank = 0x20;
constexpr uint8_t kCr = 0x0D;
constexpr uint16_t kHiddenCursor = 0xFF00;
constexpr uint16_t kColourCursor = 0x0607;
constexpr uint16_t kMonoCursor = 0x0B0C;
// 6552 followed by a 9 gives 65529, which fits; 6553 followed by a 9 would give 65539. The test
// ignores which digit comes next, so 65530 is refused too.
constexpr uint16_t kRateDigitGuard = 6552;  // above it one more digit would pass 65535
constexpr FarPtr kTicksAt = {kBiosDataSeg, kBdaTicks};

uint8_t TailLength() { return CmdTail[0]; }
uint8_t TailChar(uint16_t pos) { return CmdTail[pos]; }

[[noreturn]] void Fail(const uint8_t* message) {
  WriteStr(message);
  DosExit(kExitFailed);
}

bool IsStandardRate(uint16_t rate) {
  for (uint16_t r : kStandardRates) {
    if (r == rate) return true;
  }
  return false;
}

// Equal as length-prefixed strings.
bool SameLStr(const uint8_t* a, const uint8_t* b) {
  return a[0] == b[0] && std::memcmp(a + 1, b + 1, a[0]) == 0;
}

uint8_t UpperCase(uint8_t c) { return (c >= 'a' && c <= 'z') ? uint8_t(c - 'a' + 'A') : c; }

// The format comes from the ending of the whole name, upper-cased: CmdWord
// keeps only 64 characters, and a longer path would lose its ending.
uint8_t FormatOfName(const uint8_t* rawName) {
  uint8_t name[256];
  name[0] = 0;
  // The cap at 255 keeps the length byte from wrapping to 0.
  while (rawName[name[0]] != 0 && name[0] < 255) {
    name[name[0] + 1] = UpperCase(rawName[name[0]]);
    ++name[0];
  }
  for (const FormatByEnding& f : kFormatEndings) {
    if (EndsWith(name, f.ending)) return f.format;
  }
  return fmtAnsi;
}

// Parses the rate word (and reads the "QZ" word after it); exits with the
// bad-rate message when the word is not an accepted rate.
void ParseRate() {
  BaudRate = 0;
  for (uint8_t i = 1; i <= CmdWord[0]; ++i) {
    const uint8_t c = CmdWord[i];
    if (c < '0' || c > '9' || BaudRate > kRateDigitGuard) Fail(kBadRate.data());
    BaudRate = uint16_t(BaudRate * 10 + (c - '0'));
  }
  // This replaces the rate in CmdWord, so it must come after the digit loop. With no further word
  // CmdWord is empty and the rate has to be a standard one.
  NextWord();
  // NextWord has upper-cased the word, so "qz" matches as well. "5000 QZ" is accepted, "10 QZ" is
  // not.
  const bool quiz = SameLStr(CmdWord, kQz.data()) && BaudRate > 10;
  if (!quiz && !IsStandardRate(BaudRate)) Fail(kBadRate.data());
}

uint16_t TickWord() { return PeekW(kTicksAt); }

// Counts the characters the machine reads and draws within one timer tick,
// through the same ReadByte / EmitChar / PutChar path that playback takes.
void MeasureThroughput() {
  CharCount = 0;
  StartTick = TickWord();
  // Waits for the tick to change, so that the count begins at the start of a tick and covers a
  // whole one rather than the rest of one.
  do {
    NextTick = TickWord();
  } while (NextTick == StartTick);
  // These three reader settings serve the measurement only.
  BufPos = 0;
  BufLen = 0x7FFF;
  EofSeen = true;
  BiosSetCursorShape(kHiddenCursor);
  do {
    ReadByte();
    // Set again on each pass, so that every character is drawn from the same row value.
    CurRow = 1;
    EmitChar(kBlank);
    // A machine faster than 65535 characters a tick stays at the top count.
    if (CharCount != UINT16_MAX) ++CharCount;
  } while (TickWord() == NextTick);
  RestoreCursor();
}

void Play() {
  switch (FormatKind) {
    case fmtAvatar:
      PlayAvatar();
      break;
    case fmtPCBoard:
    case fmtWildcat:
      PlayPCBoard();
      break;
    default:
      PlayAnsi();
      break;
  }
}

}  // namespace

void WriteStr(const uint8_t* s) { DosWrite(1, s + 1, s[0]); }

void SkipBlanks() {
  while (ScanPos <= TailLength() && TailChar(ScanPos) == kBlank) ++ScanPos;
}

// Leaves ScanPos on the blank or CR that ended the word. For the tail " demo.avt 2400" the first
// call gives "DEMO.AVT" in CmdWord and "demo.avt" in RawWord, the second gives "2400". An overlong
// word is cut in the buffers but still scanned to its end, so its rest is not taken for the next
// word. A CR is not skipped, so later calls return empty words.
void NextWord() {
  SkipBlanks();
  CmdWord[0] = 0;
  uint16_t raw = 0;
  while (ScanPos <= TailLength() && TailChar(ScanPos) != kCr && TailChar(ScanPos) != kBlank) {
    const uint8_t c = TailChar(ScanPos);
    if (CmdWord[0] < kCmdWordMax) {
      CmdWord[++CmdWord[0]] = UpperCase(c);
    }
    if (raw < sizeof RawWord - 1) RawWord[raw++] = c;
    ++ScanPos;
  }
  CmdWord[CmdWord[0] + 1] = 0;
  RawWord[raw] = 0;
}

bool EndsWith(const uint8_t* s, const uint8_t* suffix) {
  // Without this test the start of the comparison would lie before the string. For "DEMO.AVT" and
  // ".AVT" the comparison starts at character 5.
  if (s[0] < suffix[0]) return false;
  return std::memcmp(s + 1 + (s[0] - suffix[0]), suffix + 1, suffix[0]) == 0;
}

void RestoreCursor() { BiosSetCursorShape(VideoMode == 7 ? CursorShape : kColourCursor); }

void VeltraxMain() {
  CmdTail = DosCommandTail();
  ScanPos = 1;
  Aborted = false;

  VideoMode = PeekB({kBiosDataSeg, kBdaVideoMode});
  VideoMem = FarPtr{VideoMode == 7 ? kMonoTextSeg : kColourTextSeg, 0};
  // Half the page size is its cell count: 4096 bytes give 2048 cells, and 2048 / 80 rounds down to
  // 25 rows. 6880 bytes give 3440 cells and 43 rows.
  ScreenRows = int16_t(uint16_t(PeekW({kBiosDataSeg, kBdaPageSize}) >> 1) /
                       PeekB({kBiosDataSeg, kBdaColumns}));

  // The mask also clears bit 5 of the start line, the bit that hides the cursor.
  CursorShape = BiosGetCursorShape(BiosGetVideoPage()) & 0x0F0F;
  if (CursorShape == kColourCursor && VideoMode == 7) CursorShape = kMonoCursor;

  WriteStr(kBanner.data());
  if (TailLength() == 0) {
    WriteStr(kHelp1.data());
    WriteStr(kHelp2.data());
    DosExit(kExitOk);
  }

  NextWord();
  // Both the format and the open need RawWord, which the NextWord call for the rate overwrites.
  FormatKind = FormatOfName(RawWord);
  if (!DosOpen(reinterpret_cast<const char*>(RawWord), &FileHandle)) Fail(kCannotOpen.data());

  // Stands when no rate word follows the name.
  BaudRate = 2400;
  NextWord();
  if (CmdWord[0] != 0) ParseRate();
  SlowMode = BaudRate < 2400;

  ClearAttr = 0x0F;
  ClearScreen();

  Calibrate();
  // ComputeDelay needs CharCount, so the measurement has to finish first.
  MeasureThroughput();
  if (!ComputeDelay(BaudRate, CharCount, SlowMode)) Fail(kTooSlow.data());

  // Undoes the measurement's settings: a length of 0 with the position beyond it leaves nothing
  // buffered from before.
  BufPos = 0x7FFF;
  BufLen = 0;
  EofSeen = false;
  Play();

  DosClose(FileHandle);
  RestoreCursor();
  // Takes one key still waiting after a slow run, so that it is not left for whatever reads the
  // keyboard next.
  if (SlowMode && BiosKeyWaiting()) BiosReadKey();
  DosExit(kExitOk);
}

// Puts the globals back to their starting values, so that VeltraxMain can run again in the same
// process without the last run's words or rate.
void ResetProgramState() {
  ResetCoreState();
  CmdTail = nullptr;
  ScanPos = 1;
  std::memset(CmdWord, 0, sizeof CmdWord);
  std::memset(RawWord, 0, sizeof RawWord);
  BaudRate = 0;
  VideoMode = 0;
  CursorShape = 0;
  StartTick = 0;
  NextTick = 0;
}
