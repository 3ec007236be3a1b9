// References that controllers hold, counted per controller connection.
//
// Every reference a controller takes (through CreateInstance, GetActiveObject
// or AddRef) is a real reference on the object's identity, recorded against
// the caller's unique bus name. The controller gives back only what it holds;
// when its connection goes away, sd_bus_track tells us and whatever it still
// holds is released. So a controller can neither free an object under others
// nor leak a reference by dying. A peer connection is a controller of its
// own, named "peer:<n>": what it holds is given back when it closes.
#include <cerrno>
#include <map>
#include <memory>
#include <string>

#include "bus_internal.h"

namespace bus {

namespace {

struct Controller {
  std::string name;
  TrackPtr track;  // null for a peer connection
  std::map<Export*, uint32_t> held;
};

std::map<std::string, std::unique_ptr<Controller>> g_controllers;

}  // namespace

// Gives back everything the controller holds and forgets it. The track goes
// first, so no handler can run for it again.
void RefsForget(const std::string& name) {
  auto it = g_controllers.find(name);
  if (it == g_controllers.end()) return;
  std::unique_ptr<Controller> c = std::move(it->second);
  g_controllers.erase(it);
  c->track.reset();
  IdleNoteUse();  // the unused time of a server starts when its last holder goes
  for (auto& [exp, n] : c->held) {
    IUnknown* identity = ExportIdentity(exp);
    for (uint32_t i = 0; i < n; ++i) identity->Release();
    ExportRefsChanged(exp, -static_cast<int>(n));
  }
}

namespace {

// The controller's connection is gone (the track became empty).
int OnControllerGone(sd_bus_track* /*track*/, void* userdata) {
  Controller* c = static_cast<Controller*>(userdata);
  std::string name = c->name;
  RefsForget(name);
  // Non-zero: the track is not to be dispatched again (it is freed anyway).
  return 1;
}

// Who made the call: a peer connection, or the sender on the bus.
const char* CallerOf(sd_bus_message* m, bool* peer) {
  const char* name = PeerNameOf(sd_bus_message_get_bus(m));
  *peer = name != nullptr;
  return name != nullptr ? name : sd_bus_message_get_sender(m);
}

}  // namespace

HRESULT RefsAdd(sd_bus_message* m, Export* exp, uint32_t* held) {
  bool peer = false;
  const char* caller = CallerOf(m, &peer);
  auto it = caller != nullptr ? g_controllers.find(caller) : g_controllers.end();
  if (it == g_controllers.end()) {
    if (caller == nullptr) {
      ExportIdentity(exp)->Release();
      return E_UNEXPECTED;
    }
    auto c = std::make_unique<Controller>();
    c->name = caller;
    // A peer connection tells us itself when it closes. On the bus the
    // track is made only together with its first name: an empty track with
    // a handler would be dispatched at once.
    int r = 0;
    if (!peer) r = sd_bus_track_new(sd_bus_message_get_bus(m), Out(c->track), OnControllerGone, c.get());
    // Adding the name also asks the bus whether it still exists, so a
    // controller that died before we got here is not tracked forever.
    if (!peer && r >= 0) r = sd_bus_track_add_name(c->track.get(), caller);
    if (r < 0) {
      ExportIdentity(exp)->Release();
      return r == -ENOMEM ? E_OUTOFMEMORY : RPC_E_DISCONNECTED;
    }
    it = g_controllers.emplace(caller, std::move(c)).first;
  }
  uint32_t& n = it->second->held[exp];
  ++n;
  *held = n;
  ExportRefsChanged(exp, +1);
  return NOERROR;
}

HRESULT RefsRelease(sd_bus_message* m, Export* exp, uint32_t* held) {
  bool peer = false;
  const char* caller = CallerOf(m, &peer);
  auto it = caller != nullptr ? g_controllers.find(caller) : g_controllers.end();
  if (it == g_controllers.end()) return E_UNEXPECTED;
  Controller* c = it->second.get();
  auto h = c->held.find(exp);
  if (h == c->held.end()) return E_UNEXPECTED;
  *held = --h->second;
  if (h->second == 0) c->held.erase(h);
  bool empty = c->held.empty();
  IUnknown* identity = ExportIdentity(exp);
  // The bookkeeping is settled before the object hears of it.
  if (empty) RefsForget(caller);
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
  while (!g_controllers.empty()) RefsForget(g_controllers.begin()->first);
}

}  // namespace bus
