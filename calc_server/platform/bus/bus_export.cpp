// Objects exported on the bus: their life, and two of the three faces each
// export answers at its path (the typed one is in bus_typed.cpp):
//
//   org.tessarin.ole.Unknown     AddRef() -> u, Release() -> u: references the
//                                calling connection holds
//   org.tessarin.ole.Dispatch    GetIDsOfNames(as) -> ai; Invoke(i dispid,
//                                q flags, av args) -> v: late-bound calls
//   org.tessarin.ole.Automation  one method per method description and one
//                                read/write property per get/put pair,
//                                generated from the object's type information
//   org.tessarin.ole.ConnectionPoint  Advise/Unadvise of its change notices,
//                                for an object with properties (bus_notify.cpp)
//
// The typed face lets busctl, gdbus and python3-dbus drive an object from its
// introspection alone; both faces end in the object's IDispatch::Invoke.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "bus_export.h"

namespace bus {

// sd-bus can still deliver a call to an export that Drop has marked but ExportsCollect has not yet
// taken off the bus. Such a call gets null here with err already filled, so the handler just
// returns -EIO, the same value ReplyHr gives.
Export* Live(void* userdata, sd_bus_error* err) {
  Export* exp = static_cast<Export*>(userdata);
  if (exp->dropped) {
    ReplyHr(err, CO_E_OBJNOTCONNECTED, "the object has been released");
    return nullptr;
  }
  return exp;
}

// With types set, reads one basic value per letter; with types null, reads variants until the
// container the caller has entered ends. Returns 0, or a negative value with err filled.
int ReadArgs(sd_bus_message* m, const char* types, Args& args, sd_bus_error* err) {
  std::vector<VARIANT> natural;  // in the controller's order
  HRESULT hr = NOERROR;
  for (size_t i = 0;; ++i) {
    if (types != nullptr && types[i] == '\0') break;
    if (types == nullptr) {
      // 0 means another element follows and a positive value means the end; a negative one is a
      // read error, which also leaves the loop but with hr set.
      int r = sd_bus_message_at_end(m, false);
      if (r < 0) hr = DISP_E_TYPEMISMATCH;
      if (r != 0) break;
    }
    VARIANT var;
    hr = types != nullptr ? ReadBasic(m, types[i], &var) : ReadVariant(m, &var);
    if (FAILED(hr)) break;
    natural.push_back(var);
  }
  // Automation passes arguments last first, so a controller's (a, b, c) becomes {c, b, a}. This
  // comes before the result is checked, so args also holds what was read ahead of a failure.
  args.rgvar.assign(natural.rbegin(), natural.rend());
  if (SUCCEEDED(hr)) return 0;
  char detail[40];
  // The value that failed was not added: after two good ones the text says "argument 3".
  std::snprintf(detail, sizeof detail, "argument %zu", natural.size() + 1);
  return ReplyHr(err, hr, detail);
}

namespace {

// sd-bus and callers hold raw Export pointers; owning through unique_ptr keeps those addresses
// fixed when an export moves between these two lists.
std::vector<std::unique_ptr<Export>> g_exports;
std::vector<std::unique_ptr<Export>> g_doomed;

int ReplyU(sd_bus_message* m, uint32_t value) { return sd_bus_reply_method_return(m, "u", value); }

// ---- Unknown face ----

int OnAddRef(sd_bus_message* m, void* userdata, sd_bus_error* err) {
  Export* exp = Live(userdata, err);
  if (exp == nullptr) return -EIO;
  exp->identity->AddRef();
  uint32_t held = 0;
  HRESULT hr = RefsAdd(m, exp, &held);
  if (FAILED(hr)) return ReplyHr(err, hr, "cannot follow the calling connection");
  return ReplyU(m, held);
}

int OnRelease(sd_bus_message* m, void* userdata, sd_bus_error* err) {
  Export* exp = Live(userdata, err);
  if (exp == nullptr) return -EIO;
  uint32_t held = 0;
  HRESULT hr = RefsRelease(m, exp, &held);
  if (FAILED(hr)) return ReplyHr(err, hr, "the caller holds no reference on this object");
  return ReplyU(m, held);
}

const sd_bus_vtable kUnknownVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD_WITH_NAMES("AddRef", "", , "u", SD_BUS_PARAM(held), OnAddRef, 0),
    SD_BUS_METHOD_WITH_NAMES("Release", "", , "u", SD_BUS_PARAM(held), OnRelease, 0),
    SD_BUS_VTABLE_END,
};

}  // namespace

// ---- calls into the object ----

