// The controller side's direct connections: one per server, shared by every
// proxy of that server's objects, opened on the address the server gave on
// the bus and closed with OLE. sd-bus as a plain peer client: no bus daemon,
// no Hello, messages without a destination.
#include <map>

#include "bus_internal.h"

namespace bus {

namespace {
// By the server's unique bus name: a server that ended and a new one of
// the same class are never mixed up.
std::map<std::string, BusPtr> g_links;
}  // namespace

sd_bus* LinkTo(const std::string& server, const std::string& address) {
  auto it = g_links.find(server);
  if (it != g_links.end()) {
    if (sd_bus_is_open(it->second.get()) > 0) return it->second.get();
    g_links.erase(it);  // closed under us: a new one
  }
  BusPtr b;
  int r = sd_bus_new(Out(b));
  if (r >= 0) r = sd_bus_set_address(b.get(), address.c_str());
  // connect(2) happens here: a missing or refusing socket fails now; the
  // authentication is met by the first call.
  if (r >= 0) r = sd_bus_start(b.get());
  if (r < 0) return nullptr;
  sd_bus* conn = b.get();
  g_links.emplace(server, std::move(b));
  return conn;
}

void LinksShutdown() { g_links.clear(); }

}  // namespace bus
