// The controller side's direct connections: one per server, shared by every
// proxy of that server's objects, opened on the address the server gave on
// the bus and closed with OLE. sd-bus as a plain peer client: no bus daemon,
// no Hello, messages without a destination.
#include <cerrno>
#include <ctime>
#include <map>

#include "bus_internal.h"
#include "bus_report.h"

namespace bus {

namespace {
// By the server's unique bus name: a server that ended and a new one of
// the same class are never mixed up.
std::map<std::string, BusPtr> g_links;
// The address whose handshake ran out of time at the last attempt.
std::string g_unanswered;

}  // namespace

uint64_t NowUsec() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

int Handshake(sd_bus* b, uint64_t timeoutUsec) {
  const uint64_t deadline = NowUsec() + timeoutUsec;
  for (;;) {
    if (sd_bus_is_ready(b) > 0) return 0;
    int r = sd_bus_process(b, nullptr);
    if (r < 0) return r;
    if (r > 0) continue;
    uint64_t now = NowUsec();
    if (now >= deadline) return -ETIMEDOUT;
    r = sd_bus_wait(b, deadline - now);
    if (r < 0) return r;
  }
}

HRESULT LinkTo(const std::string& server, const std::string& address, sd_bus** link) {
  *link = nullptr;
  g_unanswered.clear();
  auto it = g_links.find(server);
  if (it != g_links.end()) {
    if (sd_bus_is_open(it->second.get()) > 0) {
      *link = it->second.get();
      return NOERROR;
    }
    g_links.erase(it);  // closed under us: a new one
  }
  BusPtr b;
  int r = sd_bus_new(Out(b));
  if (r >= 0) r = sd_bus_set_address(b.get(), address.c_str());
  // A missing or refusing socket fails here, at once.
  if (r >= 0) r = sd_bus_start(b.get());
  uint64_t timeout = CallTimeoutUsec();
  if (r >= 0 && timeout == 0) r = sd_bus_get_method_call_timeout(b.get(), &timeout);
  if (r >= 0) r = Handshake(b.get(), timeout);
  if (r < 0) {
    // Closed before it goes: its flush would wait for the handshake again.
    if (b != nullptr) sd_bus_close(b.get());
    if (r != -ETIMEDOUT) return E_FAIL;
    g_unanswered = address;
    return RPC_E_TIMEOUT;
  }
  *link = b.get();
  g_links.emplace(server, std::move(b));
  return NOERROR;
}

void LinksShutdown() { g_links.clear(); }

}  // namespace bus

std::string OleHandshakeTimedOut() { return bus::g_unanswered; }
