// Round trips of "BUTTON" through tessarin against bare servers with the
// same method, all in the same run, from 1 and from 8 controllers at once:
// an sd-bus echo through the bus daemon (on a private bus), the same echo
// over a direct sd-bus peer connection (served by one thread, and by a
// thread for each connection), and a raw Unix-socket ping-pong of as many
// bytes (the limit on this machine for a server with one thread). Prints calls per second, median
// and 99th percentile latency, each rate against the brokered echo's and
// the raw ping-pong's, and the CPU time per call of the serving process and
// of the bus daemon: first with each target alone (rounds taking turns, the
// median round shown), then with every controller calling a group of
// targets in turn, call by call, which keeps a loaded machine's noise out of
// the comparison. The machine's load average is printed before and after.
//
// usage: automation_bench [--tessarin PATH] [--calls N]   (N per controller alone; N/2 each of 8)
//
// Each controller is a process of its own with its own connections; calls
// are synchronous, so a controller has one call in flight at a time.
// "proxy" rows go through CoCreateInstance's IDispatch (GetIDsOfNames once,
// then Invoke), the others call the typed face as busctl would.
#include <dirent.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "bus_report.h"
#include "clsid.h"
#include "echo_servers.h"
#include "oleauto.h"
#include "private_bus.h"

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

// ---- targets ----

// The processes that serve calls, whose CPU time each measurement reads.
enum class Server { BusEcho, PeerEcho, ThreadedEcho, Raw, Calc, Daemon, kCount };
constexpr size_t kServers = static_cast<size_t>(Server::kCount);

enum class Target { Echo, PeerEcho, ThreadedEcho, Raw, Typed, Proxy, PeerTyped, PeerProxy };
struct TargetRow {
  Target target;
  const char* label;
  Server server;
  bool viaDaemon;  // the call passes through the bus daemon
};
constexpr TargetRow kTargets[] = {
    {Target::Echo, "echo (bare sd-bus)", Server::BusEcho, true},
    {Target::PeerEcho, "echo (sd-bus peer)", Server::PeerEcho, false},
    {Target::ThreadedEcho, "echo (peer, threaded)", Server::ThreadedEcho, false},
    {Target::Raw, "raw socket ping-pong", Server::Raw, false},
    {Target::Typed, "tessarin BUTTON", Server::Calc, true},
    {Target::Proxy, "tessarin via proxy", Server::Calc, true},
    {Target::PeerTyped, "tessarin BUTTON (peer)", Server::Calc, false},
    {Target::PeerProxy, "tessarin proxy (peer)", Server::Calc, false},
};
const TargetRow& RowOf(Target t) {
  for (const TargetRow& row : kTargets)
    if (row.target == t) return row;
  std::abort();
}
bool Uses(const std::vector<Target>& targets, Target t) {
  return std::find(targets.begin(), targets.end(), t) != targets.end();
}

// The ratios the rows are held to: `num`'s rate over `den`'s, in one table.
// The direct connection against the brokered echo is held to them twice:
// served by one thread, whose rate from 8 controllers that one thread bounds
// (it would have to beat the raw ping-pong's one thread), and by a thread
// for each connection, which shows what the connections themselves allow.
struct Goal {
  Target num, den;
  int controllers;
  double atLeast;
};
constexpr Goal kGoals[] = {
    {Target::PeerEcho, Target::Echo, 1, 2.0},
    {Target::PeerEcho, Target::Echo, 8, 3.0},
    {Target::ThreadedEcho, Target::Echo, 1, 2.0},
    {Target::ThreadedEcho, Target::Echo, 8, 3.0},
    {Target::PeerTyped, Target::Raw, 1, 0.8},
    {Target::PeerTyped, Target::Raw, 8, 0.8},
};

