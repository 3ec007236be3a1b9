// Round trips of "BUTTON" through tessarin against a bare sd-bus echo
// service with the same method, on one private bus in the same run, from 1
// and from 8 controllers at once. Prints calls per second, median and 99th
// percentile latency, and tessarin's rate as a share of the echo's.
//
// usage: automation_bench [--tessarin PATH] [--calls N]   (N per controller)
//
// Each controller is a process of its own with its own connection; calls are
// synchronous, so a controller has one call in flight at a time. "proxy"
// rows go through CoCreateInstance's IDispatch (GetIDsOfNames once, then
// Invoke), the others call the typed face as busctl would.
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "oleauto.h"
#include "tessarin.h"

namespace {

const char kEchoName[] = "org.tessarin.bench.Echo";
const char kEchoPath[] = "/org/tessarin/bench/Echo";
const char kEchoIface[] = "org.tessarin.bench.Echo";
const char kCalcName[] = "org.tessarin.ole.C6B4AC18C01EA4F9290517D8A0FC52C5D";
const char kCalcPath[] = "/org/tessarin/ole/C6B4AC18C01EA4F9290517D8A0FC52C5D/RunningObject";
const char kCalcIface[] = "org.tessarin.ole.Automation";

uint64_t NowNsec() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

void DieWithParent() { prctl(PR_SET_PDEATHSIG, SIGKILL); }

// ---- the echo service: BUTTON(s) -> b, answered at once ----

int OnEcho(sd_bus_message* m, void*, sd_bus_error*) {
  const char* s = nullptr;
  int r = sd_bus_message_read(m, "s", &s);
  if (r < 0) return r;
  return sd_bus_reply_method_return(m, "b", 1);
}

const sd_bus_vtable kEchoVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("BUTTON", "s", "b", OnEcho, 0),
    SD_BUS_VTABLE_END,
};

[[noreturn]] void RunEcho() {
  sd_bus* bus = nullptr;
  if (sd_bus_open_user(&bus) < 0 || sd_bus_add_object_vtable(bus, nullptr, kEchoPath, kEchoIface, kEchoVtable, nullptr) < 0 ||
      sd_bus_request_name(bus, kEchoName, 0) < 0)
    _exit(3);
  for (;;) {
    int r = sd_bus_process(bus, nullptr);
    if (r < 0) _exit(0);
    if (r == 0) sd_bus_wait(bus, UINT64_MAX);
  }
}

// ---- controllers ----

enum class Target { Echo, Typed, Proxy };
struct TargetRow {
  Target target;
  const char* label;
};
constexpr TargetRow kTargets[] = {
    {Target::Echo, "echo (bare sd-bus)"},
    {Target::Typed, "tessarin BUTTON"},
    {Target::Proxy, "tessarin via proxy"},
};

// Latencies of one run, written by the controllers into shared memory.
struct Shared {
  volatile int go;
  volatile uint64_t started, finished[64];
  uint64_t latency[1];  // controllers * calls
};

// Both services are called by their unique names, as the proxy calls its
// server, so that every row pays the bus the same routing.
std::string g_echoOwner, g_calcOwner;

int CallTyped(sd_bus* bus, Target t) {
  sd_bus_error err = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  int r = t == Target::Echo
              ? sd_bus_call_method(bus, g_echoOwner.c_str(), kEchoPath, kEchoIface, "BUTTON", &err, &reply, "s", "=")
              : sd_bus_call_method(bus, g_calcOwner.c_str(), kCalcPath, kCalcIface, "BUTTON", &err, &reply, "s", "=");
  sd_bus_message_unref(reply);
  sd_bus_error_free(&err);
  return r;
}

[[noreturn]] void RunController(Target t, int index, int calls, Shared* sh) {
  sd_bus* bus = nullptr;
  IDispatch* pdisp = nullptr;
  DISPID dispid = 0;
  VARIANT arg;
  VariantInit(&arg);
  arg.vt = VT_BSTR;
  arg.bstrVal = SysAllocString("=");
  if (t == Target::Proxy) {
    void* pv = nullptr;
    char* names[1] = {const_cast<char*>("BUTTON")};
    if (OleInitialize(nullptr) != NOERROR ||
        CoCreateInstance(CLSID_CCalc, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, &pv) != NOERROR)
      _exit(4);
    pdisp = static_cast<IDispatch*>(pv);
    if (pdisp->GetIDsOfNames(IID_NULL, names, 1, LOCALE_SYSTEM_DEFAULT, &dispid) != NOERROR) _exit(4);
  } else if (sd_bus_open_user(&bus) < 0) {
    _exit(4);
  }
  auto one = [&]() -> bool {
    if (t != Target::Proxy) return CallTyped(bus, t) >= 0;
    DISPPARAMS dp{&arg, nullptr, 1, 0};
    VARIANT result;
    VariantInit(&result);
    return pdisp->Invoke(dispid, IID_NULL, LOCALE_SYSTEM_DEFAULT, DISPATCH_METHOD, &dp, &result, nullptr,
                         nullptr) == NOERROR;
  };
  for (int i = 0; i < 200; ++i)
    if (!one()) _exit(5);  // warm-up
  __atomic_add_fetch(&sh->go, 1, __ATOMIC_SEQ_CST);
  while (sh->started == 0) {
  }
  uint64_t* lat = sh->latency + static_cast<size_t>(index) * calls;
  for (int i = 0; i < calls; ++i) {
    uint64_t t0 = NowNsec();
    if (!one()) _exit(5);
    lat[i] = NowNsec() - t0;
  }
  sh->finished[index] = NowNsec();
  _exit(0);
}

struct Result {
  double rate, medianUs, p99Us;
};

