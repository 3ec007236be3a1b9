// What the pieces of the cross-program OLE layer share. The layer keeps one
// connection to the session bus per program (program-wide by design, as the
// OLE libraries' own tables are); every call on it runs on the one thread.
//
//   bus_conn.cpp     OleInitialize/OleUninitialize, the wait source of the message loop
//   bus_names.cpp    bus names, object paths and interface names; identifier text
//   bus_error.cpp    HRESULT <-> D-Bus error
//   bus_variant.cpp  VARIANT <-> D-Bus values
//   bus_export.cpp   exported objects: their life, the Unknown and Dispatch faces
//   bus_typed.cpp    the typed face, built from the object's type information
//   bus_objects.cpp  object registrations, on the bus and on every peer connection
//   bus_notify.cpp   change notices: PropertiesChanged when an object's properties change
//   bus_refs.cpp     references held per controller connection (sd_bus_track)
//   bus_server.cpp   class and running-object registrations, the class node
//   bus_peer.cpp     the private peer socket: its directory, accepts, peer connections
//   bus_idle.cpp     the end of a server nobody uses (OleSetIdleEnd)
//   bus_proxy.cpp    the controller side: CoCreateInstance, GetActiveObject
//   bus_link.cpp     the controller side's direct connections to servers
//   bus_advise.cpp   the controller side's change notices (OleAdviseChanges)
//   bus_remote.cpp   the controller side's connections to other machines' buses (ssh)
#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "oleauto.h"

namespace bus {

// ---- scoped ownership of sd-bus objects ----
// Every sd-bus object the layer holds has one owner, which unreferences it
// on every road out (as sd-bus's own tools do with their cleanup attributes).
template <auto Unref>
struct SdUnref {
  template <typename T>
  void operator()(T* p) const {
    Unref(p);
  }
};
using BusPtr = std::unique_ptr<sd_bus, SdUnref<sd_bus_flush_close_unref>>;
// A further reference on a connection another owner opened and closes.
using BusRef = std::unique_ptr<sd_bus, SdUnref<sd_bus_unref>>;
using MessagePtr = std::unique_ptr<sd_bus_message, SdUnref<sd_bus_message_unref>>;
using SlotPtr = std::unique_ptr<sd_bus_slot, SdUnref<sd_bus_slot_unref>>;
using TrackPtr = std::unique_ptr<sd_bus_track, SdUnref<sd_bus_track_unref>>;
// The NULL-terminated array sd_bus_message_read_strv hands out.
struct StrvFree {
  void operator()(char** v) const;
};
using StrvPtr = std::unique_ptr<char*, StrvFree>;

// For a call that stores a new object through a pointer: `f(Out(owner))`
// gives the owner what f stored once the statement ends.
template <typename Ptr>
class OutPtr {
 public:
  explicit OutPtr(Ptr& owner) : owner_(owner) {}
  ~OutPtr() { owner_.reset(raw_); }
  OutPtr(const OutPtr&) = delete;
  OutPtr& operator=(const OutPtr&) = delete;
  operator typename Ptr::pointer*() { return &raw_; }

