// The type information built from a dispatch description (INTERFACEDATA),
// and its Invoke: the one place where a member row becomes a call of slot
// iMeth of an object's table of virtual operations.
//
// The slot is called as a C++ virtual function of the Itanium C++ ABI: the
// function pointer sits at index iMeth of the table whose address is the
// object's first word, and `this` is the first argument. The argument and
// result types are known only at run time, so the call goes through libffi;
// each row's call interface is prepared once, when the type information is
// built.
//
// How the automation types cross a slot call: VT_I2 int16_t, VT_I4 and
// VT_ERROR int32_t, VT_R4 float, VT_R8 double, VT_BSTR BSTR, and VT_BOOL the
// program's BOOL (an int): the engine's TRUE/FALSE travel as they are.
#include <ffi.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "faults.h"
#include "startup.h"
#include "ole_unknown.h"
#include "ole_vartype.h"
#include "oleauto.h"

namespace {

// More parameters than any automation member here has; rows with more are refused.
constexpr int kMaxParams = 16;

bool IsParamType(VARTYPE vt) {
  const VarTypeInfo* row = VarTypeOf(vt);
  return row != nullptr && row->param;
}

// The C type a slot takes or returns for each store (a BOOL goes as an int,
// as the engine's BOOL is); indexed by VtStore.
ffi_type* const kFfiOfStore[] = {&ffi_type_void,  &ffi_type_sint16, &ffi_type_sint32, &ffi_type_sint,
                                 &ffi_type_float, &ffi_type_double, &ffi_type_pointer};

VtStore StoreOf(VARTYPE vt) {
  const VarTypeInfo* row = VarTypeOf(vt);
  return row != nullptr ? row->store : VtStore::None;
}

ffi_type* FfiTypeOf(VARTYPE vt) { return kFfiOfStore[static_cast<int>(StoreOf(vt))]; }

bool IsInvokeKind(WORD w) {
  return w == DISPATCH_METHOD || w == DISPATCH_PROPERTYGET || w == DISPATCH_PROPERTYPUT ||
         w == DISPATCH_PROPERTYPUTREF;
}

// ASCII case folding: member names are compared as controllers expect,
// without regard to case.
bool NamesEqual(const char* a, const char* b) {
  for (;; ++a, ++b) {
    char ca = (*a >= 'a' && *a <= 'z') ? static_cast<char>(*a - 'a' + 'A') : *a;
    char cb = (*b >= 'a' && *b <= 'z') ? static_cast<char>(*b - 'a' + 'A') : *b;
    if (ca != cb) return false;
    if (ca == '\0') return true;
  }
}

// One member row, ready to call.
struct Func {
  FUNCDESC desc;
  std::string name;
  std::string paramNames[kMaxParams];
  VARTYPE rgvt[kMaxParams];
  ffi_type* rgffiArg[kMaxParams + 1];  // `this`, then the parameters
  ffi_cif cif;
};

// One argument as the slot receives it.
union ArgValue {
  int16_t i2;
  int32_t i4;
  int boolean;
  float r4;
  double r8;
  BSTR bstr;
};

// Room for any result a slot returns; libffi widens small integers to ffi_arg.
union RetValue {
  ffi_arg integer;
  float r4;
  double r8;
  void* ptr;
};

class CTypeInfo final : public ole::Unknown<CTypeInfo, ITypeInfo, IID_ITypeInfo> {
 public:
  static HRESULT Create(const INTERFACEDATA* pidata, LCID lcid, CTypeInfo** pptinfo);

