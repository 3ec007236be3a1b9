// veltrax: plays a BBS display file at the speed of a modem.
//
//   veltrax [platform options] <file> [<baud rate> [QZ]]
//
// Platform options come first, each starting with "--"; the first other word
// starts the DOS command tail, which the program scans by its own rules.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "dos_bios/dos_bios.h"
#include "dos_bios/linux_host.h"
#include "dos_bios/sim_pc.h"
#include "driver.h"
#include "screenshot.h"

namespace {

constexpr int kExitUsage = 2;
constexpr size_t kTailMax = 126;  // what the program segment prefix holds

struct Options {
  bool virtual_pc = false;
  uint8_t rows = 25;
  bool mono = false;
  std::optional<std::string> screenshot;
  ShotFormat shot_format = ShotFormat::kBin;
  bool help = false;
};

using Apply = bool (*)(Options&, std::string_view value, std::string* err);

struct OptionRow {
  std::string_view name;
  std::string_view value_name;  // empty: a switch without a value
  Apply apply;
  std::string_view help;
};

bool SetVirtual(Options& o, std::string_view, std::string*) { return o.virtual_pc = true; }
bool SetMono(Options& o, std::string_view, std::string*) { return o.mono = true; }
bool SetHelp(Options& o, std::string_view, std::string*) { return o.help = true; }

bool SetRows(Options& o, std::string_view v, std::string* err) {
  constexpr std::array<std::pair<std::string_view, uint8_t>, 3> kRows = {
      {{"25", 25}, {"43", 43}, {"50", 50}}};
  for (const auto& [text, rows] : kRows) {
    if (v == text) {
      o.rows = rows;
      return true;
    }
  }
  *err = "--rows takes 25, 43 or 50, not '" + std::string(v) + "'";
  return false;
}

bool SetScreenshot(Options& o, std::string_view v, std::string* err) {
  if (!ShotFormatOfName(std::string(v), &o.shot_format)) {
    *err = "--screenshot needs a file name ending in .bin, .txt, .ans or .png, not '" +
           std::string(v) + "'";
    return false;
  }
  o.screenshot = std::string(v);
  return true;
}

constexpr std::array<OptionRow, 5> kOptions = {{
    {"--virtual", "", SetVirtual,
     "run on the simulated PC with its virtual clock: instant, nothing drawn"},
    {"--rows", "N", SetRows, "text rows of the PC screen: 25 (default), 43 or 50"},
    {"--mono", "", SetMono, "monochrome adapter (video mode 7) instead of colour"},
    {"--screenshot", "FILE",
     SetScreenshot, "save the final screen: .bin (cells), .txt, .ans or .png (8x16 font)"},
    {"--help", "", SetHelp, "show this help and exit"},
}};

void PrintUsage() {
  std::string text =
      "Usage: veltrax [options] <file> [<baud rate> [QZ]]\n"
      "Plays a BBS display file (ANSI/ASCII, Avatar .AVT, PCBoard .PCB, Wildcat .BBS)\n"
      "in this terminal at the speed of a modem. Rates: 300, 1200, 2400 (default),\n"
      "4800, 9600, 19200; any rate from 11 to 65529 with the word QZ after it.\n"
      "Below 2400 baud a key stops playback; Ctrl-C stops it at any rate.\n\nOptions:\n";
  for (const OptionRow& o : kOptions) {
    std::string left = "  " + std::string(o.name);
    if (!o.value_name.empty()) left += " " + std::string(o.value_name);
    left.resize(std::max<size_t>(left.size() + 2, 22), ' ');
    text += left + std::string(o.help) + "\n";
  }
  text += "\nThe words after the options are the program's DOS command line.\n";
  std::fputs(text.c_str(), stdout);
}

[[noreturn]] void UsageError(const std::string& message) {
  std::fprintf(stderr, "veltrax: %s (see veltrax --help)\n", message.c_str());
  std::exit(kExitUsage);
}

const OptionRow* FindOption(std::string_view name) {
  for (const OptionRow& o : kOptions) {
    if (o.name == name) return &o;
  }
  return nullptr;
}

// Options first; returns the index of the first word of the command tail.
int ParseOptions(int argc, char** argv, Options* opts) {
  int i = 1;
  for (; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--") return i + 1;
    if (arg.substr(0, 2) != "--") break;
    std::string_view name = arg;
    std::optional<std::string_view> value;
    if (const size_t eq = arg.find('='); eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    const OptionRow* row = FindOption(name);
    if (row == nullptr) UsageError("unknown option '" + std::string(name) + "'");
    if (row->value_name.empty()) {
      if (value) UsageError(std::string(name) + " takes no value");
    } else if (!value) {
      if (i + 1 >= argc) UsageError(std::string(name) + " needs a value");
      value = argv[++i];
    }
    std::string err;
    if (!row->apply(*opts, value.value_or(""), &err)) UsageError(err);
  }
  return i;
}

// The tail as DOS builds it: a blank, then the words joined by one blank.
std::string CommandTailOf(int first, int argc, char** argv) {
  std::string tail;
  for (int i = first; i < argc; ++i) {
    tail += ' ';
    tail += argv[i];
  }
  if (tail.size() > kTailMax) {
    UsageError("the command line after the options is longer than " + std::to_string(kTailMax) +
               " characters");
  }
  return tail;
}

uint8_t SaveScreenshot(const Options& opts, const TextScreen& screen, uint8_t code) {
  if (!opts.screenshot) return code;
  std::string err;
  if (!WriteScreenshot(*opts.screenshot, opts.shot_format, screen.Memory(), screen.Rows(), &err)) {
    std::fprintf(stderr, "veltrax: cannot save the screen: %s\n", err.c_str());
    return code == kExitOk ? kExitFailed : code;
  }
  return code;
}

int RunVirtual(const Options& opts, const std::string& tail) {
  SimPc pc(opts.rows, opts.mono ? 7 : 3);
  pc.SetCommandTail(tail);
  pc.ForwardOutput(STDOUT_FILENO);
  UseMachine(&pc);
  ResetProgramState();
  uint8_t code = kExitOk;
  try {
    VeltraxMain();
  } catch (const SimExit& e) {
    code = e.code;
  }
  return SaveScreenshot(opts, pc.Screen(), code);
}

int RunHost(const Options& opts, const std::string& tail) {
  LinuxHost host(opts.rows, opts.mono ? 7 : 3);
  host.SetCommandTail(tail);
  host.AttachTerminal();
  UseMachine(&host);
  ResetProgramState();
  uint8_t code = kExitOk;
  try {
    VeltraxMain();
  } catch (const HostExit& e) {
    code = e.code;
  }
  host.ReleaseTerminal();
  return SaveScreenshot(opts, host.Screen(), code);
}

}  // namespace

int main(int argc, char** argv) {
  Options opts;
  const int first = ParseOptions(argc, argv, &opts);
  if (opts.help) {
    PrintUsage();
    return kExitOk;
  }
  const std::string tail = CommandTailOf(first, argc, argv);
  return opts.virtual_pc ? RunVirtual(opts, tail) : RunHost(opts, tail);
}
