// tessarin-ctl: drives the running calculator from the command line, through
// the same IDispatch another program gets from CoCreateInstance. When no
// calculator runs, the creation request has the bus start one. The calls
// after that go over the calculator's peer socket when it has one (or over
// the bus with --via-bus).
//
// Each word is one action, carried out in order:
//   0 ... 9 + - * / = C c   press that key ("BUTTON" with the key); a word of
//                           such keys ("12", "7+8=") presses each in turn
//   NAME=VALUE              write the property NAME
//   BUTTON TEXT             call "BUTTON" with TEXT; prints its result
//   NAME                    read the property or call the method NAME; prints
//                           the result when there is one
// Every word is checked before anything is sent, and every name is looked up
// before the first action runs, so a mistake anywhere runs nothing. The first
// failing action stops the run: its HRESULT's name goes to standard error and
// the exit status is 1 (2 for a usage error).
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>
#include <utility>
#include <vector>

#include "bus_report.h"
#include "clsid.h"
#include "ole2.h"
#include "oleauto.h"
#include "project_version.h"

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr double kDefaultTimeoutSeconds = 5;

const char kUsage[] =
    "usage: tessarin-ctl [--timeout SECONDS] ACTION...\n"
    "Drives the Tessarin calculator over the D-Bus session bus; when none runs,\n"
    "the bus starts one (where the calculator is installed).\n"
    "Actions, all checked first, then carried out in order:\n"
    "  0..9 + - * / = C c   press that key; a word of keys (12, 7+8=) presses each\n"
    "  BUTTON TEXT          call BUTTON with TEXT, print its result (1 or 0)\n"
    "  NAME=NUMBER          set a property: VALUE, ACCUM, OPND, OP\n"
    "  NAME                 read a property or call a method, print the result:\n"
    "                       VALUE ACCUM OPND OP EVAL CLEAR DISPLAY QUIT\n"
    "Options:\n"
    "  --timeout SECONDS    give up on a calculator that does not answer (default 5)\n"
    "  --via-bus            make every call over the bus, not over the calculator's\n"
    "                       peer socket (as TESSARIN_PEER=off does)\n"
    "  --help               this text\n"
    "  --version            the version\n"
    "Where the calculator is on the bus, for busctl, gdbus or scripts (no bus needed):\n"
    "  --bus-name           its bus name\n"
    "  --object-path        the path of the running calculator\n"
    "  --interface          the interface of its typed members\n"
    "Example: tessarin-ctl C 1 + 2 = VALUE   prints 3\n"
    "Exit status: 0 when every action succeeded, 1 when a call failed, no\n"
    "calculator is reachable or it does not answer (the failure's name on\n"
    "standard error), 2 for bad usage.\n";

// What a controller does without a bus: find the one the calculator is on.
const char kNoBusAdvice[] =
    "a controller must use the session bus of the user's desktop: run it from that session, "
    "or set DBUS_SESSION_BUS_ADDRESS to that bus's address (usually unix:path=$XDG_RUNTIME_DIR/bus)";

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

enum class FormKind { Help, Version, Names, Timeout, ViaBus, Keys, Put, CallWithArg, GetOrCall };

struct Form {
  FormKind kind;
  bool (*matches)(const char* word);
  bool takesNext;  // the next word belongs to this one
};

bool IsHelp(const char* w) { return std::strcmp(w, "--help") == 0 || std::strcmp(w, "-h") == 0; }
bool IsVersion(const char* w) { return std::strcmp(w, "--version") == 0; }
bool IsNameOption(const char* w) { return NameOptionOf(w) != nullptr; }
bool IsTimeout(const char* w) { return std::strcmp(w, "--timeout") == 0; }
bool IsTimeoutWithValue(const char* w) { return std::strncmp(w, "--timeout=", 10) == 0; }
bool IsViaBus(const char* w) { return std::strcmp(w, "--via-bus") == 0; }
// The labels of the calculator's keys, as "BUTTON" takes them.
constexpr char kKeys[] = "0123456789+-*/=Cc";
bool IsKeys(const char* w) { return w[0] != '\0' && std::strspn(w, kKeys) == std::strlen(w); }
bool IsPut(const char* w) { return std::strchr(w, '=') != nullptr && w[0] != '=' && w[0] != '-'; }
// Members that take one argument: the next word.
constexpr const char* kArgMembers[] = {"BUTTON"};
bool IsArgMember(const char* w) {
  for (const char* m : kArgMembers)
    if (strcasecmp(w, m) == 0) return true;
  return false;
}
bool IsName(const char* w) { return w[0] != '\0' && w[0] != '-'; }

