// tessarin-ctl: drives the running calculator from the command line, through
// the same IDispatch another program gets from CoCreateInstance.
//
// Each word is one action, carried out in order:
//   0 ... 9 + - * / = C c   press that key ("BUTTON" with the key)
//   NAME=VALUE              write the property NAME
//   BUTTON TEXT             call "BUTTON" with TEXT; prints its result
//   NAME                    read the property or call the method NAME; prints
//                           the result when there is one
// The first failing action stops the run: its HRESULT's name goes to standard
// error and the exit status is 1 (2 for a usage error).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>
#include <utility>
#include <vector>

#include "bus_report.h"
#include "ole2.h"
#include "oleauto.h"
#include "clsid.h"

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

const char kUsage[] =
    "usage: tessarin-ctl ACTION...\n"
    "Drives the running Tessarin calculator over the D-Bus session bus.\n"
    "Actions, carried out in order:\n"
    "  0..9 + - * / = C c   press that key\n"
    "  BUTTON TEXT          call BUTTON with TEXT, print its result (1 or 0)\n"
    "  NAME=VALUE           set a property: VALUE, ACCUM, OPND, OP\n"
    "  NAME                 read a property or call a method, print the result:\n"
    "                       VALUE ACCUM OPND OP EVAL CLEAR DISPLAY QUIT\n"
    "  --help               this text\n"
    "Where the calculator is on the bus, for busctl, gdbus or scripts (no bus needed):\n"
    "  --bus-name           its bus name\n"
    "  --object-path        the path of the running calculator\n"
    "  --interface          the interface of its typed members\n"
    "Example: tessarin-ctl C 1 + 2 = VALUE   prints 3\n"
    "Exit status: 0 when every action succeeded, 1 when a call failed or no\n"
    "calculator runs (the failure's name on standard error), 2 for bad usage.\n";

// Members that take one argument: the next word.
struct ArgMember {
  const char* name;
};
constexpr ArgMember kArgMembers[] = {{"BUTTON"}};

// The options that print where the calculator is on the bus.
struct NameOption {
  const char* option;
  std::string (*value)();
};
constexpr NameOption kNameOptions[] = {
    {"--bus-name", [] { return OleClassBusName(CLSID_CCalc); }},
    {"--object-path", [] { return OleRunningObjectPath(CLSID_CCalc); }},
    {"--interface", [] { return std::string(OleTypedInterface()); }},
};

const NameOption* NameOptionOf(const char* word) {
  for (const NameOption& n : kNameOptions)
    if (std::strcmp(word, n.option) == 0) return &n;
  return nullptr;
}

enum class FormKind { Help, Names, Key, Put, CallWithArg, GetOrCall };

struct Form {
  FormKind kind;
  bool (*matches)(const char* word);
};

bool IsHelp(const char* w) { return std::strcmp(w, "--help") == 0 || std::strcmp(w, "-h") == 0; }
// The labels of the calculator's keys, as "BUTTON" takes them.
constexpr char kKeys[] = "0123456789+-*/=Cc";
bool IsKey(const char* w) { return w[0] != '\0' && w[1] == '\0' && std::strchr(kKeys, w[0]) != nullptr; }
bool IsNameOption(const char* w) { return NameOptionOf(w) != nullptr; }
bool IsPut(const char* w) { return std::strchr(w, '=') != nullptr && w[0] != '='; }
bool IsArgMember(const char* w) {
  for (const ArgMember& m : kArgMembers)
    if (strcasecmp(w, m.name) == 0) return true;
  return false;
}
bool IsName(const char* w) { return w[0] != '\0' && w[0] != '-'; }

// First match wins: a lone "=" is a key, "VALUE=4" a put.
constexpr Form kForms[] = {
    {FormKind::Help, IsHelp},
    {FormKind::Names, IsNameOption},
    {FormKind::Key, IsKey},
    {FormKind::Put, IsPut},
    {FormKind::CallWithArg, IsArgMember},
    {FormKind::GetOrCall, IsName},
};

const Form* FormOf(const char* word) {
  for (const Form& f : kForms)
    if (f.matches(word)) return &f;
  return nullptr;
}

struct Failure {
  std::string action;
  HRESULT hr;
};

int Report(const Failure& f) {
  const char* name = HResultName(f.hr);
  std::fprintf(stderr, "tessarin-ctl: %s: %s (0x%08X)\n", f.action.c_str(), name != nullptr ? name : "failed",
               static_cast<uint32_t>(f.hr));
  return kExitFailed;
}

void Print(const VARIANT& v) {
  switch (v.vt) {
    case VT_EMPTY: return;
    case VT_BOOL: std::printf("%d\n", v.boolVal != 0 ? 1 : 0); return;
    case VT_I2: std::printf("%d\n", v.iVal); return;
    case VT_I4: std::printf("%d\n", v.lVal); return;
    case VT_R4: std::printf("%g\n", v.fltVal); return;
    case VT_R8: std::printf("%g\n", v.dblVal); return;
    case VT_BSTR: std::printf("%s\n", v.bstrVal != nullptr ? v.bstrVal : ""); return;
    default: std::printf("(type %u)\n", v.vt); return;
  }
}

