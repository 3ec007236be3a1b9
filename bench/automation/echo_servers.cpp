#include "echo_servers.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace {

int OnEcho(sd_bus_message* m, void*, sd_bus_error*) {
  const char* s = nullptr;
  int r = sd_bus_message_read(m, "s", &s);
  if (r < 0) return r;
  return sd_bus_reply_method_return(m, "b", 1);
}

const sd_bus_vtable kEchoVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("BUTTON", "s", "b", OnEcho, 0),
    SD_BUS_VTABLE_END,
};

// The server's end of one peer connection on `fd`, with the echo object;
// trusted, as tessarin's are (only its user reaches the socket), so sd-bus
// does not look up the caller's uid for each call.
sd_bus* NewPeerServer(int fd, const char* path, const char* iface) {
  sd_bus* bus = nullptr;
  sd_id128_t id;
  if (sd_bus_new(&bus) < 0) return nullptr;
  if (sd_id128_randomize(&id) < 0 || sd_bus_set_fd(bus, fd, fd) < 0 || sd_bus_set_server(bus, 1, id) < 0 ||
      sd_bus_set_trusted(bus, 1) < 0 ||
      sd_bus_add_object_vtable(bus, nullptr, path, iface, kEchoVtable, nullptr) < 0 || sd_bus_start(bus) < 0) {
    sd_bus_unref(bus);  // closes fd too once it was handed over
    return nullptr;
  }
  return bus;
}

// Processes a ready connection: until sd-bus has nothing left the first
// time (its handshake can read calls in with it), then a message a wake-up,
// as tessarin does, so that no empty read follows each call. Returns what
// the last sd_bus_process gave.
int ProcessReady(sd_bus* b, bool* drained) {
  int r;
  while ((r = sd_bus_process(b, nullptr)) > 0 && !*drained) {
  }
  if (r == 0) *drained = sd_bus_is_ready(b) > 0;
  return r;
}

sockaddr_un UnixAddress(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  return addr;
}

