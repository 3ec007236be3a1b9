// Registrations by class identifier: the class object (the class factory)
// and the running object, each revocable by its cookie.
//
// A class with any registration owns the bus name org.tessarin.ole.C<hex>,
// requested in the queue: a second server of the same class waits in line
// and is the one controllers reach once the first has let the name go. At
// /org/tessarin/ole/C<hex> the class node answers org.tessarin.ole.Class:
//
//   CreateInstance(s iid) -> o   the factory's CreateInstance; the object is
//                                exported and one reference held for the caller
//   LockServer(b lock)           the factory's LockServer
//   GetActiveObject() -> o       the running object, one reference held for the caller
//   PeerAddress (property, s)    where the program's peer socket is ("unix:path=...",
//                                "" for none): the same objects, over a direct connection
//
// The running object itself is exported at .../C<hex>/RunningObject while
// registered (and while controllers still hold references on it).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "bus_internal.h"
#include "faults.h"
#include "startup.h"

namespace bus {

namespace {

// Public OLE values the layer answers with.
constexpr HRESULT CO_E_OBJISREG = MakeHr(0x800401FB);
constexpr HRESULT CO_E_OBJNOTREG = MakeHr(0x800401FC);

struct ClassEntry {
  CLSID clsid;
  std::string busName;
  IClassFactory* pcf = nullptr;  // our reference, while registered
  DWORD cfCookie = 0;
  bool singleUse = false;
  Export* active = nullptr;      // pinned, while registered
  DWORD activeCookie = 0;
  bool owner = false;            // primary owner of busName (else waiting in line)
  Registration node;  // the class node, on the bus and every peer connection
  SlotPtr acquiredSlot, lostSlot;
};

std::vector<std::unique_ptr<ClassEntry>> g_classes;
DWORD g_lastCookie = 0;
unsigned g_objectSerial = 0;

DWORD NextCookie() {
  if (++g_lastCookie == 0) ++g_lastCookie;  // 0 means "not registered"
  return g_lastCookie;
}

ClassEntry* FindClass(const CLSID& clsid) {
  for (auto& e : g_classes)
    if (e->clsid == clsid) return e.get();
  return nullptr;
}

// Hands the new reference `pv` (an interface on an object) to the caller of
// `m`: the object is exported if it is not yet, and the reference is counted
// as the caller's.
int ReplyObject(sd_bus_message* m, IUnknown* pv, const std::string& pathIfNew, sd_bus_error* err) {
  void* pidentity = nullptr;
  HRESULT hr = pv->QueryInterface(IID_IUnknown, &pidentity);
  pv->Release();
  if (FAILED(hr)) return ReplyHr(err, hr, "the object has no identity");
  IUnknown* identity = static_cast<IUnknown*>(pidentity);
  Export* exp = ExportFind(identity);
  if (exp == nullptr) {
    hr = ExportCreate(identity, pathIfNew, &exp);
    if (FAILED(hr)) {
      identity->Release();
      return ReplyHr(err, hr, "cannot export the object");
    }
  }
  uint32_t held = 0;
  hr = RefsAdd(m, exp, &held);  // the reference from QueryInterface is the caller's now
  if (FAILED(hr)) return ReplyHr(err, hr, "cannot follow the calling connection");
  return sd_bus_reply_method_return(m, "o", ExportPath(exp).c_str());
}

int OnCreateInstance(sd_bus_message* m, void* userdata, sd_bus_error* err) {
  ClassEntry* e = static_cast<ClassEntry*>(userdata);
  const char* text = nullptr;
  int r = sd_bus_message_read(m, "s", &text);
  if (r < 0) return r;
  IID iid;
  if (!GuidFromText(text, &iid)) return ReplyHr(err, E_INVALIDARG, "not an interface identifier");
  if (e->pcf == nullptr) return ReplyHr(err, REGDB_E_CLASSNOTREG, "no class object is registered");
  void* pv = nullptr;
  HRESULT hr = e->pcf->CreateInstance(nullptr, iid, &pv);
  if (FAILED(hr)) return ReplyHr(err, hr, nullptr);
  if (pv == nullptr) return ReplyHr(err, E_UNEXPECTED, "the class object gave no object");
  if (!(iid == IID_IUnknown || iid == IID_IDispatch)) {
    // Only IUnknown and IDispatch cross programs here.
    static_cast<IUnknown*>(pv)->Release();
    return ReplyHr(err, E_NOINTERFACE, "the interface cannot be reached across programs");
  }
  if (e->singleUse) {
    e->pcf->Release();
    e->pcf = nullptr;  // a single-use class object serves one creation
  }
  return ReplyObject(m, static_cast<IUnknown*>(pv), ObjectPath(++g_objectSerial), err);
}

int OnLockServer(sd_bus_message* m, void* userdata, sd_bus_error* err) {
  ClassEntry* e = static_cast<ClassEntry*>(userdata);
  int lock = 0;
  int r = sd_bus_message_read(m, "b", &lock);
  if (r < 0) return r;
  if (e->pcf == nullptr) return ReplyHr(err, REGDB_E_CLASSNOTREG, "no class object is registered");
  HRESULT hr = e->pcf->LockServer(lock);
  if (FAILED(hr)) return ReplyHr(err, hr, nullptr);
  return sd_bus_reply_method_return(m, "");
}

int OnGetActiveObject(sd_bus_message* m, void* userdata, sd_bus_error* err) {
  ClassEntry* e = static_cast<ClassEntry*>(userdata);
  if (e->active == nullptr) return ReplyHr(err, MK_E_UNAVAILABLE, "no running object is registered");
  IUnknown* identity = ExportIdentity(e->active);
  identity->AddRef();
  return ReplyObject(m, identity, ExportPath(e->active), err);
}

int OnGetPeerAddress(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                     sd_bus_error*) {
  return sd_bus_message_append(reply, "s", PeerAddress().c_str());
}

const sd_bus_vtable kClassVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("PeerAddress", "s", OnGetPeerAddress, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD_WITH_NAMES("CreateInstance", "s", SD_BUS_PARAM(iid), "o", SD_BUS_PARAM(object),
                             OnCreateInstance, 0),
    SD_BUS_METHOD_WITH_NAMES("LockServer", "b", SD_BUS_PARAM(lock), "", , OnLockServer, 0),
    SD_BUS_METHOD_WITH_NAMES("GetActiveObject", "", , "o", SD_BUS_PARAM(object), OnGetActiveObject, 0),
    SD_BUS_VTABLE_END,
};

int OnNameSignal(sd_bus_message* m, void* userdata, sd_bus_error*) {
  ClassEntry* e = static_cast<ClassEntry*>(userdata);
  const char* name = nullptr;
  if (sd_bus_message_read(m, "s", &name) < 0 || name == nullptr || e->busName != name) return 0;
  e->owner = sd_bus_message_is_signal(m, "org.freedesktop.DBus", "NameAcquired") > 0;
  return 0;
}

void DestroyClass(ClassEntry* e) {
  sd_bus* b = Connection();
  // Let the name go: the next server in line is the one controllers reach.
  if (b != nullptr) sd_bus_release_name_async(b, nullptr, e->busName.c_str(), nullptr, nullptr);
  for (auto it = g_classes.begin(); it != g_classes.end(); ++it)
    if (it->get() == e) {
      g_classes.erase(it);
      break;
    }
}

void DestroyIfUnused(ClassEntry* e) {
  if (e->cfCookie == 0 && e->activeCookie == 0) DestroyClass(e);
}

// The class's entry, with its name asked for and its node exported.
HRESULT EnsureClass(const CLSID& clsid, ClassEntry** pe) {
  if (ClassEntry* e = FindClass(clsid)) {
    *pe = e;
    return NOERROR;
  }
  sd_bus* b = Connection();
  if (b == nullptr) return CO_E_NOTINITIALIZED;
  auto e = std::make_unique<ClassEntry>();
  e->clsid = clsid;
  e->busName = ClassBusName(clsid);
  // Watch for the name before asking for it, so its arrival is not missed.
  int r = sd_bus_match_signal(b, Out(e->acquiredSlot), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                              "org.freedesktop.DBus", "NameAcquired", OnNameSignal, e.get());
  if (r >= 0)
    r = sd_bus_match_signal(b, Out(e->lostSlot), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                            "org.freedesktop.DBus", "NameLost", OnNameSignal, e.get());
  if (r >= 0)
    r = e->node.Add(b, ClassPath(clsid), kIfaceClass, kClassVtable, e.get());
  if (r >= 0) {
    r = sd_bus_request_name(b, e->busName.c_str(), SD_BUS_NAME_QUEUE);
    if (r >= 0) e->owner = r > 0;
    // Otherwise the program would sit there, window and all, with nothing
    // reaching it and no word why.
    if (r == 0)
      Report("another server of this class is running; this one waits in line on the session bus "
             "and answers controllers once that one has ended");
  }
  if (r < 0) {
    Report("cannot register %s on the session bus: %s", e->busName.c_str(), std::strerror(-r));
    return r == -ENOMEM ? E_OUTOFMEMORY : E_FAIL;
  }
  // A server also answers on its peer socket; a program that only
  // controls never opens one.
  PeerServe();
  *pe = e.get();
  g_classes.push_back(std::move(e));
  return NOERROR;
}

}  // namespace

bool ClassNameOwned(const CLSID& clsid) {
  ClassEntry* e = FindClass(clsid);
  return e != nullptr && e->owner;
}

void ServerShutdown() {
  while (!g_classes.empty()) {
    ClassEntry* e = g_classes.back().get();
    if (e->active != nullptr) ExportUnpin(e->active);
    if (e->pcf != nullptr) e->pcf->Release();
    e->active = nullptr;
    e->pcf = nullptr;
    DestroyClass(e);
  }
}

namespace {

HRESULT RegisterClassObject(REFCLSID rclsid, IUnknown* punk, DWORD dwClsContext, DWORD flags, DWORD* lpdwRegister) {
  if (FaultFires(FaultPoint::CoRegisterClassObject)) {
    Report("CoRegisterClassObject failed (injected fault)");
    return E_FAIL;
  }
  if (punk == nullptr || lpdwRegister == nullptr) return E_INVALIDARG;
  *lpdwRegister = 0;
  // Only local-server registrations are served: the bus is for other programs.
  if ((dwClsContext & CLSCTX_LOCAL_SERVER) == 0 || flags > REGCLS_MULTIPLEUSE) return E_INVALIDARG;
  if (Connection() == nullptr) return CO_E_NOTINITIALIZED;
  if (ClassEntry* e = FindClass(rclsid); e != nullptr && e->cfCookie != 0) return CO_E_OBJISREG;

  void* pv = nullptr;
  HRESULT hr = punk->QueryInterface(IID_IClassFactory, &pv);  // OLE's own reference
  if (FAILED(hr)) return hr;
  ClassEntry* e = nullptr;
  hr = EnsureClass(rclsid, &e);
  if (FAILED(hr)) {
    static_cast<IClassFactory*>(pv)->Release();
    return hr;
  }
  e->pcf = static_cast<IClassFactory*>(pv);
  e->singleUse = flags == REGCLS_SINGLEUSE;
  e->cfCookie = NextCookie();
  *lpdwRegister = e->cfCookie;
  return NOERROR;
}

}  // namespace
}  // namespace bus

