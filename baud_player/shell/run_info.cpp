// The file's SAUCE record, and iCE colours when asked for or when the record
// asks for them and blinking is not forced.
#include "shell/run_info.h"

#include <string>

RunInfo InfoOf(const Options& opts, const CommandLine& line) {
  RunInfo info;
  SauceRecord record;
  std::string err;
  if (line.HasFile() && ReadSauceOfFile(line.File(), &record, &err) == SauceLookup::kFound) {
    info.sauce = record;
  }
  info.ice = opts.bit7 != Bit7::kAuto ? opts.bit7 == Bit7::kIce : info.sauce && info.sauce->Ice();
  return info;
}