// Exactly `n` bytes; false at the end of the stream or on an error.
bool ReadAll(int fd, char* buf, size_t n) {
  while (n > 0) {
    ssize_t r = read(fd, buf, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    buf += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

bool WriteAll(int fd, const char* buf, size_t n) {
  while (n > 0) {
    ssize_t r = write(fd, buf, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    buf += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

size_t Queued(int fd) {
  int n = 0;
  return ioctl(fd, FIONREAD, &n) == 0 ? static_cast<size_t>(n) : 0;
}

}  // namespace

WireSizes ButtonWireSizes(const char* path, const char* iface) {
  WireSizes sizes;
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, sv) != 0) return sizes;
  sd_bus* server = NewPeerServer(sv[0], path, iface);
  sd_bus* client = nullptr;
  if (server == nullptr || sd_bus_new(&client) < 0 || sd_bus_set_fd(client, sv[1], sv[1]) < 0 ||
      sd_bus_start(client) < 0) {
    sd_bus_unref(server);
    sd_bus_unref(client);
    return sizes;
  }
  // Both ends in this one thread: drive the handshake until both are through.
  for (int i = 0; i < 1000 && (sd_bus_is_ready(client) <= 0 || sd_bus_is_ready(server) <= 0); ++i) {
    while (sd_bus_process(server, nullptr) > 0) {
    }
    while (sd_bus_process(client, nullptr) > 0) {
    }
  }
  sd_bus_message* call = nullptr;
  uint64_t cookie = 0;  // kept, or sd-bus sends the call as wanting no reply
  if (sd_bus_message_new_method_call(client, &call, nullptr, path, iface, "BUTTON") >= 0 &&
      sd_bus_message_append(call, "s", "=") >= 0 && sd_bus_send(client, call, &cookie) >= 0 &&
      sd_bus_flush(client) >= 0) {
    sizes.call = Queued(sv[0]);
    // The server reads the call and answers; the reply waits unread.
    for (int i = 0; i < 1000 && Queued(sv[1]) == 0; ++i) {
      while (sd_bus_process(server, nullptr) > 0) {
      }
      sd_bus_flush(server);
    }
    sizes.reply = Queued(sv[1]);
  }
  sd_bus_message_unref(call);
  sd_bus_flush_close_unref(client);
  sd_bus_flush_close_unref(server);
  return sizes;
}

int ListenUnix(const std::string& path) {
  sockaddr_un addr = UnixAddress(path);
  unlink(path.c_str());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 64) != 0) {
    std::fprintf(stderr, "automation_bench: cannot listen on %s: %s\n", path.c_str(), std::strerror(errno));
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

[[noreturn]] void RunBusEcho(const char* name, const char* path, const char* iface) {
  sd_bus* bus = nullptr;
  if (sd_bus_open_user(&bus) < 0 || sd_bus_add_object_vtable(bus, nullptr, path, iface, kEchoVtable, nullptr) < 0 ||
      sd_bus_request_name(bus, name, 0) < 0)
    _exit(3);
  for (;;) {
    int r = sd_bus_process(bus, nullptr);
    if (r < 0) _exit(0);
    if (r == 0) sd_bus_wait(bus, UINT64_MAX);
  }
}

// One poll over the listening socket and every connection. A connection is
// processed when its socket is ready or sd-bus holds messages already read
// (its timeout is 0), and dropped when it closes.
[[noreturn]] void RunPeerEcho(int listenFd, const char* path, const char* iface) {
  struct Conn {
    sd_bus* bus;
    bool drained;
  };
  std::vector<Conn> conns;
  std::vector<pollfd> fds;
  std::vector<bool> due;
  for (;;) {
    fds.assign(1, pollfd{listenFd, POLLIN, 0});
    due.assign(conns.size(), false);
    int timeout = -1;
    for (size_t i = 0; i < conns.size(); ++i) {
      sd_bus* b = conns[i].bus;
      uint64_t usec = UINT64_MAX;
      fds.push_back(pollfd{sd_bus_get_fd(b), static_cast<short>(sd_bus_get_events(b)), 0});
      if (sd_bus_get_timeout(b, &usec) >= 0 && usec == 0) {
        due[i] = true;
        timeout = 0;
      }
    }
    if (poll(fds.data(), fds.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      _exit(3);
    }
    for (size_t i = conns.size(); i-- > 0;) {
      if (fds[i + 1].revents == 0 && !due[i]) continue;
      int r = ProcessReady(conns[i].bus, &conns[i].drained);
      if (r < 0 || sd_bus_is_open(conns[i].bus) <= 0) {
        sd_bus_flush_close_unref(conns[i].bus);
        conns.erase(conns.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
    if (fds[0].revents & POLLIN) {
      int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0) {
        if (sd_bus* b = NewPeerServer(fd, path, iface)) conns.push_back(Conn{b, false});
      }
    }
  }
}

// A thread for each connection, which blocks in sd-bus's own wait: calls
// from several controllers are answered at once, as nothing between them
// makes them take turns. A thread whose connection has closed stays (asleep)
// until the process ends, so that its CPU time is still counted.
[[noreturn]] void RunThreadedPeerEcho(int listenFd, const char* path, const char* iface) {
  for (;;) {
    int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      _exit(3);
    }
    std::thread([fd, path, iface] {
      if (sd_bus* b = NewPeerServer(fd, path, iface)) {
        bool drained = false;
        // sd_bus_wait returns at once while messages already read wait.
        for (;;) {
          int r = ProcessReady(b, &drained);
          if (r < 0 || sd_bus_is_open(b) <= 0 || sd_bus_wait(b, UINT64_MAX) < 0) break;
        }
        sd_bus_flush_close_unref(b);
      }
      for (;;) pause();
    }).detach();
  }
}

// The same poll; a ready connection gets one whole message read and one
// whole reply written, both blocking.
[[noreturn]] void RunRawEcho(int listenFd, WireSizes sizes) {
  std::vector<int> conns;
  std::vector<pollfd> fds;
  std::vector<char> call(sizes.call), reply(sizes.reply, '\0');
  for (;;) {
    fds.assign(1, pollfd{listenFd, POLLIN, 0});
    for (int c : conns) fds.push_back(pollfd{c, POLLIN, 0});
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      _exit(3);
    }
    for (size_t i = conns.size(); i-- > 0;) {
      if (fds[i + 1].revents == 0) continue;
      if (!ReadAll(conns[i], call.data(), call.size()) || !WriteAll(conns[i], reply.data(), reply.size())) {
        close(conns[i]);
        conns.erase(conns.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
    if (fds[0].revents & POLLIN) {
      int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) conns.push_back(fd);
    }
  }
}

sd_bus* OpenPeer(const std::string& address) {
  sd_bus* bus = nullptr;
  if (sd_bus_new(&bus) < 0) return nullptr;
  if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_start(bus) < 0) {
    sd_bus_unref(bus);
    return nullptr;
  }
  return bus;
}

int ConnectRaw(const std::string& socketPath) {
  sockaddr_un addr = UnixAddress(socketPath);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    fd = -1;
  }
  return fd;
}

bool RawRoundTrip(int fd, WireSizes sizes) {
  char buf[kMaxRawMessage];
  if (sizes.call > sizeof buf || sizes.reply > sizeof buf) return false;
  std::memset(buf, 'l', sizes.call);
  return WriteAll(fd, buf, sizes.call) && ReadAll(fd, buf, sizes.reply);
}
