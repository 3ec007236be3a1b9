// The program's connection to the session bus, and how it joins the message
// loop: GetMessage waits on the connection's fd and timeout beside the window
// system, and after a wait that finds the fd ready or the timeout due the
// connection handles whatever has arrived.
// Every call from a controller thus runs on the program's one thread, inside
// the loop, one at a time; an idle program sleeps in poll(2).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bus_internal.h"
#include "bus_report.h"
#include "faults.h"
#include "win_wait.h"

namespace bus {

namespace {

struct Conn {
  BusPtr bus;
  int initCount = 0;      // OleInitialize calls not yet matched by OleUninitialize
  int waitSource = 0;     // our id among GetMessage's wait sources
  bool broken = false;    // the connection failed; told once, then left alone
  bool drained = false;   // see ProcessedEnough
  uint64_t callTimeoutUsec = 0;  // 0: sd-bus's default
  int peerCalls = -1;            // -1: as TESSARIN_PEER says; 0: bus only; 1: peer connections
  bool localBus = true;          // OleInitialize connects to the session bus here
  const char* noBusAdvice = nullptr;
  void (*endProgram)() = nullptr;  // set by a program without a window: it ends when the bus goes
};

// A server is started inside a bus; a controller must find the user's.
constexpr char kServerNoBusAdvice[] =
    "set DBUS_SESSION_BUS_ADDRESS, or start one: dbus-run-session -- tessarin";
Conn g_conn;

// The bus has gone (its daemon ended, the session closed). A program with a
// window stays of use to the user, who is told once that controllers cannot
// reach it any more. Without one nothing could reach it or stop it but kill,
// so it ends, with exit code 1.
void ReportBroken(int r) {
  if (g_conn.broken) return;
  g_conn.broken = true;
  if (g_conn.endProgram != nullptr) {
    Report("lost the session bus connection: %s", std::strerror(-r));
    g_conn.endProgram();
    return;
  }
  Report("lost the session bus connection: %s; controllers cannot reach this calculator any more",
         std::strerror(-r));
}

void Prepare(void*, int* fd, short* events, uint64_t* deadlineUsec) {
  *fd = -1;
  *events = 0;
  *deadlineUsec = UINT64_MAX;
  if (g_conn.bus == nullptr || g_conn.broken) return;
  PrepareWait(g_conn.bus.get(), fd, events, deadlineUsec);
}

void Dispatch(void*) {
  if (g_conn.bus == nullptr || g_conn.broken) return;
  for (;;) {
    int r = sd_bus_process(g_conn.bus.get(), nullptr);
    // An object released by the call just handled stops answering before
    // the next message is looked at.
    ExportsCollect();
    if (r < 0) {
      ReportBroken(r);
      return;
    }
    // What the message changed is told now that its answer has gone.
    if (r > 0) NoticesCheck();
    if (ProcessedEnough(g_conn.bus.get(), r, &g_conn.drained)) break;
  }
}

}  // namespace

void PrepareWait(sd_bus* b, int* fd, short* events, uint64_t* deadlineUsec) {
  int ev = sd_bus_get_events(b);
  uint64_t timeout = UINT64_MAX;
  if (ev < 0 || sd_bus_get_timeout(b, &timeout) < 0) {
    // Let the dispatch meet the failure at once rather than wait on a dead fd.
    *fd = -1;
    *events = 0;
    *deadlineUsec = 0;
    return;
  }
  *fd = sd_bus_get_fd(b);
  *events = static_cast<short>(ev);
  // sd_bus_get_timeout gives 0 when messages already wait in the library's
  // queue (a synchronous call may have pulled them in), so they are not
  // left until the fd wakes.
  *deadlineUsec = timeout;
}

bool ProcessedEnough(sd_bus* b, int r, bool* drained) {
  if (r == 0) {
    *drained = sd_bus_is_ready(b) > 0;
    return true;
  }
  return *drained;
}

sd_bus* Connection() { return g_conn.broken ? nullptr : g_conn.bus.get(); }

void StrvFree::operator()(char** v) const {
  for (char** p = v; p != nullptr && *p != nullptr; ++p) free(*p);
  free(v);
}

int NewCall(MessagePtr* m, const char* dest, const char* path, const char* iface, const char* member,
            AutoStart autoStart) {
  if (g_conn.bus == nullptr) return -ENOTCONN;
  int r = sd_bus_message_new_method_call(g_conn.bus.get(), Out(*m), dest, path, iface, member);
  if (r < 0) return r;
  return sd_bus_message_set_auto_start(m->get(), autoStart == AutoStart::Yes ? 1 : 0);
}

int NewCallOn(sd_bus* conn, MessagePtr* m, const char* dest, const char* path, const char* iface, const char* member,
              AutoStart autoStart) {
  int r = sd_bus_message_new_method_call(conn, Out(*m), dest, path, iface, member);
  if (r < 0) return r;
  return sd_bus_message_set_auto_start(m->get(), autoStart == AutoStart::Yes ? 1 : 0);
}

bool Initialized() { return g_conn.initCount > 0; }

HRESULT Call(sd_bus_message* m, MessagePtr* reply, HRESULT fallback) {
  // A call on this machine's bus needs it; one on another connection that.
  if (!Initialized() || (sd_bus_message_get_bus(m) == g_conn.bus.get() && Connection() == nullptr))
    return CO_E_NOTINITIALIZED;
  sd_bus_error err = SD_BUS_ERROR_NULL;
  int r = sd_bus_call(sd_bus_message_get_bus(m), m, g_conn.callTimeoutUsec, &err, Out(*reply));
  HRESULT hr = r < 0 ? HrOfError(&err, r, fallback) : NOERROR;
  sd_bus_error_free(&err);
  return hr;
}

uint64_t CallTimeoutUsec() { return g_conn.callTimeoutUsec; }

bool PeerCallsWanted() {
  if (g_conn.peerCalls < 0) {
    const char* v = std::getenv("TESSARIN_PEER");
    g_conn.peerCalls = v != nullptr && std::strcmp(v, "off") == 0 ? 0 : 1;
  }
  return g_conn.peerCalls == 1;
}

bool InHandler() {
  sd_bus* b = Connection();
  return (b != nullptr && sd_bus_get_current_message(b) != nullptr) || PeersInHandler();
}

namespace {

// What sd-bus's failure to reach the session bus means, in words.
struct NoBusReason {
  int err;
  const char* words;
  bool atAddress;  // the words end with the address tried
};
constexpr NoBusReason kNoBusReasons[] = {
    {ENOMEDIUM, "none is running here: neither DBUS_SESSION_BUS_ADDRESS nor XDG_RUNTIME_DIR is set", false},
    {ENOENT, "none is running at ", true},
    {ECONNREFUSED, "none is running at ", true},
};

// Where sd-bus looks for the session bus.
std::string SessionBusAddress() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS")) return address;
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  return std::string("unix:path=") + (dir != nullptr ? dir : "") + "/bus";
}

void ReportNoBus(int r) {
  const char* advice = g_conn.noBusAdvice != nullptr ? g_conn.noBusAdvice : kServerNoBusAdvice;
  for (const NoBusReason& why : kNoBusReasons)
    if (why.err == -r) {
      Report("no session bus is reachable: %s%s (%s); %s", why.words, why.atAddress ? SessionBusAddress().c_str() : "",
             std::strerror(-r), advice);
      return;
    }
  Report("no session bus is reachable (%s); %s", std::strerror(-r), advice);
}

}  // namespace

}  // namespace bus