// First match wins: "=" and "7+8=" are keys, "VALUE=4" a put.
constexpr Form kForms[] = {
    {FormKind::Help, IsHelp, false},
    {FormKind::Version, IsVersion, false},
    {FormKind::Names, IsNameOption, false},
    {FormKind::Timeout, IsTimeout, true},
    {FormKind::Timeout, IsTimeoutWithValue, false},
    {FormKind::ViaBus, IsViaBus, false},
    {FormKind::Keys, IsKeys, false},
    {FormKind::Put, IsPut, false},
    {FormKind::CallWithArg, IsArgMember, true},
    {FormKind::GetOrCall, IsName, false},
};

const Form* FormOf(const char* word) {
  for (const Form& f : kForms)
    if (f.matches(word)) return &f;
  return nullptr;
}

// One checked action: what to call, with what, and how the user wrote it.
struct Action {
  FormKind kind;
  std::string name;  // the member (a key press: "BUTTON")
  std::string arg;   // the key, the value written or BUTTON's text
  bool hasArg;
  std::string text;  // as written, for messages
  DISPID dispid = DISPID_UNKNOWN;
};

struct Plan {
  std::vector<Action> actions;
  double timeoutSeconds = kDefaultTimeoutSeconds;
  bool help = false, version = false, viaBus = false;
  const NameOption* names = nullptr;  // print where the calculator is, and nothing else
};

int UsageError(const std::string& message) {
  std::fprintf(stderr, "tessarin-ctl: %s (see tessarin-ctl --help)\n", message.c_str());
  return kExitUsage;
}

bool ParseSeconds(const char* text, double* seconds) {
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(text, &end);
  if (end == text || *end != '\0' || errno != 0 || !std::isfinite(v) || v <= 0 || v > 86400) return false;
  *seconds = v;
  return true;
}

// Every property of the calculator holds a whole number.
bool IsWholeNumber(const char* text) {
  char* end = nullptr;
  errno = 0;
  (void)std::strtoll(text, &end, 10);
  return end != text && *end == '\0' && errno == 0;
}

// Reads every word into the plan; returns 0, or the exit status of a usage error.
int ParseWords(int argc, char** argv, Plan* plan) {
  for (int i = 1; i < argc; ++i) {
    const char* word = argv[i];
    const Form* form = FormOf(word);
    if (form == nullptr) return UsageError(std::string("not an action: ") + word);
    const char* next = nullptr;
    if (form->takesNext) {
      if (i + 1 >= argc) return UsageError(std::string(word) + " needs an argument");
      next = argv[++i];
    }
    switch (form->kind) {
      case FormKind::Help: plan->help = true; break;
      case FormKind::Version: plan->version = true; break;
      case FormKind::Names:
        if (plan->names == nullptr) plan->names = NameOptionOf(word);
        break;
      case FormKind::Timeout: {
        const char* value = next != nullptr ? next : word + 10;
        if (!ParseSeconds(value, &plan->timeoutSeconds))
          return UsageError(std::string("--timeout takes a number of seconds above 0, not '") + value + "'");
        break;
      }
      case FormKind::ViaBus: plan->viaBus = true; break;
      case FormKind::Keys:
        for (const char* k = word; *k != '\0'; ++k)
          plan->actions.push_back(Action{form->kind, "BUTTON", std::string(1, *k), true, word});
        break;
      case FormKind::Put: {
        const char* eq = std::strchr(word, '=');
        if (!IsWholeNumber(eq + 1))
          return UsageError(std::string(word) + ": a property takes a whole number");
        plan->actions.push_back(Action{form->kind, std::string(word, eq), eq + 1, true, word});
        break;
      }
      case FormKind::CallWithArg:
        plan->actions.push_back(Action{form->kind, word, next, true, std::string(word) + " " + next});
        break;
      case FormKind::GetOrCall: plan->actions.push_back(Action{form->kind, word, "", false, word}); break;
    }
  }
  return 0;
}

int Report(const std::string& action, HRESULT hr, double timeoutSeconds) {
  const char* name = HResultName(hr);
  std::string why;
  if (hr == RPC_E_TIMEOUT) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "the calculator is not answering (no reply within %g s): ", timeoutSeconds);
    why = buf;
  }
  std::fprintf(stderr, "tessarin-ctl: %s: %s%s (0x%08X)\n", action.c_str(), why.c_str(),
               name != nullptr ? name : "failed", static_cast<uint32_t>(hr));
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

WORD FlagsOf(FormKind kind) {
  switch (kind) {
    case FormKind::Put: return DISPATCH_PROPERTYPUT;
    case FormKind::GetOrCall: return DISPATCH_METHOD | DISPATCH_PROPERTYGET;
    default: return DISPATCH_METHOD;
  }
}