Result Measure(Target t, int controllers, int calls) {
  size_t bytes = sizeof(Shared) + sizeof(uint64_t) * static_cast<size_t>(controllers) * calls;
  Shared* sh = static_cast<Shared*>(mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  std::memset(sh, 0, bytes);
  std::vector<pid_t> pids;
  for (int i = 0; i < controllers; ++i) {
    pid_t pid = fork();
    if (pid == 0) {
      DieWithParent();
      RunController(t, i, calls, sh);
    }
    pids.push_back(pid);
  }
  while (__atomic_load_n(&sh->go, __ATOMIC_SEQ_CST) < controllers) usleep(1000);
  sh->started = NowNsec();
  bool ok = true;
  for (pid_t pid : pids) {
    int status = 0;
    waitpid(pid, &status, 0);
    ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  if (!ok) {
    std::fprintf(stderr, "automation_bench: a controller failed\n");
    std::exit(1);
  }
  uint64_t end = 0;
  for (int i = 0; i < controllers; ++i) end = std::max(end, static_cast<uint64_t>(sh->finished[i]));
  std::vector<uint64_t> lat(sh->latency, sh->latency + static_cast<size_t>(controllers) * calls);
  std::sort(lat.begin(), lat.end());
  Result r;
  r.rate = static_cast<double>(lat.size()) / (static_cast<double>(end - sh->started) / 1e9);
  r.medianUs = static_cast<double>(lat[lat.size() / 2]) / 1000.0;
  r.p99Us = static_cast<double>(lat[lat.size() * 99 / 100]) / 1000.0;
  munmap(sh, bytes);
  return r;
}

pid_t g_daemon = 0;

void StartBus() {
  int fds[2];
  if (pipe(fds) != 0) std::exit(1);
  g_daemon = fork();
  if (g_daemon == 0) {
    DieWithParent();
    std::string opt = "--print-address=" + std::to_string(fds[1]);
    execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", opt.c_str(),
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  char buf[512] = {};
  ssize_t n = read(fds[0], buf, sizeof buf - 1);
  close(fds[0]);
  if (n <= 0) std::exit(1);
  if (char* nl = std::strchr(buf, '\n')) *nl = '\0';
  setenv("DBUS_SESSION_BUS_ADDRESS", buf, 1);
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
}

pid_t Start(const char* path) {
  pid_t pid = fork();
  if (pid == 0) {
    DieWithParent();
    if (path == nullptr) RunEcho();
    execl(path, path, static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

// Waits for the name to be owned; returns its owner's unique name.
std::string WaitForName(const char* name) {
  sd_bus* bus = nullptr;
  sd_bus_open_user(&bus);
  std::string owner;
  for (int i = 0; i < 3000 && owner.empty(); ++i) {
    sd_bus_error err = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const char* s = nullptr;
    if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "GetNameOwner", &err, &reply, "s", name) >= 0 &&
        sd_bus_message_read(reply, "s", &s) >= 0)
      owner = s;
    sd_bus_message_unref(reply);
    sd_bus_error_free(&err);
    if (owner.empty()) usleep(10000);
  }
  sd_bus_flush_close_unref(bus);
  if (owner.empty()) {
    std::fprintf(stderr, "automation_bench: %s never appeared on the bus\n", name);
    std::exit(1);
  }
  return owner;
}

}  // namespace

int main(int argc, char** argv) {
  const char* tessarin = TESSARIN_EXE;
  int calls = 10000;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--tessarin") == 0 && i + 1 < argc) {
      tessarin = argv[++i];
    } else if (std::strcmp(argv[i], "--calls") == 0 && i + 1 < argc) {
      calls = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: automation_bench [--tessarin PATH] [--calls N]\n");
      return 2;
    }
  }
  if (calls < 100) calls = 100;

  StartBus();
  pid_t echo = Start(nullptr);
  pid_t calc = Start(tessarin);
  g_echoOwner = WaitForName(kEchoName);
  g_calcOwner = WaitForName(kCalcName);

  std::printf("%-22s %11s %8s %10s %10s %8s %7s\n", "target", "controllers", "calls", "calls/s", "median us",
              "p99 us", "ratio");
  // The targets take turns, round after round, so that a change in the
  // machine's load falls on all of them; each row is its median round.
  constexpr int kRounds = 5;
  for (int controllers : {1, 8}) {
    int perController = controllers == 1 ? calls : std::max(100, calls / 2);
    std::vector<Result> results[std::size(kTargets)];
    for (int round = 0; round < kRounds; ++round)
      for (size_t t = 0; t < std::size(kTargets); ++t)
        results[t].push_back(Measure(kTargets[t].target, controllers, perController));
    double echoRate = 0;
    for (size_t t = 0; t < std::size(kTargets); ++t) {
      std::sort(results[t].begin(), results[t].end(), [](const Result& a, const Result& b) { return a.rate < b.rate; });
      const Result& r = results[t][kRounds / 2];
      if (kTargets[t].target == Target::Echo) echoRate = r.rate;
      char ratio[16] = "-";
      if (kTargets[t].target != Target::Echo) std::snprintf(ratio, sizeof ratio, "%.2f", r.rate / echoRate);
      std::printf("%-22s %11d %8d %10.0f %10.1f %8.1f %7s\n", kTargets[t].label, controllers,
                  controllers * perController, r.rate, r.medianUs, r.p99Us, ratio);
      std::fflush(stdout);
    }
  }
  kill(calc, SIGTERM);
  kill(echo, SIGTERM);
  waitpid(calc, nullptr, 0);
  waitpid(echo, nullptr, 0);
  kill(g_daemon, SIGTERM);
  waitpid(g_daemon, nullptr, 0);
  return 0;
}