// What the run knows of its servers: their processes, where the peer
// servers listen, the size of BUTTON's messages, the bus's unique names.
struct Setup {
  pid_t pid[kServers] = {};
  std::string peerEchoAddress, threadedEchoAddress, rawSocket;
  std::string calcAddress;  // the calculator's peer socket, from its class node
  WireSizes wire;
  // Both bus services are called by their unique names, as the proxy calls
  // its server, so that every brokered row pays the bus the same routing.
  std::string echoOwner, calcOwner;
};

// Latencies of one run, written by the controllers into shared memory.
struct Shared {
  volatile int go;
  volatile uint64_t started, finished[64];
  uint64_t latency[1];  // controllers * targets * calls
};

// One controller's connections: each opened only when a target needs it.
struct Controller {
  const Setup& setup;
  sd_bus* bus = nullptr;
  sd_bus* peerEcho = nullptr;
  sd_bus* threadedEcho = nullptr;
  sd_bus* peerCalc = nullptr;
  int raw = -1;
  IDispatch* pdisp = nullptr;
  DISPID dispid = 0;
  VARIANT arg{};

  bool Open(const std::vector<Target>& targets) {
    VariantInit(&arg);
    arg.vt = VT_BSTR;
    arg.bstrVal = SysAllocString("=");
    if (Uses(targets, Target::Proxy) || Uses(targets, Target::PeerProxy)) {
      void* pv = nullptr;
      char* names[1] = {const_cast<char*>("BUTTON")};
      // One proxy a controller: over the bus, or over the peer connection
      // that it makes after the lookup.
      OleSetPeerCalls(Uses(targets, Target::PeerProxy));
      if (OleInitialize(nullptr) != NOERROR ||
          CoCreateInstance(CLSID_CCalc, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, &pv) != NOERROR)
        return false;
      pdisp = static_cast<IDispatch*>(pv);
      if (pdisp->GetIDsOfNames(IID_NULL, names, 1, LOCALE_SYSTEM_DEFAULT, &dispid) != NOERROR) return false;
    }
    if ((Uses(targets, Target::Echo) || Uses(targets, Target::Typed)) && sd_bus_open_user(&bus) < 0) return false;
    if (Uses(targets, Target::PeerEcho) && (peerEcho = OpenPeer(setup.peerEchoAddress)) == nullptr) return false;
    if (Uses(targets, Target::ThreadedEcho) && (threadedEcho = OpenPeer(setup.threadedEchoAddress)) == nullptr)
      return false;
    if (Uses(targets, Target::PeerTyped) && (peerCalc = OpenPeer(setup.calcAddress)) == nullptr) return false;
    if (Uses(targets, Target::Raw) && (raw = ConnectRaw(setup.rawSocket)) < 0) return false;
    return true;
  }

  static bool Method(sd_bus* b, const char* dest, const char* path, const char* iface) {
    sd_bus_error err = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_call_method(b, dest, path, iface, "BUTTON", &err, &reply, "s", "=");
    sd_bus_message_unref(reply);
    sd_bus_error_free(&err);
    return r >= 0;
  }

  bool Call(Target t) {
    switch (t) {
      case Target::Echo:
        return Method(bus, setup.echoOwner.c_str(), kEchoPath, kEchoIface);
      case Target::PeerEcho:
        return Method(peerEcho, nullptr, kEchoPath, kEchoIface);
      case Target::ThreadedEcho:
        return Method(threadedEcho, nullptr, kEchoPath, kEchoIface);
      case Target::Raw:
        return RawRoundTrip(raw, setup.wire);
      case Target::Typed:
        return Method(bus, setup.calcOwner.c_str(), kCalcPath.c_str(), kCalcIface);
      case Target::PeerTyped:
        return Method(peerCalc, nullptr, kCalcPath.c_str(), kCalcIface);
      case Target::Proxy:
      case Target::PeerProxy: {
        DISPPARAMS dp{&arg, nullptr, 1, 0};
        VARIANT result;
        VariantInit(&result);
        return pdisp->Invoke(dispid, IID_NULL, LOCALE_SYSTEM_DEFAULT, DISPATCH_METHOD, &dp, &result, nullptr,
                             nullptr) == NOERROR;
      }
    }
    return false;
  }
};

