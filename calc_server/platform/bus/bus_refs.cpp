// References that controllers hold, counted per controller connection.
//
// Every reference a controller takes (through CreateInstance, GetActiveObject
// or AddRef) is a real reference on the object's identity, recorded against
// the caller's unique bus name. The controller gives back only what it holds;
// when its connection goes away, sd_bus_track tells us and whatever it still
// holds is released. So a controller can neither free an object under others
// nor leak a reference by dying.
#include <cerrno>
#include <map>
#include <memory>
#include <string>

#include "bus_internal.h"

namespace bus {

namespace {

struct Controller {
  std::string name;
  TrackPtr track;
  std::map<Export*, uint32_t> held;
};

std::map<std::string, std::unique_ptr<Controller>> g_controllers;

// Gives back everything `c` holds and forgets it. The track goes first, so no
// handler can run for it again.
void Forget(const std::string& name) {
  auto it = g_controllers.find(name);
  if (it == g_controllers.end()) return;
  std::unique_ptr<Controller> c = std::move(it->second);
  g_controllers.erase(it);
  c->track.reset();
  for (auto& [exp, n] : c->held) {
    IUnknown* identity = ExportIdentity(exp);
    for (uint32_t i = 0; i < n; ++i) identity->Release();
    ExportRefsChanged(exp, -static_cast<int>(n));
  }
}

// The controller's connection is gone (the track became empty).
int OnControllerGone(sd_bus_track* /*track*/, void* userdata) {
  Controller* c = static_cast<Controller*>(userdata);
  std::string name = c->name;
  Forget(name);
  // Non-zero: the track is not to be dispatched again (it is freed anyway).
  return 1;
}

}  // namespace

HRESULT RefsAdd(sd_bus_message* m, Export* exp, uint32_t* held) {
  const char* sender = sd_bus_message_get_sender(m);
  auto it = sender != nullptr ? g_controllers.find(sender) : g_controllers.end();
  if (it == g_controllers.end()) {
    if (sender == nullptr) {
      ExportIdentity(exp)->Release();
      return E_UNEXPECTED;
    }
    // The track is made only together with its first name: an empty track
    // with a handler would be dispatched at once.
    auto c = std::make_unique<Controller>();
    c->name = sender;
    int r = sd_bus_track_new(sd_bus_message_get_bus(m), Out(c->track), OnControllerGone, c.get());
    // Adding the name also asks the bus whether it still exists, so a
    // controller that died before we got here is not tracked forever.
    if (r >= 0) r = sd_bus_track_add_name(c->track.get(), sender);
    if (r < 0) {
      ExportIdentity(exp)->Release();
      return r == -ENOMEM ? E_OUTOFMEMORY : RPC_E_DISCONNECTED;
    }
    it = g_controllers.emplace(sender, std::move(c)).first;
  }
  uint32_t& n = it->second->held[exp];
  ++n;
  *held = n;
  ExportRefsChanged(exp, +1);
  return NOERROR;
}

HRESULT RefsRelease(sd_bus_message* m, Export* exp, uint32_t* held) {
  const char* sender = sd_bus_message_get_sender(m);
  auto it = sender != nullptr ? g_controllers.find(sender) : g_controllers.end();
  if (it == g_controllers.end()) return E_UNEXPECTED;
  Controller* c = it->second.get();
  auto h = c->held.find(exp);
  if (h == c->held.end()) return E_UNEXPECTED;
  *held = --h->second;
  if (h->second == 0) c->held.erase(h);
  bool empty = c->held.empty();
  IUnknown* identity = ExportIdentity(exp);
  // The bookkeeping is settled before the object hears of it.
  if (empty) Forget(sender);
  identity->Release();
  ExportRefsChanged(exp, -1);
  return NOERROR;
}

uint32_t RefsHeld(const char* controller, const Export* exp) {
  auto it = g_controllers.find(controller);
  if (it == g_controllers.end()) return 0;
  for (auto& [e, n] : it->second->held)
    if (e == exp) return n;
  return 0;
}

unsigned RefsControllerCount() { return static_cast<unsigned>(g_controllers.size()); }

void RefsShutdown() {
  while (!g_controllers.empty()) Forget(g_controllers.begin()->first);
}

}  // namespace bus
