// The server's private peer socket: the same objects as on the bus, over a
// direct connection, without the bus daemon in between.
//
// The socket is $XDG_RUNTIME_DIR/tessarin/peer-<pid>, in a directory only
// this user can enter (made 0700; an existing one must be a real directory
// of ours that no one else can enter). Controllers learn its address from
// the class node's PeerAddress property, so finding and starting a server
// stay the bus's. Every accepted connection's credentials are checked: one
// of another user is closed at once, before a byte is read or written.
//
// A calculator killed without its end (kill -9) leaves its socket behind;
// the next one removes, from this same directory, the sockets of ours whose
// process is gone and that no one answers any more.
//
// Each peer connection is sd-bus in server mode, a wait source of the
// message loop like the bus connection, with every registration mirrored on
// it (bus_objects.cpp). It is a controller of its own: what it holds is
// released when it closes. A connection that sends what is no D-Bus, or lets
// its answers (or the change notices it asked for) pile up unread, is
// dropped; nothing it does blocks the loop.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "bus_internal.h"
#include "win_wait.h"

namespace bus {

namespace {

constexpr char kDirName[] = "tessarin";
// A peer that lets more answers than this wait unread is dropped.
constexpr uint64_t kMaxQueuedWrites = 256;
// Messages handled for one peer per wake-up, so that a busy one cannot keep
// the others (and the window) waiting.
constexpr int kMessagesPerWake = 64;
// What the kernel holds for a peer that does not read: sd-bus asks for 8 MB
// a connection, which unread answers would fill before our own cap is met.
constexpr int kPeerSendBuffer = 128 * 1024;
// Accepted connections at a time; those beyond are closed at once.
constexpr size_t kMaxPeers = 256;
// Accepts per wake-up, and the pause after the program ran out of descriptors.
constexpr int kAcceptsPerWake = 32;
constexpr uint64_t kAcceptPauseUsec = 100000;
// How long the end of the program waits, in all, for peers to take what is queued for them.
constexpr uint64_t kShutdownFlushUsec = 200000;

struct Peer {
  std::string name;  // "peer:<n>", its name as a controller
  BusPtr bus;
  int waitSource = 0;
  bool drained = false;  // see ProcessedEnough
  bool closing = false;  // closed before the next wait (PeerCloseLater)
};

struct PeerServer {
  bool tried = false;
  std::string dir;      // the directory the socket is in
  bool dirOurs = false;  // made by us: removed with the socket
  std::string path;     // the socket
  std::string address;  // "unix:path=..." or ""
  int listenFd = -1;
  int waitSource = 0;
  uint64_t pausedUntilUsec = 0;
  sd_id128_t serverId{};
  unsigned nextPeer = 0;
  std::map<sd_bus*, std::unique_ptr<Peer>> peers;
};

PeerServer g_server;

// One line on why there is no socket; `err` 0 when the reason is all there is to say.
void Warn(const char* what, const std::string& where, int err) {
  std::string reason = err != 0 ? std::string(" (") + std::strerror(err) + ")" : "";
  std::fprintf(stderr, "%s: %s %s%s; controllers reach this calculator over the session bus only\n",
               ProgramName(), what, where.c_str(), reason.c_str());
}

// D-Bus address escaping: every byte outside [-0-9A-Za-z_/.\*] as %hh.
std::string EscapeAddressValue(const std::string& s) {
  static const char kPlain[] = "-_/.\\*";
  std::string out;
  for (unsigned char c : s) {
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
        std::strchr(kPlain, c) != nullptr) {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02x", c);
      out += hex;
    }
  }
  return out;
}

// A directory of ours that no one else can enter, at `fd`.
bool PrivateDir(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

// $XDG_RUNTIME_DIR/tessarin, made 0700 or found safe; "" when it cannot be.
// An existing entry is opened without following a symbolic link, and its
// owner and mode are checked on what was opened. On success *dirFd is the
// directory, open.
std::string SafeDir(bool* ours, int* dirFd) {
  *ours = false;
  *dirFd = -1;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || runtime[0] == '\0') return "";  // none: the bus alone, silently
  // A relative path would put the socket wherever the program happens to
  // have been started, a place nobody checked.
  if (runtime[0] != '/') {
    Warn("the runtime directory is not an absolute path:", runtime, 0);
    return "";
  }
  int rfd = open(runtime, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (rfd < 0 || !PrivateDir(rfd)) {
    Warn("the runtime directory is not private:", runtime, rfd < 0 ? errno : EPERM);
    if (rfd >= 0) close(rfd);
    return "";
  }
  std::string dir = std::string(runtime) + "/" + kDirName;
  if (mkdirat(rfd, kDirName, 0700) == 0) {
    *ours = true;
  } else if (errno != EEXIST) {
    Warn("cannot make", dir, errno);
    close(rfd);
    return "";
  }
  int dfd = openat(rfd, kDirName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  int err = errno;
  close(rfd);
  if (dfd < 0 || !PrivateDir(dfd)) {
    Warn("not a private directory of this user:", dir, dfd < 0 ? err : EPERM);
    if (dfd >= 0) close(dfd);
    return "";
  }
  *dirFd = dfd;
  return dir;
}

// The process number of a socket named "peer-<pid>", or 0 for any other name.
pid_t PidOfSocketName(const char* name) {
  static const char kPrefix[] = "peer-";
  if (std::strncmp(name, kPrefix, sizeof kPrefix - 1) != 0) return 0;
  const char* digits = name + sizeof kPrefix - 1;
  if (*digits < '1' || *digits > '9') return 0;
  char* end = nullptr;
  errno = 0;
  long pid = std::strtol(digits, &end, 10);
  if (errno != 0 || *end != '\0' || pid <= 0 || pid > INT32_MAX) return 0;
  return static_cast<pid_t>(pid);
}

// Whether no one listens on the socket at `path`: its connect is refused.
// A listener that is merely busy (EAGAIN) or anything else keeps it.
bool NoOneListens(const std::string& path) {
  sockaddr_un sa{};
  if (path.size() >= sizeof sa.sun_path) return false;
  sa.sun_family = AF_UNIX;
  std::memcpy(sa.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool refused = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 && errno == ECONNREFUSED;
  close(fd);
  return refused;
}

// Removes what calculators that did not end cleanly left in the directory
// `dfd` (at `dir`): sockets of this user named peer-<pid> whose process is
// gone and whose connect is refused. Links and other entries are never
// followed or touched; the directory is ours alone, so nothing else can
// swap an entry between the checks.
void RemoveStaleSockets(int dfd, const std::string& dir) {
  int scan = dup(dfd);
  DIR* d = scan >= 0 ? fdopendir(scan) : nullptr;
  if (d == nullptr) {
    if (scan >= 0) close(scan);
    return;
  }
  while (dirent* entry = readdir(d)) {
    pid_t pid = PidOfSocketName(entry->d_name);
    if (pid == 0 || pid == getpid()) continue;
    struct stat st;
    if (fstatat(dfd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISSOCK(st.st_mode) ||
        st.st_uid != geteuid())
      continue;
    if (kill(pid, 0) == 0 || errno != ESRCH) continue;  // alive, or another user's process
    if (!NoOneListens(dir + "/" + entry->d_name)) continue;
    unlinkat(dfd, entry->d_name, 0);
  }
  closedir(d);
}

void ClosePeer(sd_bus* conn);

// A peer's wait source has the Peer as its context.
void PeerPrepare(void* ctx, int* fd, short* events, uint64_t* deadlineUsec) {
  Peer* peer = static_cast<Peer*>(ctx);
  if (peer->closing) {
    // Only this peer goes here: the wait's other sources are still to be asked.
    *fd = -1;
    *events = 0;
    *deadlineUsec = UINT64_MAX;
    ClosePeer(peer->bus.get());
    return;
  }
  PrepareWait(peer->bus.get(), fd, events, deadlineUsec);
}

void PeerDispatch(void* ctx) {
  Peer* peer = static_cast<Peer*>(ctx);
  sd_bus* b = peer->bus.get();
  for (int i = 0; i < kMessagesPerWake; ++i) {
    int r = sd_bus_process(b, nullptr);
    ExportsCollect();
    if (r < 0 || sd_bus_is_open(b) <= 0) {
      ClosePeer(b);  // gone, or spoke no D-Bus
      return;
    }
    if (r > 0) NoticesCheck();
    if (peer->closing) break;
    if (ProcessedEnough(b, r, &peer->drained)) break;
  }
  if (peer->closing || PeerBacklogged(b)) ClosePeer(b);
}

void OpenPeer(int fd) {
  auto peer = std::make_unique<Peer>();
  BusPtr b;
  int r = sd_bus_new(Out(b));
  if (r >= 0) r = sd_bus_set_fd(b.get(), fd, fd);
  if (r < 0) {
    close(fd);
    return;
  }
  // From here the connection owns the descriptor.
  r = sd_bus_set_server(b.get(), 1, g_server.serverId);
  // Only this user got in, so every call is the user's own: no check of the
  // sender's privileges per call (its credentials asked for each time), as
  // on the user bus.
  if (r >= 0) r = sd_bus_set_trusted(b.get(), 1);
  if (r >= 0) r = sd_bus_add_filter(b.get(), nullptr, IdleFilter, nullptr);
  if (r >= 0) r = sd_bus_start(b.get());
  if (r >= 0) setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kPeerSendBuffer, sizeof kPeerSendBuffer);
  if (r >= 0) r = RegistrationsAttach(b.get());
  if (r < 0) {
    RegistrationsDetach(b.get());
    return;
  }
  peer->name = "peer:" + std::to_string(++g_server.nextPeer);
  sd_bus* key = b.get();
  peer->bus = std::move(b);
  peer->waitSource = WinAddWaitSource(WaitSource{peer.get(), PeerPrepare, PeerDispatch});
  g_server.peers.emplace(key, std::move(peer));
}

void ListenerPrepare(void*, int* fd, short* events, uint64_t* deadlineUsec) {
  *deadlineUsec = UINT64_MAX;
  if (g_server.pausedUntilUsec != 0 && WinNowUsec() < g_server.pausedUntilUsec) {
    *fd = -1;
    *events = 0;
    *deadlineUsec = g_server.pausedUntilUsec;
    return;
  }
  g_server.pausedUntilUsec = 0;
  *fd = g_server.listenFd;
  *events = POLLIN;
}

void ListenerDispatch(void*) {
  if (g_server.listenFd < 0 || g_server.pausedUntilUsec != 0) return;
  for (int i = 0; i < kAcceptsPerWake; ++i) {
    int fd = accept4(g_server.listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
        g_server.pausedUntilUsec = WinNowUsec() + kAcceptPauseUsec;  // rather than wake at once again
      if (errno == ECONNABORTED || errno == EINTR) continue;
      return;
    }
    // Only this user gets in; anyone else is closed without a byte.
    struct ucred cred {};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred || cred.uid != geteuid() ||
        g_server.peers.size() >= kMaxPeers) {
      close(fd);
      continue;
    }
    OpenPeer(fd);
  }
}

void ClosePeer(sd_bus* conn) {
  auto it = g_server.peers.find(conn);
  if (it == g_server.peers.end()) return;
  std::unique_ptr<Peer> peer = std::move(it->second);
  g_server.peers.erase(it);
  WinRemoveWaitSource(peer->waitSource);
  // Its slots go before its references: an object the references kept
  // alive is then taken off the remaining connections only.
  RegistrationsDetach(conn);
  NoticesPeerGone(conn);
  RefsForget(peer->name);
  sd_bus_close(conn);
  peer->bus.reset();
}

void CloseListener() {
  if (g_server.waitSource != 0) WinRemoveWaitSource(g_server.waitSource);
  g_server.waitSource = 0;
  if (g_server.listenFd >= 0) close(g_server.listenFd);
  g_server.listenFd = -1;
  if (!g_server.path.empty()) unlink(g_server.path.c_str());
  // The directory goes with the socket if we made it (and no other
  // calculator's socket is in it).
  if (g_server.dirOurs) rmdir(g_server.dir.c_str());
  g_server.path.clear();
  g_server.dir.clear();
  g_server.address.clear();
  g_server.dirOurs = false;
}

}  // namespace

void PeerServe() {
  if (g_server.tried) return;
  g_server.tried = true;
  bool ours = false;
  int dfd = -1;
  std::string dir = SafeDir(&ours, &dfd);
  if (dir.empty()) return;
  RemoveStaleSockets(dfd, dir);
  close(dfd);
  g_server.dir = dir;
  g_server.dirOurs = ours;
  std::string path = dir + "/peer-" + std::to_string(getpid());
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  if (path.size() >= sizeof sa.sun_path) {
    Warn("the peer socket's path is too long:", path, ENAMETOOLONG);
    CloseListener();
    return;
  }
  std::memcpy(sa.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  // A socket of this name is left from an earlier program of the same
  // number that did not end cleanly; the directory is ours alone.
  unlink(path.c_str());
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 64) != 0 ||
      sd_id128_randomize(&g_server.serverId) < 0) {
    Warn("cannot listen on", path, errno);
    if (fd >= 0) close(fd);
    CloseListener();
    return;
  }
  g_server.listenFd = fd;
  g_server.path = path;
  g_server.address = "unix:path=" + EscapeAddressValue(path);
  g_server.waitSource = WinAddWaitSource(WaitSource{nullptr, ListenerPrepare, ListenerDispatch});
}

const std::string& PeerAddress() { return g_server.address; }

const char* PeerNameOf(sd_bus* conn) {
  auto it = g_server.peers.find(conn);
  return it != g_server.peers.end() ? it->second->name.c_str() : nullptr;
}

void PeersEach(void (*f)(sd_bus* peer, void* ctx), void* ctx) {
  for (auto& [conn, peer] : g_server.peers) f(conn, ctx);
}

bool PeerBacklogged(sd_bus* conn) {
  uint64_t queued = 0;
  return sd_bus_get_n_queued_write(conn, &queued) < 0 || queued > kMaxQueuedWrites;
}

void PeerCloseLater(sd_bus* conn) {
  auto it = g_server.peers.find(conn);
  if (it != g_server.peers.end()) it->second->closing = true;
}

bool PeersInHandler() {
  for (auto& [conn, peer] : g_server.peers)
    if (sd_bus_get_current_message(conn) != nullptr) return true;
  return false;
}

void PeersShutdown() {
  CloseListener();  // no one new
  uint64_t deadline = WinNowUsec() + kShutdownFlushUsec;
  while (!g_server.peers.empty()) {
    sd_bus* conn = g_server.peers.begin()->first;
    // What is still queued goes out if the peer takes it soon; with nothing
    // registered any more, a call that arrives meanwhile only gets an error.
    for (;;) {
      uint64_t queued = 0;
      if (sd_bus_get_n_queued_write(conn, &queued) < 0 || queued == 0) break;
      uint64_t now = WinNowUsec();
      if (now >= deadline || sd_bus_process(conn, nullptr) < 0) break;
      if (sd_bus_get_n_queued_write(conn, &queued) < 0 || queued == 0) break;
      if (sd_bus_wait(conn, deadline - now) < 0) break;
    }
    ClosePeer(conn);
  }
  g_server.tried = false;
}

}  // namespace bus