using namespace bus;

HRESULT OleInitialize(IMalloc* /*pMalloc*/) {
  if (FaultFires(FaultPoint::OleInitialize)) {
    Report("OleInitialize failed (injected fault)");
    return E_FAIL;
  }
  if (g_conn.initCount > 0) {
    ++g_conn.initCount;
    return S_FALSE;
  }
  if (!g_conn.localBus) {
    g_conn.initCount = 1;
    return NOERROR;
  }

  BusPtr b;
  int r = sd_bus_open_user(Out(b));
  // The connection is asynchronous; asking for our unique name waits for the
  // bus's greeting, so an address where no bus answers fails here.
  const char* unique = nullptr;
  if (r >= 0) r = sd_bus_get_unique_name(b.get(), &unique);
  if (r < 0) {
    ReportNoBus(r);
    return r == -ENOMEM ? E_OUTOFMEMORY : E_FAIL;
  }
  // Every call that arrives is a use of the program (bus_idle.cpp).
  r = sd_bus_add_filter(b.get(), nullptr, IdleFilter, nullptr);
  if (r < 0) {
    Report("cannot watch the session bus connection: %s", std::strerror(-r));
    return E_OUTOFMEMORY;
  }
  g_conn.bus = std::move(b);
  g_conn.broken = false;
  g_conn.drained = false;
  g_conn.initCount = 1;
  // The notices' check comes first among the waits' sources, so that what it
  // queues is in the connections' events of the same wait.
  NoticesStart();
  g_conn.waitSource = WinAddWaitSource(WaitSource{nullptr, Prepare, Dispatch});
  IdleStart();
  return NOERROR;
}

void OleUninitialize() {
  if (g_conn.initCount == 0) return;
  if (--g_conn.initCount > 0) return;
  // Registrations and references go first, while the connection can still
  // say so; then every queued reply and name release is written out.
  ServerShutdown();
  RefsShutdown();
  ExportsShutdown();
  // With nothing registered any more, the peer connections only get what
  // is queued for them (the answer to a QUIT, say) before they close.
  PeersShutdown();
  AdvisesShutdown();
  ProxiesShutdown();
  LinksShutdown();
  RemotesShutdown();
  IdleStop();
  NoticesStop();
  if (g_conn.waitSource != 0) WinRemoveWaitSource(g_conn.waitSource);
  g_conn.waitSource = 0;
  g_conn.bus.reset();
  g_conn.broken = false;
}

void OleSetCallTimeout(uint64_t usec) { g_conn.callTimeoutUsec = usec; }

void OleSetPeerCalls(bool peer) { g_conn.peerCalls = peer ? 1 : 0; }

void OleSetLocalBus(bool wanted) { g_conn.localBus = wanted; }

void OleSetNoBusAdvice(const char* advice) { g_conn.noBusAdvice = advice; }

void OleSetBusLossEndsProgram(void (*endProgram)()) { g_conn.endProgram = endProgram; }