// One controller: `calls` calls of each target in `targets`, taken in turn
// call by call, each call's latency kept in its target's slice of shared memory.
[[noreturn]] void RunController(const Setup& setup, const std::vector<Target>& targets, int index, int calls,
                                Shared* sh) {
  Controller c{setup};
  if (!c.Open(targets)) _exit(4);
  for (int i = 0; i < 200; ++i)
    for (Target t : targets)
      if (!c.Call(t)) _exit(5);  // warm-up
  __atomic_add_fetch(&sh->go, 1, __ATOMIC_SEQ_CST);
  while (sh->started == 0) {
  }
  // The order rotates call by call: a call just after one to another
  // process is slower than after one through the bus (the servers are still
  // scheduled), so no target may always follow the same one.
  const size_t n = targets.size();
  for (int i = 0; i < calls; ++i)
    for (size_t j = 0; j < n; ++j) {
      size_t k = (static_cast<size_t>(i) + j) % n;
      uint64_t t0 = NowNsec();
      if (!c.Call(targets[k])) _exit(5);
      sh->latency[(static_cast<size_t>(index) * n + k) * calls + i] = NowNsec() - t0;
    }
  sh->finished[index] = NowNsec();
  _exit(0);
}

struct Result {
  double rate, medianUs, p99Us;
  double serverCpuUs;  // the serving process's CPU time (user + system) per call
  double daemonCpuUs;  // the bus daemon's per call through it; NaN when the call does not pass it
};

// CPU time of a process so far, all its threads, in microseconds: the
// scheduler's own count in nanoseconds (/proc/PID/task/*/schedstat), finer
// than the 10 ms ticks of /proc/PID/stat.
double CpuUs(pid_t pid) {
  if (pid <= 0) return 0;
  std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return 0;
  unsigned long long total = 0;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    FILE* f = std::fopen((dir + "/" + e->d_name + "/schedstat").c_str(), "r");
    if (f == nullptr) continue;
    unsigned long long ns = 0;
    if (std::fscanf(f, "%llu", &ns) == 1) total += ns;
    std::fclose(f);
  }
  closedir(d);
  return static_cast<double>(total) / 1000.0;
}

