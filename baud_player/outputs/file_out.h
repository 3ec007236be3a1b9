// Writing a file so that it is either whole or not there at all.
//
// The bytes go to a spool, an unnamed file (in the target's directory where
// the file system allows, else in $TMPDIR), as they are made. When the
// content is complete it is flushed to the disk and renamed over the target
// under a short temporary name: a full disk, a missing directory or a
// directory we may not write leaves nothing behind and the old file as it
// was. A replaced file keeps its owner, group and mode where the process may
// set them.
//
// The last part of the name is looked at, not resolved by hand:
//   - a target that is not a regular file (a device such as /dev/full, a
//     FIFO) cannot be replaced and is written in place;
//   - a symbolic link is followed by the kernel when the file it names is
//     opened, and that file is written in place (its room reserved first,
//     so that a full disk leaves its old content); a link that leads to
//     itself is an error; a link in a sticky world-writable directory (/tmp)
//     owned by neither us nor the directory's owner is refused, as the
//     kernel's protected_symlinks refuses it;
//   - a file with more than one name (hard links) is written in place too,
//     so that all its names keep showing the same file; except in a sticky
//     world-writable directory, where it is replaced (the other names keep
//     the old content), since such a link may have been made by anyone.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// An unnamed file that grows by appends and is read back; gone when closed.
class Spool {
 public:
  Spool() = default;
  ~Spool();
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  // In the directory `dir_fd` (-1: $TMPDIR or /tmp). False with errno set.
  bool Create(int dir_fd);
  bool InDirectory() const { return in_dir_; }
  int Fd() const { return fd_; }

  // A failed write is kept: Error() says which errno; later writes do nothing.
  void Write(std::string_view bytes);
  // Overwrites bytes already written at `offset`, the size unchanged.
  void WriteAt(uint64_t offset, std::string_view bytes);
  // Writes out what is buffered; false (errno set) when any write failed.
  bool Flush();
  int Error() const { return error_; }
  uint64_t Size() const { return size_; }
  // Another program wrote the content through Fd() (opened again by its
  // /dev/fd name): its size becomes the spool's. False with errno set.
  bool TakeOuterWrites();

  // Calls `chunk` with the whole content in order, a buffer at a time,
  // while it returns true; false with errno set when a read or `chunk` failed.
  template <typename F>
  bool ForEachChunk(F&& chunk) {
    if (!Flush()) return false;
    std::vector<char> buf(kBuffer);
    for (uint64_t at = 0; at < size_;) {
      const ssize_t n = ReadAt(at, buf.data(), buf.size());
      if (n <= 0) {
        if (n == 0) errno = EIO;  // shorter than written
        return false;
      }
      if (!chunk(std::string_view(buf.data(), size_t(n)))) return false;
      at += uint64_t(n);
    }
    return true;
  }

 private:
  static constexpr size_t kBuffer = 65536;
  ssize_t ReadAt(uint64_t offset, char* buf, size_t len);

  int fd_ = -1;
  bool in_dir_ = false;
  int error_ = 0;
  uint64_t size_ = 0;  // written and buffered
  std::string buffer_;
};

// A new content for one file: made in a spool, put in place by Commit.
class OutFile {
 public:
  OutFile() = default;
  ~OutFile();  // uncommitted: nothing is left behind
  OutFile(const OutFile&) = delete;
  OutFile& operator=(const OutFile&) = delete;

  // Checks that `path` can be written and starts its spool. On failure
  // returns false and sets `err` to "path: reason" (the path as given; a
  // message shows it with ShownPath).
  bool Open(const std::string& path, std::string* err);
  Spool& Content() { return spool_; }
  // The target's directory (for a spool of its own on the same file system).
  int DirFd() const { return dir_fd_; }
  // Puts the content in place. On failure returns false, sets `err` and
  // leaves the old file as it was (or, written in place, as full as before).
  bool Commit(std::string* err);

 private:
  std::string Failure(int error) const;

  std::string path_;
  std::string name_;  // the last part of the path
  int dir_fd_ = -1;
  Spool spool_;
};

// Checks, before any work is done, that `path` can be written: as Open,
// with nothing kept.
bool CheckWritable(const std::string& path, std::string* err);

// Writes `len` bytes as the whole new content of `path`. On failure returns
// false, sets `err` to "path: reason" and leaves no partial file.
bool ReplaceFile(const std::string& path, const uint8_t* data, size_t len, std::string* err);
// The same for text (a screenshot, a recording, a web page).
bool WriteText(const std::string& path, std::string_view text, std::string* err);
