// remote-ole-probe HOST: our OLE layer's calls for another machine, made on
// the calculator of HOST (over ssh), one line each as "what=result" for
// bus_remote_test.py to check: the lookup before there is one, the creation
// with several interfaces asked for, key presses, the lookup after it (the
// same object), and the contexts that do not reach another machine.
#include <cstdio>
#include <string>

#include "bus_report.h"
#include "clsid.h"
#include "dispatch_calls.h"
#include "ole2.h"
#include "oleauto.h"

namespace {

std::string Name(HRESULT hr) {
  const char* name = HResultName(hr);
  return name != nullptr ? name : std::to_string(hr);
}

void Line(const char* what, const std::string& result) { std::printf("%s=%s\n", what, result.c_str()); }

int32_t Value(IDispatch* pdisp) {
  VARIANT result;
  HRESULT hr = Call(pdisp, "VALUE", DISPATCH_PROPERTYGET, nullptr, &result);
  int32_t v = SUCCEEDED(hr) && result.vt == VT_I4 ? result.lVal : -1;
  VariantClear(&result);
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: remote-ole-probe [USER@]HOST\n");
    return 2;
  }
  COSERVERINFO server{0, argv[1], nullptr, 0};
  OleSetLocalBus(false);
  if (FAILED(OleInitialize(nullptr))) return 1;

  IUnknown* punk = nullptr;
  Line("active-before", Name(GetActiveObjectEx(CLSID_CCalc, &server, nullptr, &punk)));

  MULTI_QI qi[3] = {{&IID_IDispatch, nullptr, S_OK}, {&IID_IUnknown, nullptr, S_OK}, {&IID_IClassFactory, nullptr, S_OK}};
  Line("create", Name(CoCreateInstanceEx(CLSID_CCalc, nullptr, CLSCTX_REMOTE_SERVER, &server, 3, qi)));
  Line("create-qi", Name(qi[0].hr) + "," + Name(qi[1].hr) + "," + Name(qi[2].hr));
  auto* pdisp = static_cast<IDispatch*>(qi[0].pItf);
  if (pdisp != nullptr) {
    for (const char* key : {"C", "7", "*", "6", "="}) Press(pdisp, key);
    Line("value", std::to_string(Value(pdisp)));
  }

  // The running object there: the same proxy as the creation gave.
  punk = nullptr;
  Line("active-after", Name(GetActiveObjectEx(CLSID_CCalc, &server, nullptr, &punk)));
  IDispatch* pactive = nullptr;
  if (punk != nullptr) punk->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&pactive));
  Line("same-object", pactive != nullptr && pactive == pdisp ? "yes" : "no");
  if (pactive != nullptr) Line("active-value", std::to_string(Value(pactive)));

  // A server name with only the local context, and this machine without a bus here.
  MULTI_QI local{&IID_IDispatch, nullptr, S_OK};
  Line("local-context", Name(CoCreateInstanceEx(CLSID_CCalc, nullptr, CLSCTX_LOCAL_SERVER, &server, 1, &local)));
  IDispatch* here = nullptr;
  Line("this-machine", Name(CoCreateInstance(CLSID_CCalc, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch,
                                             reinterpret_cast<void**>(&here))));

  for (IUnknown* p : {static_cast<IUnknown*>(pactive), punk, qi[1].pItf, static_cast<IUnknown*>(pdisp)})
    if (p != nullptr) p->Release();
  OleUninitialize();
  return 0;
}
