// The controlling terminal held by the Linux host and given back on every
// way out: its modes (non-canonical, no echo), the restore bytes prepared in
// advance, and the signals a user or the system sends (INT, TERM, HUP, QUIT,
// TSTP, WINCH).
//
// What the handlers need lives in one program-wide record (a handler has no
// other way to reach it); only async-signal-safe calls touch it from there.
// The restore bytes are kept in two copies, so that a handler never reads
// the one being rewritten.
#pragma once

#include <csignal>
#include <string_view>

// Thrown at the host's first call after a signal ended the run (see
// HostTty::EndRunOnSignals). The terminal has been given back; the entry
// point saves what it must and then calls DieOfSignal.
struct HostSignalled {
  int signal;
};

// Ends the process by `sig` (its default action), so that the parent and
// the shell see how the run ended.
[[noreturn]] void DieOfSignal(int sig);

// Gives the terminal back at once, as a signal handler does (async-signal
// safe), for an end that does not unwind the stack; nothing when no host
// holds it.
void GiveBackTerminalNow();

// Terminal output that a signal ending the run does not cut short: the
// terminal is given back after it. Entered only while the run goes on;
// throws HostSignalled when a signal has already ended it.
class DrawingScope {
 public:
  DrawingScope();
  ~DrawingScope();
  DrawingScope(const DrawingScope&) = delete;
  DrawingScope& operator=(const DrawingScope&) = delete;
};

class HostTty {
 public:
  HostTty() = default;
  ~HostTty() { Finish(); }
  HostTty(const HostTty&) = delete;
  HostTty& operator=(const HostTty&) = delete;

  // Opens /dev/tty in our modes, with the handlers in place. False when
  // there is none.
  bool Attach();
  bool Attached() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  // Gives the terminal back (restore bytes, when something was drawn, and
  // modes) and closes it; safe to repeat. From here on a signal ends the
  // process at once again, unless the run ends on signals and none has come.
  void Release();
  // Until Finish, the first INT, TERM, HUP or QUIT (those not ignored on
  // entry) ends the run rather than the process: its handler gives the
  // terminal back (after the drawing under way, if any), and waits on
  // EndSignalFlag() end at once. A second one kills at once.
  void EndRunOnSignals();
  // The signal that ended the run (so far); 0 when none did.
  static int EndSignal();
  // Set by the handler of the signal that ends the run.
  static const volatile sig_atomic_t* EndSignalFlag();
  // Throws HostSignalled when a signal ended the run.
  static void ThrowIfRunEnded();
  // Signals end the process at once again; returns EndSignal(). Releases first.
  int Finish();

  // The bytes that give the terminal back: CAN first, then rendition,
  // region, autowrap and cursor. Set before anything is drawn that they undo.
  static void SetRestoreBytes(std::string_view bytes);
  static std::string_view RestoreBytes();
  // Something is drawn: a give-back writes the restore bytes.
  static void SetEngaged(bool engaged);

  // What the handlers noted since the last look; each is cleared as it is read.
  static bool TakeResized();  // the terminal's size changed
  static bool TakeResumed();  // continued after a stop: modes and screen to redo
  static bool TakeStopped();  // continued after a stop: its time is not made up

 private:
  void UnhandleFatal();

  int fd_ = -1;
  bool fatal_handled_ = false;  // the fatal signals' handlers are in place
};