 private:
  Ptr& owner_;
  typename Ptr::pointer raw_ = nullptr;
};
template <typename Ptr>
OutPtr<Ptr> Out(Ptr& owner) {
  return OutPtr<Ptr>(owner);
}

// ---- names (bus_names.cpp) ----
extern const char kIfaceClass[];      // org.tessarin.ole.Class
extern const char kIfaceUnknown[];    // org.tessarin.ole.Unknown
extern const char kIfaceDispatch[];   // org.tessarin.ole.Dispatch
extern const char kIfaceTyped[];      // org.tessarin.ole.Automation
extern const char kIfaceConnectionPoint[];  // org.tessarin.ole.ConnectionPoint
extern const char kErrorPrefix[];     // org.tessarin.ole.Error.

std::string ClassBusName(const CLSID& clsid);        // org.tessarin.ole.C<32 hex>
std::string ClassPath(const CLSID& clsid);           // /org/tessarin/ole/C<32 hex>
std::string RunningObjectPath(const CLSID& clsid);   // .../C<32 hex>/RunningObject
std::string ObjectPath(unsigned serial);             // /org/tessarin/ole/object/<n>
// The usual written form, "{6B4AC18C-01EA-4F92-9051-7D8A0FC52C5D}".
std::string GuidToText(const GUID& guid);
// Reads that form, with or without braces, or the 32 hex digits alone.
bool GuidFromText(const char* text, GUID* guid);

// ---- errors (bus_error.cpp) ----
// Fills `err` with a D-Bus error carrying `hr` ("0x80020005 DISP_E_TYPEMISMATCH:
// detail") and returns the negative value a vtable handler returns.
int ReplyHr(sd_bus_error* err, HRESULT hr, const char* detail = nullptr);
// The HRESULT a failed call stands for: ours carry it in the message; the
// bus's own errors are mapped by name; `fallback` for the rest.
HRESULT HrOfError(const sd_bus_error* err, int r, HRESULT fallback);
// The program's name, for lines on standard error.
const char* ProgramName();
// Tells the user, in one line on standard error after the program's name.
void Report(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// ---- values (bus_variant.cpp) ----
// The D-Bus type that carries an automation type, or null when none does.
const char* SignatureOfVt(VARTYPE vt);
// Appends the value as the basic type SignatureOfVt(var.vt) gives.
int AppendBasic(sd_bus_message* m, const VARIANT& var);
// Appends the value wrapped in a variant; VT_EMPTY goes as an empty "av".
int AppendVariant(sd_bus_message* m, const VARIANT& var);
// Reads one basic value of D-Bus type `type` into `var`.
HRESULT ReadBasic(sd_bus_message* m, char type, VARIANT* var);
// Reads one variant into `var`: DISP_E_BADVARTYPE for contents no automation
// type carries, DISP_E_OVERFLOW for numbers no VT_I4 holds.
HRESULT ReadVariant(sd_bus_message* m, VARIANT* var);

// ---- the connection (bus_conn.cpp) ----
// The connection, or null when OLE is not initialised here.
sd_bus* Connection();
// Whether a call to a bus name nobody owns has the bus start the service
// registered for that name (its .service file) and then delivers the call.
enum class AutoStart { No, Yes };
// A method call to another program, over the bus or, with `conn`, over a
// direct connection to it (no destination there).
int NewCall(MessagePtr* m, const char* dest, const char* path, const char* iface, const char* member,
            AutoStart autoStart = AutoStart::No);
// A method call on another connection: a direct one (dest null) or the bus
// of another machine.
int NewCallOn(sd_bus* conn, MessagePtr* m, const char* dest, const char* path, const char* iface, const char* member,
              AutoStart autoStart = AutoStart::No);
// Sends `m` on the connection it was made for and waits for the reply;
// errors come back as an HRESULT.
HRESULT Call(sd_bus_message* m, MessagePtr* reply, HRESULT fallback);
// How long Call waits for an answer; 0 is sd-bus's default.
uint64_t CallTimeoutUsec();
// Whether controllers here call servers over direct peer connections
// (TESSARIN_PEER=off or OleSetPeerCalls(false): over the bus only).
bool PeerCallsWanted();
// What a wait of the message loop is on for connection `b` (a wait
// source's prepare): its fd, events and sd-bus's deadline; on a failure no
// fd and a deadline now, so that the dispatch meets it at once.
void PrepareWait(sd_bus* b, int* fd, short* events, uint64_t* deadlineUsec);
// Whether a wake-up's processing of a connection is done after
// sd_bus_process gave `r` (>= 0). It goes on until sd-bus says nothing is
// left, the first time after the handshake: that may have read messages in
// along with its lines, which no wait would wake for. From then on
// (*drained) sd-bus reads each message exactly to its end, so anything
// after one message is still in the socket (the fd wakes the next wait) or
// in sd-bus's queue (its timeout is then 0): one message a wake-up, without
// the read that would find nothing.
bool ProcessedEnough(sd_bus* b, int r, bool* drained);
// The calls being carried out, on the bus or a peer connection, nest
// (a handler runs inside sd_bus_process); zero outside every handler.
bool InHandler();
// Answers the call `m` with what `append` puts into the reply (an int
// function of the reply message, negative on failure).
template <typename Append>
int Reply(sd_bus_message* m, Append append) {
  MessagePtr reply;
  int r = sd_bus_message_new_method_return(m, Out(reply));
  if (r >= 0) r = append(reply.get());
  if (r >= 0) r = sd_bus_send(nullptr, reply.get(), nullptr);
  return r;
}

// ---- object registrations (bus_objects.cpp) ----
// One interface at one path, registered on the bus connection and mirrored on
// every peer connection the program serves, for as long as it lives.
class Registration {
 public:
  Registration() = default;
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
  ~Registration() { Remove(); }
  // Negative errno when the bus connection refuses it.
  int Add(sd_bus* bus, const std::string& path, const char* iface, const sd_bus_vtable* vtable, void* userdata);
  void Remove();

 private:
  friend int RegistrationsAttach(sd_bus* peer);
  friend void RegistrationsDetach(sd_bus* peer);
  int AddOn(sd_bus* conn);
  std::string path_;
  const char* iface_ = nullptr;
  const sd_bus_vtable* vtable_ = nullptr;
  void* userdata_ = nullptr;
  bool live_ = false;
  std::vector<std::pair<sd_bus*, SlotPtr>> slots_;
};
// A new peer connection gets every registration; a closing one gives them up.
int RegistrationsAttach(sd_bus* peer);
void RegistrationsDetach(sd_bus* peer);

// ---- exports (bus_export.cpp) ----
class Export;
// The export of the object whose identity is `identity`, if any (a running
// object's export is preferred).
Export* ExportFind(IUnknown* identity);
// Exports `identity` at `path`. Holds its own reference while it lives.
HRESULT ExportCreate(IUnknown* identity, const std::string& path, Export** pexp);
const std::string& ExportPath(const Export* exp);
IUnknown* ExportIdentity(const Export* exp);
// Pins keep an export alive without a controller (a running-object registration).
void ExportPin(Export* exp);
void ExportUnpin(Export* exp);
// Called when a controller reference comes or goes; drops an export that
// nothing holds any more.
void ExportRefsChanged(Export* exp, int delta);
void ExportsShutdown();
// Frees exports dropped while sd-bus was running one of their calls.
void ExportsCollect();

// ---- change notices (bus_notify.cpp) ----
// Follows the properties of a new export's typed face and answers its
// connection-point face; 0 for an export without properties.
int NoticesAttach(Export* exp);
// The export was dropped: no more notices; its bookkeeping goes at the next collection.
void NoticesDetach(Export* exp);
void NoticesCollect();
// Reads every followed export's properties and tells what changed. Called
// after each message a connection handled and before each wait.
void NoticesCheck();
// A peer connection closed: what it asked for goes with it.
void NoticesPeerGone(sd_bus* peer);
// The check before each wait, while the program is connected.
void NoticesStart();
void NoticesStop();

// ---- references per controller (bus_refs.cpp) ----
// A controller is a bus connection (its unique name) or a peer connection
// (PeerNameOf). Records one reference on `exp` (already taken on its
// identity) as held by the caller of `m`. On failure the reference is given back.
HRESULT RefsAdd(sd_bus_message* m, Export* exp, uint32_t* held);
// Gives back one reference the sender of `m` holds on `exp`.
HRESULT RefsRelease(sd_bus_message* m, Export* exp, uint32_t* held);
uint32_t RefsHeld(const char* controller, const Export* exp);
unsigned RefsControllerCount();
// Gives back everything the controller `name` holds (a peer connection closed).
void RefsForget(const std::string& name);
void RefsShutdown();

// ---- the peer socket (bus_peer.cpp) ----
// Opens the program's peer socket, once, if the runtime directory is safe.
void PeerServe();
// "unix:path=..." of the peer socket, or "" when there is none.
const std::string& PeerAddress();
// The controller name of a peer connection ("peer:<n>"), or null when `conn`
// is not one of ours.
const char* PeerNameOf(sd_bus* conn);
// Calls f on each open peer connection.
void PeersEach(void (*f)(sd_bus* peer, void* ctx), void* ctx);
// Whether the peer connection has more messages queued, unread, than a peer may.
bool PeerBacklogged(sd_bus* conn);
// Closes the peer connection before the next wait (not now: the caller may
// be in the middle of handling another connection's message).
void PeerCloseLater(sd_bus* conn);
// Whether a handler runs on one of the peer connections.
bool PeersInHandler();
// Closes every peer connection (what is queued to them written out, briefly),
// then the socket and its directory.
void PeersShutdown();

// ---- the end of an unused server (bus_idle.cpp) ----
// A controller made a call or let its last reference go: the unused time starts again.
void IdleNoteUse();
// The filter every connection of the program (bus or peer) runs each message
// it receives through: a method call is a use.
int IdleFilter(sd_bus_message* m, void* userdata, sd_bus_error* err);
// The unused time's wait source, while the program is connected (only when
// OleSetIdleEnd asked for it).
void IdleStart();
void IdleStop();

// ---- direct connections of a controller (bus_link.cpp) ----
// The open connection to the server `server` (its unique bus name) at
// `address`, made now if there is none, its handshake over: NOERROR and the
// connection in *link; RPC_E_TIMEOUT when the socket took the connection
// but the handshake did not end within a call's timeout; E_FAIL when it
// cannot be made.
HRESULT LinkTo(const std::string& server, const std::string& address, sd_bus** link);
void LinksShutdown();
// Carries a new connection through connect(2) (or its program's start), the
// authentication and, on a bus, the Hello, for at most `timeoutUsec`: left
// to the first call, sd-bus would wait up to its own limit of 90 s,
// whatever the call's timeout. -ETIMEDOUT when the time ran out.
int Handshake(sd_bus* b, uint64_t timeoutUsec);
uint64_t NowUsec();

// ---- other machines (bus_remote.cpp) ----
// The open connection to the session bus of `host` ("[USER@]HOST"), made
// now over ssh if there is none, its handshake over: NOERROR and the
// connection in *conn; RPC_E_TIMEOUT when ssh or the far side did not get
// it going within a call's timeout; E_INVALIDARG for a name ssh would take
// for an option; RPC_S_SERVER_UNAVAILABLE otherwise (OleRemoteFailure says why).
HRESULT RemoteTo(const std::string& host, sd_bus** conn);
// Whether OleInitialize connected here; a controller of other machines only
// runs without it (OleSetLocalBus).
bool Initialized();
void RemotesShutdown();

// ---- registrations (bus_server.cpp) ----
// True while this program is the primary owner of the class's bus name
// (false while it waits in line behind another server).
bool ClassNameOwned(const CLSID& clsid);
void ServerShutdown();

// ---- proxies (bus_proxy.cpp) ----
// Where the remote object behind one of our proxies is: its server's unique
// bus name, its path, and the connection its calls go over (null: this
// machine's bus) and whether that is a direct one to the server. False
// when `pdisp` is not one of our proxies.
bool ProxyTarget(IDispatch* pdisp, std::string* server, std::string* path, sd_bus** link, bool* direct);
void ProxiesShutdown();

// ---- change notices on the controller side (bus_advise.cpp) ----
void AdvisesShutdown();

}  // namespace bus
