// The controller side: an IDispatch in this program whose calls go over the
// bus to an object another program exported.
//
// A proxy holds one reference on the remote object and speaks to the server
// by its unique name, so a server that ends is never silently replaced by the
// next one in line under the same proxy. Proxies are shared per remote
// object: CoCreateInstance and GetActiveObject that reach the same object
// give the same IDispatch, as identity demands.
//
// Finding the server is the bus's (and so is starting it): the class node's
// PeerAddress says where its peer socket is. The object is then asked for,
// and every later call made, over a direct connection to that socket; the
// reference is the connection's, so it goes when the connection does. When
// the server offers no socket, or the connection cannot be made, everything
// goes over the bus as before; a socket that does not answer its handshake
// within a call's timeout is a server not answering (RPC_E_TIMEOUT).
//
// A server on another machine is found, and called, on that machine's bus
// (bus_remote.cpp), never over its peer socket.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "bus_internal.h"
#include "ole_unknown.h"

namespace bus {

namespace {

class CProxy;
std::vector<CProxy*> g_proxies;

// Where a controller's calls to one server go: this machine's bus (conn
// null), another connection with the server's name as destination (another
// machine's bus), or a direct connection (no destination).
struct Route {
  sd_bus* conn = nullptr;
  bool direct = false;
};

class CProxy final : public ole::Unknown<CProxy, IDispatch, IID_IDispatch> {
 public:
  // `route`: where the object was handed out.
  CProxy(std::string peer, std::string path, Route route)
      : m_peer(std::move(peer)),
        m_path(std::move(path)),
        m_link(route.conn != nullptr ? sd_bus_ref(route.conn) : nullptr),
        m_direct(route.direct) {}

  const std::string& Peer() const { return m_peer; }
  const std::string& Path() const { return m_path; }
  sd_bus* Link() const { return m_link.get(); }
  bool Direct() const { return m_direct; }
  void Disconnect() { m_connected = false; }

  // The last reference gone: the proxy leaves the shared list and gives the
  // remote reference back.
  ~CProxy() {
    g_proxies.erase(std::remove(g_proxies.begin(), g_proxies.end(), this), g_proxies.end());
    if (m_connected) ReleaseRemote();
  }

  HRESULT GetTypeInfoCount(unsigned* pctinfo) override {
    if (pctinfo == nullptr) return E_POINTER;
    *pctinfo = 0;  // the remote type information is read through introspection, not here
    return NOERROR;
  }
  HRESULT GetTypeInfo(unsigned, LCID, ITypeInfo** pptinfo) override {
    if (pptinfo != nullptr) *pptinfo = nullptr;
    return DISP_E_BADINDEX;
  }

