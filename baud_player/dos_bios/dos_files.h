// DOS file and output calls over POSIX descriptors, shared by both machines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// The command tail as DOS leaves it at PSP:80h: a length byte, the text after
// the program name (at most 126 characters; more is cut), then a CR.
class CommandTailBuffer {
 public:
  static constexpr size_t kMaxText = 126;
  void Set(std::string_view text);
  const uint8_t* Bytes() const { return bytes_; }

 private:
  uint8_t bytes_[kMaxText + 2] = {0, 0x0D};
};

// Function 3Dh, read only: false for a name that does not open, a directory
// (DOS opens files only) or a descriptor that does not fit a 16-bit handle.
bool OpenForReading(const char* name, int* fd);
// Function 3Fh: fills `buf` while the file lasts (pipes deliver in pieces);
// `got` is what was read. False on a read error.
bool ReadFully(int fd, uint8_t* buf, uint16_t count, uint16_t* got);
// Writes all the bytes, going on after a signal; stops at an error. Safe in
// a signal handler.
bool WriteFully(int fd, const void* bytes, size_t count);
