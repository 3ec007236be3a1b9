// Round trips of "BUTTON" through tessarin against a bare sd-bus echo
// service with the same method, on one private bus in the same run, from 1
// and from 8 controllers at once. Prints calls per second, median and 99th
// percentile latency, tessarin's rate as a share of the echo's, and the
// serving process's CPU time per call (user + system, microseconds): first
// with each target alone (rounds taking turns, the median round shown), then
// with every controller calling the echo and tessarin in turn, call by call,
// which keeps a loaded machine's noise out of the comparison.
//
// usage: automation_bench [--tessarin PATH] [--calls N]   (N per controller alone; N/2 each of 8)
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
#include <exception>
#include <string>
#include <vector>

#include "bus_report.h"
#include "private_bus.h"
#include "clsid.h"
#include "oleauto.h"

namespace {

const char kEchoName[] = "org.tessarin.bench.Echo";
const char kEchoPath[] = "/org/tessarin/bench/Echo";
const char kEchoIface[] = "org.tessarin.bench.Echo";
// Where the calculator is, as the OLE layer names it.
const std::string kCalcName = OleClassBusName(CLSID_CCalc);
const std::string kCalcPath = OleRunningObjectPath(CLSID_CCalc);
const char* const kCalcIface = OleTypedInterface();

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
              : sd_bus_call_method(bus, g_calcOwner.c_str(), kCalcPath.c_str(), kCalcIface, "BUTTON", &err, &reply, "s", "=");
  sd_bus_message_unref(reply);
  sd_bus_error_free(&err);
  return r;
}

// One controller: `calls` calls of each target in `targets`, taken in turn
// call by call, each call's latency kept in its target's slice of shared memory.
[[noreturn]] void RunController(const std::vector<Target>& targets, int index, int calls, Shared* sh) {
  sd_bus* bus = nullptr;
  IDispatch* pdisp = nullptr;
  DISPID dispid = 0;
  VARIANT arg;
  VariantInit(&arg);
  arg.vt = VT_BSTR;
  arg.bstrVal = SysAllocString("=");
  if (std::find(targets.begin(), targets.end(), Target::Proxy) != targets.end()) {
    void* pv = nullptr;
    char* names[1] = {const_cast<char*>("BUTTON")};
    if (OleInitialize(nullptr) != NOERROR ||
        CoCreateInstance(CLSID_CCalc, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, &pv) != NOERROR)
      _exit(4);
    pdisp = static_cast<IDispatch*>(pv);
    if (pdisp->GetIDsOfNames(IID_NULL, names, 1, LOCALE_SYSTEM_DEFAULT, &dispid) != NOERROR) _exit(4);
  }
  if (sd_bus_open_user(&bus) < 0) _exit(4);
  auto one = [&](Target t) -> bool {
    if (t != Target::Proxy) return CallTyped(bus, t) >= 0;
    DISPPARAMS dp{&arg, nullptr, 1, 0};
    VARIANT result;
    VariantInit(&result);
    return pdisp->Invoke(dispid, IID_NULL, LOCALE_SYSTEM_DEFAULT, DISPATCH_METHOD, &dp, &result, nullptr,
                         nullptr) == NOERROR;
  };
  for (int i = 0; i < 200; ++i)
    for (Target t : targets)
      if (!one(t)) _exit(5);  // warm-up
  __atomic_add_fetch(&sh->go, 1, __ATOMIC_SEQ_CST);
  while (sh->started == 0) {
  }
  const size_t n = targets.size();
  for (int i = 0; i < calls; ++i)
    for (size_t k = 0; k < n; ++k) {
      uint64_t t0 = NowNsec();
      if (!one(targets[k])) _exit(5);
      sh->latency[(static_cast<size_t>(index) * n + k) * calls + i] = NowNsec() - t0;
    }
  sh->finished[index] = NowNsec();
  _exit(0);
}

struct Result {
  double rate, medianUs, p99Us;
  double serverCpuUs;  // the serving process's CPU time (user + system) per call
};

// The servers' processes, whose CPU time each measurement reads.
pid_t g_echoPid = 0, g_calcPid = 0;

