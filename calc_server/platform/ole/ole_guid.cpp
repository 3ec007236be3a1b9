// Identifiers and result names of the OLE layer.
#include <cstdio>

#include "oleauto.h"

// The platform's public interface identifiers.
const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_ITypeInfo = {0x00020401, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// CStdDispatch accepts only this value as the riid of GetIDsOfNames and Invoke, and
// CTypeInfo::Create stores it as the guid of the type information it builds.
const IID IID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

// Writes the fields in order as upper-case hex with no braces or hyphens: 8 + 4 + 4 + 16 digits
// and a NUL fill the 33 bytes the caller must provide. IID_IDispatch gives
// 0002040000000000C000000000000046.
void GuidToHex(const GUID& guid, char out[33]) {
  std::snprintf(out, 33, "%08X%04X%04X%02X%02X%02X%02X%02X%02X%02X%02X",
                static_cast<unsigned>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0],
                guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                guid.Data4[6], guid.Data4[7]);
}

namespace {

struct HResultRow {
  HRESULT hr;
  const char* name;
};

// The # operator takes the argument as spelled, before macro expansion, so a row keeps the
// constant's name even where the constant is itself a macro: HR_ROW(E_FAIL) gives {E_FAIL,
// "E_FAIL"}.
#define HR_ROW(x) {x, #x}
// NOERROR and S_OK share 0; the first row wins, and S_OK is the name
// controllers know.
constexpr HResultRow rgHResultNames[] = {
    HR_ROW(S_OK),
    HR_ROW(S_FALSE),
    HR_ROW(CO_S_NOTALLINTERFACES),
    HR_ROW(E_NOTIMPL),
    HR_ROW(E_OUTOFMEMORY),
    HR_ROW(E_INVALIDARG),
    HR_ROW(E_NOINTERFACE),
    HR_ROW(E_POINTER),
    HR_ROW(E_HANDLE),
    HR_ROW(E_ABORT),
    HR_ROW(E_FAIL),
    HR_ROW(E_ACCESSDENIED),
    HR_ROW(E_UNEXPECTED),
    HR_ROW(CO_E_NOTINITIALIZED),
    HR_ROW(CO_E_ALREADYINITIALIZED),
    HR_ROW(CO_E_OBJNOTCONNECTED),
    HR_ROW(MK_E_UNAVAILABLE),
    HR_ROW(REGDB_E_CLASSNOTREG),
    HR_ROW(CLASS_E_NOAGGREGATION),
    HR_ROW(RPC_E_DISCONNECTED),
    HR_ROW(RPC_E_TIMEOUT),
    HR_ROW(CO_E_SERVER_EXEC_FAILURE),
    HR_ROW(RPC_S_SERVER_UNAVAILABLE),
    HR_ROW(DISP_E_UNKNOWNINTERFACE),
    HR_ROW(DISP_E_MEMBERNOTFOUND),
    HR_ROW(DISP_E_PARAMNOTFOUND),
    HR_ROW(DISP_E_TYPEMISMATCH),
    HR_ROW(DISP_E_UNKNOWNNAME),
    HR_ROW(DISP_E_NONAMEDARGS),
    HR_ROW(DISP_E_BADVARTYPE),
    HR_ROW(DISP_E_EXCEPTION),
    HR_ROW(DISP_E_OVERFLOW),
    HR_ROW(DISP_E_BADINDEX),
    HR_ROW(DISP_E_UNKNOWNLCID),
    HR_ROW(DISP_E_BADPARAMCOUNT),
    HR_ROW(DISP_E_PARAMNOTOPTIONAL),
};
#undef HR_ROW

}  // namespace

// Matches the whole code, not just its success or failure bit. The result is a string literal, so
// the caller must not free it.
const char* HResultName(HRESULT hr) {
  for (const HResultRow& row : rgHResultNames)
    if (row.hr == hr) return row.name;
  // A code without a row gives null, which callers must check before using the result as text.
  return nullptr;
}
