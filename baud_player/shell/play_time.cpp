// The character-time count of each player, walked over the bytes as the
// player reads them: ANSI one a byte; Avatar one a pass of its loop plus
// the extra waits of ^V^A and ^V^H; PCBoard and Wildcat one a byte shown,
// colour codes and dropped macros none. A code cut short by the end reads
// zeros, as the player does.
#include "shell/play_time.h"

#include <algorithm>

namespace {

constexpr uint8_t kAvtRepeat = 25;  // ^Y char count
constexpr uint8_t kAvtCommand = 22; // ^V sub-command ...
constexpr uint8_t kAvtAttribute = 1;
constexpr uint8_t kAvtGoto = 8;

// The bytes in order, zeros past the end.
class Bytes {
 public:
  Bytes(const uint8_t* b, size_t n) : b_(b), n_(n) {}
  bool AtEnd() const { return at_ >= n_; }
  uint8_t Read() { return at_ < n_ ? b_[at_++] : (++at_, uint8_t(0)); }

 private:
  const uint8_t* b_;
  size_t n_;
  size_t at_ = 0;
};

uint64_t AvatarTimes(Bytes in) {
  uint64_t times = 0;
  while (!in.AtEnd()) {
    ++times;
    const uint8_t b = in.Read();
    if (b == kAvtRepeat) {
      in.Read();
      in.Read();
    } else if (b == kAvtCommand) {
      const uint8_t sub = in.Read();
      const int operands = sub == kAvtAttribute ? 1 : sub == kAvtGoto ? 2 : 0;
      for (int i = 0; i < operands; ++i) {
        ++times;
        in.Read();
      }
    }
  }
  return times;
}

bool UpperHex(uint8_t c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }
bool Letter(uint8_t c) { return c >= 'A' && c <= 'Z'; }
bool Digit(uint8_t c) { return c >= '0' && c <= '9'; }

// After an '@' in a PCBoard file: the times the code shows for.
uint64_t PcboardCode(Bytes& in) {
  uint64_t times = 0;
  for (;;) {
    const uint8_t c = in.Read();
    if (c == 'X') {
      const uint8_t d1 = in.Read(), d2 = in.Read();
      return UpperHex(d1) && UpperHex(d2) ? times : times + 4;
    }
    if (c == '#' || c == '-' || Letter(c)) {
      uint64_t run = 1;
      uint8_t x;
      do {
        x = in.Read();
        ++run;
      } while (x == '#' || x == '-' || Letter(x));
      return x == '@' ? times : times + 1 + run;
    }
    ++times;  // the '@' shown; c is taken as if just read
    if (c != '@') return times + 1;
  }
}

// After an '@' in a Wildcat file.
uint64_t WildcatCode(Bytes& in) {
  uint8_t first[2] = {0, 0};
  uint64_t run = 0;
  bool digit = false;
  uint8_t x;
  while (x = in.Read(), Digit(x) || Letter(x)) {
    if (run < 2) first[run] = x;
    digit = digit || Digit(x);
    ++run;
  }
  const uint64_t echo = 1 + run + 1;  // '@', the run, the ending byte
  if (x != '@') return echo;
  if (run == 2) return UpperHex(first[0]) && UpperHex(first[1]) ? 0 : echo;
  return digit ? echo : 0;
}

uint64_t AtCodeTimes(Bytes in, bool pcboard) {
  uint64_t times = 0;
  while (!in.AtEnd()) {
    if (in.Read() != '@') {
      ++times;
      continue;
    }
    times += pcboard ? PcboardCode(in) : WildcatCode(in);
  }
  return times;
}

}  // namespace

uint64_t CharacterTimes(std::string_view ending, const uint8_t* bytes, size_t n) {
  const Bytes in(bytes, n);
  if (ending == ".AVT") return AvatarTimes(in);
  if (ending == ".PCB") return AtCodeTimes(in, true);
  if (ending == ".BBS") return AtCodeTimes(in, false);
  return n;
}

uint32_t CharacterTime64ths(uint16_t rate) { return 64000u / std::max<uint16_t>(uint16_t(rate / 10), 1); }

double PlaySeconds(uint64_t character_times, uint16_t rate) {
  return double(character_times) * CharacterTime64ths(rate) / 64000.0;
}
