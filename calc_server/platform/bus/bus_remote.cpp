// The controller side's connections to other machines: one per
// "[USER@]HOST", to that user's session bus there, carried by ssh and, on the
// far side, systemd-stdio-bridge, as sd-bus's unixexec: transport (the way
// busctl --host reaches a machine). No port of our own is opened anywhere:
// ssh's authentication is the only door, and calls go over the far side's
// bus (a server's peer socket is a path on its own machine, never used here).
//
// The far side runs a one-line sh command: the bridge, told the session
// bus's address (its --user goes to the system bus on Debian 12):
// DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus, else /run/user/UID/bus.
// What is missing there (the bridge, the bus) it says in a tagged line on
// standard error. ssh's standard error, which carries the far side's too, is
// a pipe read here: the tagged lines give the failure's reason, every other
// line goes on to our standard error as it was written.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bus_internal.h"
#include "bus_report.h"

namespace bus {

namespace {

// The far side's lines meant for us start so.
constexpr char kTag[] = "tessarin-remote: ";
constexpr char kNoBridge[] = "no-bridge";
constexpr char kNoBus[] = "no-bus ";

// Run by the far side's log-in shell, whichever it is: one line, no ' or !.
constexpr char kFarSide[] =
    "sh -c '"
    "a=${DBUS_SESSION_BUS_ADDRESS:-unix:path=${XDG_RUNTIME_DIR:-/run/user/`id -u`}/bus}; "
    "command -v systemd-stdio-bridge >/dev/null 2>&1 || { echo tessarin-remote: no-bridge >&2; exit 127; }; "
    "systemd-stdio-bridge --bus-path=\"$a\" || echo tessarin-remote: no-bus \"$a\" >&2'";

// ssh's options before the destination: no terminal, no X11, and no
// prompt (a key or an agent logs in; a password prompt would outlast the
// timeout, an unknown host key is refused as ssh refuses it).
constexpr const char* kSshOptions[] = {"-xT", "-o", "BatchMode=yes", "--"};

using BusClosePtr = std::unique_ptr<sd_bus, SdUnref<sd_bus_close_unref>>;

struct Remote {
  BusClosePtr bus;
  int errFd = -1;  // ssh's standard error
};
std::map<std::string, Remote> g_remotes;
std::string g_failure;

// An address value as sd-bus reads it: every byte but [A-Za-z0-9_/.-] as %XX.
std::string Escaped(const std::string& value) {
  std::string out;
  for (unsigned char c : value) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || std::strchr("_/.-", c)) {
      out += static_cast<char>(c);
      continue;
    }
    char buf[4];
    std::snprintf(buf, sizeof buf, "%%%02X", c);
    out += buf;
  }
  return out;
}

std::string ExecAddress(const std::string& host) {
  std::vector<std::string> argv(std::begin(kSshOptions), std::end(kSshOptions));
  argv.push_back(host);
  argv.push_back(kFarSide);
  std::string address = "unixexec:path=ssh";
  for (size_t i = 0; i < argv.size(); ++i) address += ",argv" + std::to_string(i + 1) + "=" + Escaped(argv[i]);
  return address;
}

// A name ssh would read as an option, or one no host has.
bool HostNameOk(const std::string& host) {
  if (host.empty() || host[0] == '-') return false;
  for (unsigned char c : host)
    if (c <= 0x20 || c == 0x7f) return false;
  return true;
}

bool SshHere() {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  for (size_t start = 0; start <= dirs.size();) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = end > start ? dirs.substr(start, end - start) : ".";
    if (access((dir + "/ssh").c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// Reads the pipe: what is in it now, then, until `deadlineUsec`, on to its
// end (ssh has ended).
void Drain(int fd, std::string* text, uint64_t deadlineUsec) {
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      text->append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n == 0 || (errno != EAGAIN && errno != EINTR)) return;
    uint64_t now = NowUsec();
    if (now >= deadlineUsec) return;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>((deadlineUsec - now + 999) / 1000)) <= 0) return;
  }
}

// Passes on every line but ours; returns what the far side said is missing
// (its tagged line, the tag cut off), or "".
std::string PassOn(const std::string& text) {
  std::string said;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (line.compare(0, sizeof kTag - 1, kTag) == 0)
      said = line.substr(sizeof kTag - 1);
    else
      std::fprintf(stderr, "%s\n", line.c_str());
    start = end + 1;
  }
  std::fflush(stderr);
  return said;
}

// The failure in words, from what the far side said.
std::string Reason(const std::string& host, const std::string& said) {
  if (said == kNoBridge)
    return host + " has no systemd-stdio-bridge on the PATH of a log-in there (it comes with systemd)";
  if (said.compare(0, sizeof kNoBus - 1, kNoBus) == 0)
    return "no session bus for the user on " + host + " at " + said.substr(sizeof kNoBus - 1) +
           " (a desktop log-in, the user's systemd, or DBUS_SESSION_BUS_ADDRESS set for ssh log-ins there)";
  return "ssh did not get through to " + host;
}