  HRESULT GetTypeAttr(TYPEATTR** pptypeattr) override {
    if (pptypeattr == nullptr) return E_POINTER;
    *pptypeattr = &m_attr;
    return NOERROR;
  }
  HRESULT GetFuncDesc(unsigned index, FUNCDESC** ppfuncdesc) override {
    if (ppfuncdesc == nullptr) return E_POINTER;
    if (index >= m_funcs.size()) return DISP_E_BADINDEX;
    *ppfuncdesc = &m_funcs[index].desc;
    return NOERROR;
  }
  HRESULT GetFuncName(unsigned index, BSTR* pbstrName) override {
    if (pbstrName == nullptr) return E_POINTER;
    *pbstrName = nullptr;
    if (index >= m_funcs.size()) return DISP_E_BADINDEX;
    const std::string& name = m_funcs[index].name;
    *pbstrName = SysAllocStringLen(name.data(), static_cast<unsigned>(name.size()));
    return *pbstrName == nullptr ? E_OUTOFMEMORY : NOERROR;
  }
  // Descriptions handed out belong to the type information itself.
  void ReleaseTypeAttr(TYPEATTR*) override {}
  void ReleaseFuncDesc(FUNCDESC*) override {}

  HRESULT GetNames(MEMBERID memid, BSTR* rgbstrNames, unsigned cMaxNames, unsigned* pcNames) override;
  HRESULT GetIDsOfNames(char** rgszNames, unsigned cNames, MEMBERID* rgmemid) override;
  HRESULT Invoke(void* pvInstance, MEMBERID memid, WORD wFlags, DISPPARAMS* pdispparams,
                 VARIANT* pvarResult, EXCEPINFO* pexcepinfo, unsigned* puArgErr) override;

 private:
  CTypeInfo() = default;
  const Func* FindFunc(MEMBERID memid, WORD wFlags) const;

