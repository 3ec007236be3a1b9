#include "file_out.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <climits>
#include <cstring>

namespace {

std::string Failure(const std::string& path, int error) { return path + ": " + std::strerror(error); }

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The file a write to `path` lands in: the end of a chain of links, which
// need not exist yet (as a shell's redirection creates it).
std::string Resolved(std::string path) {
  for (int depth = 0; depth < 40; ++depth) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char buf[PATH_MAX];
    const ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
    if (n <= 0) return path;
    const std::string link(buf, size_t(n));
    path = link[0] == '/' ? link : DirectoryOf(path) + "/" + link;
  }
  return path;  // a loop: the write reports it
}

// True when `path` exists and is something other than a regular file.
bool IsSpecial(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

// Creates a new empty file beside `target` with a name nobody else uses;
// returns its descriptor, or -1 with errno set.
int CreateBeside(const std::string& target, std::string* tmp) {
  const size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  const std::string base = target.substr(slash == std::string::npos ? 0 : slash + 1);
  for (int attempt = 0; attempt < 100; ++attempt) {
    *tmp = dir + "." + base + "." + std::to_string(getpid()) + "." + std::to_string(attempt) + ".tmp";
    const int fd = open(tmp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

bool WriteAll(int fd, const uint8_t* data, size_t len) {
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

// Messages name `path`, the name the caller gave.
bool WriteInPlace(const std::string& path, const std::string& target, const uint8_t* data, size_t len,
                  std::string* err) {
  const int fd = open(target.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    *err = Failure(path, errno);
    return false;
  }
  const bool ok = WriteAll(fd, data, len);
  const int saved = errno;
  if (close(fd) != 0 && ok) {
    *err = Failure(path, errno);
    return false;
  }
  if (!ok) *err = Failure(path, saved);
  return ok;
}

// While a temporary file exists, the signals that end the program wait, so
// that it is never left behind; one that came meanwhile ends the program as
// soon as the file is renamed or removed.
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

}  // namespace

bool CheckWritable(const std::string& path, std::string* err) {
  const std::string target = Resolved(path);
  if (IsSpecial(target)) {
    // A FIFO without a reader is still a target: it is opened for the write.
    const int fd = open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno != ENXIO) {
      *err = Failure(path, errno);
      return false;
    }
    if (fd >= 0) close(fd);
    return true;
  }
  if (access(target.c_str(), F_OK) == 0 && access(target.c_str(), W_OK) != 0) {
    *err = Failure(path, errno);
    return false;
  }
  const EndingSignalsHeld held;
  std::string tmp;
  const int fd = CreateBeside(target, &tmp);
  if (fd < 0) {
    *err = Failure(path, errno);
    return false;
  }
  close(fd);
  unlink(tmp.c_str());
  return true;
}

bool ReplaceFile(const std::string& path, const uint8_t* data, size_t len, std::string* err) {
  const std::string target = Resolved(path);
  if (IsSpecial(target)) return WriteInPlace(path, target, data, len, err);

  const EndingSignalsHeld held;
  std::string tmp;
  const int fd = CreateBeside(target, &tmp);
  if (fd < 0) {
    *err = Failure(path, errno);
    return false;
  }
  // A file replaced keeps its permissions.
  struct stat old;
  if (stat(target.c_str(), &old) == 0) fchmod(fd, old.st_mode & 07777);
  bool ok = WriteAll(fd, data, len) && fsync(fd) == 0;
  int error = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && rename(tmp.c_str(), target.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    unlink(tmp.c_str());
    *err = Failure(path, error);
    return false;
  }
  // The new name is durable once its directory is.
  const int dir = open(DirectoryOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return true;
}

bool WriteText(const std::string& path, std::string_view text, std::string* err) {
  return ReplaceFile(path, reinterpret_cast<const uint8_t*>(text.data()), text.size(), err);
}
