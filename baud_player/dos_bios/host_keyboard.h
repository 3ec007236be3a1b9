// The Linux host's keyboard: keys read from the terminal, which is in
// non-canonical, no-echo mode with reads that never wait (host_tty.h). An
// escape sequence (arrow, function key) is one key; its first byte is what
// the BIOS call returns.
#pragma once

#include <cstdint>
#include <string>

#include "dos_bios/host_tty.h"

class HostKeyboard {
 public:
  explicit HostKeyboard(const HostTty& tty) : tty_(tty) {}

  // Interrupt 16h, function 01h: a key is waiting; it stays. False without a terminal.
  bool KeyWaiting();
  // Function 00h: waits for a key and takes it; 0 without a terminal. Throws
  // HostSignalled when a signal ends the run while it waits.
  uint16_t ReadKey();

 private:
  // Reads the bytes of one key into key_ if one is waiting.
  bool FetchKey();

  const HostTty& tty_;
  std::string key_;  // the bytes of the one key read and not yet taken
};
