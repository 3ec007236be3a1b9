// The typed face of an exported object, org.tessarin.ole.Automation: one
// D-Bus method per method description and one property per get (writable
// when a put of the same type exists), from the object's type information,
// so that busctl, gdbus and python3-dbus can drive the object from its
// introspection alone. Every call ends in the object's IDispatch::Invoke.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "bus_export.h"

namespace bus {

namespace {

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
  Args args;
  int r = ReadArgs(m, mb->sigIn.c_str(), args, err);
  if (r < 0) return r;
  VARIANT result;
  r = InvokeObject(exp, mb->memid, DISPATCH_METHOD, args, &result, err);
  if (r < 0) return r;
  r = Reply(m, [&](sd_bus_message* reply) {
    return mb->vtResult == VT_EMPTY ? 0 : AppendAs(reply, result, mb->vtResult, err);
  });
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
  int r = ReadArgs(value, mb->sigIn.c_str(), args, err);
  if (r < 0) return r;
  VARIANT result;
  r = InvokeObject(exp, mb->memid, DISPATCH_PROPERTYPUT, args, &result, err);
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
        Member mb{MemberKind::Method, name, pfd->memid, pfd->vtReturn, false, "", "", ""};
        for (int p = 0; p < pfd->cParams; ++p) {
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
            Member{MemberKind::Property, name, pfd->memid, pfd->vtReturn, false, SignatureOfVt(pfd->vtReturn), "", ""});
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

// The vtable is built at run time, unlike the other faces' static ones: its
// members come from the object's type information, known only once the
// object is exported. sd-bus keeps pointers into `members`, which therefore
// stays unchanged while the export lives.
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
      // Every change is told (bus_notify.cpp), by whatever road it came,
      // so the introspection data says the properties emit PropertiesChanged.
      e.flags = SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE;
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

}  // namespace

void TypedFaceBuild(Export* exp) {
  BuildMembers(exp);
  BuildTypedVtable(exp);
}

}  // namespace bus
