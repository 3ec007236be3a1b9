// The rate at the end of the words: a number alone, or a number and QZ;
// the standard rates alone, any rate the program accepts with QZ.
#include "shell/pack_words.h"

#include <algorithm>
#include <array>
#include <strings.h>

namespace {

// Splits the words from the back: a trailing "QZ" is looked for first, then a number before it or
// in last place, and what remains is the paths. A last word made of digits is therefore taken as a
// rate even if a file has that name. With no rate word, the default in PackWords stays.
constexpr std::array<uint16_t, 6> kStandardRates = {300, 1200, 2400, 4800, 9600, 19200};
constexpr uint32_t kQzLowest = 11;
constexpr uint32_t kQzHighest = 65529;

bool Number(const std::string& w, uint32_t* n) {
  // Six digits at most keep the value at 999999 or below, so the sum cannot overflow.
  if (w.empty() || w.size() > 6) return false;
  *n = 0;
  for (const char c : w) {
    if (c < '0' || c > '9') return false;
    *n = *n * 10 + uint32_t(c - '0');
  }
  return true;
}

}  // namespace

bool PackWordsOf(const CommandLine& line, PackWords* words, std::string* err) {
  std::vector<std::string> all;
  for (int i = line.first; i < line.argc; ++i) all.emplace_back(line.argv[i]);
  const bool qz = all.size() >= 2 && strcasecmp(all.back().c_str(), "QZ") == 0;
  uint32_t rate = 0;
  // With no words at all this wraps round to a huge index; the emptiness test on the next line
  // must come before the indexing.
  const size_t rate_at = all.size() - (qz ? 2 : 1);
  if (!all.empty() && Number(all[rate_at], &rate)) {
    const bool standard = std::find(kStandardRates.begin(), kStandardRates.end(), rate) != kStandardRates.end();
    if (!(qz ? rate >= kQzLowest && rate <= kQzHighest : standard)) {
      *err = qz ? "a rate with QZ is from 11 to 65529, not " + all[rate_at]
                : "the rate " + all[rate_at] + " is not a standard one (300, 1200, 2400, 4800, 9600, 19200); add QZ";
      return false;
    }
    words->rate = uint16_t(rate);
    words->rate_words.assign(all.begin() + long(rate_at), all.end());
    all.resize(rate_at);
  } else if (qz) {
    *err = "QZ follows a rate";
    return false;
  }
  // Checked after the rate is cut off, so "2400" alone also ends here.
  if (all.empty()) {
    *err = "give at least one file, folder or archive";
    return false;
  }
  words->paths = std::move(all);
  return true;
}
