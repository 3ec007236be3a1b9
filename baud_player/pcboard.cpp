#include "pcboard.h"

#include "ansi.h"
#include "pacing.h"
#include "reader.h"

uint8_t FormatKind;
const ShortString HexDigits = {16, '0', '1', '2', '3', '4', '5', '6', '7',
                               '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};
uint8_t InByte;
ShortString CodeBuf;

namespace {
constexpr uint8_t kCodeMark = '@';
// Room for the run of a code; the byte that ends it always fits after it.
constexpr uint8_t kMaxRun = 254;

bool IsUpper(uint8_t b) { return b >= 'A' && b <= 'Z'; }
bool IsDigit(uint8_t b) { return b >= '0' && b <= '9'; }
bool IsMacroChar(uint8_t b) { return IsUpper(b) || b == '#' || b == '-'; }
bool IsWildcatChar(uint8_t b) { return IsUpper(b) || IsDigit(b); }

void Show(uint8_t b) {
  Pace();
  EmitChar(b);
}

// Appends a character of the run; the surplus beyond kMaxRun is dropped.
void AppendRun(uint8_t b) {
  if (CodeBuf[0] < kMaxRun) CodeBuf[++CodeBuf[0]] = b;
}
void AppendEnd(uint8_t b) { CodeBuf[++CodeBuf[0]] = b; }

// The byte after '@' in a PCBoard file. Returns the byte still to be
// dispatched (a second '@' or any byte not opening a code was shown after the
// '@' that it follows), or -1 when the code is handled.
int PCBoardCode() {
  InByte = ReadByte();
  const uint8_t c = InByte;
  if (c == 'X') {  // colour code: @X and two hex digits
    CodeBuf[0] = 3;
    CodeBuf[1] = 'X';
    CodeBuf[2] = InByte = ReadByte();
    CodeBuf[3] = InByte = ReadByte();
    SetHexAttr(2);
    return -1;
  }
  if (IsMacroChar(c)) {  // macro: dropped when closed by '@'
    AppendRun(c);
    for (;;) {
      InByte = ReadByte();
      if (!IsMacroChar(InByte)) break;
      AppendRun(InByte);
    }
    AppendEnd(InByte);
    if (InByte != kCodeMark) EchoCode();
    return -1;
  }
  Show(kCodeMark);
  return c;
}

// The bytes after '@' in a Wildcat file: a run of digits and capitals.
void WildcatCode() {
  uint16_t runLength = 0;
  bool anyDigit = false;
  for (;;) {
    InByte = ReadByte();
    if (!IsWildcatChar(InByte)) break;
    ++runLength;
    anyDigit = anyDigit || IsDigit(InByte);
    AppendRun(InByte);
  }
  AppendEnd(InByte);
  if (InByte != kCodeMark) {
    EchoCode();
  } else if (runLength == 2) {
    SetHexAttr(1);
  } else if (anyDigit) {
    EchoCode();
  }
  // A closed run of capitals only (or nothing) is a macro: dropped.
}

void Dispatch(uint8_t b) {
  for (;;) {
    if (b != kCodeMark) {
      Show(b);
      return;
    }
    CodeBuf[0] = 0;
    if (FormatKind != fmtPCBoard) {
      WildcatCode();
      return;
    }
    const int next = PCBoardCode();
    if (next < 0) return;
    b = uint8_t(next);
  }
}
}  // namespace

void ResetPCBoardModule() {
  FormatKind = fmtAnsi;
  InByte = 0;
  CodeBuf[0] = 0;
}

void EchoCode() {
  Show(kCodeMark);
  for (uint16_t i = 1; i <= CodeBuf[0]; ++i) Show(CodeBuf[i]);
}

void SetHexAttr(uint8_t index) {
  const uint16_t hi = CharPos(CodeBuf[index], HexDigits);
  const uint16_t lo = CharPos(CodeBuf[index + 1], HexDigits);
  if (hi > 0 && lo > 0) {
    TextAttr = uint8_t((hi - 1) * 16 + (lo - 1));
  } else {
    EchoCode();
  }
}

void PlayPCBoard() {
  ClearAttr = 0x0F;
  ClearScreen();
  for (;;) {
    if (AtEnd()) return;
    InByte = ReadByte();
    if (Aborted) return;
    Dispatch(InByte);
  }
}
