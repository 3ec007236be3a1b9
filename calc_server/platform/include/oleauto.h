// Our OLE Automation stand-in: BSTR, VARIANT, IDispatch, ITypeInfo and the
// dispatch description records, with CreateDispTypeInfo and CreateStdDispatch.
#pragma once

#include "ole2.h"

// Automation strings: counted, 8-bit characters, NUL-terminated for
// convenience. A null BSTR is the empty string.
using BSTR = char*;
BSTR SysAllocString(const char* sz);
BSTR SysAllocStringLen(const char* pch, unsigned cch);
unsigned SysStringLen(BSTR bstr);
void SysFreeString(BSTR bstr);

using VARTYPE = uint16_t;
enum VARENUM : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_BSTR = 8,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
};

using VARIANT_BOOL = int16_t;
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

struct VARIANT {
  VARTYPE vt;
  uint16_t wReserved1, wReserved2, wReserved3;
  union {
    int16_t iVal;
    int32_t lVal;
    float fltVal;
    double dblVal;
    VARIANT_BOOL boolVal;
    HRESULT scode;
    BSTR bstrVal;
  };
};
using VARIANTARG = VARIANT;

void VariantInit(VARIANT* pvar);
HRESULT VariantClear(VARIANT* pvar);
HRESULT VariantCopy(VARIANT* pvarDest, const VARIANT* pvarSrc);
HRESULT VariantChangeType(VARIANT* pvarDest, VARIANT* pvarSrc, uint16_t wFlags, VARTYPE vt);

// Dispatch errors.
constexpr HRESULT DISP_E_UNKNOWNINTERFACE = MakeHr(0x80020001);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = MakeHr(0x80020003);
constexpr HRESULT DISP_E_PARAMNOTFOUND = MakeHr(0x80020004);
constexpr HRESULT DISP_E_TYPEMISMATCH = MakeHr(0x80020005);
constexpr HRESULT DISP_E_UNKNOWNNAME = MakeHr(0x80020006);
constexpr HRESULT DISP_E_NONAMEDARGS = MakeHr(0x80020007);
constexpr HRESULT DISP_E_BADVARTYPE = MakeHr(0x80020008);
constexpr HRESULT DISP_E_EXCEPTION = MakeHr(0x80020009);
constexpr HRESULT DISP_E_OVERFLOW = MakeHr(0x8002000A);
constexpr HRESULT DISP_E_BADINDEX = MakeHr(0x8002000B);
constexpr HRESULT DISP_E_UNKNOWNLCID = MakeHr(0x8002000C);
constexpr HRESULT DISP_E_BADPARAMCOUNT = MakeHr(0x8002000E);
constexpr HRESULT DISP_E_PARAMNOTOPTIONAL = MakeHr(0x8002000F);

using DISPID = int32_t;
using MEMBERID = DISPID;
constexpr DISPID DISPID_VALUE = 0;
constexpr DISPID DISPID_UNKNOWN = -1;
constexpr DISPID DISPID_PROPERTYPUT = -3;

constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;

// Invoke kinds (wFlags of Invoke and of a METHODDATA row).
constexpr WORD DISPATCH_METHOD = 1;
constexpr WORD DISPATCH_PROPERTYGET = 2;
constexpr WORD DISPATCH_PROPERTYPUT = 4;
constexpr WORD DISPATCH_PROPERTYPUTREF = 8;

enum CALLCONV : uint16_t { CC_CDECL = 1, CC_PASCAL = 2 };

struct DISPPARAMS {
  VARIANTARG* rgvarg;          // arguments in reverse order, as the platform passes them
  DISPID* rgdispidNamedArgs;
  unsigned cArgs;
  unsigned cNamedArgs;
};

struct EXCEPINFO {
  WORD wCode;
  WORD wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  DWORD dwHelpContext;
  void* pvReserved;
  HRESULT (*pfnDeferredFillIn)(EXCEPINFO*);
  HRESULT scode;
};