int InvokeObject(Export* exp, DISPID memid, WORD wFlags, Args& args, VARIANT* result, sd_bus_error* err) {
  DISPID dispidPut = DISPID_PROPERTYPUT;
  DISPPARAMS dp{};
  dp.rgvarg = args.rgvar.empty() ? nullptr : args.rgvar.data();
  dp.cArgs = static_cast<unsigned>(args.rgvar.size());
  if ((wFlags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) && dp.cArgs > 0) {
    // The value of a put is the named argument DISPID_PROPERTYPUT.
    dp.rgdispidNamedArgs = &dispidPut;
    // The one named argument pairs with rgvarg[0], which after the reversal is the controller's
    // last argument.
    dp.cNamedArgs = 1;
  }
  EXCEPINFO excep{};
  unsigned argErr = 0;
  VariantInit(result);
  HRESULT hr = exp->pdisp->Invoke(memid, IID_NULL, LOCALE_SYSTEM_DEFAULT, wFlags, &dp, result, &excep, &argErr);
  if (SUCCEEDED(hr)) return 0;

  char detail[200];
  detail[0] = '\0';
  // argErr indexes the reversed array, so it is turned back into the controller's count from 1: of
  // three arguments, index 0 is argument 3 and index 2 is argument 1.
  if ((hr == DISP_E_TYPEMISMATCH || hr == DISP_E_PARAMNOTFOUND || hr == DISP_E_OVERFLOW) && argErr < dp.cArgs)
    std::snprintf(detail, sizeof detail, "argument %u", dp.cArgs - argErr);
  else if (hr == DISP_E_EXCEPTION && excep.bstrDescription != nullptr)
    std::snprintf(detail, sizeof detail, "%s", excep.bstrDescription);
  // The caller of Invoke owns these strings; they are freed after the description has been copied
  // into detail.
  SysFreeString(excep.bstrSource);
  SysFreeString(excep.bstrDescription);
  SysFreeString(excep.bstrHelpFile);
  return ReplyHr(err, hr, detail[0] != '\0' ? detail : nullptr);
}

namespace {

// ---- Dispatch face ----

int OnGetIDsOfNames(sd_bus_message* m, void* userdata, sd_bus_error* err) {
  Export* exp = Live(userdata, err);
  if (exp == nullptr) return -EIO;
  StrvPtr names;
  int r = sd_bus_message_read_strv(m, Out(names));
  if (r < 0) return r;
  unsigned n = 0;
  while (names != nullptr && names.get()[n] != nullptr) ++n;
  // Entries the object leaves unset count as unknown in the search below.
  std::vector<DISPID> ids(n, DISPID_UNKNOWN);
  HRESULT hr =
      n == 0 ? NOERROR : exp->pdisp->GetIDsOfNames(IID_NULL, names.get(), n, LOCALE_SYSTEM_DEFAULT, ids.data());
  if (FAILED(hr)) {
    // Name the first unknown one; cut long names short.
    char detail[120];
    detail[0] = '\0';
    for (unsigned i = 0; i < n; ++i)
      if (ids[i] == DISPID_UNKNOWN) {
        const char* name = names.get()[i];
        std::snprintf(detail, sizeof detail, "unknown name \"%.80s%s\"", name, std::strlen(name) > 80 ? "..." : "");
        break;
      }
    return ReplyHr(err, hr, detail[0] != '\0' ? detail : nullptr);
  }
  return Reply(m, [&](sd_bus_message* reply) {
    // The size is in bytes, not elements: three ids make 12.
    return sd_bus_message_append_array(reply, 'i', ids.data(), ids.size() * sizeof(DISPID));
  });
}

int OnInvoke(sd_bus_message* m, void* userdata, sd_bus_error* err) {
  Export* exp = Live(userdata, err);
  if (exp == nullptr) return -EIO;
  int32_t dispid = 0;
  uint16_t wFlags = 0;
  int r = sd_bus_message_read(m, "iq", &dispid, &wFlags);
  if (r < 0) return r;
  // ReadArgs runs inside this open array, so its end test stops at the last argument.
  r = sd_bus_message_enter_container(m, 'a', "v");
  if (r < 0) return r;
  Args args;
  r = ReadArgs(m, nullptr, args, err);
  if (r < 0) return r;

  VARIANT result;
  r = InvokeObject(exp, dispid, wFlags, args, &result, err);
  if (r < 0) return r;
  r = Reply(m, [&](sd_bus_message* reply) { return AppendVariant(reply, result); });
  VariantClear(&result);
  if (r == -EINVAL) return ReplyHr(err, DISP_E_BADVARTYPE, "the result has no D-Bus type");
  return r;
}

// The signatures must match what the handlers read and append: "iqav" is the "iq" and the array of
// variants in OnInvoke.
const sd_bus_vtable kDispatchVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD_WITH_NAMES("GetIDsOfNames", "as", SD_BUS_PARAM(names), "ai", SD_BUS_PARAM(dispids),
                             OnGetIDsOfNames, 0),
    SD_BUS_METHOD_WITH_NAMES("Invoke", "iqav", SD_BUS_PARAM(dispid) SD_BUS_PARAM(flags) SD_BUS_PARAM(args), "v",
                             SD_BUS_PARAM(result), OnInvoke, 0),
    SD_BUS_VTABLE_END,
};

