// tessarin-ctl: drives the running calculator from the command line, through
// the same IDispatch another program gets from CoCreateInstance. When no
// calculator runs, the creation request has the bus start one. The calls
// after that go over the calculator's peer socket when it has one (or over
// the bus with --via-bus). With --host, the calculator is the one of a user
// on another machine, reached over ssh and that machine's session bus.
//
// Each word is one action, carried out in order:
//   0 ... 9 + - * / = C c   press that key ("BUTTON" with the key); a word of
//                           such keys ("12", "7+8=") presses each in turn
//   NAME=VALUE              write the property NAME (a whole number in its range)
//   BUTTON TEXT             call "BUTTON" with TEXT; prints its result
//   NAME                    read the property or call the method NAME; prints
//                           the result when there is one
//   --watch                 after the actions, print the calculator's value and
//                           then each new one its change notices bring, until
//                           the calculator ends
// Every word is checked before anything is sent, and every name is looked up
// before the first action runs, so a mistake anywhere runs nothing. The first
// failing action stops the run: its HRESULT's name goes to standard error,
// with a hint where the user probably meant something else, and the exit
// status is 1 (2 for a usage error). A calculator that does not answer within
// --timeout ends the run at once: nothing is waited for after it.
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
    "usage: tessarin-ctl [--timeout SECONDS] [--host [USER@]HOST] [--watch] ACTION...\n"
    "Drives the Tessarin calculator over the D-Bus session bus; when none runs,\n"
    "the bus starts one (where the calculator is installed).\n"
    "Actions, all checked first, then carried out in order:\n"
    "  0..9 + - * / = C c   press that key; a word of keys (12, 7+8=) presses each\n"
    "                       in turn, so -5 is the keys - and 5 (VALUE=-5 sets a\n"
    "                       negative number); quote * ('*' or \\*), or the shell\n"
    "                       puts the names of files in its place\n"
    "  BUTTON TEXT          call BUTTON with TEXT, print its result (1 or 0)\n"
    "  NAME=NUMBER          set a property to a whole number: VALUE, ACCUM, OPND\n"
    "                       (-2147483648..2147483647), OP (-32768..32767)\n"
    "  NAME                 read a property or call a method, print the result:\n"
    "                       VALUE ACCUM OPND OP EVAL CLEAR DISPLAY QUIT\n"
    "Options:\n"
    "  --timeout SECONDS    give up on a calculator that does not answer within\n"
    "                       SECONDS (default 5), on the bus or on its peer socket;\n"
    "                       the run then ends, waiting for nothing more\n"
    "  --via-bus            make every call over the bus, not over the calculator's\n"
    "                       peer socket (as TESSARIN_PEER=off does)\n"
    "  --watch              after the actions (if any), print the calculator's value,\n"
    "                       then each new value as it changes, a line each, until\n"
    "                       the calculator ends (or Ctrl-C)\n"
    "  --host [USER@]HOST   drive the calculator of USER (default: ssh's) on HOST,\n"
    "                       over ssh and that machine's session bus (started there\n"
    "                       when it is installed there); needs ssh to log in with a\n"
    "                       key or an agent, and systemd-stdio-bridge there;\n"
    "                       --timeout covers ssh's connection and log-in too\n"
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

// The calculator's members as its dispatch description gives them: what a
// word may name, and the numbers each property holds (OP is 16 bits).
enum class MemberKind { Property, Method, MethodWithArg };

struct Member {
  const char* name;
  MemberKind kind;
  int64_t min = 0, max = 0;  // a property's range
};

constexpr Member kMembers[] = {
    {"VALUE", MemberKind::Property, INT32_MIN, INT32_MAX},
    {"ACCUM", MemberKind::Property, INT32_MIN, INT32_MAX},
    {"OPND", MemberKind::Property, INT32_MIN, INT32_MAX},
    {"OP", MemberKind::Property, INT16_MIN, INT16_MAX},
    {"BUTTON", MemberKind::MethodWithArg},
    {"EVAL", MemberKind::Method},
    {"CLEAR", MemberKind::Method},
    {"DISPLAY", MemberKind::Method},
    {"QUIT", MemberKind::Method},
};

// Names are matched without regard to case, as the calculator matches them.
const Member* MemberOf(const std::string& name) {
  for (const Member& m : kMembers)
    if (strcasecmp(name.c_str(), m.name) == 0) return &m;
  return nullptr;
}

enum class FormKind { Help, Version, Names, Timeout, ViaBus, Watch, Host, Keys, Put, CallWithArg, GetOrCall };