// The dispatch description (the platform's published records).
struct PARAMDATA {
  const char* szName;
  VARTYPE vt;
};
struct METHODDATA {
  const char* szName;
  const PARAMDATA* ppdata;
  DISPID dispid;
  uint16_t iMeth;
  CALLCONV cc;
  uint16_t cArgs;
  WORD wFlags;
  VARTYPE vtReturn;
};
struct INTERFACEDATA {
  const METHODDATA* pmethdata;
  unsigned cMembers;
};

// Type information, as much of ITypeInfo as the layers here use, in slot order.
enum TYPEKIND : uint16_t { TKIND_INTERFACE = 3, TKIND_DISPATCH = 4 };
enum INVOKEKIND : uint16_t {
  INVOKE_FUNC = DISPATCH_METHOD,
  INVOKE_PROPERTYGET = DISPATCH_PROPERTYGET,
  INVOKE_PROPERTYPUT = DISPATCH_PROPERTYPUT,
};
struct TYPEATTR {
  GUID guid;
  LCID lcid;
  TYPEKIND typekind;
  uint16_t cFuncs;
};
struct FUNCDESC {
  MEMBERID memid;
  const VARTYPE* lprgvtParam;  // cParams parameter types
  INVOKEKIND invkind;
  CALLCONV callconv;
  int16_t cParams;
  uint16_t oVft;               // slot number in the object's table
  VARTYPE vtReturn;
};

class ITypeInfo : public IUnknown {
 public:
  virtual HRESULT GetTypeAttr(TYPEATTR** pptypeattr) = 0;
  virtual HRESULT GetFuncDesc(unsigned index, FUNCDESC** ppfuncdesc) = 0;
  // Name of the member (cMaxNames >= 1) followed by its parameters' names.
  virtual HRESULT GetNames(MEMBERID memid, BSTR* rgbstrNames, unsigned cMaxNames,
                           unsigned* pcNames) = 0;
  virtual HRESULT GetIDsOfNames(char** rgszNames, unsigned cNames, MEMBERID* rgmemid) = 0;
  virtual HRESULT Invoke(void* pvInstance, MEMBERID memid, WORD wFlags, DISPPARAMS* pdispparams,
                         VARIANT* pvarResult, EXCEPINFO* pexcepinfo, unsigned* puArgErr) = 0;
  virtual void ReleaseTypeAttr(TYPEATTR* ptypeattr) = 0;
  virtual void ReleaseFuncDesc(FUNCDESC* pfuncdesc) = 0;
  // Platform extension: the name of the description at `index`. Several
  // descriptions may share one memid under different names (aliases such as
  // "VALUE" and "ACCUM"), which GetNames, asked by memid, cannot tell apart.
  // Type information that does not know per-description names answers
  // E_NOTIMPL, and callers fall back to GetNames.
  virtual HRESULT GetFuncName(unsigned index, BSTR* pbstrName) {
    (void)index;
    if (pbstrName != nullptr) *pbstrName = nullptr;
    return E_NOTIMPL;
  }
};

class IDispatch : public IUnknown {
 public:
  virtual HRESULT GetTypeInfoCount(unsigned* pctinfo) = 0;
  virtual HRESULT GetTypeInfo(unsigned itinfo, LCID lcid, ITypeInfo** pptinfo) = 0;
  virtual HRESULT GetIDsOfNames(REFIID riid, char** rgszNames, unsigned cNames, LCID lcid,
                                DISPID* rgdispid) = 0;
  virtual HRESULT Invoke(DISPID dispidMember, REFIID riid, LCID lcid, WORD wFlags,
                         DISPPARAMS* pdispparams, VARIANT* pvarResult, EXCEPINFO* pexcepinfo,
                         unsigned* puArgErr) = 0;
};

HRESULT CreateDispTypeInfo(const INTERFACEDATA* pidata, LCID lcid, ITypeInfo** pptinfo);
// The inner IUnknown of a standard dispatch object aggregated into punkOuter;
// its Invoke calls slot iMeth of pvThis's table of virtual operations.
HRESULT CreateStdDispatch(IUnknown* punkOuter, void* pvThis, ITypeInfo* ptinfo,
                          IUnknown** ppunkStdDisp);