// User + system CPU time of a process so far, in microseconds.
double CpuUs(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  FILE* f = std::fopen(path, "r");
  if (f == nullptr) return 0;
  char buf[1024] = {};
  size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = '\0';
  // Fields after the command's closing parenthesis: state is the 3rd field,
  // utime the 14th and stime the 15th.
  const char* p = std::strrchr(buf, ')');
  if (p == nullptr) return 0;
  unsigned long long utime = 0, stime = 0;
  if (std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2) return 0;
  return static_cast<double>(utime + stime) * 1e6 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Runs `controllers` controllers over `targets`. Alone (one target), a rate
// is calls over wall time. Taken in turn, each target's rate is what its own
// calls' time allows: the sum over controllers of calls over the time spent
// in them; both targets then meet the same bus under the same load.
std::vector<Result> Measure(const std::vector<Target>& targets, int controllers, int calls) {
  const size_t n = targets.size();
  size_t bytes = sizeof(Shared) + sizeof(uint64_t) * static_cast<size_t>(controllers) * n * calls;
  Shared* sh = static_cast<Shared*>(mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  std::memset(sh, 0, bytes);
  std::vector<pid_t> pids;
  for (int i = 0; i < controllers; ++i) {
    pid_t pid = fork();
    if (pid == 0) {
      DieWithParent();
      RunController(targets, i, calls, sh);
    }
    pids.push_back(pid);
  }
  while (__atomic_load_n(&sh->go, __ATOMIC_SEQ_CST) < controllers) usleep(1000);
  double echoCpu0 = CpuUs(g_echoPid), calcCpu0 = CpuUs(g_calcPid);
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
  double echoCpu = CpuUs(g_echoPid) - echoCpu0, calcCpu = CpuUs(g_calcPid) - calcCpu0;
  // tessarin serves both its rows; its time is shared out over their calls.
  size_t calcTargets = static_cast<size_t>(std::count_if(targets.begin(), targets.end(),
                                                         [](Target t) { return t != Target::Echo; }));
  const double perTarget = static_cast<double>(controllers) * calls;
  std::vector<Result> results;
  for (size_t k = 0; k < n; ++k) {
    std::vector<uint64_t> lat;
    double rate = 0;
    for (int c = 0; c < controllers; ++c) {
      const uint64_t* p = sh->latency + (static_cast<size_t>(c) * n + k) * calls;
      uint64_t spent = 0;
      for (int i = 0; i < calls; ++i) spent += p[i];
      rate += static_cast<double>(calls) / (static_cast<double>(spent) / 1e9);
      lat.insert(lat.end(), p, p + calls);
    }
    if (n == 1) rate = static_cast<double>(lat.size()) / (static_cast<double>(end - sh->started) / 1e9);
    std::sort(lat.begin(), lat.end());
    double cpu = targets[k] == Target::Echo ? echoCpu / perTarget
                                            : calcCpu / (perTarget * static_cast<double>(calcTargets));
    results.push_back(Result{rate, static_cast<double>(lat[lat.size() / 2]) / 1000.0,
                             static_cast<double>(lat[lat.size() * 99 / 100]) / 1000.0, cpu});
  }
  munmap(sh, bytes);
  return results;
}

void PrintRow(const char* label, int controllers, int calls, const Result& r, double echoRate, bool isEcho) {
  char ratio[16] = "-";
  if (!isEcho) std::snprintf(ratio, sizeof ratio, "%.2f", r.rate / echoRate);
  std::printf("%-22s %11d %8d %10.0f %10.1f %8.1f %7s %10.1f\n", label, controllers, calls, r.rate, r.medianUs,
              r.p99Us, ratio, r.serverCpuUs);
  std::fflush(stdout);
}

// The tests' private bus; the servers on it run headless.
void StartBus() {
  try {
    PrivateBus::Start();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "automation_bench: %s\n", e.what());
    std::exit(1);
  }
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
  g_echoPid = echo;
  g_calcPid = calc;
  g_echoOwner = WaitForName(kEchoName);
  g_calcOwner = WaitForName(kCalcName.c_str());

  // Alone: the targets take turns round after round, so that a change in
  // the machine's load falls on all of them; each row is its median round.
  constexpr int kRounds = 5;
  std::printf("each target alone (median of %d rounds)\n", kRounds);
  std::printf("%-22s %11s %8s %10s %10s %8s %7s %10s\n", "target", "controllers", "calls", "calls/s", "median us",
              "p99 us", "ratio", "server cpu");
  for (int controllers : {1, 8}) {
    int perController = controllers == 1 ? calls : std::max(100, calls / 2);
    std::vector<Result> results[std::size(kTargets)];
    for (int round = 0; round < kRounds; ++round)
      for (size_t t = 0; t < std::size(kTargets); ++t)
        results[t].push_back(Measure({kTargets[t].target}, controllers, perController)[0]);
    double echoRate = 0;
    for (size_t t = 0; t < std::size(kTargets); ++t) {
      std::sort(results[t].begin(), results[t].end(), [](const Result& a, const Result& b) { return a.rate < b.rate; });
      const Result& r = results[t][kRounds / 2];
      bool isEcho = kTargets[t].target == Target::Echo;
      if (isEcho) echoRate = r.rate;
      PrintRow(kTargets[t].label, controllers, controllers * perController, r, echoRate, isEcho);
    }
  }
  // In turn: every controller calls the echo and tessarin's typed face one
  // after the other, call by call, so both meet the same conditions.
  const std::vector<Target> pair = {Target::Echo, Target::Typed};
  std::printf("\necho and tessarin in turn, call by call (rates from each one's own calls' time)\n");
  std::printf("%-22s %11s %8s %10s %10s %8s %7s %10s\n", "target", "controllers", "calls", "calls/s", "median us",
              "p99 us", "ratio", "server cpu");
  for (int controllers : {1, 8}) {
    int perController = controllers == 1 ? calls : std::max(100, calls / 2);
    std::vector<Result> r = Measure(pair, controllers, perController);
    for (size_t t = 0; t < pair.size(); ++t)
      PrintRow(kTargets[t].label, controllers, controllers * perController, r[t], r[0].rate, t == 0);
  }
  kill(calc, SIGTERM);
  kill(echo, SIGTERM);
  waitpid(calc, nullptr, 0);
  waitpid(echo, nullptr, 0);
  PrivateBus::Stop();
  return 0;
}
