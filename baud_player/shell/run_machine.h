// The two machines as a run drives them: the simulated PC on its virtual
// clock, or the Linux host on this terminal. The run itself is written once
// against this.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "dos_bios/dos_bios.h"
#include "dos_bios/text_screen.h"
#include "shell/options.h"

class RunMachine {
 public:
  virtual ~RunMachine() = default;

  virtual Machine& Door() = 0;
  virtual TextScreen& Screen() = 0;
  virtual void SetCommandTail(const std::string& tail) = 0;
  // Ready to play: the program's output goes where DOS would send it.
  // `end_on_signals`: a signal ends the run rather than the process (what
  // was recorded is then saved first).
  virtual void Begin(bool end_on_signals) = 0;
  virtual bool VirtualClock() const = 0;
  // Nanoseconds since the playback began, on the machine's clock.
  virtual std::function<uint64_t()> Clock() = 0;
  // Runs the program to its end; its exit code.
  virtual uint8_t Play(void (*program)()) = 0;
  // After the program: the terminal given back. Returns the signal that
  // stopped the playback, 0 when none did.
  virtual int End() = 0;
  // What the user should know of how the run was shown (empty: nothing).
  virtual std::string Notice() const = 0;
  // The process then ends as a signal that ended the run ends it.
  virtual void Finish() = 0;
};

// --virtual: the simulated PC; else the Linux host. `ice`: bit 7 of an
// attribute is a bright background.
std::unique_ptr<RunMachine> MakeRunMachine(const Options& opts, bool ice);
