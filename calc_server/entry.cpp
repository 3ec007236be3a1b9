// The C entry point of the tessarin executable: the program's start-up,
// beside its shell, so it may use every room of the platform. It picks the
// window system's back-end, hands WinMain the command line as Windows would
// (the arguments joined by blanks) and turns the outcome into an exit status.
//
// WinMain returns 0 both when the program ran and when it could not start;
// the platform tells them apart by what it saw (startup.h): a program that
// ran reached its message loop. A start-up failure exits 1 with one line on
// standard error; a layer that already said why keeps that line the only one.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bus_report.h"
#include "project_version.h"
#include "startup.h"
#include "win16.h"
#include "win_choice.h"
#include "win_signals.h"

namespace {

// An unused calculator that the bus started and that no one can see ends
// after this long (--idle-exit).
constexpr double kDefaultIdleExitSeconds = 30;
// The most --idle-exit takes: about 31 years.
constexpr double kMaxIdleExitSeconds = 1e9;

enum class EntryAction { Run, Help, Version };
struct EntryOptions {
  EntryAction action = EntryAction::Run;
  double idleExitSeconds = kDefaultIdleExitSeconds;
};

// The platform's own options; every other word goes to WinMain.
struct EntryOption {
  const char* option;
  const char* valueName;  // null: a switch
  bool (*apply)(EntryOptions* opts, const char* value);
  const char* help;
};

// The first of --help and --version wins.
bool SetHelp(EntryOptions* o, const char*) {
  if (o->action == EntryAction::Run) o->action = EntryAction::Help;
  return true;
}
bool SetVersion(EntryOptions* o, const char*) {
  if (o->action == EntryAction::Run) o->action = EntryAction::Version;
  return true;
}
bool SetIdleExit(EntryOptions* o, const char* value) {
  char* end = nullptr;
  double seconds = std::strtod(value, &end);
  if (end == value || *end != '\0' || !(seconds >= 0 && seconds <= kMaxIdleExitSeconds)) return false;
  o->idleExitSeconds = seconds;
  return true;
}

constexpr EntryOption kEntryOptions[] = {
    {"--help", nullptr, SetHelp, "this text"},
    {"-h", nullptr, SetHelp, nullptr},
    {"--version", nullptr, SetVersion, "the version"},
    {"--idle-exit", "SECONDS", SetIdleExit,
     "a calculator the bus started, with no window, ends once no\n"
     "                       controller has held a reference or called for SECONDS\n"
     "                       (default 30; 0: never)"},
};

const EntryOption* FindOption(const char* word, size_t len) {
  for (const EntryOption& row : kEntryOptions)
    if (std::strlen(row.option) == len && std::strncmp(word, row.option, len) == 0) return &row;
  return nullptr;
}

[[noreturn]] void UsageError(const std::string& message) {
  std::fprintf(stderr, "tessarin: %s (see tessarin --help)\n", message.c_str());
  std::exit(2);
}

// Takes the platform's options out of the words; what is left is WinMain's
// command line, joined by blanks as Windows gives it.
EntryOptions ParseOptions(int argc, char** argv, std::string* cmdLine) {
  EntryOptions opts;
  for (int i = 1; i < argc; ++i) {
    const char* word = argv[i];
    const char* eq = std::strchr(word, '=');
    size_t nameLen = eq != nullptr && word[0] == '-' ? static_cast<size_t>(eq - word) : std::strlen(word);
    const EntryOption* row = FindOption(word, nameLen);
    if (row == nullptr) {
      if (!cmdLine->empty()) *cmdLine += ' ';
      *cmdLine += word;
      continue;
    }
    const char* value = nullptr;
    if (row->valueName == nullptr) {
      if (word[nameLen] == '=') UsageError(std::string(row->option) + " takes no value");
    } else if (word[nameLen] == '=') {
      value = word + nameLen + 1;
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      UsageError(std::string(row->option) + " wants " + row->valueName);
    }
    if (!row->apply(&opts, value))
      UsageError(std::string(row->option) + " wants " + row->valueName + ", a number from 0 to 1e9: '" + value +
                 "'");
  }
  return opts;
}

void PrintHelp() {
  std::printf(
      "usage: tessarin [options]\n"
      "A calculator window that is also an automation server on the D-Bus session bus.\n"
      "Other programs drive the running calculator over the bus (see tessarin-ctl --help).\n"
      "Window: an X11 window when a display opens, a text window on a terminal, else none.\n"
      "The X11 window's scale: TESSARIN_DPI (dots per inch, 24 to 960), else the Xft.dpi\n"
      "resource, GDK_SCALE or QT_SCALE_FACTOR, else 96 dpi.\n"
      "Without a session bus, run it inside one: dbus-run-session -- tessarin\n"
      "Options:\n");
  for (const EntryOption& row : kEntryOptions) {
    if (row.help == nullptr) continue;
    std::string left = std::string("  ") + row.option + (row.valueName ? std::string(" ") + row.valueName : "");
    left.resize(std::max<size_t>(left.size() + 2, 23), ' ');
    std::printf("%s%s\n", left.c_str(), row.help);
  }
}

// 0 stays 0 (never); any other time is at least a microsecond.
uint64_t IdleExitUsec(double seconds) {
  if (seconds <= 0) return 0;
  return std::max<uint64_t>(1, static_cast<uint64_t>(seconds * 1e6 + 0.5));
}

// The bus tells a program it starts on demand where it is.
bool StartedByBus() {
  for (const char* name : {"DBUS_STARTER_ADDRESS", "DBUS_STARTER_BUS_TYPE"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') return true;
  }
  return false;
}

// A program without a window ends when the session bus goes away: nothing
// could reach it or stop it any more.
void EndWithoutBus() { PostQuitMessage(1); }

// An unused calculator ends as after its own quit: registrations withdrawn, exit 0.
void EndUnused() { PostQuitMessage(0); }

}  // namespace

int main(int argc, char** argv) {
  std::string cmdLine;
  EntryOptions opts = ParseOptions(argc, argv, &cmdLine);
  if (opts.action == EntryAction::Version) {
    std::printf("tessarin %s\n", PROJECT_VERSION_TEXT);
    return 0;
  }
  if (opts.action == EntryAction::Help) {
    PrintHelp();
    return 0;
  }
  if (WinStartup() == WinBackend::Headless) {
    OleSetBusLossEndsProgram(EndWithoutBus);
    // One with a window, or started by hand, stays until it is closed or told to quit.
    if (StartedByBus()) OleSetIdleEnd(IdleExitUsec(opts.idleExitSeconds), EndUnused);
  }
  WinCloseOnSignals();
  int code = WinMain(reinterpret_cast<HINSTANCE>(1), nullptr, cmdLine.c_str(), SW_SHOWNORMAL);
  if (!StartupReachedLoop()) {
    const char* failure = StartupFailure();
    if (!OleFailureReported()) std::fprintf(stderr, "tessarin: %s\n", failure ? failure : "cannot start");
    return 1;
  }
  return code;
}
