// The bare servers the automation benchmark holds tessarin against. Each
// answers BUTTON(s) -> b at once, in a process of its own with one thread
// (as tessarin serves its calls) unless said, and each is reached a
// different way:
//  - through the bus daemon, under a well-known name;
//  - over a direct sd-bus peer connection: sd-bus in server mode on a Unix
//    socket of its own, one connection per controller; once with one thread
//    for all connections, once with a thread for each (what the direct
//    connections allow when the server does not make calls take turns);
//  - as a raw Unix-socket ping-pong of as many bytes as BUTTON's call and
//    reply take on a peer connection: what this machine allows at best.
#pragma once

#include <systemd/sd-bus.h>

#include <cstddef>
#include <string>

// The bytes of a BUTTON("=") call to `path`/`iface` and of its reply as they
// travel on a peer connection (no destination, no sender).
struct WireSizes {
  size_t call = 0, reply = 0;
};
WireSizes ButtonWireSizes(const char* path, const char* iface);

// A listening Unix stream socket at `path` (an old socket there is removed),
// made before the server is forked so that no controller can come too soon.
// Returns -1 on failure, with a line on standard error.
int ListenUnix(const std::string& path);

// The servers; each ends its process when it cannot go on.
[[noreturn]] void RunBusEcho(const char* name, const char* path, const char* iface);
[[noreturn]] void RunPeerEcho(int listenFd, const char* path, const char* iface);
[[noreturn]] void RunThreadedPeerEcho(int listenFd, const char* path, const char* iface);
[[noreturn]] void RunRawEcho(int listenFd, WireSizes sizes);

// The controller's side: a started sd-bus peer connection to a D-Bus
// address ("unix:path=...", null on failure); a connected raw socket (-1 on
// failure) and one round trip on it, with blocking writes and reads.
sd_bus* OpenPeer(const std::string& address);
int ConnectRaw(const std::string& socketPath);
constexpr size_t kMaxRawMessage = 4096;  // far above BUTTON's
bool RawRoundTrip(int fd, WireSizes sizes);