  TYPEATTR m_attr{};
  std::vector<Func> m_funcs;
  // (dispid, invoke kind) of each row, packed, for the look-up of every call.
  struct Key {
    MEMBERID memid;
    WORD kind;
  };
  std::vector<Key> m_keys;
};

HRESULT CTypeInfo::Create(const INTERFACEDATA* pidata, LCID lcid, CTypeInfo** pptinfo) {
  // Refuse what could not be called safely before anything is built.
  for (unsigned i = 0; i < pidata->cMembers; ++i) {
    const METHODDATA& md = pidata->pmethdata[i];
    if (md.szName == nullptr || md.cc != CC_CDECL || !IsInvokeKind(md.wFlags) ||
        md.cArgs > kMaxParams || (md.cArgs > 0 && md.ppdata == nullptr) ||
        (md.vtReturn != VT_EMPTY && !IsParamType(md.vtReturn)))
      return E_INVALIDARG;
    for (unsigned p = 0; p < md.cArgs; ++p)
      if (!IsParamType(md.ppdata[p].vt)) return E_INVALIDARG;
  }

  CTypeInfo* ptinfo = new (std::nothrow) CTypeInfo;
  if (ptinfo == nullptr) return E_OUTOFMEMORY;
  try {
    // Sized once: each prepared call interface points into its own row.
    ptinfo->m_funcs.resize(pidata->cMembers);
    ptinfo->m_keys.resize(pidata->cMembers);
    for (unsigned i = 0; i < pidata->cMembers; ++i) {
      const METHODDATA& md = pidata->pmethdata[i];
      Func& f = ptinfo->m_funcs[i];
      f.name = md.szName;
      f.rgffiArg[0] = &ffi_type_pointer;
      for (unsigned p = 0; p < md.cArgs; ++p) {
        f.paramNames[p] = md.ppdata[p].szName != nullptr ? md.ppdata[p].szName : "";
        f.rgvt[p] = md.ppdata[p].vt;
        f.rgffiArg[p + 1] = FfiTypeOf(md.ppdata[p].vt);
      }
      ptinfo->m_keys[i] = {md.dispid, md.wFlags};
      f.desc.memid = md.dispid;
      f.desc.lprgvtParam = f.rgvt;
      f.desc.invkind = static_cast<INVOKEKIND>(md.wFlags);
      f.desc.callconv = md.cc;
      f.desc.cParams = static_cast<int16_t>(md.cArgs);
      f.desc.oVft = md.iMeth;
      f.desc.vtReturn = md.vtReturn;
      if (ffi_prep_cif(&f.cif, FFI_DEFAULT_ABI, md.cArgs + 1u, FfiTypeOf(md.vtReturn), f.rgffiArg) !=
          FFI_OK) {
        ptinfo->Release();
        return E_INVALIDARG;
      }
    }
  } catch (const std::bad_alloc&) {
    ptinfo->Release();
    return E_OUTOFMEMORY;
  }
  ptinfo->m_attr.guid = IID_NULL;
  ptinfo->m_attr.lcid = lcid;
  ptinfo->m_attr.typekind = TKIND_INTERFACE;
  ptinfo->m_attr.cFuncs = static_cast<uint16_t>(pidata->cMembers);
  *pptinfo = ptinfo;
  return NOERROR;
}

HRESULT CTypeInfo::GetNames(MEMBERID memid, BSTR* rgbstrNames, unsigned cMaxNames, unsigned* pcNames) {
  if (rgbstrNames == nullptr || pcNames == nullptr) return E_POINTER;
  *pcNames = 0;
  // The member's name is that of its first row; its parameters' names come
  // from the first row of that name that has parameters (the put of a property).
  const Func* pfName = nullptr;
  const Func* pfParams = nullptr;
  for (const Func& f : m_funcs) {
    if (f.desc.memid != memid) continue;
    if (pfName == nullptr) pfName = &f;
    if (pfParams == nullptr && f.desc.cParams > 0 && NamesEqual(f.name.c_str(), pfName->name.c_str()))
      pfParams = &f;
  }
  if (pfName == nullptr) return DISP_E_MEMBERNOTFOUND;
  unsigned cNames = 1 + (pfParams != nullptr ? static_cast<unsigned>(pfParams->desc.cParams) : 0);
  if (cNames > cMaxNames) cNames = cMaxNames;
  for (unsigned i = 0; i < cNames; ++i) {
    const std::string& s = i == 0 ? pfName->name : pfParams->paramNames[i - 1];
    rgbstrNames[i] = SysAllocStringLen(s.data(), static_cast<unsigned>(s.size()));
    if (rgbstrNames[i] == nullptr) {
      while (i > 0) SysFreeString(rgbstrNames[--i]);
      return E_OUTOFMEMORY;
    }
  }
  *pcNames = cNames;
  return NOERROR;
}

HRESULT CTypeInfo::GetIDsOfNames(char** rgszNames, unsigned cNames, MEMBERID* rgmemid) {
  if (cNames == 0) return NOERROR;
  if (rgszNames == nullptr || rgmemid == nullptr) return E_POINTER;
  for (unsigned i = 0; i < cNames; ++i) rgmemid[i] = DISPID_UNKNOWN;
  const Func* pfMember = nullptr;
  for (const Func& f : m_funcs) {
    if (rgszNames[0] != nullptr && NamesEqual(f.name.c_str(), rgszNames[0])) {
      pfMember = &f;
      break;
    }
  }
  if (pfMember == nullptr) return DISP_E_UNKNOWNNAME;
  rgmemid[0] = pfMember->desc.memid;

  // Further names are the member's parameters; their ids are their positions.
  HRESULT hr = NOERROR;
  for (unsigned i = 1; i < cNames; ++i) {
    for (const Func& f : m_funcs) {
      if (f.desc.memid != pfMember->desc.memid || !NamesEqual(f.name.c_str(), pfMember->name.c_str()))
        continue;
      for (int p = 0; p < f.desc.cParams && rgmemid[i] == DISPID_UNKNOWN; ++p)
        if (rgszNames[i] != nullptr && NamesEqual(f.paramNames[p].c_str(), rgszNames[i])) rgmemid[i] = p;
    }
    if (rgmemid[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

// The row for a dispid and invoke kind. A put matches a put row; a get sent
// as method-or-get (as controllers send a read of `obj.Member`) takes the
// property get when there is one, else the method.
const Func* CTypeInfo::FindFunc(MEMBERID memid, WORD wFlags) const {
  WORD rgKinds[2] = {0, 0};
  if (wFlags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
    rgKinds[0] = wFlags & DISPATCH_PROPERTYPUT ? DISPATCH_PROPERTYPUT : DISPATCH_PROPERTYPUTREF;
  } else {
    int n = 0;
    if (wFlags & DISPATCH_PROPERTYGET) rgKinds[n++] = DISPATCH_PROPERTYGET;
    if (wFlags & DISPATCH_METHOD) rgKinds[n++] = DISPATCH_METHOD;
  }
  for (WORD kind : rgKinds) {
    if (kind == 0) break;
    for (size_t i = 0; i < m_keys.size(); ++i)
      if (m_keys[i].memid == memid && m_keys[i].kind == kind) return &m_funcs[i];
  }
  return nullptr;
}

HRESULT CTypeInfo::Invoke(void* pvInstance, MEMBERID memid, WORD wFlags, DISPPARAMS* pdispparams,
                          VARIANT* pvarResult, EXCEPINFO* /*pexcepinfo*/, unsigned* puArgErr) {
  if (pvInstance == nullptr) return E_INVALIDARG;
  const Func* pf = FindFunc(memid, wFlags);
  if (pf == nullptr) return DISP_E_MEMBERNOTFOUND;

  const DISPPARAMS dispparamsNone = {nullptr, nullptr, 0, 0};
  const DISPPARAMS& dp = pdispparams != nullptr ? *pdispparams : dispparamsNone;
  const unsigned cParams = static_cast<unsigned>(pf->desc.cParams);
  if (dp.cNamedArgs > dp.cArgs || (dp.cArgs > 0 && dp.rgvarg == nullptr) ||
      (dp.cNamedArgs > 0 && dp.rgdispidNamedArgs == nullptr))
    return E_INVALIDARG;
  if (dp.cArgs != cParams) return DISP_E_BADPARAMCOUNT;

  // Which argument (index in rgvarg, where the last parameter comes first)
  // feeds each parameter. Positional arguments fill the first parameters; a
  // named one gives its parameter's position, or DISPID_PROPERTYPUT for the
  // value of a put.
  int rgiArg[kMaxParams];
  for (unsigned p = 0; p < cParams; ++p) rgiArg[p] = -1;
  const unsigned cPositional = dp.cArgs - dp.cNamedArgs;
  for (unsigned k = 0; k < dp.cArgs; ++k) {
    int p;
    if (k >= dp.cNamedArgs) {
      p = static_cast<int>(dp.cArgs - 1 - k);
    } else {
      DISPID id = dp.rgdispidNamedArgs[k];
      bool fPut = pf->desc.invkind == INVOKE_PROPERTYPUT || pf->desc.invkind == DISPATCH_PROPERTYPUTREF;
      p = (id == DISPID_PROPERTYPUT && fPut) ? static_cast<int>(cParams) - 1 : id;
      if (p < static_cast<int>(cPositional)) p = -1;  // taken by a positional argument
    }
    if (p < 0 || p >= static_cast<int>(cParams) || rgiArg[p] != -1) {
      if (puArgErr != nullptr) *puArgErr = k;
      return DISP_E_PARAMNOTFOUND;
    }
    rgiArg[p] = static_cast<int>(k);
  }

  // Convert each argument to its parameter's type; the engine is called only
  // when every one converts.
  VARIANT rgvarConv[kMaxParams];
  ArgValue rgval[kMaxParams];
  void* rgpvArg[kMaxParams + 1];
  rgpvArg[0] = &pvInstance;
  unsigned cConv = 0;
  HRESULT hr = NOERROR;
  for (unsigned p = 0; p < cParams; ++p) {
    VARIANT* pvarArg = &dp.rgvarg[rgiArg[p]];
    const VARTYPE vt = pf->rgvt[p];
    if (pvarArg->vt != vt) {
      VariantInit(&rgvarConv[cConv]);
      hr = VariantChangeType(&rgvarConv[cConv], pvarArg, 0, vt);
      if (FAILED(hr)) {
        if (puArgErr != nullptr) *puArgErr = static_cast<unsigned>(rgiArg[p]);
        break;
      }
      pvarArg = &rgvarConv[cConv++];
    }
    const VtScalar v = VtGet(*pvarArg);
    switch (StoreOf(vt)) {  // as the slot's C type (kFfiOfStore)
      case VtStore::Int16:  rgval[p].i2 = static_cast<int16_t>(v.i); break;
      case VtStore::Int32:  rgval[p].i4 = static_cast<int32_t>(v.i); break;
      case VtStore::Bool:   rgval[p].boolean = static_cast<int>(v.i); break;
      case VtStore::Float:  rgval[p].r4 = static_cast<float>(v.d); break;
      case VtStore::Double: rgval[p].r8 = v.d; break;
      case VtStore::String: rgval[p].bstr = v.s; break;
      case VtStore::None:   break;  // refused when the type information was built
    }
    rgpvArg[p + 1] = &rgval[p];
  }

  if (SUCCEEDED(hr)) {
    void** pvtbl = *static_cast<void***>(pvInstance);
    RetValue ret;
    ret.integer = 0;
    ffi_call(const_cast<ffi_cif*>(&pf->cif), FFI_FN(pvtbl[pf->desc.oVft]), &ret, rgpvArg);

    if (pvarResult != nullptr) {
      // Written member by member: building it aside and copying it whole
      // costs a store-forwarding stall on every call.
      VariantInit(pvarResult);
      VtScalar v;
      switch (StoreOf(pf->desc.vtReturn)) {  // libffi widened small integers to ffi_arg
        case VtStore::Int16:  v.i = static_cast<int16_t>(ret.integer); break;
        case VtStore::Int32:  v.i = static_cast<int32_t>(ret.integer); break;
        case VtStore::Bool:   v.i = static_cast<VARIANT_BOOL>(static_cast<int>(ret.integer)); break;
        case VtStore::Float:  v.d = ret.r4; break;
        case VtStore::Double: v.d = ret.r8; break;
        case VtStore::String: v.s = static_cast<BSTR>(ret.ptr); break;
        case VtStore::None:   break;
      }
      VtSet(pvarResult, pf->desc.vtReturn, v);
    } else if (pf->desc.vtReturn == VT_BSTR) {
      SysFreeString(static_cast<BSTR>(ret.ptr));  // a text result nobody takes
    }
  }
  for (unsigned i = 0; i < cConv; ++i) VariantClear(&rgvarConv[i]);
  return hr;
}

HRESULT NewDispTypeInfo(const INTERFACEDATA* pidata, LCID lcid, ITypeInfo** pptinfo) {
  if (pptinfo == nullptr) return E_POINTER;
  *pptinfo = nullptr;
  if (FaultFires(FaultPoint::CreateDispTypeInfo)) return E_OUTOFMEMORY;
  if (pidata == nullptr || (pidata->cMembers > 0 && pidata->pmethdata == nullptr)) return E_INVALIDARG;
  CTypeInfo* ptinfo = nullptr;
  HRESULT hr = CTypeInfo::Create(pidata, lcid, &ptinfo);
  if (SUCCEEDED(hr)) *pptinfo = ptinfo;
  return hr;
}

}  // namespace

HRESULT CreateDispTypeInfo(const INTERFACEDATA* pidata, LCID lcid, ITypeInfo** pptinfo) {
  HRESULT hr = NewDispTypeInfo(pidata, lcid, pptinfo);
  if (FAILED(hr)) StartupNoteFailure("cannot create the type information");
  return hr;
}
