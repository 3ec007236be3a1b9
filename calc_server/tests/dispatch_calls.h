// Late-bound calls a controller test makes on a calculator: a member by its
// name (GetIDsOfNames, then Invoke), and a key press through "BUTTON".
#pragma once

#include "ole2.h"
#include "oleauto.h"

// Calls `name` with at most one argument; a put names its argument as the
// property's value.
inline HRESULT Call(IDispatch* pdisp, const char* name, WORD wFlags, VARIANT* arg, VARIANT* result) {
  DISPID dispid = DISPID_UNKNOWN;
  char* names[1] = {const_cast<char*>(name)};
  HRESULT hr = pdisp->GetIDsOfNames(IID_NULL, names, 1, LOCALE_SYSTEM_DEFAULT, &dispid);
  if (FAILED(hr)) return hr;
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS dp{arg, nullptr, arg != nullptr ? 1u : 0u, 0};
  if (wFlags == DISPATCH_PROPERTYPUT) {
    dp.rgdispidNamedArgs = &put;
    dp.cNamedArgs = 1;
  }
  VariantInit(result);
  return pdisp->Invoke(dispid, IID_NULL, LOCALE_SYSTEM_DEFAULT, wFlags, &dp, result, nullptr, nullptr);
}

inline HRESULT Press(IDispatch* pdisp, const char* key) {
  VARIANT arg, result;
  VariantInit(&arg);
  arg.vt = VT_BSTR;
  arg.bstrVal = SysAllocString(key);
  HRESULT hr = Call(pdisp, "BUTTON", DISPATCH_METHOD, &arg, &result);
  VariantClear(&arg);
  VariantClear(&result);
  return hr;
}