  HRESULT GetIDsOfNames(REFIID riid, char** rgszNames, unsigned cNames, LCID, DISPID* rgdispid) override {
    if (!(riid == IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    if (cNames == 0) return NOERROR;
    if (rgszNames == nullptr || rgdispid == nullptr) return E_POINTER;
    for (unsigned i = 0; i < cNames; ++i) rgdispid[i] = DISPID_UNKNOWN;
    MessagePtr m;
    HRESULT hr = Start(&m, kIfaceDispatch, "GetIDsOfNames");
    if (FAILED(hr)) return hr;
    std::vector<char*> names(rgszNames, rgszNames + cNames);
    names.push_back(nullptr);
    if (sd_bus_message_append_strv(m.get(), names.data()) < 0) return E_INVALIDARG;
    MessagePtr reply;
    hr = Call(m.get(), &reply);
    if (FAILED(hr)) return hr;
    const void* p = nullptr;
    size_t size = 0;
    int r = sd_bus_message_read_array(reply.get(), 'i', &p, &size);
    if (r < 0 || size != cNames * sizeof(DISPID)) return E_UNEXPECTED;
    std::memcpy(rgdispid, p, size);
    return NOERROR;
  }

  HRESULT Invoke(DISPID dispidMember, REFIID riid, LCID, WORD wFlags, DISPPARAMS* pdispparams,
                 VARIANT* pvarResult, EXCEPINFO* pexcepinfo, unsigned* puArgErr) override {
    if (!(riid == IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    if (pexcepinfo != nullptr) std::memset(pexcepinfo, 0, sizeof *pexcepinfo);
    const DISPPARAMS none{nullptr, nullptr, 0, 0};
    const DISPPARAMS& dp = pdispparams != nullptr ? *pdispparams : none;
    if (dp.cArgs > 0 && dp.rgvarg == nullptr) return E_INVALIDARG;
    // The server names the value of a put itself; no other named arguments cross.
    bool put = (wFlags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
    if (dp.cNamedArgs > 1 || (dp.cNamedArgs == 1 && !(put && dp.rgdispidNamedArgs != nullptr &&
                                                       dp.rgdispidNamedArgs[0] == DISPID_PROPERTYPUT)))
      return DISP_E_NONAMEDARGS;

    MessagePtr m;
    HRESULT hr = Start(&m, kIfaceDispatch, "Invoke");
    if (FAILED(hr)) return hr;
    int r = sd_bus_message_append(m.get(), "iq", dispidMember, wFlags);
    if (r >= 0) r = sd_bus_message_open_container(m.get(), 'a', "v");
    // On the bus the arguments go in the order the member declares them.
    for (unsigned k = dp.cArgs; r >= 0 && k > 0; --k) {
      r = AppendVariant(m.get(), dp.rgvarg[k - 1]);
      if (r == -EINVAL) {
        if (puArgErr != nullptr) *puArgErr = k - 1;
        return DISP_E_BADVARTYPE;
      }
    }
    if (r >= 0) r = sd_bus_message_close_container(m.get());
    if (r < 0) return E_OUTOFMEMORY;
    MessagePtr reply;
    hr = Call(m.get(), &reply);
    if (FAILED(hr)) return hr;
    VARIANT result;
    VariantInit(&result);
    const char* contents = nullptr;
    r = sd_bus_message_peek_type(reply.get(), nullptr, &contents);
    if (r > 0 && contents != nullptr && std::strcmp(contents, "av") == 0)
      hr = NOERROR;  // VT_EMPTY: the member returns nothing
    else
      hr = ReadVariant(reply.get(), &result);
    if (SUCCEEDED(hr) && pvarResult != nullptr)
      *pvarResult = result;
    else
      VariantClear(&result);
    return hr;
  }

  // Gives the remote reference back; the answer is not needed. Once the
  // server has let a call of this proxy go unanswered it is not waited for
  // at all: a program giving up on a server that does not answer would
  // otherwise wait a whole timeout again on its way out.
  void ReleaseRemote() {
    MessagePtr m, reply;
    if (FAILED(Start(&m, kIfaceUnknown, "Release"))) return;
    if (!m_unanswered) {
      bus::Call(m.get(), &reply, E_FAIL);
      return;
    }
    if (sd_bus_message_set_expect_reply(m.get(), 0) >= 0)
      sd_bus_send(sd_bus_message_get_bus(m.get()), m.get(), nullptr);
  }

 private:
  // A call to a server that has gone: the object is disconnected (the bus
  // says the name is unknown, as it would for a class never registered).
  HRESULT Call(sd_bus_message* m, MessagePtr* reply) {
    HRESULT hr = bus::Call(m, reply, E_FAIL);
    if (hr == RPC_E_TIMEOUT) m_unanswered = true;
    return hr == REGDB_E_CLASSNOTREG ? RPC_E_DISCONNECTED : hr;
  }

  HRESULT Start(MessagePtr* m, const char* iface, const char* member) {
    if (!m_connected || (m_link == nullptr && Connection() == nullptr)) return RPC_E_DISCONNECTED;
    // A connection that closed took our reference with it.
    if (m_link != nullptr && sd_bus_is_open(m_link.get()) <= 0) return RPC_E_DISCONNECTED;
    int r = m_link != nullptr
                ? NewCallOn(m_link.get(), m, m_direct ? nullptr : m_peer.c_str(), m_path.c_str(), iface, member)
                : NewCall(m, m_peer.c_str(), m_path.c_str(), iface, member);
    return r < 0 ? HrOfError(nullptr, r, E_FAIL) : NOERROR;
  }

  std::string m_peer, m_path;
  BusRef m_link;
  bool m_direct = false;
  bool m_connected = true;
  bool m_unanswered = false;  // a call of ours ran out of time
};

// The class node's answer: who the server is and where its peer socket is
// ("" when it has none). Asking has the bus start the server for a creation
// request, as the creation request itself would.
HRESULT FindServer(REFCLSID clsid, AutoStart autoStart, std::string* server, std::string* address) {
  MessagePtr m;
  std::string name = ClassBusName(clsid);
  int r = NewCall(&m, name.c_str(), ClassPath(clsid).c_str(), "org.freedesktop.DBus.Properties", "Get", autoStart);
  if (r >= 0) r = sd_bus_message_append(m.get(), "ss", kIfaceClass, "PeerAddress");
  if (r < 0) return HrOfError(nullptr, r, E_FAIL);
  MessagePtr reply;
  HRESULT hr = bus::Call(m.get(), &reply, E_FAIL);
  if (FAILED(hr)) return hr;
  const char* text = nullptr;
  if (sd_bus_message_read(reply.get(), "v", "s", &text) < 0 || text == nullptr) return E_UNEXPECTED;
  const char* sender = sd_bus_message_get_sender(reply.get());
  *server = sender != nullptr ? sender : name;
  *address = text;
  return NOERROR;
}

// Calls `member` of the class node at `dest` (a bus name, or the server
// behind a direct route), which answers with an object path and a reference
// held for us; returns the proxy for it.
HRESULT AcquireFrom(Route route, const std::string& dest, REFCLSID clsid, const char* member, const char* iidText,
                    AutoStart autoStart, HRESULT unreachable, IDispatch** ppdisp) {
  MessagePtr m;
  const std::string classPath = ClassPath(clsid);
  int r = route.conn == nullptr
              ? NewCall(&m, dest.c_str(), classPath.c_str(), kIfaceClass, member, autoStart)
              : NewCallOn(route.conn, &m, route.direct ? nullptr : dest.c_str(), classPath.c_str(), kIfaceClass, member,
                          autoStart);
  if (r >= 0 && iidText != nullptr) r = sd_bus_message_append(m.get(), "s", iidText);
  if (r < 0) return HrOfError(nullptr, r, E_FAIL);
  MessagePtr reply;
  HRESULT hr = bus::Call(m.get(), &reply, E_FAIL);
  // No server of the class on the bus, or one without that registration.
  if (hr == REGDB_E_CLASSNOTREG || hr == CO_E_OBJNOTCONNECTED || hr == DISP_E_MEMBERNOTFOUND) hr = unreachable;
  const char* path = nullptr;
  if (SUCCEEDED(hr) && sd_bus_message_read(reply.get(), "o", &path) < 0) hr = E_UNEXPECTED;
  if (FAILED(hr)) return hr;
  const char* sender = route.direct ? nullptr : sd_bus_message_get_sender(reply.get());
  std::string peer = sender != nullptr ? sender : dest;
  std::string objPath = path;

  for (CProxy* p : g_proxies)
    if (p->Peer() == peer && p->Path() == objPath && p->Link() == route.conn) {
      // One remote reference per proxy: the new one is given back.
      p->ReleaseRemote();
      p->AddRef();
      *ppdisp = p;
      return NOERROR;
    }
  CProxy* p = new CProxy(peer, objPath, route);
  g_proxies.push_back(p);
  *ppdisp = p;
  return NOERROR;
}

// A direct connection that could not carry the request (refused, closed
// at once, not authenticated), rather than a server's answer.
bool LinkFailed(HRESULT hr) { return hr == RPC_E_DISCONNECTED || hr == E_FAIL || hr == E_ACCESSDENIED; }

// Finds the server on the bus, then asks for the object over its peer
// socket or, without one, over the bus. A creation request lets the bus
// start the registered server when none runs, as a local server is started
// by its registration; a lookup never starts one.
HRESULT Acquire(REFCLSID clsid, const char* member, const char* iidText, AutoStart autoStart, HRESULT unreachable,
                IDispatch** ppdisp) {
  *ppdisp = nullptr;
  if (Connection() == nullptr) return CO_E_NOTINITIALIZED;
  if (PeerCallsWanted()) {
    std::string server, address;
    HRESULT hr = FindServer(clsid, autoStart, &server, &address);
    // A server that offers no peer socket (one without the property) is
    // reached over the bus; one that is not there, or does not answer, is
    // not reached at all.
    if (hr == REGDB_E_CLASSNOTREG || hr == CO_E_OBJNOTCONNECTED) return unreachable;
    if (FAILED(hr) && hr != DISP_E_MEMBERNOTFOUND && hr != E_NOINTERFACE && hr != E_INVALIDARG) return hr;
    sd_bus* link = nullptr;
    // A socket that takes the connection and never answers is a server
    // that does not answer: given up on as a call is, not tried again over
    // the bus for another timeout.
    if (SUCCEEDED(hr) && !address.empty() && LinkTo(server, address, &link) == RPC_E_TIMEOUT) return RPC_E_TIMEOUT;
    if (link != nullptr) {
      hr = AcquireFrom(Route{link, true}, server, clsid, member, iidText, autoStart, unreachable, ppdisp);
      if (!LinkFailed(hr)) return hr;
    }
    // Over the bus, to the server just found, not to whichever owns the name now.
    if (SUCCEEDED(hr) || LinkFailed(hr))
      return AcquireFrom(Route{}, server.empty() ? ClassBusName(clsid) : server, clsid, member, iidText,
                         AutoStart::No, unreachable, ppdisp);
  }
  return AcquireFrom(Route{}, ClassBusName(clsid), clsid, member, iidText, autoStart, unreachable, ppdisp);
}

// The same on the bus of the machine `host` names, over ssh; a creation
// request has the bus there start its server.
HRESULT AcquireOn(const std::string& host, REFCLSID clsid, const char* member, const char* iidText,
                  AutoStart autoStart, HRESULT unreachable, IDispatch** ppdisp) {
  *ppdisp = nullptr;
  if (!Initialized()) return CO_E_NOTINITIALIZED;
  sd_bus* conn = nullptr;
  HRESULT hr = RemoteTo(host, &conn);
  if (FAILED(hr)) return hr;
  return AcquireFrom(Route{conn, false}, ClassBusName(clsid), clsid, member, iidText, autoStart, unreachable, ppdisp);
}

// The machine a server information names, or null for this one.
const char* HostOf(const COSERVERINFO* info) {
  return info != nullptr && info->pwszName != nullptr && info->pwszName[0] != '\0' ? info->pwszName : nullptr;
}

}  // namespace

bool ProxyTarget(IDispatch* pdisp, std::string* server, std::string* path, sd_bus** link, bool* direct) {
  for (CProxy* p : g_proxies)
    if (static_cast<IDispatch*>(p) == pdisp) {
      *server = p->Peer();
      *path = p->Path();
      *link = p->Link();
      *direct = p->Direct();
      return true;
    }
  return false;
}

void ProxiesShutdown() {
  for (CProxy* p : g_proxies) p->Disconnect();
  g_proxies.clear();
}

}  // namespace bus

using namespace bus;

HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* punkOuter, DWORD dwClsContext, REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (punkOuter != nullptr) return CLASS_E_NOAGGREGATION;
  if ((dwClsContext & CLSCTX_LOCAL_SERVER) == 0) return REGDB_E_CLASSNOTREG;
  IDispatch* pdisp = nullptr;
  std::string iid = GuidToText(riid);
  HRESULT hr = Acquire(rclsid, "CreateInstance", iid.c_str(), AutoStart::Yes, REGDB_E_CLASSNOTREG, &pdisp);
  if (FAILED(hr)) return hr;
  hr = pdisp->QueryInterface(riid, ppv);
  pdisp->Release();
  return hr;
}

HRESULT GetActiveObject(REFCLSID rclsid, void* /*pvReserved*/, IUnknown** ppunk) {
  if (ppunk == nullptr) return E_POINTER;
  *ppunk = nullptr;
  IDispatch* pdisp = nullptr;
  HRESULT hr = Acquire(rclsid, "GetActiveObject", nullptr, AutoStart::No, MK_E_UNAVAILABLE, &pdisp);
  if (FAILED(hr)) return hr;
  *ppunk = pdisp;
  return NOERROR;
}

HRESULT CoCreateInstanceEx(REFCLSID rclsid, IUnknown* punkOuter, DWORD dwClsCtx, COSERVERINFO* pServerInfo,
                           DWORD cmq, MULTI_QI* pResults) {
  if (cmq == 0 || pResults == nullptr) return E_INVALIDARG;
  for (DWORD i = 0; i < cmq; ++i) {
    if (pResults[i].pIID == nullptr) return E_INVALIDARG;
    pResults[i].pItf = nullptr;
    pResults[i].hr = E_NOINTERFACE;
  }
  if (punkOuter != nullptr) return CLASS_E_NOAGGREGATION;
  const char* host = HostOf(pServerInfo);
  if ((dwClsCtx & (host != nullptr ? CLSCTX_REMOTE_SERVER : CLSCTX_LOCAL_SERVER)) == 0) return REGDB_E_CLASSNOTREG;
  IDispatch* pdisp = nullptr;
  std::string iid = GuidToText(*pResults[0].pIID);
  HRESULT hr = host != nullptr
                   ? AcquireOn(host, rclsid, "CreateInstance", iid.c_str(), AutoStart::Yes, REGDB_E_CLASSNOTREG, &pdisp)
                   : Acquire(rclsid, "CreateInstance", iid.c_str(), AutoStart::Yes, REGDB_E_CLASSNOTREG, &pdisp);
  if (FAILED(hr)) {
    for (DWORD i = 0; i < cmq; ++i) pResults[i].hr = hr;
    return hr;
  }
  DWORD got = 0;
  for (DWORD i = 0; i < cmq; ++i) {
    pResults[i].hr = pdisp->QueryInterface(*pResults[i].pIID, reinterpret_cast<void**>(&pResults[i].pItf));
    if (SUCCEEDED(pResults[i].hr)) ++got;
  }
  pdisp->Release();
  return got == cmq ? NOERROR : got > 0 ? CO_S_NOTALLINTERFACES : E_NOINTERFACE;
}

HRESULT GetActiveObjectEx(REFCLSID rclsid, COSERVERINFO* pServerInfo, void* pvReserved, IUnknown** ppunk) {
  const char* host = HostOf(pServerInfo);
  if (host == nullptr) return GetActiveObject(rclsid, pvReserved, ppunk);
  if (ppunk == nullptr) return E_POINTER;
  *ppunk = nullptr;
  IDispatch* pdisp = nullptr;
  HRESULT hr = AcquireOn(host, rclsid, "GetActiveObject", nullptr, AutoStart::No, MK_E_UNAVAILABLE, &pdisp);
  if (FAILED(hr)) return hr;
  *ppunk = pdisp;
  return NOERROR;
}