class Controller {
 public:
  Controller(IDispatch* pdisp, double timeoutSeconds) : m_pdisp(pdisp), m_timeout(timeoutSeconds) {}

  // Looks every name up, then runs the actions; returns the exit status.
  int Run(std::vector<Action>& actions) {
    for (Action& a : actions) {
      HRESULT hr = IdOf(a.name, &a.dispid);
      if (FAILED(hr)) return Report(a.kind == FormKind::Keys ? a.text : a.name, hr, m_timeout);
    }
    for (const Action& a : actions) {
      VARIANT result;
      VariantInit(&result);
      HRESULT hr = Invoke(a, &result);
      if (FAILED(hr)) return Report(a.text, hr, m_timeout);
      if (a.kind == FormKind::Keys) {
        bool accepted = !(result.vt == VT_BOOL && result.boolVal == 0);
        VariantClear(&result);
        if (!accepted) {
          std::fprintf(stderr, "tessarin-ctl: the key %s was not accepted\n", a.arg.c_str());
          return kExitFailed;
        }
        continue;
      }
      Print(result);
      VariantClear(&result);
    }
    return 0;
  }

 private:
  HRESULT Invoke(const Action& a, VARIANT* result) {
    WORD wFlags = FlagsOf(a.kind);
    VARIANT varg;
    VariantInit(&varg);
    DISPID dispidPut = DISPID_PROPERTYPUT;
    DISPPARAMS dp{nullptr, nullptr, 0, 0};
    if (a.hasArg) {
      varg.vt = VT_BSTR;
      varg.bstrVal = SysAllocString(a.arg.c_str());
      if (varg.bstrVal == nullptr) return E_OUTOFMEMORY;
      dp.rgvarg = &varg;
      dp.cArgs = 1;
      if (wFlags == DISPATCH_PROPERTYPUT) {
        dp.rgdispidNamedArgs = &dispidPut;
        dp.cNamedArgs = 1;
      }
    }
    unsigned argErr = 0;
    HRESULT hr = m_pdisp->Invoke(a.dispid, IID_NULL, LOCALE_SYSTEM_DEFAULT, wFlags, &dp, result, nullptr, &argErr);
    VariantClear(&varg);
    return hr;
  }

  // Each name is looked up once per run: a key pressed 10,000 times costs
  // 10,000 calls, not 20,000.
  HRESULT IdOf(const std::string& name, DISPID* pdispid) {
    for (const auto& [n, id] : m_ids)
      if (strcasecmp(n.c_str(), name.c_str()) == 0) {
        *pdispid = id;
        return NOERROR;
      }
    char* names[1] = {const_cast<char*>(name.c_str())};
    HRESULT hr = m_pdisp->GetIDsOfNames(IID_NULL, names, 1, LOCALE_SYSTEM_DEFAULT, pdispid);
    if (SUCCEEDED(hr)) m_ids.emplace_back(name, *pdispid);
    return hr;
  }

  IDispatch* m_pdisp;
  double m_timeout;
  std::vector<std::pair<std::string, DISPID>> m_ids;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }
  Plan plan;
  if (int status = ParseWords(argc, argv, &plan); status != 0) return status;
  if (plan.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (plan.version) {
    std::printf("tessarin-ctl %s\n", PROJECT_VERSION_TEXT);
    return 0;
  }
  if (plan.names != nullptr) {
    std::printf("%s\n", plan.names->value().c_str());
    return 0;
  }
  if (plan.actions.empty()) return UsageError("no action given");

  OleSetNoBusAdvice(kNoBusAdvice);
  OleSetCallTimeout(static_cast<uint64_t>(plan.timeoutSeconds * 1e6));
  if (plan.viaBus) OleSetPeerCalls(false);
  HRESULT hr = OleInitialize(nullptr);
  if (FAILED(hr)) {
    // The OLE layer has said why, and how to reach a bus, in its own line.
    if (OleFailureReported()) return kExitFailed;
    return Report("cannot reach the session bus", hr, plan.timeoutSeconds);
  }
  IDispatch* pdisp = nullptr;
  hr = CoCreateInstance(CLSID_CCalc, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, reinterpret_cast<void**>(&pdisp));
  int status;
  if (FAILED(hr)) {
    status = Report(hr == RPC_E_TIMEOUT ? "creating the calculator" : "no calculator is reachable", hr,
                    plan.timeoutSeconds);
  } else {
    status = Controller(pdisp, plan.timeoutSeconds).Run(plan.actions);
    pdisp->Release();
  }
  std::fflush(stdout);
  OleUninitialize();
  return status;
}