using namespace bus;

HRESULT CoRegisterClassObject(REFCLSID rclsid, IUnknown* punk, DWORD dwClsContext, DWORD flags,
                              DWORD* lpdwRegister) {
  HRESULT hr = RegisterClassObject(rclsid, punk, dwClsContext, flags, lpdwRegister);
  if (FAILED(hr)) StartupNoteFailure("cannot register the class factory");
  return hr;
}

HRESULT CoRevokeClassObject(DWORD dwRegister) {
  for (auto& p : g_classes) {
    ClassEntry* e = p.get();
    if (dwRegister == 0 || e->cfCookie != dwRegister) continue;
    if (e->pcf != nullptr) e->pcf->Release();
    e->pcf = nullptr;
    e->cfCookie = 0;
    DestroyIfUnused(e);
    return NOERROR;
  }
  return CO_E_OBJNOTREG;
}

namespace bus {
namespace {

HRESULT RegisterActive(IUnknown* punk, REFCLSID rclsid, DWORD dwFlags, DWORD* pdwRegister) {
  if (FaultFires(FaultPoint::RegisterActiveObject)) {
    Report("RegisterActiveObject failed (injected fault)");
    return E_FAIL;
  }
  if (punk == nullptr || pdwRegister == nullptr) return E_INVALIDARG;
  *pdwRegister = 0;
  if (dwFlags > ACTIVEOBJECT_WEAK) return E_INVALIDARG;
  if (Connection() == nullptr) return CO_E_NOTINITIALIZED;
  if (ClassEntry* e = FindClass(rclsid); e != nullptr && e->activeCookie != 0) return CO_E_OBJISREG;

  void* pv = nullptr;
  HRESULT hr = punk->QueryInterface(IID_IUnknown, &pv);
  if (FAILED(hr)) return hr;
  IUnknown* identity = static_cast<IUnknown*>(pv);
  ClassEntry* e = nullptr;
  hr = EnsureClass(rclsid, &e);
  // The export holds the object, weak or strong alike: across programs
  // there is no one else to keep it alive for a controller that attaches.
  Export* exp = SUCCEEDED(hr) ? ExportFind(identity) : nullptr;
  if (SUCCEEDED(hr) && exp == nullptr) hr = ExportCreate(identity, RunningObjectPath(rclsid), &exp);
  identity->Release();
  if (FAILED(hr)) {
    if (e != nullptr) DestroyIfUnused(e);
    return hr;
  }
  ExportPin(exp);
  e->active = exp;
  e->activeCookie = NextCookie();
  *pdwRegister = e->activeCookie;
  return NOERROR;
}

}  // namespace
}  // namespace bus

HRESULT RegisterActiveObject(IUnknown* punk, REFCLSID rclsid, DWORD dwFlags, DWORD* pdwRegister) {
  HRESULT hr = RegisterActive(punk, rclsid, dwFlags, pdwRegister);
  if (FAILED(hr)) StartupNoteFailure("cannot register the running object");
  return hr;
}

HRESULT RevokeActiveObject(DWORD dwRegister, void* /*pvReserved*/) {
  for (auto& p : g_classes) {
    ClassEntry* e = p.get();
    if (dwRegister == 0 || e->activeCookie != dwRegister) continue;
    Export* exp = e->active;
    e->active = nullptr;
    e->activeCookie = 0;
    DestroyIfUnused(e);
    if (exp != nullptr) ExportUnpin(exp);
    return NOERROR;
  }
  return CO_E_OBJNOTREG;
}
