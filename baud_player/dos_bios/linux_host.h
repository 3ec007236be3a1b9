// The Linux host: DOS and BIOS services on a real Linux machine. This Machine
// joins the parts that do the work, each in its own file:
//
//   files        POSIX files, opened read only
//   stdout       DOS handle 1 is file descriptor 1
//   screen       a TextScreen drawn on the controlling terminal (/dev/tty);
//                without one nothing is drawn and the cells are kept only
//                (host_display.h)
//   keyboard     that terminal in non-canonical, no-echo mode, polled
//                (host_keyboard.h, host_tty.h)
//   tick counter CLOCK_MONOTONIC at 1193182/65536 ticks a second, counted
//                from local midnight and back to 0 after a day's count (here)
//   delay loop   a spin of fixed length on the monotonic clock that moves a
//                deadline on; the wait is slept at the next call the outside
//                world sees (host_clock.h)
//
// The terminal is given back as it was on every way out: normal exit, error,
// and the signals a user or the system sends (INT, TERM, HUP, QUIT, TSTP).
// Those that end a process (INT, TERM, HUP, QUIT) end it at once, unless the
// run is to end on them instead (EndRunOnSignals: a recording keeps what was
// played, and the process then dies of the signal all the same; host_tty.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "dos_bios/dos_bios.h"
#include "dos_bios/dos_files.h"
#include "dos_bios/host_clock.h"
#include "dos_bios/host_display.h"
#include "dos_bios/host_keyboard.h"
#include "dos_bios/host_tty.h"
#include "dos_bios/text_screen.h"

// Thrown by LinuxHost::DosExit; the program's entry point catches it, saves
// what it must and returns the code.
struct HostExit {
  uint8_t code;
};

class LinuxHost : public Machine {
 public:
  // rows 25, 43 or 50; mode 3 (colour) or 7 (monochrome); ice: attribute
  // bit 7 is drawn as a bright background instead of blink.
  LinuxHost(uint8_t rows, uint8_t mode, bool ice = false);
  ~LinuxHost() override;
  LinuxHost(const LinuxHost&) = delete;
  LinuxHost& operator=(const LinuxHost&) = delete;

  // Opens the controlling terminal for screen and keyboard. False when
  // there is none; the host then draws nothing and sees no keys.
  bool AttachTerminal();
  bool HasTerminal() const { return tty_.Attached(); }
  // Gives the terminal back (modes, rendition, autowrap, cursor shown and
  // below the drawn screen). Also done by the destructor; safe to repeat.
  // From here on a signal ends the process at once again, unless the run
  // ends on signals and none has come yet.
  void ReleaseTerminal();
  // Until FinishRun, the first INT, TERM, HUP or QUIT (those not ignored on
  // entry) ends the run rather than the process: its handler gives the
  // terminal back (after the drawing under way, if any), the host's waits
  // end at once and its next call throws HostSignalled; one that comes
  // after the playback waits for FinishRun. A second one kills at once.
  // Without a terminal too.
  void EndRunOnSignals();
  // The signal that ended the run (so far); 0 when none did.
  int EndSignal() const { return HostTty::EndSignal(); }
  // All is saved: the terminal is given back and signals end the process at
  // once again. Returns the signal that ended the run or came after it, for
  // DieOfSignal; 0 when none did. Also done by the destructor.
  int FinishRun();

  // The command tail as DOS leaves it: the text after the program name
  // (at most 126 characters), its length byte in front, a CR after it.
  void SetCommandTail(std::string_view text);
  const TextScreen& Screen() const { return screen_; }
  TextScreen& Screen() { return screen_; }
  // When the terminal was smaller than the screen: which part it showed
  // last, as one line (no newline); empty otherwise.
  std::string ViewNotice() const { return display_.ViewNotice(); }

  // Machine
  const uint8_t* CommandTail() override { return tail_.Bytes(); }
  bool DosOpen(const char* name, uint16_t* handle) override;
  bool DosRead(uint16_t handle, uint8_t* buf, uint16_t count, uint16_t* got) override;
  void DosClose(uint16_t handle) override;
  void DosWrite(uint16_t handle, const uint8_t* bytes, uint16_t count) override;
  [[noreturn]] void DosExit(uint8_t code) override;
  uint8_t VideoGetPage() override { return 0; }
  uint16_t VideoGetCursorShape(uint8_t page) override;
  void VideoSetCursorShape(uint16_t cx) override;
  void VideoSetCursorPos(uint8_t page, uint8_t row, uint8_t col) override;
  void VideoWriteCharAttr(uint8_t page, uint8_t ch, uint8_t attr, uint16_t count) override;
  void VideoScrollUp(uint8_t lines, uint8_t attr, uint8_t top, uint8_t left, uint8_t bottom,
                     uint8_t right) override;
  bool KeyWaiting() override;
  uint16_t ReadKey() override;
  uint8_t PeekB(FarPtr at) override;
  uint16_t PeekW(FarPtr at) override;
  void FillW(FarPtr at, uint16_t count, uint16_t value) override;
  SpinCounters& Spins() override { return clock_.Counters(); }

 private:
  // Before a call the outside world can see: the spins' time has come.
  // Throws HostSignalled when a signal ended the run.
  void Outside();
  // After the process was stopped and continued, the time owed is given up.
  void ApplyStop();
  uint32_t TicksNow();

  TextScreen screen_;
  HostTty tty_;
  HostDisplay display_;
  HostKeyboard keyboard_;
  CommandTailBuffer tail_;
  int64_t mono_at_midnight_ns_;
  HostClock clock_;
};
