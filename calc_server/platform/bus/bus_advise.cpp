// The controller side's change notices (OleAdviseChanges): the server's
// PropertiesChanged for a remote object, handed to the program's sink.
//
// Over the bus the match rule is what asks for them: it names the object's
// path and its server's unique name, so a notice of another server or object
// never reaches the sink; the server is followed (sd_bus_track), so that its
// end is known. Over a direct connection the server sends notices only to
// the connections that asked, with Advise on the object's connection-point
// face; the connection closing is the server's end.
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "bus_internal.h"
#include "bus_report.h"
#include "win_wait.h"

namespace bus {

namespace {

constexpr char kPropertiesIface[] = "org.freedesktop.DBus.Properties";

struct Advise {
  DWORD cookie = 0;
  OleChangeSink sink = nullptr;
  void* ctx = nullptr;
  std::string server, path;
  BusRef conn;              // the bus, or the direct connection
  bool direct = false;
  uint32_t remoteCookie = 0;  // the server's, over a direct connection
  SlotPtr match;
  TrackPtr track;           // the server on the bus
  bool gone = false;        // the server ended
};

std::vector<std::unique_ptr<Advise>> g_advises;
DWORD g_lastCookie = 0;

// The changes of one notice, whose values are owned here until the sink returns.
struct Changes {
  std::vector<std::string> names;
  std::vector<OleChange> rg;
  ~Changes() {
    for (OleChange& c : rg) VariantClear(&c.value);
  }
};

int OnNotice(sd_bus_message* m, void* userdata, sd_bus_error*) {
  Advise* a = static_cast<Advise*>(userdata);
  const char* iface = nullptr;
  if (sd_bus_message_read(m, "s", &iface) < 0 || sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return 0;
  Changes changes;
  for (;;) {
    int r = sd_bus_message_enter_container(m, 'e', "sv");
    if (r <= 0) break;
    const char* name = nullptr;
    if (sd_bus_message_read(m, "s", &name) < 0) return 0;
    VARIANT value;
    HRESULT hr = ReadVariant(m, &value);
    if (sd_bus_message_exit_container(m) < 0) {
      VariantClear(&value);
      return 0;
    }
    if (FAILED(hr)) continue;  // a value no automation type holds: left out
    changes.names.emplace_back(name);
    changes.rg.push_back(OleChange{nullptr, value});
  }
  for (size_t i = 0; i < changes.rg.size(); ++i) changes.rg[i].name = changes.names[i].c_str();
  if (!changes.rg.empty()) a->sink(a->ctx, changes.rg.data(), static_cast<unsigned>(changes.rg.size()));
  return 0;
}

int OnServerGone(sd_bus_track*, void* userdata) {
  static_cast<Advise*>(userdata)->gone = true;
  return 1;  // not to be dispatched again
}

// Asks the server for the object's notices over the direct connection.
HRESULT AdviseRemote(Advise* a) {
  MessagePtr m, reply;
  int r = NewCallOn(a->conn.get(), &m, nullptr, a->path.c_str(), kIfaceConnectionPoint, "Advise");
  if (r < 0) return HrOfError(nullptr, r, E_FAIL);
  HRESULT hr = Call(m.get(), &reply, E_FAIL);
  if (FAILED(hr)) return hr;
  if (sd_bus_message_read(reply.get(), "u", &a->remoteCookie) < 0) return E_UNEXPECTED;
  return NOERROR;
}

HRESULT Follow(Advise* a) {
  sd_bus* conn = a->conn.get();
  int r = sd_bus_match_signal(conn, Out(a->match), a->direct ? nullptr : a->server.c_str(), a->path.c_str(),
                              kPropertiesIface, "PropertiesChanged", OnNotice, a);
  if (r >= 0 && !a->direct) {
    r = sd_bus_track_new(conn, Out(a->track), OnServerGone, a);
    // Adding the name asks the bus whether it is still there.
    if (r >= 0) r = sd_bus_track_add_name(a->track.get(), a->server.c_str());
  }
  if (r < 0) return r == -ENOMEM ? E_OUTOFMEMORY : HrOfError(nullptr, r, E_FAIL);
  return a->direct ? AdviseRemote(a) : NOERROR;
}

bool ServerGone(const Advise& a) { return a.gone || sd_bus_is_open(a.conn.get()) <= 0; }

// Runs each connection of the advises until it has nothing more; false when one failed.
bool ProcessAll() {
  std::vector<sd_bus*> done;
  for (auto& a : g_advises) {
    sd_bus* conn = a->conn.get();
    if (std::find(done.begin(), done.end(), conn) != done.end()) continue;
    done.push_back(conn);
    int r;
    while ((r = sd_bus_process(conn, nullptr)) > 0) {}
    if (r < 0 && !a->direct) return false;
  }
  return true;
}

}  // namespace

void AdvisesShutdown() { g_advises.clear(); }

}  // namespace bus

using namespace bus;

HRESULT OleAdviseChanges(IDispatch* pdisp, OleChangeSink sink, void* ctx, DWORD* pdwCookie) {
  if (pdwCookie == nullptr) return E_POINTER;
  *pdwCookie = 0;
  if (pdisp == nullptr || sink == nullptr) return E_INVALIDARG;
  auto a = std::make_unique<Advise>();
  // The proxy's own connection: this machine's bus, another machine's, or
  // a direct one to the server.
  sd_bus* link = nullptr;
  if (!ProxyTarget(pdisp, &a->server, &a->path, &link, &a->direct)) return E_INVALIDARG;
  if (link == nullptr && Connection() == nullptr) return CO_E_NOTINITIALIZED;
  a->sink = sink;
  a->ctx = ctx;
  a->conn.reset(sd_bus_ref(link != nullptr ? link : Connection()));
  HRESULT hr = Follow(a.get());
  if (FAILED(hr)) return hr;
  if (++g_lastCookie == 0) ++g_lastCookie;
  a->cookie = g_lastCookie;
  *pdwCookie = a->cookie;
  g_advises.push_back(std::move(a));
  return NOERROR;
}

HRESULT OleUnadviseChanges(DWORD dwCookie) {
  auto it = std::find_if(g_advises.begin(), g_advises.end(), [dwCookie](const auto& a) { return a->cookie == dwCookie; });
  if (dwCookie == 0 || it == g_advises.end()) return E_INVALIDARG;
  Advise* a = it->get();
  if (a->direct && !ServerGone(*a)) {
    MessagePtr m, reply;
    if (NewCallOn(a->conn.get(), &m, nullptr, a->path.c_str(), kIfaceConnectionPoint, "Unadvise") >= 0 &&
        sd_bus_message_append(m.get(), "u", a->remoteCookie) >= 0)
      (void)Call(m.get(), &reply, E_FAIL);
  }
  g_advises.erase(it);
  return NOERROR;
}

HRESULT OleWaitForChanges(uint64_t usec) {
  // Advises on another machine's bus need no bus here.
  if (g_advises.empty() && Connection() == nullptr) return CO_E_NOTINITIALIZED;
  const uint64_t start = WinNowUsec();
  const uint64_t end = usec > UINT64_MAX - start ? UINT64_MAX : start + usec;
  for (bool waited = false;; waited = true) {
    if (!ProcessAll()) return E_FAIL;
    for (const auto& a : g_advises)
      if (ServerGone(*a)) return RPC_E_DISCONNECTED;
    if (waited) return NOERROR;
    // One wait on every connection the advises use (the bus's own, for
    // a program with none, so that the time still passes in a wait).
    std::vector<sd_bus*> conns;
    for (const auto& a : g_advises)
      if (std::find(conns.begin(), conns.end(), a->conn.get()) == conns.end()) conns.push_back(a->conn.get());
    if (conns.empty()) conns.push_back(Connection());
    std::vector<pollfd> fds;
    uint64_t deadline = end;
    for (sd_bus* conn : conns) {
      int fd = -1;
      short events = 0;
      uint64_t due = UINT64_MAX;
      PrepareWait(conn, &fd, &events, &due);
      deadline = std::min(deadline, due);
      if (fd >= 0) fds.push_back(pollfd{fd, events, 0});
    }
    if (poll(fds.data(), fds.size(), WinPollTimeoutMs(deadline)) < 0 && errno != EINTR) return E_FAIL;
  }
}