// Runs `controllers` controllers over `targets`. Alone (one target), a rate
// is calls over wall time. Taken in turn, each target's rate is what its own
// calls' time allows: the sum over controllers of calls over the time spent
// in them; all targets then meet the same machine under the same load.
// A server's CPU time is shared out over the calls of the targets it serves.
std::vector<Result> Measure(const Setup& setup, const std::vector<Target>& targets, int controllers, int calls) {
  const size_t n = targets.size();
  size_t bytes = sizeof(Shared) + sizeof(uint64_t) * static_cast<size_t>(controllers) * n * calls;
  Shared* sh = static_cast<Shared*>(mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  std::memset(sh, 0, bytes);
  std::vector<pid_t> pids;
  for (int i = 0; i < controllers; ++i) {
    pid_t pid = fork();
    if (pid == 0) {
      DieWithParent();
      RunController(setup, targets, i, calls, sh);
    }
    pids.push_back(pid);
  }
  // A controller that fails before it is ready must not leave the run waiting.
  bool ok = true;
  while (ok && __atomic_load_n(&sh->go, __ATOMIC_SEQ_CST) < controllers) {
    usleep(1000);
    for (pid_t pid : pids) ok = ok && waitpid(pid, nullptr, WNOHANG) == 0;
  }
  double cpu0[kServers];
  for (size_t s = 0; s < kServers; ++s) cpu0[s] = CpuUs(setup.pid[s]);
  sh->started = NowNsec();
  for (pid_t pid : pids) {
    int status = 0;
    if (waitpid(pid, &status, 0) == pid) ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  if (!ok) {
    std::fprintf(stderr, "automation_bench: a controller failed\n");
    std::exit(1);
  }
  uint64_t end = 0;
  for (int i = 0; i < controllers; ++i) end = std::max(end, static_cast<uint64_t>(sh->finished[i]));
  double cpu[kServers];
  size_t served[kServers] = {};  // targets of this run each server answers
  for (size_t s = 0; s < kServers; ++s) cpu[s] = CpuUs(setup.pid[s]) - cpu0[s];
  for (Target t : targets) {
    ++served[static_cast<size_t>(RowOf(t).server)];
    if (RowOf(t).viaDaemon) ++served[static_cast<size_t>(Server::Daemon)];
  }
  const double perTarget = static_cast<double>(controllers) * calls;
  auto perCall = [&](Server s) {
    size_t i = static_cast<size_t>(s);
    return cpu[i] / (perTarget * static_cast<double>(served[i]));
  };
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
    const TargetRow& row = RowOf(targets[k]);
    results.push_back(Result{rate, static_cast<double>(lat[lat.size() / 2]) / 1000.0,
                             static_cast<double>(lat[lat.size() * 99 / 100]) / 1000.0, perCall(row.server),
                             row.viaDaemon ? perCall(Server::Daemon) : NAN});
  }
  munmap(sh, bytes);
  return results;
}

// ---- the tables ----

// One measured row of a table.
struct Row {
  Target target;
  int controllers, calls;
  Result r;
};

const Row* Find(const std::vector<Row>& rows, Target t, int controllers) {
  for (const Row& row : rows)
    if (row.target == t && row.controllers == controllers) return &row;
  return nullptr;
}

void PrintHeader(const char* title) {
  std::printf("\n%s\n", title);
  std::printf("%-22s %11s %8s %10s %10s %8s %8s %8s %10s %10s\n", "target", "controllers", "calls", "calls/s",
              "median us", "p99 us", "vs echo", "vs raw", "server us", "daemon us");
}

// The ratio of `row`'s rate to `base`'s, "-" for the base itself.
std::string Ratio(const Row& row, const Row* base) {
  if (base == nullptr || base == &row) return "-";
  char buf[16];
  std::snprintf(buf, sizeof buf, "%.2f", row.r.rate / base->r.rate);
  return buf;
}

// Prints the rows of one controller count, then the goals that count has.
void PrintRows(const std::vector<Row>& rows, int controllers) {
  const Row* echo = Find(rows, Target::Echo, controllers);
  const Row* raw = Find(rows, Target::Raw, controllers);
  for (const Row& row : rows) {
    if (row.controllers != controllers) continue;
    char daemon[16] = "-";
    if (!std::isnan(row.r.daemonCpuUs)) std::snprintf(daemon, sizeof daemon, "%.1f", row.r.daemonCpuUs);
    std::printf("%-22s %11d %8d %10.0f %10.1f %8.1f %8s %8s %10.1f %10s\n", RowOf(row.target).label,
                row.controllers, row.calls, row.r.rate, row.r.medianUs, row.r.p99Us, Ratio(row, echo).c_str(),
                Ratio(row, raw).c_str(), row.r.serverCpuUs, daemon);
  }
  std::fflush(stdout);
}

void PrintGoals(const std::vector<Row>& rows) {
  for (const Goal& g : kGoals) {
    const Row* num = Find(rows, g.num, g.controllers);
    const Row* den = Find(rows, g.den, g.controllers);
    if (num == nullptr || den == nullptr) continue;
    double ratio = num->r.rate / den->r.rate;
    std::printf("goal: %s / %s, %d controller%s: %.2fx, wanted >= %.1fx: %s\n", RowOf(g.num).label,
                RowOf(g.den).label, g.controllers, g.controllers == 1 ? "" : "s", ratio, g.atLeast,
                ratio >= g.atLeast ? "met" : "NOT met");
  }
  std::fflush(stdout);
}

std::string LoadAverage() {
  FILE* f = std::fopen("/proc/loadavg", "r");
  double l1 = 0, l5 = 0, l15 = 0;
  bool ok = f != nullptr && std::fscanf(f, "%lf %lf %lf", &l1, &l5, &l15) == 3;
  if (f != nullptr) std::fclose(f);
  if (!ok) return "load average: unknown";
  char buf[96];
  std::snprintf(buf, sizeof buf, "load average: %.2f, %.2f, %.2f", l1, l5, l15);
  return buf;
}

// ---- the servers ----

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

// Forks a server: `run` in the child, which never returns.
template <typename Run>
pid_t Fork(Run run) {
  pid_t pid = fork();
  if (pid == 0) {
    DieWithParent();
    run();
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

// The calculator's peer address, read from its class node as any
// controller learns it.
std::string PeerAddressOf(const std::string& owner) {
  sd_bus* bus = nullptr;
  sd_bus_error err = SD_BUS_ERROR_NULL;
  char* address = nullptr;
  std::string out;
  if (sd_bus_open_user(&bus) >= 0 &&
      sd_bus_get_property_string(bus, owner.c_str(), OleClassPath(CLSID_CCalc).c_str(), OleClassInterface(),
                                 "PeerAddress", &err, &address) >= 0 && address != nullptr)
    out = address;
  std::free(address);
  sd_bus_error_free(&err);
  sd_bus_flush_close_unref(bus);
  if (out.empty()) {
    std::fprintf(stderr, "automation_bench: tessarin offers no peer socket\n");
    std::exit(1);
  }
  return out;
}

// A directory of this run's own for the peer servers' sockets.
std::string SocketDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/automation-bench-XXXXXX";
  if (mkdtemp(dir.data()) == nullptr) {
    std::fprintf(stderr, "automation_bench: mkdtemp %s: %s\n", dir.c_str(), std::strerror(errno));
    std::exit(1);
  }
  return dir;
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

  Setup setup;
  setup.wire = ButtonWireSizes(kCalcPath.c_str(), kCalcIface);
  if (setup.wire.call == 0 || setup.wire.reply == 0 || setup.wire.call > kMaxRawMessage ||
      setup.wire.reply > kMaxRawMessage) {
    std::fprintf(stderr, "automation_bench: cannot measure BUTTON's messages on a peer connection\n");
    return 1;
  }
  const std::string dir = SocketDir();
  const std::string peerEchoSocket = dir + "/peer-echo", threadedEchoSocket = dir + "/threaded-echo";
  setup.peerEchoAddress = "unix:path=" + peerEchoSocket;
  setup.threadedEchoAddress = "unix:path=" + threadedEchoSocket;
  setup.rawSocket = dir + "/raw";
  int peerFd = ListenUnix(peerEchoSocket), threadedFd = ListenUnix(threadedEchoSocket),
      rawFd = ListenUnix(setup.rawSocket);
  if (peerFd < 0 || threadedFd < 0 || rawFd < 0) return 1;

  StartBus();
  auto pid = [&](Server s) -> pid_t& { return setup.pid[static_cast<size_t>(s)]; };
  pid(Server::Daemon) = PrivateBus::Pid();
  pid(Server::BusEcho) = Fork([] { RunBusEcho(kEchoName, kEchoPath, kEchoIface); });
  pid(Server::PeerEcho) = Fork([&] { RunPeerEcho(peerFd, kEchoPath, kEchoIface); });
  pid(Server::ThreadedEcho) = Fork([&] { RunThreadedPeerEcho(threadedFd, kEchoPath, kEchoIface); });
  pid(Server::Raw) = Fork([&] { RunRawEcho(rawFd, setup.wire); });
  pid(Server::Calc) = Fork([&] {
    execl(tessarin, tessarin, static_cast<char*>(nullptr));
    _exit(127);
  });
  close(peerFd);
  close(threadedFd);
  close(rawFd);
  setup.echoOwner = WaitForName(kEchoName);
  setup.calcOwner = WaitForName(kCalcName.c_str());
  setup.calcAddress = PeerAddressOf(setup.calcOwner);

  std::printf("automation_bench: %s at the start; %ld CPUs; %d calls per controller alone, %d each of 8\n",
              LoadAverage().c_str(), sysconf(_SC_NPROCESSORS_ONLN), calls, std::max(100, calls / 2));
  std::printf("BUTTON's call is %zu bytes and its reply %zu on a peer connection (the raw ping-pong's sizes);\n"
              "\"server us\" and \"daemon us\": CPU time per call of the serving process and of the bus daemon\n",
              setup.wire.call, setup.wire.reply);

  // Alone: the targets take turns round after round, so that a change in
  // the machine's load falls on all of them; each row is its median round.
  constexpr int kRounds = 5;
  char title[96];
  std::snprintf(title, sizeof title, "each target alone (median of %d rounds)", kRounds);
  PrintHeader(title);
  std::vector<Row> alone;
  for (int controllers : {1, 8}) {
    int perController = controllers == 1 ? calls : std::max(100, calls / 2);
    std::vector<Result> results[std::size(kTargets)];
    for (int round = 0; round < kRounds; ++round)
      for (size_t t = 0; t < std::size(kTargets); ++t)
        results[t].push_back(Measure(setup, {kTargets[t].target}, controllers, perController)[0]);
    for (size_t t = 0; t < std::size(kTargets); ++t) {
      std::sort(results[t].begin(), results[t].end(), [](const Result& a, const Result& b) { return a.rate < b.rate; });
      alone.push_back(Row{kTargets[t].target, controllers, controllers * perController, results[t][kRounds / 2]});
    }
    PrintRows(alone, controllers);
  }
  PrintGoals(alone);

  // In turn: every controller calls each target of a group one after the
  // other, call by call, so all of them meet the same conditions. Each
  // server answers one row of a group, or the row of a server shared with
  // another would be held back by that other one's calls: tessarin over
  // the bus and over its peer socket are in groups of their own.
  struct Turn {
    const char* title;
    std::vector<Target> targets;
  };
  const Turn turns[] = {
      {"echo and tessarin in turn, call by call (rates from each one's own calls' time)",
       {Target::Echo, Target::Typed}},
      {"echoes, raw ping-pong and tessarin over its peer socket in turn, call by call",
       {Target::Echo, Target::PeerEcho, Target::ThreadedEcho, Target::Raw, Target::PeerTyped}},
  };
  for (const Turn& turn : turns) {
    PrintHeader(turn.title);
    std::vector<Row> inTurn;
    for (int controllers : {1, 8}) {
      int perController = controllers == 1 ? calls : std::max(100, calls / 2);
      std::vector<Result> r = Measure(setup, turn.targets, controllers, perController);
      for (size_t t = 0; t < turn.targets.size(); ++t)
        inTurn.push_back(Row{turn.targets[t], controllers, controllers * perController, r[t]});
      PrintRows(inTurn, controllers);
    }
    PrintGoals(inTurn);
  }
  std::printf("\n%s at the end\n", LoadAverage().c_str());

  constexpr Server kForked[] = {Server::Calc, Server::BusEcho, Server::PeerEcho, Server::ThreadedEcho, Server::Raw};
  for (Server s : kForked) kill(pid(s), SIGTERM);
  for (Server s : kForked) waitpid(pid(s), nullptr, 0);
  PrivateBus::Stop();
  unlink(peerEchoSocket.c_str());
  unlink(threadedEchoSocket.c_str());
  unlink(setup.rawSocket.c_str());
  rmdir(dir.c_str());
  return 0;
}
