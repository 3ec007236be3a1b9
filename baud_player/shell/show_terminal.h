// The terminal of a show, held by the show between its pieces: its modes
// saved and set (no echo, reads that do not wait), the keys read as show
// keys, the signals that end the show and a piece's end seen as events,
// and the modes given back on every way out.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

enum class ShowKey : uint8_t { kNone, kPlay, kNext, kPrevious, kReplay, kQuit };

struct ShowEvent {
  enum Kind : uint8_t { kKey, kTimeout, kChildEnded, kSignal } kind = kTimeout;
  ShowKey key = ShowKey::kNone;
  int signal = 0;
};

class ShowTerminal {
 public:
  ShowTerminal() = default;
  ShowTerminal(const ShowTerminal&) = delete;
  ShowTerminal& operator=(const ShowTerminal&) = delete;
  ~ShowTerminal() { GiveBack(); }

  // Opens /dev/tty (false when there is none: a show without cards) and
  // sets up the signals. The signals are watched even without a terminal.
  bool Open();
  bool HasTerminal() const { return fd_ >= 0; }
  void Draw(const std::string& bytes);
  // Waits for what comes first: a key (when `keys`), the child's end (when
  // `child` > 0), a signal that ends the show, or `timeout_ms` (-1: none).
  ShowEvent Wait(int timeout_ms, bool keys, pid_t child);
  // The show's modes again, after a run that may have left its own (one
  // that crashed gives nothing back).
  void Retake();
  // Modes back as they were on entry, the cursor shown; safe to repeat.
  void GiveBack();
  // The descriptors a piece's process must not keep.
  void CloseInChild();

 private:
  ShowKey ReadKey();

  int fd_ = -1;
  bool have_modes_ = false;
  bool drew_ = false;
};