class Controller {
 public:
  explicit Controller(IDispatch* pdisp) : m_pdisp(pdisp) {}

  // Calls `name` with an optional string argument; the result in `result`.
  HRESULT Invoke(const std::string& name, WORD wFlags, const char* arg, VARIANT* result) {
    DISPID dispid = DISPID_UNKNOWN;
    HRESULT hr = IdOf(name, &dispid);
    if (FAILED(hr)) return hr;
    VARIANT varg;
    VariantInit(&varg);
    DISPID dispidPut = DISPID_PROPERTYPUT;
    DISPPARAMS dp{nullptr, nullptr, 0, 0};
    if (arg != nullptr) {
      varg.vt = VT_BSTR;
      varg.bstrVal = SysAllocString(arg);
      if (varg.bstrVal == nullptr) return E_OUTOFMEMORY;
      dp.rgvarg = &varg;
      dp.cArgs = 1;
      if (wFlags == DISPATCH_PROPERTYPUT) {
        dp.rgdispidNamedArgs = &dispidPut;
        dp.cNamedArgs = 1;
      }
    }
    VariantInit(result);
    unsigned argErr = 0;
    hr = m_pdisp->Invoke(dispid, IID_NULL, LOCALE_SYSTEM_DEFAULT, wFlags, &dp, result, nullptr, &argErr);
    VariantClear(&varg);
    return hr;
  }

  // Runs the actions; returns the exit status.
  int Run(int argc, char** argv) {
    for (int i = 0; i < argc; ++i) {
      const char* word = argv[i];
      const Form* form = FormOf(word);
      VARIANT result;
      VariantInit(&result);
      HRESULT hr = NOERROR;
      std::string action = word;
      switch (form->kind) {
        case FormKind::Help:
        case FormKind::Names:
          break;
        case FormKind::Key:
          hr = Invoke("BUTTON", DISPATCH_METHOD, word, &result);
          if (SUCCEEDED(hr) && result.vt == VT_BOOL && result.boolVal == 0) {
            std::fprintf(stderr, "tessarin-ctl: the key %s was not accepted\n", word);
            return kExitFailed;
          }
          VariantClear(&result);
          break;
        case FormKind::Put: {
          const char* eq = std::strchr(word, '=');
          hr = Invoke(std::string(word, eq), DISPATCH_PROPERTYPUT, eq + 1, &result);
          VariantClear(&result);
          break;
        }
        case FormKind::CallWithArg:
          if (i + 1 >= argc) {
            std::fprintf(stderr, "tessarin-ctl: %s needs an argument (see tessarin-ctl --help)\n", word);
            return kExitUsage;
          }
          action += std::string(" ") + argv[i + 1];
          hr = Invoke(word, DISPATCH_METHOD, argv[i + 1], &result);
          ++i;
          break;
        case FormKind::GetOrCall:
          hr = Invoke(word, DISPATCH_METHOD | DISPATCH_PROPERTYGET, nullptr, &result);
          break;
      }
      if (FAILED(hr)) return Report(Failure{action, hr});
      Print(result);
      VariantClear(&result);
    }
    return 0;
  }

 private:
  // Each name is looked up once per run: a key pressed 10,000 times costs
  // 10,000 calls, not 20,000.
  HRESULT IdOf(const std::string& name, DISPID* pdispid) {
    for (const auto& [n, id] : m_ids)
      if (n == name) {
        *pdispid = id;
        return NOERROR;
      }
    char* names[1] = {const_cast<char*>(name.c_str())};
    HRESULT hr = m_pdisp->GetIDsOfNames(IID_NULL, names, 1, LOCALE_SYSTEM_DEFAULT, pdispid);
    if (SUCCEEDED(hr)) m_ids.emplace_back(name, *pdispid);
    return hr;
  }

  IDispatch* m_pdisp;
  std::vector<std::pair<std::string, DISPID>> m_ids;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }
  // Every word is checked before anything is sent.
  for (int i = 1; i < argc; ++i) {
    const Form* form = FormOf(argv[i]);
    if (form == nullptr) {
      std::fprintf(stderr, "tessarin-ctl: not an action: %s (see tessarin-ctl --help)\n", argv[i]);
      return kExitUsage;
    }
    if (form->kind == FormKind::Help) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (form->kind == FormKind::Names) {
      std::printf("%s\n", NameOptionOf(argv[i])->value().c_str());
      return 0;
    }
    if (form->kind == FormKind::CallWithArg) ++i;
  }

  HRESULT hr = OleInitialize(nullptr);
  if (FAILED(hr)) {
    // The OLE layer has said why, and how to get a bus, in its own line.
    if (OleFailureReported()) return kExitFailed;
    return Report(Failure{"cannot reach the session bus", hr});
  }
  IDispatch* pdisp = nullptr;
  hr = CoCreateInstance(CLSID_CCalc, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, reinterpret_cast<void**>(&pdisp));
  int status;
  if (FAILED(hr)) {
    status = Report(Failure{"no calculator is reachable", hr});
  } else {
    status = Controller(pdisp).Run(argc - 1, argv + 1);
    pdisp->Release();
  }
  std::fflush(stdout);
  OleUninitialize();
  return status;
}
