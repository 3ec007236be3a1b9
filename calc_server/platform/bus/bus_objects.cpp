// Object registrations that every connection the program serves on answers:
// the bus connection and each peer connection. A registration added while
// peers are connected goes on each of them; a peer that connects later gets
// every registration there is; removing one takes it off all of them.
#include <algorithm>
#include <cerrno>

#include "bus_internal.h"

namespace bus {

namespace {
// The live registrations, in the order they were added (the order a new
// peer connection gets them in).
std::vector<Registration*> g_registrations;
}  // namespace

int Registration::AddOn(sd_bus* conn) {
  SlotPtr slot;
  int r = sd_bus_add_object_vtable(conn, Out(slot), path_.c_str(), iface_, vtable_, userdata_);
  if (r < 0) return r;
  slots_.emplace_back(conn, std::move(slot));
  return 0;
}

int Registration::Add(sd_bus* bus, const std::string& path, const char* iface, const sd_bus_vtable* vtable,
                      void* userdata) {
  Remove();
  path_ = path;
  iface_ = iface;
  vtable_ = vtable;
  userdata_ = userdata;
  int r = AddOn(bus);
  if (r < 0) return r;
  live_ = true;
  g_registrations.push_back(this);
  // Peers that are connected now answer it too; one that cannot is left
  // without it (and closed by its own next failure, if any).
  PeersEach([](sd_bus* peer, void* ctx) { (void)static_cast<Registration*>(ctx)->AddOn(peer); }, this);
  return 0;
}

void Registration::Remove() {
  if (live_) g_registrations.erase(std::remove(g_registrations.begin(), g_registrations.end(), this),
                                   g_registrations.end());
  live_ = false;
  slots_.clear();
}

int RegistrationsAttach(sd_bus* peer) {
  for (Registration* reg : g_registrations) {
    int r = reg->AddOn(peer);
    if (r < 0) return r;
  }
  return 0;
}

void RegistrationsDetach(sd_bus* peer) {
  for (Registration* reg : g_registrations) {
    auto& s = reg->slots_;
    s.erase(std::remove_if(s.begin(), s.end(), [peer](const auto& p) { return p.first == peer; }), s.end());
  }
}

}  // namespace bus
