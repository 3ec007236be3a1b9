#include "dos_bios/host_keyboard.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

bool HostKeyboard::FetchKey() {
  const int fd = tty_.Fd();
  uint8_t b;
  if (read(fd, &b, 1) != 1) return false;
  key_.assign(1, char(b));
  if (b != 0x1B) return true;
  // An escape sequence (arrow, function key) is one key. Its bytes come
  // together; whatever has not come yet is not waited for.
  uint8_t next;
  if (read(fd, &next, 1) != 1) return true;
  key_.push_back(char(next));
  if (next == 'O') {
    if (read(fd, &next, 1) == 1) key_.push_back(char(next));
  } else if (next == '[') {
    while (key_.size() < 16 && read(fd, &next, 1) == 1) {
      key_.push_back(char(next));
      if (next >= 0x40 && next <= 0x7E) break;  // the final byte
    }
  }
  return true;
}

bool HostKeyboard::KeyWaiting() {
  if (!tty_.Attached()) return false;
  return !key_.empty() || FetchKey();
}

uint16_t HostKeyboard::ReadKey() {
  if (!tty_.Attached()) return 0;
  while (key_.empty() && !FetchKey()) {
    // Function 00h waits for a key.
    pollfd p = {tty_.Fd(), POLLIN, 0};
    if (poll(&p, 1, -1) < 0 && errno != EINTR) return 0;
    HostTty::ThrowIfRunEnded();
  }
  const uint16_t key = uint8_t(key_[0]);
  key_.clear();
  return key;
}
