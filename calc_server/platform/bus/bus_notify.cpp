// Change notices of exported objects: org.freedesktop.DBus.Properties'
// PropertiesChanged on an object's path whenever a property of its typed
// face reads otherwise than it last did, whatever changed it (a call on any
// connection, a key pressed in the window).
//
// The program's logic says nothing when it changes, so the values are read
// through the object's IDispatch after each message a connection has handled,
// and before each wait of the message loop (so after each window event), and
// compared with the ones last told. A change is told once, after the call or
// the event that made it: broadcast on the bus (the daemon hands it to the
// connections whose match rules ask for it) and sent on each peer connection
// that asked for it on the object's connection-point face:
//
//   org.tessarin.ole.ConnectionPoint  Advise() -> u cookie: this connection
//                                     gets the object's notices until
//                                     Unadvise(u cookie) or until it closes
//
// On the bus the match rule is what asks; Advise there answers 0 and holds
// nothing. A notice carries the default member (DISPID_VALUE) always, and
// every other property that changed. A peer that leaves its notices unread
// is closed, as one that leaves its answers unread is.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "bus_export.h"
#include "ole_vartype.h"
#include "win_wait.h"

namespace bus {

namespace {

// CONNECT_E_NOCONNECTION: Unadvise of a cookie that was not handed out;
// CONNECT_E_ADVISELIMIT: a connection asked for one object's notices more often than this.
constexpr HRESULT CONNECT_E_NOCONNECTION = MakeHr(0x80040200);
constexpr HRESULT CONNECT_E_ADVISELIMIT = MakeHr(0x80040201);
constexpr size_t kMaxAdvisesPerConnection = 64;

struct Advice {
  sd_bus* conn;
  uint32_t cookie;
};

struct Watched {
  Export* exp = nullptr;
  bool gone = false;  // its export was dropped; freed at the next collection
  std::vector<VARIANT> told;  // per member of exp->members; VT_EMPTY for methods
  std::vector<Advice> advices;  // peer connections that asked
  Registration face;
  ~Watched() {
    for (VARIANT& v : told) VariantClear(&v);
  }
};

std::vector<std::unique_ptr<Watched>> g_watched;
uint32_t g_lastCookie = 0;
int g_waitSource = 0;

Watched* WatchedOf(const Export* exp) {
  for (auto& w : g_watched)
    if (w->exp == exp && !w->gone) return w.get();
  return nullptr;
}

// The property's value as its declared type; VT_EMPTY when it cannot be read.
VARIANT ReadProperty(Export* exp, const Member& mb) {
  VARIANT v;
  VariantInit(&v);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  EXCEPINFO excep{};
  unsigned argErr = 0;
  HRESULT hr = exp->pdisp->Invoke(mb.memid, IID_NULL, LOCALE_SYSTEM_DEFAULT, DISPATCH_PROPERTYGET, &none, &v,
                                  &excep, &argErr);
  SysFreeString(excep.bstrSource);
  SysFreeString(excep.bstrDescription);
  SysFreeString(excep.bstrHelpFile);
  if (SUCCEEDED(hr) && v.vt != mb.vtResult) {
    VARIANT conv;
    VariantInit(&conv);
    hr = VariantChangeType(&conv, &v, 0, mb.vtResult);
    VariantClear(&v);
    v = conv;
  }
  if (FAILED(hr)) VariantClear(&v);
  return v;
}

bool SameValue(const VARIANT& a, const VARIANT& b) {
  if (a.vt != b.vt) return false;
  const VarTypeInfo* info = VarTypeOf(a.vt);
  if (info == nullptr) return true;
  const VtScalar x = VtGet(a), y = VtGet(b);
  switch (info->store) {
    case VtStore::None: return true;
    case VtStore::Float:
    case VtStore::Double: return x.d == y.d;
    case VtStore::String: return std::strcmp(x.s != nullptr ? x.s : "", y.s != nullptr ? y.s : "") == 0;
    default: return x.i == y.i;
  }
}

// The signal on `conn`: the interface, the properties named in `told`, and
// no invalidated ones.
int SendNotice(sd_bus* conn, const Watched& w, const std::vector<bool>& told) {
  MessagePtr m;
  int r = sd_bus_message_new_signal(conn, Out(m), w.exp->path.c_str(), "org.freedesktop.DBus.Properties",
                                    "PropertiesChanged");
  if (r >= 0) r = sd_bus_message_append(m.get(), "s", kIfaceTyped);
  if (r >= 0) r = sd_bus_message_open_container(m.get(), 'a', "{sv}");
  for (size_t i = 0; r >= 0 && i < told.size(); ++i) {
    if (!told[i]) continue;
    r = sd_bus_message_open_container(m.get(), 'e', "sv");
    if (r >= 0) r = sd_bus_message_append(m.get(), "s", w.exp->members[i].name.c_str());
    if (r >= 0) r = AppendVariant(m.get(), w.told[i]);
    if (r >= 0) r = sd_bus_message_close_container(m.get());
  }
  if (r >= 0) r = sd_bus_message_close_container(m.get());
  if (r >= 0) r = sd_bus_message_append(m.get(), "as", 0);
  if (r >= 0) r = sd_bus_send(conn, m.get(), nullptr);
  return r;
}

// Reads the export's properties and tells what changed, on the bus and to each peer that asked.
void CheckOne(Watched& w) {
  const std::vector<Member>& members = w.exp->members;
  std::vector<bool> told(members.size(), false);
  bool changed = false;
  for (size_t i = 0; i < members.size(); ++i) {
    if (members[i].kind != MemberKind::Property) continue;
    VARIANT now = ReadProperty(w.exp, members[i]);
    if (SameValue(now, w.told[i])) {
      VariantClear(&now);
      continue;
    }
    VariantClear(&w.told[i]);
    w.told[i] = now;
    told[i] = changed = true;
  }
  if (!changed) return;
  for (size_t i = 0; i < members.size(); ++i)
    if (members[i].kind == MemberKind::Property && members[i].memid == DISPID_VALUE) told[i] = true;
  if (sd_bus* b = Connection()) (void)SendNotice(b, w, told);
  // Once a connection, however often it asked.
  std::vector<sd_bus*> sent;
  for (const Advice& a : w.advices) {
    if (std::find(sent.begin(), sent.end(), a.conn) != sent.end()) continue;
    sent.push_back(a.conn);
    if (SendNotice(a.conn, w, told) < 0 || PeerBacklogged(a.conn)) PeerCloseLater(a.conn);
  }
}

// ---- the connection-point face ----

int OnAdvise(sd_bus_message* m, void* userdata, sd_bus_error* err) {
  Export* exp = Live(userdata, err);
  if (exp == nullptr) return -EIO;
  Watched* w = WatchedOf(exp);
  sd_bus* conn = sd_bus_message_get_bus(m);
  if (w == nullptr || PeerNameOf(conn) == nullptr) return sd_bus_reply_method_return(m, "u", 0u);
  // A peer asking again and again must not grow the program without end.
  if (std::count_if(w->advices.begin(), w->advices.end(), [conn](const Advice& a) { return a.conn == conn; }) >=
      static_cast<std::ptrdiff_t>(kMaxAdvisesPerConnection))
    return ReplyHr(err, CONNECT_E_ADVISELIMIT, "this connection holds as many advices on the object as it may");
  if (++g_lastCookie == 0) ++g_lastCookie;  // 0 is the bus's "nothing held"
  w->advices.push_back(Advice{conn, g_lastCookie});
  return sd_bus_reply_method_return(m, "u", g_lastCookie);
}

int OnUnadvise(sd_bus_message* m, void* userdata, sd_bus_error* err) {
  Export* exp = Live(userdata, err);
  if (exp == nullptr) return -EIO;
  uint32_t cookie = 0;
  int r = sd_bus_message_read(m, "u", &cookie);
  if (r < 0) return r;
  sd_bus* conn = sd_bus_message_get_bus(m);
  Watched* w = WatchedOf(exp);
  if (cookie == 0 && PeerNameOf(conn) == nullptr) return sd_bus_reply_method_return(m, "");
  if (w != nullptr)
    for (auto it = w->advices.begin(); it != w->advices.end(); ++it)
      if (it->conn == conn && it->cookie == cookie) {
        w->advices.erase(it);
        return sd_bus_reply_method_return(m, "");
      }
  return ReplyHr(err, CONNECT_E_NOCONNECTION, "no such advice on this connection");
}

const sd_bus_vtable kConnectionPointVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD_WITH_NAMES("Advise", "", , "u", SD_BUS_PARAM(cookie), OnAdvise, 0),
    SD_BUS_METHOD_WITH_NAMES("Unadvise", "u", SD_BUS_PARAM(cookie), "", , OnUnadvise, 0),
    SD_BUS_VTABLE_END,
};

// Before each wait: what a window event (or anything else outside a call) changed.
void NoticesPrepare(void*, int* fd, short* events, uint64_t* deadlineUsec) {
  *fd = -1;
  *events = 0;
  *deadlineUsec = UINT64_MAX;
  NoticesCheck();
}

}  // namespace

