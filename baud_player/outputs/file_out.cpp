#include "outputs/file_out.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace {

// While a named temporary file exists, the signals that end the program
// wait, so that it is never left behind; one that came meanwhile ends the
// program as soon as the file is renamed or removed.
class EndingSignalsHeld {
 public:
  EndingSignalsHeld() {
    sigset_t ending;
    sigemptyset(&ending);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&ending, sig);
    sigprocmask(SIG_BLOCK, &ending, &before_);
  }
  ~EndingSignalsHeld() { sigprocmask(SIG_SETMASK, &before_, nullptr); }
  EndingSignalsHeld(const EndingSignalsHeld&) = delete;
  EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

 private:
  sigset_t before_;
};

bool WriteAll(int fd, const char* data, size_t len) {
  while (len > 0) {
    const ssize_t n = write(fd, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

bool WriteAllAt(int fd, const char* data, size_t len, uint64_t offset) {
  while (len > 0) {
    const ssize_t n = pwrite(fd, data, len, off_t(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    len -= static_cast<size_t>(n);
    offset += uint64_t(n);
  }
  return true;
}

// A directory that anyone may write and only owners may delete from (/tmp).
bool SharedSticky(const struct stat& dir) {
  return (dir.st_mode & S_ISVTX) != 0 && (dir.st_mode & S_IWOTH) != 0;
}

bool OtherUsersLink(const struct stat& dir, const struct stat& link) {
  return SharedSticky(dir) && link.st_uid != geteuid() && link.st_uid != dir.st_uid;
}

constexpr char kStrangersLink[] =
    "a symbolic link of another user in a sticky world-writable directory; not followed";

// How the last part of a path is written.
enum class Way : uint8_t {
  kReplace,      // a new regular file renamed over it (or made)
  kInPlace,      // opened as it is and written
  kThroughLink,  // a symbolic link: the file it names, opened by the kernel, written
};

struct Target {
  Way way = Way::kReplace;
  bool dangling = false;  // a link to nothing: the file it names is created
};

// Decides how `name` in `dir_fd` is written; false with `reason` set.
bool Decide(int dir_fd, const char* name, Target* target, std::string* reason) {
  struct stat dir, st;
  if (fstat(dir_fd, &dir) != 0) {
    *reason = std::strerror(errno);
    return false;
  }
  if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return true;
    *reason = std::strerror(errno);
    return false;
  }
  if (S_ISLNK(st.st_mode)) {
    if (OtherUsersLink(dir, st)) {
      *reason = kStrangersLink;
      return false;
    }
    target->way = Way::kThroughLink;
    struct stat to;
    if (fstatat(dir_fd, name, &to, 0) != 0) {
      if (errno != ENOENT) {
        *reason = std::strerror(errno);  // a loop among them
        return false;
      }
      target->dangling = true;
    } else if (S_ISDIR(to.st_mode)) {
      *reason = std::strerror(EISDIR);
      return false;
    }
    return true;
  }
  if (S_ISDIR(st.st_mode)) {
    *reason = std::strerror(EISDIR);
    return false;
  }
  const bool linked = st.st_nlink > 1 && !SharedSticky(dir);
  if (!S_ISREG(st.st_mode) || linked) {
    target->way = Way::kInPlace;
  } else if (faccessat(dir_fd, name, W_OK, AT_EACCESS) != 0) {
    *reason = std::strerror(errno);  // a file we may not write is not replaced either
    return false;
  }
  return true;
}

// Opens a target written in place; -1 with errno set. `nonblocking`: a FIFO
// without a reader fails with ENXIO instead of waiting for one.
int OpenInPlace(int dir_fd, const char* name, const Target& target, bool nonblocking) {
  int flags = O_WRONLY | O_CLOEXEC | O_NOCTTY;
  // The kernel follows the link itself (and applies its own protections);
  // anything else that has become a link meanwhile is not followed.
  if (target.way != Way::kThroughLink) flags |= O_NOFOLLOW;
  if (target.dangling) flags |= O_CREAT;
  if (nonblocking) flags |= O_NONBLOCK;
  return openat(dir_fd, name, flags, 0666);
}

constexpr char kTempPrefix[] = ".veltrax-";

// A short name for a temporary file beside the target, whatever the
// target's own length.
std::string TempName(int attempt) {
  return kTempPrefix + std::to_string(getpid()) + "-" + std::to_string(attempt) + ".tmp";
}

// Creates a new empty file in `dir_fd` with a name nobody else uses.
int CreateBeside(int dir_fd, std::string* tmp) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    *tmp = TempName(attempt);
    const int fd = openat(dir_fd, tmp->c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// Gives the unnamed file `fd` (made in `dir_fd`) a temporary name there.
bool NameBeside(int fd, int dir_fd, std::string* tmp) {
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  for (int attempt = 0; attempt < 100; ++attempt) {
    *tmp = TempName(attempt);
    if (linkat(AT_FDCWD, proc.c_str(), dir_fd, tmp->c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno == EEXIST) continue;
    // Without /proc, a process that may (root) names it by its descriptor.
    if (linkat(fd, "", dir_fd, tmp->c_str(), AT_EMPTY_PATH) == 0) return true;
    return false;
  }
  return false;
}

// A replaced file's owner, group and mode go to its successor, as far as
// the process may give them (another user's ownership needs root; then the
// group alone is tried). The set-id bits are not carried over: what we wrote
// is no program of its owner's.
void KeepOwnerAndMode(int fd, int dir_fd, const char* name) {
  struct stat old;
  if (fstatat(dir_fd, name, &old, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(old.st_mode)) return;
  if (fchown(fd, old.st_uid, old.st_gid) != 0) (void)!fchown(fd, uid_t(-1), old.st_gid);
  fchmod(fd, old.st_mode & 01777);
}

// The new name is durable once its directory is.
void SyncDirectory(int dir_fd) {
  const int fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// Copies the spool's content to `fd`: from offset 0 for a regular file, as
// a stream for anything else.
bool CopySpool(Spool& spool, int fd, bool regular) {
  uint64_t at = 0;
  return spool.ForEachChunk([&](std::string_view chunk) {
    const bool ok = regular ? WriteAllAt(fd, chunk.data(), chunk.size(), at)
                            : WriteAll(fd, chunk.data(), chunk.size());
    at += chunk.size();
    return ok;
  });
}

}  // namespace

// ---- Spool

Spool::~Spool() {
  if (fd_ >= 0) close(fd_);
}

bool Spool::Create(int dir_fd) {
  constexpr int kFlags = O_TMPFILE | O_RDWR | O_CLOEXEC;
  if (dir_fd >= 0) {
    fd_ = openat(dir_fd, ".", kFlags, 0666);
    in_dir_ = fd_ >= 0;
  }
  if (fd_ < 0) {
    const char* env = std::getenv("TMPDIR");
    const std::string tmpdir = env != nullptr && env[0] == '/' ? env : "/tmp";
    fd_ = open(tmpdir.c_str(), kFlags | O_EXCL, 0600);
    if (fd_ < 0) {
      // A file system without unnamed files: a named one, removed at once.
      std::string name = tmpdir + "/.veltrax-XXXXXX";
      fd_ = mkostemp(name.data(), O_CLOEXEC);
      if (fd_ < 0) return false;
      unlink(name.c_str());
    }
  }
  buffer_.reserve(kBuffer);
  return true;
}

bool Spool::TakeOuterWrites() {
  if (!Flush()) return false;
  struct stat st;
  if (fstat(fd_, &st) != 0) return false;
  size_ = uint64_t(st.st_size);
  return true;
}

void Spool::Write(std::string_view bytes) {
  if (error_ != 0) return;
  size_ += bytes.size();
  if (buffer_.size() + bytes.size() > kBuffer) {
    if (!Flush()) return;
    if (bytes.size() > kBuffer) {
      if (!WriteAll(fd_, bytes.data(), bytes.size())) error_ = errno;
      return;
    }
  }
  buffer_.append(bytes);
}

void Spool::WriteAt(uint64_t offset, std::string_view bytes) {
  if (!Flush()) return;
  if (!WriteAllAt(fd_, bytes.data(), bytes.size(), offset)) error_ = errno;
}

bool Spool::Flush() {
  if (error_ == 0 && !buffer_.empty()) {
    if (!WriteAll(fd_, buffer_.data(), buffer_.size())) error_ = errno;
    buffer_.clear();
  }
  if (error_ != 0) errno = error_;
  return error_ == 0;
}

ssize_t Spool::ReadAt(uint64_t offset, char* buf, size_t len) {
  for (;;) {
    const ssize_t n = pread(fd_, buf, len, off_t(offset));
    if (n >= 0 || errno != EINTR) return n;
  }
}

// ---- OutFile

OutFile::~OutFile() {
  if (dir_fd_ >= 0) close(dir_fd_);
}

std::string OutFile::Failure(int error) const { return path_ + ": " + std::strerror(error); }

bool OutFile::Open(const std::string& path, std::string* err) {
  path_ = path;
  const size_t slash = path.rfind('/');
  name_ = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  if (path.empty()) {
    *err = Failure(ENOENT);
    return false;
  }
  if (name_.empty() || name_ == "." || name_ == "..") {
    *err = Failure(EISDIR);
    return false;
  }
  // The directory's own path is the kernel's to resolve.
  dir_fd_ = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd_ < 0) {
    *err = Failure(errno);
    return false;
  }
  Target target;
  std::string reason;
  if (!Decide(dir_fd_, name_.c_str(), &target, &reason)) {
    *err = path_ + ": " + reason;
    return false;
  }
  if (target.way == Way::kReplace) {
    // The spool in the directory is the new file itself; where the file
    // system has no unnamed files, a file made and removed there shows the
    // directory can take one.
    if (spool_.Create(dir_fd_) && spool_.InDirectory()) return true;
    const EndingSignalsHeld held;
    std::string tmp;
    const int fd = CreateBeside(dir_fd_, &tmp);
    if (fd < 0) {
      *err = Failure(errno);
      return false;
    }
    close(fd);
    unlinkat(dir_fd_, tmp.c_str(), 0);
  } else if (!target.dangling) {
    // A FIFO without a reader is still a target: it is opened for the write.
    const int fd = OpenInPlace(dir_fd_, name_.c_str(), target, true);
    if (fd < 0 && errno != ENXIO) {
      *err = Failure(errno);
      return false;
    }
    if (fd >= 0) close(fd);
  }
  if (spool_.Fd() < 0 && !spool_.Create(-1)) {
    *err = Failure(errno);
    return false;
  }
  return true;
}

bool OutFile::Commit(std::string* err) {
  if (!spool_.Flush()) {
    *err = Failure(errno);
    return false;
  }
  Target target;
  std::string reason;
  if (!Decide(dir_fd_, name_.c_str(), &target, &reason)) {
    *err = path_ + ": " + reason;
    return false;
  }
  if (target.way != Way::kReplace) {
    const int fd = OpenInPlace(dir_fd_, name_.c_str(), target, false);
    if (fd < 0) {
      *err = Failure(errno);
      return false;
    }
    struct stat st;
    const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    // Room first: a disk too full for the new content leaves the old.
    if (regular && spool_.Size() > 0 && fallocate(fd, 0, 0, off_t(spool_.Size())) != 0 &&
        errno != EOPNOTSUPP) {
      const int error = errno;
      (void)!ftruncate(fd, st.st_size);
      close(fd);
      *err = Failure(error);
      return false;
    }
    bool ok = CopySpool(spool_, fd, regular);
    if (ok && regular) ok = ftruncate(fd, off_t(spool_.Size())) == 0 && fsync(fd) == 0;
    const int error = errno;
    if (close(fd) != 0 && ok) {
      *err = Failure(errno);
      return false;
    }
    if (!ok) *err = Failure(error);
    return ok;
  }

  const EndingSignalsHeld held;
  std::string tmp;
  int fd = -1;
  bool ok = true;
  if (spool_.InDirectory() && NameBeside(spool_.Fd(), dir_fd_, &tmp)) {
    fd = spool_.Fd();
  } else {
    fd = CreateBeside(dir_fd_, &tmp);
    if (fd < 0) {
      *err = Failure(errno);
      return false;
    }
    ok = CopySpool(spool_, fd, true);
  }
  KeepOwnerAndMode(fd, dir_fd_, name_.c_str());
  ok = ok && fsync(fd) == 0;
  int error = errno;
  if (fd != spool_.Fd() && close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && renameat(dir_fd_, tmp.c_str(), dir_fd_, name_.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    unlinkat(dir_fd_, tmp.c_str(), 0);
    *err = Failure(error);
    return false;
  }
  SyncDirectory(dir_fd_);
  return true;
}

// ---- whole files

bool CheckWritable(const std::string& path, std::string* err) {
  OutFile out;
  return out.Open(path, err);
}

bool ReplaceFile(const std::string& path, const uint8_t* data, size_t len, std::string* err) {
  OutFile out;
  if (!out.Open(path, err)) return false;
  out.Content().Write(std::string_view(reinterpret_cast<const char*>(data), len));
  return out.Commit(err);
}

bool WriteText(const std::string& path, std::string_view text, std::string* err) {
  return ReplaceFile(path, reinterpret_cast<const uint8_t*>(text.data()), text.size(), err);
}