struct Form {
  FormKind kind;
  bool (*matches)(const char* word);
  bool takesNext;  // the next word belongs to this one
};

bool IsHelp(const char* w) { return std::strcmp(w, "--help") == 0 || std::strcmp(w, "-h") == 0; }
bool IsVersion(const char* w) { return std::strcmp(w, "--version") == 0; }
bool IsNameOption(const char* w) { return NameOptionOf(w) != nullptr; }
bool IsTimeout(const char* w) { return std::strcmp(w, "--timeout") == 0; }
constexpr char kTimeoutIs[] = "--timeout=";
bool IsTimeoutWithValue(const char* w) { return std::strncmp(w, kTimeoutIs, sizeof kTimeoutIs - 1) == 0; }
bool IsViaBus(const char* w) { return std::strcmp(w, "--via-bus") == 0; }
bool IsWatch(const char* w) { return std::strcmp(w, "--watch") == 0; }
bool IsHost(const char* w) { return std::strcmp(w, "--host") == 0; }
constexpr char kHostIs[] = "--host=";
bool IsHostWithValue(const char* w) { return std::strncmp(w, kHostIs, sizeof kHostIs - 1) == 0; }
// The labels of the calculator's keys, as "BUTTON" takes them.
constexpr char kKeys[] = "0123456789+-*/=Cc";
bool IsKeys(const char* w) { return w[0] != '\0' && std::strspn(w, kKeys) == std::strlen(w); }
bool IsPut(const char* w) { return std::strchr(w, '=') != nullptr && w[0] != '-'; }
bool IsArgMember(const char* w) {
  const Member* m = MemberOf(w);
  return m != nullptr && m->kind == MemberKind::MethodWithArg;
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
    {FormKind::Watch, IsWatch, false},
    {FormKind::Host, IsHost, true},
    {FormKind::Host, IsHostWithValue, false},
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

// One checked word: what to call, with what, and how the user wrote it. The
// texts point into the command line, which lives as long as the program: a
// word of keys is one action however long it is.
struct Action {
  FormKind kind;
  std::string name;           // the member (a key press: "BUTTON")
  const char* arg = nullptr;  // the keys, the value written or BUTTON's text; null for none
  const char* word = nullptr;
  const char* next = nullptr;  // the word after it that belongs to it, if any
  DISPID dispid = DISPID_UNKNOWN;
};

// A word as a message shows it: cut short when long, control bytes written
// as \xNN so that none reaches the terminal.
std::string Shown(const std::string& word) {
  constexpr size_t kMax = 60;
  std::string text;
  for (unsigned char c : word.substr(0, word.size() > kMax ? kMax - 3 : kMax)) {
    if (c >= 0x20 && c != 0x7f) {
      text += static_cast<char>(c);
      continue;
    }
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02x", c);
    text += buf;
  }
  return word.size() > kMax ? text + "..." : text;
}

// How an action is named in a message: as written.
std::string Label(const Action& a) {
  return Shown(a.next != nullptr ? std::string(a.word) + " " + a.next : std::string(a.word));
}

struct Plan {
  std::vector<Action> actions;
  double timeoutSeconds = kDefaultTimeoutSeconds;
  bool help = false, version = false, viaBus = false, watch = false;
  const char* host = nullptr;  // another machine's calculator, or null for this one's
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

// A whole number as the calculator reads one: an optional sign, then digits.
enum class Whole { Ok, NotANumber, OutOfRange };
Whole ParseWhole(const char* text, int64_t* value) {
  const bool negative = text[0] == '-';
  const char* digits = text + (negative || text[0] == '+' ? 1 : 0);
  const char* end = digits + std::strlen(digits);
  if (!std::isdigit(static_cast<unsigned char>(*digits))) return Whole::NotANumber;
  uint64_t u = 0;
  auto [p, ec] = std::from_chars(digits, end, u);
  if (p != end) return Whole::NotANumber;
  if (ec != std::errc() || u > static_cast<uint64_t>(INT64_MAX)) return Whole::OutOfRange;
  *value = negative ? -static_cast<int64_t>(u) : static_cast<int64_t>(u);
  return Whole::Ok;
}

// A put: a name the calculator may have and a number its property holds.
// A name that is not one of the calculator's is left to its lookup; no
// property holds more than 32 bits.
int CheckPut(const char* word, const char* eq, Action* a) {
  a->name.assign(word, eq);
  a->arg = eq + 1;
  const std::string w = Shown(word);
  if (a->name.empty()) return UsageError(w + ": the name of a property goes before the =, as in VALUE=12");
  const Member* m = MemberOf(a->name);
  if (m != nullptr && m->kind != MemberKind::Property)
    return UsageError(w + ": " + m->name + " is a method, not a property");
  int64_t v = 0;
  Whole parsed = ParseWhole(a->arg, &v);
  if (parsed == Whole::NotANumber) return UsageError(w + ": a property takes a whole number");
  const int64_t min = m != nullptr ? m->min : INT32_MIN, max = m != nullptr ? m->max : INT32_MAX;
  if (parsed == Whole::OutOfRange || v < min || v > max) {
    std::string holder = m != nullptr ? std::string(m->name) + " holds a whole number"
                                      : std::string("the calculator's properties hold whole numbers");
    return UsageError(w + ": out of range: " + holder + " from " + std::to_string(min) + " to " +
                      std::to_string(max));
  }
  return 0;
}

// A machine's name as ssh takes it: not empty, not an option, no blanks or
// control bytes.
int CheckHost(const char* host, Plan* plan) {
  bool ok = host[0] != '\0' && host[0] != '-';
  for (const char* p = host; ok && *p != '\0'; ++p) ok = static_cast<unsigned char>(*p) > 0x20 && *p != 0x7f;
  if (!ok) return UsageError("--host takes a machine's name, [USER@]HOST, not '" + Shown(host) + "'");
  plan->host = host;
  return 0;
}

// Reads every word into the plan; returns 0, or the exit status of a usage error.
int ParseWords(int argc, char** argv, Plan* plan) {
  for (int i = 1; i < argc; ++i) {
    const char* word = argv[i];
    const Form* form = FormOf(word);
    if (form == nullptr) return UsageError("not an action: " + Shown(word));
    const char* next = nullptr;
    if (form->takesNext) {
      if (i + 1 >= argc) return UsageError(Shown(word) + " needs an argument");
      next = argv[++i];
    }
    Action a{form->kind, word, nullptr, word, nullptr};
    switch (form->kind) {
      case FormKind::Help: plan->help = true; break;
      case FormKind::Version: plan->version = true; break;
      case FormKind::Names:
        if (plan->names == nullptr) plan->names = NameOptionOf(word);
        break;
      case FormKind::Timeout: {
        const char* value = next != nullptr ? next : word + sizeof kTimeoutIs - 1;
        if (!ParseSeconds(value, &plan->timeoutSeconds))
          return UsageError("--timeout takes a number of seconds above 0, not '" + Shown(value) + "'");
        break;
      }
      case FormKind::ViaBus: plan->viaBus = true; break;
      case FormKind::Watch: plan->watch = true; break;
      case FormKind::Host:
        if (int status = CheckHost(next != nullptr ? next : word + sizeof kHostIs - 1, plan); status != 0)
          return status;
        break;
      case FormKind::Keys:
        a.name = "BUTTON";
        a.arg = word;
        plan->actions.push_back(std::move(a));
        break;
      case FormKind::Put:
        if (int status = CheckPut(word, std::strchr(word, '='), &a); status != 0) return status;
        plan->actions.push_back(std::move(a));
        break;
      case FormKind::CallWithArg:
        a.arg = a.next = next;
        plan->actions.push_back(std::move(a));
        break;
      case FormKind::GetOrCall: plan->actions.push_back(std::move(a)); break;
    }
  }
  return 0;
}

// ---- what a failure is told with ----

// What to add to DISP_E_UNKNOWNNAME for a name the user probably meant
// otherwise: a test of the name, and the words.
struct NameHint {
  bool (*applies)(const std::string& name);
  const char* text;
};

bool LooksLikeNumber(const std::string& name) {
  char* end = nullptr;
  (void)std::strtod(name.c_str(), &end);
  return !name.empty() && (std::isdigit(static_cast<unsigned char>(name[0])) || name[0] == '.') && *end == '\0';
}
// What the shell makes of an unquoted *: the names of the files here.
bool IsFileHere(const std::string& name) { return access(name.c_str(), F_OK) == 0; }

constexpr NameHint kNameHints[] = {
    {LooksLikeNumber, "the calculator takes whole numbers, pressed as their digits (12) or set (VALUE=12)"},
    {IsFileHere,
     "it is the name of a file here, as the shell puts in place of an unquoted *: write '*' to press the key"},
};

std::string UnknownNameHint(const std::string& name) {
  std::string hint = Shown(name) + " is neither a key (0-9 + - * / = C c) nor a member of the calculator (";
  for (const Member& m : kMembers) hint += std::string(&m == kMembers ? "" : " ") + m.name;
  hint += ")";
  for (const NameHint& h : kNameHints)
    if (h.applies(name)) hint += std::string("; ") + h.text;
  return hint;
}

// "WHO is not answering (no reply within N s): ", for RPC_E_TIMEOUT.
std::string NotAnswering(const std::string& who, double timeoutSeconds) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", timeoutSeconds);
  return who + " is not answering (no reply within " + buf + " s): ";
}

// One line: what was being done, why when it is known, the HRESULT's name
// and value, and a hint when there is one.
int Report(const std::string& action, HRESULT hr, const std::string& why, const std::string& hint = "") {
  const char* name = HResultName(hr);
  std::fprintf(stderr, "tessarin-ctl: %s: %s%s (0x%08X)%s%s\n", action.c_str(), why.c_str(),
               name != nullptr ? name : "failed", static_cast<uint32_t>(hr), hint.empty() ? "" : "; ",
               hint.c_str());
  return kExitFailed;
}

// A call of the run that failed.
int ReportCall(const std::string& action, HRESULT hr, double timeoutSeconds) {
  return Report(action, hr, hr == RPC_E_TIMEOUT ? NotAnswering("the calculator", timeoutSeconds) : "");
}

// CoCreateInstance that failed: what did not answer, or why there is no calculator.
int ReportCreation(HRESULT hr, double timeoutSeconds) {
  if (hr == RPC_E_TIMEOUT) {
    std::string socket = OleHandshakeTimedOut();
    if (socket.empty()) return Report("creating the calculator", hr, NotAnswering("the calculator", timeoutSeconds));
    constexpr char kPath[] = "unix:path=";
    if (socket.compare(0, sizeof kPath - 1, kPath) == 0) socket.erase(0, sizeof kPath - 1);
    return Report("creating the calculator", hr,
                  NotAnswering("the calculator's peer socket " + socket, timeoutSeconds),
                  "--via-bus goes around it");
  }
  std::string hint;
  if (hr == REGDB_E_CLASSNOTREG)
    hint = "none runs on this session bus, and the bus cannot start one: Tessarin is not installed, or not "
           "registered with this bus (a " + OleClassBusName(CLSID_CCalc) + ".service file in its services directory)";
  return Report("no calculator is reachable", hr, "", hint);
}

// CoCreateInstanceEx on another machine that failed: ssh's and the far
// side's own lines are on standard error already; this one says what failed.
int ReportRemoteCreation(const char* host, HRESULT hr, double timeoutSeconds) {
  const std::string why = OleRemoteFailure();
  const std::string action = std::string("creating the calculator on ") + Shown(host);
  if (hr == RPC_E_TIMEOUT)
    return Report(action, hr, NotAnswering(why.empty() ? "the calculator" : Shown(host) + " over ssh", timeoutSeconds));
  if (hr == REGDB_E_CLASSNOTREG)
    return Report(action, hr, "",
                  "none runs on that user's session bus there, and the bus cannot start one: Tessarin is not "
                  "installed on " + Shown(host) + ", or not registered with that bus");
  return Report(action, hr, why.empty() ? "" : why + ": ");
}

// The calculator the plan names: of this machine, or of plan.host's.
HRESULT Create(const Plan& plan, IDispatch** ppdisp) {
  if (plan.host == nullptr)
    return CoCreateInstance(CLSID_CCalc, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, reinterpret_cast<void**>(ppdisp));
  COSERVERINFO server{0, plan.host, nullptr, 0};
  MULTI_QI qi{&IID_IDispatch, nullptr, S_OK};
  HRESULT hr = CoCreateInstanceEx(CLSID_CCalc, nullptr, CLSCTX_REMOTE_SERVER, &server, 1, &qi);
  *ppdisp = static_cast<IDispatch*>(qi.pItf);
  return hr;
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
      if (hr == DISP_E_UNKNOWNNAME) return Report(Shown(a.name), hr, "", UnknownNameHint(a.name));
      if (FAILED(hr)) return ReportCall(a.kind == FormKind::Keys ? Label(a) : Shown(a.name), hr, m_timeout);
    }
    for (const Action& a : actions) {
      if (a.kind == FormKind::Keys) {
        if (int status = Press(a); status != 0) return status;
        continue;
      }
      VARIANT result;
      VariantInit(&result);
      HRESULT hr = Invoke(a, a.arg, &result);
      if (FAILED(hr)) return ReportCall(Label(a), hr, m_timeout);
      Print(result);
      VariantClear(&result);
    }
    return 0;
  }

 private:
  // Presses each key of the word in turn.
  int Press(const Action& a) {
    const size_t count = std::strlen(a.arg);
    for (size_t i = 0; i < count; ++i) {
      const char key[2] = {a.arg[i], '\0'};
      VARIANT result;
      VariantInit(&result);
      HRESULT hr = Invoke(a, key, &result);
      if (FAILED(hr)) {
        std::string where = count > 1 ? " (key " + std::to_string(i + 1) + " of " + std::to_string(count) + ")" : "";
        return ReportCall(Label(a) + where, hr, m_timeout);
      }
      bool accepted = !(result.vt == VT_BOOL && result.boolVal == 0);
      VariantClear(&result);
      if (!accepted) {
        std::fprintf(stderr, "tessarin-ctl: the key %s was not accepted\n", key);
        return kExitFailed;
      }
    }
    return 0;
  }

  HRESULT Invoke(const Action& a, const char* arg, VARIANT* result) {
    WORD wFlags = FlagsOf(a.kind);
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

// ---- --watch ----

// The value last printed, so that a notice that leaves it as it was prints nothing.
struct Watched {
  bool printed = false;
  int32_t value = 0;
};

void PrintIfNew(Watched* w, const VARIANT& v) {
  VARIANT n;
  VariantInit(&n);
  if (FAILED(VariantChangeType(&n, const_cast<VARIANT*>(&v), 0, VT_I4))) return;
  if (w->printed && w->value == n.lVal) return;
  w->printed = true;
  w->value = n.lVal;
  std::printf("%d\n", n.lVal);
  std::fflush(stdout);
}

void OnChanges(void* ctx, const OleChange* rgchange, unsigned cchange) {
  for (unsigned i = 0; i < cchange; ++i)
    if (strcasecmp(rgchange[i].name, "VALUE") == 0) PrintIfNew(static_cast<Watched*>(ctx), rgchange[i].value);
}

// The calculator's value now, then each new one its notices bring, a line
// each, until it ends (exit 0) or the connection fails.
int Watch(IDispatch* pdisp, double timeoutSeconds) {
  Watched w;
  DWORD cookie = 0;
  HRESULT hr = OleAdviseChanges(pdisp, OnChanges, &w, &cookie);
  if (FAILED(hr)) return ReportCall("--watch", hr, timeoutSeconds);
  VARIANT now;
  VariantInit(&now);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  hr = pdisp->Invoke(DISPID_VALUE, IID_NULL, LOCALE_SYSTEM_DEFAULT, DISPATCH_PROPERTYGET, &none, &now, nullptr,
                     nullptr);
  if (FAILED(hr)) return ReportCall("--watch", hr, timeoutSeconds);
  PrintIfNew(&w, now);
  VariantClear(&now);
  for (;;) {
    hr = OleWaitForChanges(UINT64_MAX);
    if (hr == RPC_E_DISCONNECTED) return 0;  // the calculator ended
    if (FAILED(hr)) return ReportCall("--watch", hr, timeoutSeconds);
  }
}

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
  if (plan.actions.empty() && !plan.watch) return UsageError("no action given");

  OleSetNoBusAdvice(kNoBusAdvice);
  // At least a microsecond: 0 would be the bus library's own 25 s.
  OleSetCallTimeout(std::max<uint64_t>(1, static_cast<uint64_t>(plan.timeoutSeconds * 1e6)));
  if (plan.viaBus) OleSetPeerCalls(false);
  // Another machine's calculator needs no session bus here.
  if (plan.host != nullptr) OleSetLocalBus(false);
  HRESULT hr = OleInitialize(nullptr);
  if (FAILED(hr)) {
    // The OLE layer has said why, and how to reach a bus, in its own line.
    if (OleFailureReported()) return kExitFailed;
    return Report("cannot reach the session bus", hr, "");
  }
  IDispatch* pdisp = nullptr;
  hr = Create(plan, &pdisp);
  int status;
  if (FAILED(hr)) {
    status = plan.host != nullptr ? ReportRemoteCreation(plan.host, hr, plan.timeoutSeconds)
                                  : ReportCreation(hr, plan.timeoutSeconds);
  } else {
    status = Controller(pdisp, plan.timeoutSeconds).Run(plan.actions);
    std::fflush(stdout);
    if (status == 0 && plan.watch) status = Watch(pdisp, plan.timeoutSeconds);
    pdisp->Release();
  }
  std::fflush(stdout);
  OleUninitialize();
  return status;
}
