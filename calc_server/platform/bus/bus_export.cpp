// Objects exported on the bus. Each export answers three faces at its path:
//
//   org.tessarin.ole.Unknown     AddRef() -> u, Release() -> u: references the
//                                calling connection holds
//   org.tessarin.ole.Dispatch    GetIDsOfNames(as) -> ai; Invoke(i dispid,
//                                q flags, av args) -> v: late-bound calls
//   org.tessarin.ole.Automation  one method per method description and one
//                                read/write property per get/put pair,
//                                generated from the object's type information
//
// The typed face lets busctl, gdbus and python3-dbus drive an object from its
// introspection alone; both faces end in the object's IDispatch::Invoke.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "bus_internal.h"

namespace bus {

namespace {

enum class MemberKind { Method, Property };

struct Member {
  MemberKind kind;
  std::string name;
  DISPID memid;
  std::vector<VARTYPE> params;   // of a method
  VARTYPE vtResult;              // a method's result, a property's type
  bool writable;
  std::string sigIn, sigOut, argNames;
};

}  // namespace

class Export {
 public:
  IUnknown* identity = nullptr;  // our own reference
  IDispatch* pdisp = nullptr;    // our own reference; null for an object without IDispatch
  std::string path;
  int pins = 0;
  uint32_t controllerRefs = 0;
  bool dropped = false;          // no longer answers; freed at the next collection
  sd_bus_slot* slots[3] = {};
  std::vector<Member> members;
  std::vector<sd_bus_vtable> typedVtable;
};

namespace {

std::vector<std::unique_ptr<Export>> g_exports;
std::vector<std::unique_ptr<Export>> g_doomed;

Export* Live(void* userdata, sd_bus_error* err) {
  Export* exp = static_cast<Export*>(userdata);
  if (exp->dropped) {
    ReplyHr(err, CO_E_OBJNOTCONNECTED, "the object has been released");
    return nullptr;
  }
  return exp;
}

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

// ---- calls into the object ----

// Arguments in the order the platform passes them: the last one first.
struct Args {
  std::vector<VARIANT> rgvar;
  ~Args() {
    for (VARIANT& v : rgvar) VariantClear(&v);
  }
};

// Invokes and, on success, leaves the result in `result`. Failures are set
// in `err` with which argument was at fault, counted from 1 in the
// controller's order.
int InvokeObject(Export* exp, DISPID memid, WORD wFlags, Args& args, VARIANT* result, sd_bus_error* err) {
  DISPID dispidPut = DISPID_PROPERTYPUT;
  DISPPARAMS dp{};
  dp.rgvarg = args.rgvar.empty() ? nullptr : args.rgvar.data();
  dp.cArgs = static_cast<unsigned>(args.rgvar.size());
  if ((wFlags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) && dp.cArgs > 0) {
    // The value of a put is the named argument DISPID_PROPERTYPUT.
    dp.rgdispidNamedArgs = &dispidPut;
    dp.cNamedArgs = 1;
  }
  EXCEPINFO excep{};
  unsigned argErr = 0;
  VariantInit(result);
  HRESULT hr = exp->pdisp->Invoke(memid, IID_NULL, LOCALE_SYSTEM_DEFAULT, wFlags, &dp, result, &excep, &argErr);
  if (SUCCEEDED(hr)) return 0;

  char detail[200];
  detail[0] = '\0';
  if ((hr == DISP_E_TYPEMISMATCH || hr == DISP_E_PARAMNOTFOUND || hr == DISP_E_OVERFLOW) && argErr < dp.cArgs)
    std::snprintf(detail, sizeof detail, "argument %u", dp.cArgs - argErr);
  else if (hr == DISP_E_EXCEPTION && excep.bstrDescription != nullptr)
    std::snprintf(detail, sizeof detail, "%s", excep.bstrDescription);
  SysFreeString(excep.bstrSource);
  SysFreeString(excep.bstrDescription);
  SysFreeString(excep.bstrHelpFile);
  return ReplyHr(err, hr, detail[0] != '\0' ? detail : nullptr);
}

// ---- Dispatch face ----

int OnGetIDsOfNames(sd_bus_message* m, void* userdata, sd_bus_error* err) {
  Export* exp = Live(userdata, err);
  if (exp == nullptr) return -EIO;
  char** names = nullptr;
  int r = sd_bus_message_read_strv(m, &names);
  if (r < 0) return r;
  unsigned n = 0;
  while (names != nullptr && names[n] != nullptr) ++n;
  std::vector<DISPID> ids(n, DISPID_UNKNOWN);
  HRESULT hr = n == 0 ? NOERROR : exp->pdisp->GetIDsOfNames(IID_NULL, names, n, LOCALE_SYSTEM_DEFAULT, ids.data());
  if (FAILED(hr)) {
    // Name the first unknown one; cut long names short.
    char detail[120];
    detail[0] = '\0';
    for (unsigned i = 0; i < n; ++i)
      if (ids[i] == DISPID_UNKNOWN) {
        std::snprintf(detail, sizeof detail, "unknown name \"%.80s%s\"", names[i],
                      std::strlen(names[i]) > 80 ? "..." : "");
        break;
      }
    for (unsigned i = 0; i < n; ++i) free(names[i]);
    free(names);
    return ReplyHr(err, hr, detail[0] != '\0' ? detail : nullptr);
  }
  for (unsigned i = 0; i < n; ++i) free(names[i]);
  free(names);

  sd_bus_message* reply = nullptr;
  r = sd_bus_message_new_method_return(m, &reply);
  if (r >= 0) r = sd_bus_message_append_array(reply, 'i', ids.data(), ids.size() * sizeof(DISPID));
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r;
}

int OnInvoke(sd_bus_message* m, void* userdata, sd_bus_error* err) {
  Export* exp = Live(userdata, err);
  if (exp == nullptr) return -EIO;
  int32_t dispid = 0;
  uint16_t wFlags = 0;
  int r = sd_bus_message_read(m, "iq", &dispid, &wFlags);
  if (r < 0) return r;
  r = sd_bus_message_enter_container(m, 'a', "v");
  if (r < 0) return r;
  std::vector<VARIANT> natural;
  Args args;
  for (;;) {
    r = sd_bus_message_at_end(m, false);
    if (r < 0) return r;
    if (r > 0) break;
    VARIANT var;
    HRESULT hr = ReadVariant(m, &var);
    if (FAILED(hr)) {
      for (VARIANT& v : natural) VariantClear(&v);
      char detail[40];
      std::snprintf(detail, sizeof detail, "argument %zu", natural.size() + 1);
      return ReplyHr(err, hr, detail);
    }
    natural.push_back(var);
  }
  args.rgvar.assign(natural.rbegin(), natural.rend());

  VARIANT result;
  r = InvokeObject(exp, dispid, wFlags, args, &result, err);
  if (r < 0) return r;
  sd_bus_message* reply = nullptr;
  r = sd_bus_message_new_method_return(m, &reply);
  if (r >= 0) r = AppendVariant(reply, result);
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  VariantClear(&result);
  if (r == -EINVAL) return ReplyHr(err, DISP_E_BADVARTYPE, "the result has no D-Bus type");
  return r;
}

const sd_bus_vtable kDispatchVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD_WITH_NAMES("GetIDsOfNames", "as", SD_BUS_PARAM(names), "ai", SD_BUS_PARAM(dispids),
                             OnGetIDsOfNames, 0),
    SD_BUS_METHOD_WITH_NAMES("Invoke", "iqav", SD_BUS_PARAM(dispid) SD_BUS_PARAM(flags) SD_BUS_PARAM(args), "v",
                             SD_BUS_PARAM(result), OnInvoke, 0),
    SD_BUS_VTABLE_END,
};

// ---- typed face ----

const Member* FindMember(const Export* exp, MemberKind kind, const char* name) {
  for (const Member& mb : exp->members)
    if (mb.kind == kind && mb.name == name) return &mb;
  return nullptr;
}

// The result as the member declares it, appended as its basic type.
int AppendAs(sd_bus_message* reply, VARIANT& result, VARTYPE vt, sd_bus_error* err) {
  if (result.vt != vt) {
    VARIANT conv;
    VariantInit(&conv);
    HRESULT hr = VariantChangeType(&conv, &result, 0, vt);
    if (FAILED(hr)) return ReplyHr(err, hr, "the result does not have its declared type");
    VariantClear(&result);
    result = conv;
  }
  return AppendBasic(reply, result);
}

int OnTypedMethod(sd_bus_message* m, void* userdata, sd_bus_error* err) {
  Export* exp = Live(userdata, err);
  if (exp == nullptr) return -EIO;
  const Member* mb = FindMember(exp, MemberKind::Method, sd_bus_message_get_member(m));
  if (mb == nullptr) return sd_bus_error_set(err, SD_BUS_ERROR_UNKNOWN_METHOD, "no such member");
  std::vector<VARIANT> natural;
  Args args;
  for (size_t i = 0; i < mb->sigIn.size(); ++i) {
    VARIANT var;
    HRESULT hr = ReadBasic(m, mb->sigIn[i], &var);
    if (FAILED(hr)) {
      for (VARIANT& v : natural) VariantClear(&v);
      return ReplyHr(err, hr, nullptr);
    }
    natural.push_back(var);
  }
  args.rgvar.assign(natural.rbegin(), natural.rend());
  VARIANT result;
  int r = InvokeObject(exp, mb->memid, DISPATCH_METHOD, args, &result, err);
  if (r < 0) return r;
  sd_bus_message* reply = nullptr;
  r = sd_bus_message_new_method_return(m, &reply);
  if (r >= 0 && mb->vtResult != VT_EMPTY) r = AppendAs(reply, result, mb->vtResult, err);
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  VariantClear(&result);
  return r;
}

int OnTypedGet(sd_bus* /*bus*/, const char* /*path*/, const char* /*iface*/, const char* property,
               sd_bus_message* reply, void* userdata, sd_bus_error* err) {
  Export* exp = Live(userdata, err);
  if (exp == nullptr) return -EIO;
  const Member* mb = FindMember(exp, MemberKind::Property, property);
  if (mb == nullptr) return sd_bus_error_set(err, SD_BUS_ERROR_UNKNOWN_PROPERTY, "no such property");
  Args args;
  VARIANT result;
  int r = InvokeObject(exp, mb->memid, DISPATCH_PROPERTYGET, args, &result, err);
  if (r < 0) return r;
  r = AppendAs(reply, result, mb->vtResult, err);
  VariantClear(&result);
  return r;
}

int OnTypedSet(sd_bus* /*bus*/, const char* /*path*/, const char* /*iface*/, const char* property,
               sd_bus_message* value, void* userdata, sd_bus_error* err) {
  Export* exp = Live(userdata, err);
  if (exp == nullptr) return -EIO;
  const Member* mb = FindMember(exp, MemberKind::Property, property);
  if (mb == nullptr || !mb->writable)
    return sd_bus_error_set(err, SD_BUS_ERROR_PROPERTY_READ_ONLY, "the property cannot be written");
  Args args;
  args.rgvar.resize(1);
  HRESULT hr = ReadBasic(value, SignatureOfVt(mb->vtResult)[0], &args.rgvar[0]);
  if (FAILED(hr)) return ReplyHr(err, hr, nullptr);
  VARIANT result;
  int r = InvokeObject(exp, mb->memid, DISPATCH_PROPERTYPUT, args, &result, err);
  if (r < 0) return r;
  VariantClear(&result);
  return 0;
}

bool IsMemberName(const std::string& s) {
  if (s.empty() || s.size() > 255 || (s[0] >= '0' && s[0] <= '9')) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

std::string NameOf(ITypeInfo* ptinfo, unsigned index, MEMBERID memid, std::vector<std::string>* paramNames) {
  std::string name;
  BSTR bstr = nullptr;
  if (SUCCEEDED(ptinfo->GetFuncName(index, &bstr)) && bstr != nullptr) name = bstr;
  SysFreeString(bstr);
  BSTR rgbstr[17] = {};
  unsigned c = 0;
  if (SUCCEEDED(ptinfo->GetNames(memid, rgbstr, 17, &c))) {
    for (unsigned i = 0; i < c; ++i) {
      if (i == 0 && name.empty()) name = rgbstr[0] != nullptr ? rgbstr[0] : "";
      if (i > 0 && paramNames != nullptr) paramNames->push_back(rgbstr[i] != nullptr ? rgbstr[i] : "");
      SysFreeString(rgbstr[i]);
    }
  }
  return name;
}

// Reads the object's type information into members: methods as they are,
// properties as one entry per name with a get (writable when a put exists).
// Members whose names or types D-Bus cannot carry stay late-bound only.
void BuildMembers(Export* exp) {
  ITypeInfo* ptinfo = nullptr;
  unsigned cti = 0;
  if (FAILED(exp->pdisp->GetTypeInfoCount(&cti)) || cti == 0) return;
  if (FAILED(exp->pdisp->GetTypeInfo(0, LOCALE_SYSTEM_DEFAULT, &ptinfo)) || ptinfo == nullptr) return;
  TYPEATTR* pattr = nullptr;
  if (FAILED(ptinfo->GetTypeAttr(&pattr))) {
    ptinfo->Release();
    return;
  }
  struct PutRow {
    std::string name;
    VARTYPE vt;
  };
  std::vector<PutRow> puts;
  for (unsigned i = 0; i < pattr->cFuncs; ++i) {
    FUNCDESC* pfd = nullptr;
    if (FAILED(ptinfo->GetFuncDesc(i, &pfd))) continue;
    std::vector<std::string> paramNames;
    std::string name = NameOf(ptinfo, i, pfd->memid, &paramNames);
    bool ok = IsMemberName(name);
    for (int p = 0; ok && p < pfd->cParams; ++p) ok = SignatureOfVt(pfd->lprgvtParam[p]) != nullptr;
    if (ok && pfd->invkind == INVOKE_FUNC) {
      ok = pfd->vtReturn == VT_EMPTY || SignatureOfVt(pfd->vtReturn) != nullptr;
      if (ok && FindMember(exp, MemberKind::Method, name.c_str()) == nullptr &&
          FindMember(exp, MemberKind::Property, name.c_str()) == nullptr) {
        Member mb{MemberKind::Method, name, pfd->memid, {}, pfd->vtReturn, false, "", "", ""};
        for (int p = 0; p < pfd->cParams; ++p) {
          mb.params.push_back(pfd->lprgvtParam[p]);
          mb.sigIn += SignatureOfVt(pfd->lprgvtParam[p]);
          std::string pn = p < static_cast<int>(paramNames.size()) && IsMemberName(paramNames[p])
                               ? paramNames[p] : "arg" + std::to_string(p + 1);
          mb.argNames += pn;
          mb.argNames += '\0';
        }
        if (pfd->vtReturn != VT_EMPTY) {
          mb.sigOut = SignatureOfVt(pfd->vtReturn);
          mb.argNames += "result";
          mb.argNames += '\0';
        }
        exp->members.push_back(mb);
      }
    } else if (ok && pfd->invkind == INVOKE_PROPERTYGET && pfd->cParams == 0 &&
               SignatureOfVt(pfd->vtReturn) != nullptr) {
      if (FindMember(exp, MemberKind::Method, name.c_str()) == nullptr &&
          FindMember(exp, MemberKind::Property, name.c_str()) == nullptr)
        exp->members.push_back(
            Member{MemberKind::Property, name, pfd->memid, {}, pfd->vtReturn, false, SignatureOfVt(pfd->vtReturn), "", ""});
    } else if (ok && pfd->invkind == INVOKE_PROPERTYPUT && pfd->cParams == 1) {
      puts.push_back(PutRow{name, pfd->lprgvtParam[0]});
    }
    ptinfo->ReleaseFuncDesc(pfd);
  }
  ptinfo->ReleaseTypeAttr(pattr);
  ptinfo->Release();
  // A put makes its property writable when both carry the same D-Bus type.
  for (const PutRow& put : puts)
    for (Member& mb : exp->members)
      if (mb.kind == MemberKind::Property && mb.name == put.name &&
          std::strcmp(SignatureOfVt(put.vt), SignatureOfVt(mb.vtResult)) == 0)
        mb.writable = true;
}

void BuildTypedVtable(Export* exp) {
  sd_bus_vtable start = SD_BUS_VTABLE_START(0);
  exp->typedVtable.push_back(start);
  for (const Member& mb : exp->members) {
    sd_bus_vtable e{};
    if (mb.kind == MemberKind::Method) {
      e.type = _SD_BUS_VTABLE_METHOD;
      e.x.method.member = mb.name.c_str();
      e.x.method.signature = mb.sigIn.c_str();
      e.x.method.result = mb.sigOut.c_str();
      e.x.method.handler = OnTypedMethod;
      e.x.method.names = mb.argNames.c_str();
    } else {
      e.type = mb.writable ? _SD_BUS_VTABLE_WRITABLE_PROPERTY : _SD_BUS_VTABLE_PROPERTY;
      // Values change behind the bus's back (keys in the window); no change
      // signals are promised, so controllers do not cache them.
      e.x.property.member = mb.name.c_str();
      e.x.property.signature = mb.sigIn.c_str();
      e.x.property.get = OnTypedGet;
      e.x.property.set = mb.writable ? OnTypedSet : nullptr;
    }
    exp->typedVtable.push_back(e);
  }
  sd_bus_vtable end = SD_BUS_VTABLE_END;
  exp->typedVtable.push_back(end);
}

void FreeExport(Export* exp) {
  for (sd_bus_slot*& s : exp->slots) s = sd_bus_slot_unref(s);
}

bool InCallback() {
  sd_bus* b = Connection();
  return b != nullptr && sd_bus_get_current_message(b) != nullptr;
}

void Drop(Export* exp) {
  exp->dropped = true;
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
  g_doomed.push_back(std::move(owned));
  identity->Release();
  if (!InCallback()) ExportsCollect();
}

}  // namespace

void ExportsCollect() {
  for (auto& exp : g_doomed) FreeExport(exp.get());
  g_doomed.clear();
}

Export* ExportFind(IUnknown* identity) {
  Export* found = nullptr;
  for (auto& exp : g_exports)
    if (exp->identity == identity && (found == nullptr || exp->pins > found->pins)) found = exp.get();
  return found;
}

HRESULT ExportCreate(IUnknown* identity, const std::string& path, Export** pexp) {
  sd_bus* b = Connection();
  if (b == nullptr) return CO_E_NOTINITIALIZED;
  auto exp = std::make_unique<Export>();
  exp->path = path;
  void* pv = nullptr;
  if (SUCCEEDED(identity->QueryInterface(IID_IDispatch, &pv))) exp->pdisp = static_cast<IDispatch*>(pv);

  int r = sd_bus_add_object_vtable(b, &exp->slots[0], path.c_str(), kIfaceUnknown, kUnknownVtable, exp.get());
  if (r >= 0 && exp->pdisp != nullptr) {
    r = sd_bus_add_object_vtable(b, &exp->slots[1], path.c_str(), kIfaceDispatch, kDispatchVtable, exp.get());
    if (r >= 0) {
      BuildMembers(exp.get());
      BuildTypedVtable(exp.get());
      r = sd_bus_add_object_vtable(b, &exp->slots[2], path.c_str(), kIfaceTyped, exp->typedVtable.data(),
                                   exp.get());
    }
  }
  if (r < 0) {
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
IUnknown* ExportIdentity(const Export* exp) { return exp->identity; }

void ExportPin(Export* exp) { ++exp->pins; }

void ExportUnpin(Export* exp) {
  if (--exp->pins == 0 && exp->controllerRefs == 0) Drop(exp);
}

void ExportRefsChanged(Export* exp, int delta) {
  exp->controllerRefs = static_cast<uint32_t>(static_cast<int64_t>(exp->controllerRefs) + delta);
  if (exp->controllerRefs == 0 && exp->pins == 0 && !exp->dropped) Drop(exp);
}

void ExportsShutdown() {
  while (!g_exports.empty()) Drop(g_exports.back().get());
  ExportsCollect();
}

}  // namespace bus
