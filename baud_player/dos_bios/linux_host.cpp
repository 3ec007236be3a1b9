/*
 * Joins the terminal, the cell screen, the files and the clock into the services a DOS program
 * calls. A DOS, drawing or keyboard call first passes through Outside, which settles the time owed
 * by delay spins and throws if a signal has ended the run; only then does it act. Calls that may
 * draw also hold a DrawingScope while they do so. Reads of the tick counter take a shorter path
 * through the clock.
 */
#include "dos_bios/linux_host.h"

#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include "dos_bios/bios_clock.h"

namespace {

constexpr int64_t kNsPerSecond = 1000000000;

// Nanoseconds since local midnight, from the wall clock.
int64_t NsSinceLocalMidnight() {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  tm local;
  const time_t secs = now.tv_sec;
  localtime_r(&secs, &local);
  local.tm_hour = local.tm_min = local.tm_sec = 0;
  // With -1, mktime works out for itself whether summer time held at midnight, which may differ
  // from now. If the clocks went from 02:00 to 03:00 today, 03:30 gives 2.5 hours, the time that
  // really passed.
  local.tm_isdst = -1;
  const time_t midnight = mktime(&local);
  return int64_t(now.tv_sec - midnight) * int64_t(kNsPerSecond) + now.tv_nsec;
}

}  // namespace

// Members are built in the order the class declares them: the tty before the display and keyboard
// that use it, the midnight value before the clock that takes it. That value is what the monotonic
// clock would have read at local midnight and may be negative: started 10 s after midnight with
// the clock at 4 s, it is -6 s.
LinuxHost::LinuxHost(uint8_t rows, uint8_t mode, bool ice)
    : screen_(rows, mode),
      display_(screen_, tty_, TermStyle{DepthFromColorterm(std::getenv("COLORTERM")), mode == 7, ice}),
      keyboard_(tty_),
      mono_at_midnight_ns_(MonotonicNs() - NsSinceLocalMidnight()),
      clock_(mono_at_midnight_ns_) {}

LinuxHost::~LinuxHost() { FinishRun(); }

void LinuxHost::SetCommandTail(std::string_view text) { tail_.Set(text); }

// ---- the terminal and the run's end ----

bool LinuxHost::AttachTerminal() {
  if (tty_.Attached()) return true;
  if (!tty_.Attach()) return false;
  display_.Attach();
  return true;
}

void LinuxHost::ReleaseTerminal() {
  // The display must detach while the tty is still open, as Release closes it.
  if (tty_.Attached()) display_.Detach();
  tty_.Release();
}

void LinuxHost::EndRunOnSignals() {
  tty_.EndRunOnSignals();
  clock_.EndWaitsOn(HostTty::EndSignalFlag());
}

int LinuxHost::FinishRun() {
  ReleaseTerminal();
  return tty_.Finish();
}

void LinuxHost::ApplyStop() {
  // The look clears the note, so one stop gives up the owed time once.
  if (HostTty::TakeStopped()) clock_.GiveUpOwed();
}

void LinuxHost::Outside() {
  // The order matters: a stop cancels old debt before the clock can wait for it, and the signal
  // check comes last to catch a signal that arrived during that wait.
  ApplyStop();
  clock_.Outside();
  HostTty::ThrowIfRunEnded();
}

// ---- DOS ----

bool LinuxHost::DosOpen(const char* name, uint16_t* handle) {
  Outside();
  int fd = -1;
  if (!OpenForReading(name, &fd)) return false;
  *handle = uint16_t(fd);
  return true;
}

bool LinuxHost::DosRead(uint16_t handle, uint8_t* buf, uint16_t count, uint16_t* got) {
  Outside();
  return ReadFully(handle, buf, count, got);
}

void LinuxHost::DosClose(uint16_t handle) {
  Outside();
  close(handle);
}

void LinuxHost::DosWrite(uint16_t handle, const uint8_t* bytes, uint16_t count) {
  Outside();
  // Opened only after Outside has done its waiting, so that a sleep does not hold back a signal's
  // give-back of the terminal.
  const DrawingScope drawing;
  // A message after drawing goes below the screen, in plain rendition.
  if (display_.Engaged() && isatty(handle)) display_.LeaveForMessage();
  WriteFully(handle, reinterpret_cast<const char*>(bytes), count);
}

void LinuxHost::DosExit(uint8_t code) {
  // A signal that has already ended the run wins here: HostSignalled is thrown and the exit code
  // is not delivered.
  Outside();
  throw HostExit{code};
}

// ---- BIOS video ----

uint16_t LinuxHost::VideoGetCursorShape(uint8_t) { return screen_.CursorShape(); }

void LinuxHost::VideoSetCursorShape(uint16_t cx) {
  Outside();
  const DrawingScope drawing;
  screen_.SetCursorShape(cx);
}

void LinuxHost::VideoSetCursorPos(uint8_t, uint8_t row, uint8_t col) {
  Outside();
  const DrawingScope drawing;
  screen_.SetCursorPos(row, col);
}

void LinuxHost::VideoWriteCharAttr(uint8_t, uint8_t ch, uint8_t attr, uint16_t count) {
  Outside();
  const DrawingScope drawing;
  screen_.WriteCharAttr(ch, attr, count);
}

void LinuxHost::VideoScrollUp(uint8_t lines, uint8_t attr, uint8_t top, uint8_t left,
                              uint8_t bottom, uint8_t right) {
  Outside();
  const DrawingScope drawing;
  display_.ScrollUp(lines, attr, top, left, bottom, right);
}

void LinuxHost::FillW(FarPtr at, uint16_t count, uint16_t value) {
  Outside();
  const DrawingScope drawing;
  screen_.FillW(at, count, value);
}

// ---- BIOS keyboard ----

bool LinuxHost::KeyWaiting() {
  Outside();
  return keyboard_.KeyWaiting();
}

uint16_t LinuxHost::ReadKey() {
  Outside();
  return keyboard_.ReadKey();
}

// ---- memory and the tick counter ----

uint32_t LinuxHost::TicksNow() {
  ApplyStop();
  const int64_t now_ns = clock_.TickReadNs();
  // Checked here because this path skips Outside; a loop that only polls the counter must still
  // end on a signal.
  HostTty::ThrowIfRunEnded();
  return TicksAfter(uint64_t(now_ns - mono_at_midnight_ns_));
}

uint8_t LinuxHost::PeekB(FarPtr at) {
  // The clock is read only when the byte belongs to the tick counter. For other addresses 0 is
  // passed, and the read neither waits nor throws for a signal.
  return PeekPcB(screen_, TouchesTicks(at, 1) ? TicksNow() : 0, at);
}

uint16_t LinuxHost::PeekW(FarPtr at) {
  return PeekPcW(screen_, TouchesTicks(at, 2) ? TicksNow() : 0, at);
}