int NoticesAttach(Export* exp) {
  bool anyProperty = false;
  for (const Member& mb : exp->members) anyProperty = anyProperty || mb.kind == MemberKind::Property;
  if (!anyProperty) return 0;
  auto w = std::make_unique<Watched>();
  w->exp = exp;
  for (const Member& mb : exp->members) {
    VARIANT v;
    VariantInit(&v);
    if (mb.kind == MemberKind::Property) v = ReadProperty(exp, mb);
    w->told.push_back(v);
  }
  int r = w->face.Add(Connection(), exp->path, kIfaceConnectionPoint, kConnectionPointVtable, exp);
  if (r < 0) return r;
  g_watched.push_back(std::move(w));
  return 0;
}

void NoticesDetach(Export* exp) {
  if (Watched* w = WatchedOf(exp)) {
    w->gone = true;
    w->advices.clear();
  }
}

void NoticesCollect() {
  g_watched.erase(std::remove_if(g_watched.begin(), g_watched.end(), [](const auto& w) { return w->gone; }),
                  g_watched.end());
}

void NoticesCheck() {
  if (Connection() == nullptr || InHandler()) return;
  // A notice may close a peer later, never now: the loop stays valid.
  for (auto& w : g_watched)
    if (!w->gone && !w->exp->dropped && w->exp->pdisp != nullptr) CheckOne(*w);
}

void NoticesPeerGone(sd_bus* peer) {
  for (auto& w : g_watched) {
    auto& a = w->advices;
    a.erase(std::remove_if(a.begin(), a.end(), [peer](const Advice& x) { return x.conn == peer; }), a.end());
  }
}

void NoticesStart() {
  if (g_waitSource == 0) g_waitSource = WinAddWaitSource(WaitSource{nullptr, NoticesPrepare, nullptr});
}

void NoticesStop() {
  if (g_waitSource != 0) WinRemoveWaitSource(g_waitSource);
  g_waitSource = 0;
  g_watched.clear();
}

}  // namespace bus