// Takes the faces off the bus; the memory itself goes with the owning unique_ptr.
void FreeExport(Export* exp) {
  for (Registration& face : exp->faces) face.Remove();
}

// Ends an export whatever its counts are. Outside a handler exp is freed before this returns, so
// callers must not touch it afterwards.
void Drop(Export* exp) {
  exp->dropped = true;
  NoticesDetach(exp);
  auto it = std::find_if(g_exports.begin(), g_exports.end(), [exp](const auto& p) { return p.get() == exp; });
  if (it == g_exports.end()) return;
  std::unique_ptr<Export> owned = std::move(*it);
  g_exports.erase(it);
  // The object may go away with these; the export's own bookkeeping stays
  // until sd-bus is done with the call that is running, if any.
  if (owned->pdisp != nullptr) owned->pdisp->Release();
  owned->pdisp = nullptr;
  IUnknown* identity = owned->identity;
  owned->identity = nullptr;
  // Moved to g_doomed before the last Release, since that may destroy the object and run its code.
  g_doomed.push_back(std::move(owned));
  identity->Release();
  if (!InHandler()) ExportsCollect();
}

}  // namespace

void ExportsCollect() {
  // The faces go before the exports are destroyed, because sd-bus holds pointers to each Export
  // and its typed vtable.
  for (auto& exp : g_doomed) FreeExport(exp.get());
  g_doomed.clear();
  NoticesCollect();
}

// An object may have several exports; the one with the most pins wins, and the earliest on a tie.
// Pins of 0, 2 and 2 give the second.
Export* ExportFind(IUnknown* identity) {
  Export* found = nullptr;
  for (auto& exp : g_exports)
    if (exp->identity == identity && (found == nullptr || exp->pins > found->pins)) found = exp.get();
  return found;
}

// Neither pins the export nor counts a controller reference; that is left to the caller. On
// failure *pexp is not written.
HRESULT ExportCreate(IUnknown* identity, const std::string& path, Export** pexp) {
  sd_bus* b = Connection();
  if (b == nullptr) return CO_E_NOTINITIALIZED;
  auto exp = std::make_unique<Export>();
  exp->path = path;
  void* pv = nullptr;
  // The reference from QueryInterface belongs to the export until Drop or the failure path below
  // releases it. An object without IDispatch gets just the Unknown face.
  if (SUCCEEDED(identity->QueryInterface(IID_IDispatch, &pv))) exp->pdisp = static_cast<IDispatch*>(pv);

  int r = exp->faces[0].Add(b, path, kIfaceUnknown, kUnknownVtable, exp.get());
  if (r >= 0 && exp->pdisp != nullptr) {
    r = exp->faces[1].Add(b, path, kIfaceDispatch, kDispatchVtable, exp.get());
    if (r >= 0) {
      // The vtable must be complete before it is added, as sd-bus keeps the pointer rather than a
      // copy.
      TypedFaceBuild(exp.get());
      r = exp->faces[2].Add(b, path, kIfaceTyped, exp->typedVtable.data(), exp.get());
    }
    if (r >= 0) r = NoticesAttach(exp.get());
  }
  if (r < 0) {
    // Undone by hand because sd-bus may already point at exp, which is destroyed on return.
    // identity has no reference of ours yet, so just pdisp is released.
    NoticesDetach(exp.get());
    NoticesCollect();
    FreeExport(exp.get());
    if (exp->pdisp != nullptr) exp->pdisp->Release();
    return r == -ENOMEM ? E_OUTOFMEMORY : E_FAIL;
  }
  identity->AddRef();
  exp->identity = identity;
  *pexp = exp.get();
  g_exports.push_back(std::move(exp));
  return NOERROR;
}

const std::string& ExportPath(const Export* exp) { return exp->path; }
// Borrowed, without an AddRef, and null once the export has been dropped.
IUnknown* ExportIdentity(const Export* exp) { return exp->identity; }

void ExportPin(Export* exp) { ++exp->pins; }

// The export lives while either pins or controllerRefs is above zero; giving up the last of both
// drops it, and exp may then be gone.
void ExportUnpin(Export* exp) {
  if (--exp->pins == 0 && exp->controllerRefs == 0) Drop(exp);
}

void ExportRefsChanged(Export* exp, int delta) {
  // The sum is made in 64 signed bits so that a negative delta subtracts: 3 with -1 gives 2.
  exp->controllerRefs = static_cast<uint32_t>(static_cast<int64_t>(exp->controllerRefs) + delta);
  // The dropped test keeps references given back after Drop from dropping the export again.
  if (exp->controllerRefs == 0 && exp->pins == 0 && !exp->dropped) Drop(exp);
}

void ExportsShutdown() {
  while (!g_exports.empty()) Drop(g_exports.back().get());
  ExportsCollect();
}

}  // namespace bus
