// The C entry point of the tessarin executable: picks the window system's
// back-end, hands WinMain the command line as Windows would (the arguments
// joined by blanks) and turns the outcome into an exit status.
//
// WinMain returns 0 both when the program ran and when it could not start;
// the platform tells them apart by what it saw (startup.h): a program that
// ran reached its message loop. A start-up failure exits 1 with one line on
// standard error; a layer that already said why keeps that line the only one.
#include <cstdio>
#include <cstring>
#include <string>

#include "bus_report.h"
#include "project_version.h"
#include "startup.h"
#include "win16.h"
#include "win_choice.h"
#include "win_signals.h"

namespace {

// The platform's own options; every other word goes to WinMain.
enum class EntryAction { Run, Help, Version };
struct EntryOption {
  const char* option;
  EntryAction action;
};
constexpr EntryOption kEntryOptions[] = {
    {"--help", EntryAction::Help}, {"-h", EntryAction::Help}, {"--version", EntryAction::Version}};

EntryAction ActionOf(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    for (const EntryOption& row : kEntryOptions)
      if (std::strcmp(argv[i], row.option) == 0) return row.action;
  return EntryAction::Run;
}

// A program without a window ends when the session bus goes away: nothing
// could reach it or stop it any more.
void EndWithoutBus() { PostQuitMessage(1); }

}  // namespace

int main(int argc, char** argv) {
  EntryAction action = ActionOf(argc, argv);
  if (action == EntryAction::Version) {
    std::printf("tessarin %s\n", PROJECT_VERSION_TEXT);
    return 0;
  }
  if (action == EntryAction::Help) {
    std::printf(
        "usage: tessarin\n"
        "A calculator window that is also an automation server on the D-Bus session bus.\n"
        "Other programs drive the running calculator over the bus (see tessarin-ctl --help).\n"
        "Window: an X11 window when a display opens, a text window on a terminal, else none.\n"
        "Without a session bus, run it inside one: dbus-run-session -- tessarin\n"
        "Options: --help (this text), --version (the version).\n");
    return 0;
  }
  if (WinStartup() == WinBackend::Headless) OleSetBusLossEndsProgram(EndWithoutBus);
  WinCloseOnSignals();
  std::string cmdLine;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) cmdLine += ' ';
    cmdLine += argv[i];
  }
  int code = WinMain(reinterpret_cast<HINSTANCE>(1), nullptr, cmdLine.c_str(), SW_SHOWNORMAL);
  if (!StartupReachedLoop()) {
    const char* failure = StartupFailure();
    if (!OleFailureReported()) std::fprintf(stderr, "tessarin: %s\n", failure ? failure : "cannot start");
    return 1;
  }
  return code;
}