// Starts ssh with its standard error in a new pipe: sd-bus's child gets fd 2
// as it is at the fork, so fd 2 is the pipe's end for the start alone. The
// program runs on one thread: nothing else writes meanwhile.
int StartWithErrorPipe(sd_bus* b, int* errFd) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) < 0) return -errno;
  std::fflush(stderr);
  int saved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  int r = saved < 0 ? -errno : 0;
  if (r == 0 && dup2(p[1], STDERR_FILENO) < 0) r = -errno;
  if (r == 0) r = sd_bus_start(b);
  if (saved >= 0) {
    dup2(saved, STDERR_FILENO);
    close(saved);
  }
  close(p[1]);
  if (r < 0) {
    close(p[0]);
    return r;
  }
  fcntl(p[0], F_SETFL, fcntl(p[0], F_GETFL) | O_NONBLOCK);
  *errFd = p[0];
  return 0;
}

// Writes out what is queued, for at most `timeoutUsec` (the Release of a
// proxy let go last), so that closing never waits on a far side that has stopped.
void FlushWithin(sd_bus* b, uint64_t timeoutUsec) {
  const uint64_t deadline = NowUsec() + timeoutUsec;
  uint64_t queued = 0;
  while (sd_bus_is_open(b) > 0 && sd_bus_get_n_queued_write(b, &queued) >= 0 && queued > 0) {
    if (sd_bus_process(b, nullptr) < 0) return;
    uint64_t now = NowUsec();
    if (now >= deadline || sd_bus_wait(b, deadline - now) < 0) return;
  }
}

uint64_t Timeout(sd_bus* b) {
  uint64_t timeout = CallTimeoutUsec();
  if (timeout == 0 && sd_bus_get_method_call_timeout(b, &timeout) < 0) timeout = 25000000;
  return timeout;
}

void Close(Remote* remote) {
  if (remote->bus != nullptr) FlushWithin(remote->bus.get(), Timeout(remote->bus.get()));
  // What ssh said during the run (its lines only: the far side's are past).
  if (remote->errFd >= 0) {
    std::string text;
    Drain(remote->errFd, &text, 0);
    PassOn(text);
  }
  remote->bus.reset();  // ends ssh
  if (remote->errFd >= 0) close(remote->errFd);
  remote->errFd = -1;
}

}  // namespace

HRESULT RemoteTo(const std::string& host, sd_bus** conn) {
  *conn = nullptr;
  g_failure.clear();
  auto it = g_remotes.find(host);
  if (it != g_remotes.end()) {
    if (sd_bus_is_open(it->second.bus.get()) > 0) {
      *conn = it->second.bus.get();
      return NOERROR;
    }
    Close(&it->second);  // closed under us: a new one
    g_remotes.erase(it);
  }
  if (!HostNameOk(host)) {
    g_failure = "not a machine's name: a host (or USER@HOST) that does not start with - and has no blanks";
    return E_INVALIDARG;
  }
  if (!SshHere()) {
    g_failure = "no ssh on the PATH here to reach " + host + " with (it comes with openssh-client)";
    return RPC_S_SERVER_UNAVAILABLE;
  }
  Remote remote;
  sd_bus* b = nullptr;
  int r = sd_bus_new(&b);
  remote.bus.reset(b);
  if (r >= 0) r = sd_bus_set_address(b, ExecAddress(host).c_str());
  // A bus: sd-bus says Hello through the bridge and gets a name there.
  if (r >= 0) r = sd_bus_set_bus_client(b, 1);
  if (r >= 0) r = sd_bus_set_trusted(b, 0);
  if (r >= 0) r = StartWithErrorPipe(b, &remote.errFd);
  const uint64_t timeout = r >= 0 ? Timeout(b) : 0;
  const uint64_t deadline = NowUsec() + timeout;
  if (r >= 0) r = Handshake(b, timeout);
  if (r >= 0) {
    *conn = b;
    g_remotes.emplace(host, std::move(remote));
    return NOERROR;
  }
  if (remote.errFd < 0) {
    g_failure = std::string("cannot start ssh: ") + std::strerror(-r);
    return RPC_S_SERVER_UNAVAILABLE;
  }
  // ssh has ended, or is about to: what it and the far side said, all of it.
  // After a timeout only what is there already: ssh is still waiting.
  std::string text;
  Drain(remote.errFd, &text, r == -ETIMEDOUT ? 0 : deadline);
  std::string said = PassOn(text);
  close(remote.errFd);
  remote.errFd = -1;
  sd_bus_close(b);
  if (r == -ETIMEDOUT && said.empty()) {
    g_failure = host + " did not answer over ssh";
    return RPC_E_TIMEOUT;
  }
  g_failure = Reason(host, said);
  return RPC_S_SERVER_UNAVAILABLE;
}

void RemotesShutdown() {
  for (auto& [host, remote] : g_remotes) Close(&remote);
  g_remotes.clear();
}

}  // namespace bus

std::string OleRemoteFailure() { return bus::g_failure; }
