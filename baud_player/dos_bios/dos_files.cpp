/*
 * Provides DOS-style file calls on POSIX descriptors, continuing partial reads and writes until
 * the count is met, the file ends or an error occurs.
 */
#include "dos_bios/dos_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

void CommandTailBuffer::Set(std::string_view text) {
  // With 126 characters the CR lands at index 127, the buffer's last byte.
  const size_t n = std::min(text.size(), kMaxText);
  bytes_[0] = uint8_t(n);
  std::memcpy(&bytes_[1], text.data(), n);
  bytes_[1 + n] = 0x0D;
}

bool OpenForReading(const char* name, int* fd) {
  const int opened = open(name, O_RDONLY | O_CLOEXEC);
  if (opened < 0) return false;
  struct stat st;
  if (fstat(opened, &st) != 0 || S_ISDIR(st.st_mode) || opened > 0xFFFF) {
    // The descriptor is already open here, so a refusal must close it or it leaks.
    close(opened);
    return false;
  }
  *fd = opened;
  return true;
}

bool ReadFully(int fd, uint8_t* buf, uint16_t count, uint16_t* got) {
  uint16_t total = 0;
  bool ok = true;
  while (total < count) {
    const ssize_t n = read(fd, buf + total, size_t(count - total));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    total = uint16_t(total + n);
  }
  *got = total;
  // Even after an error, *got counts the bytes that arrived before it.
  return ok;
}

bool WriteFully(int fd, const void* bytes, size_t count) {
  const char* p = static_cast<const char*>(bytes);
  while (count > 0) {
    const ssize_t n = write(fd, p, count);
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as failure too, since retrying without progress could loop forever.
    if (n <= 0) return false;
    p += n;
    count -= size_t(n);
  }
  return true;
}
