#include "bus_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace {

pid_t g_daemon = 0;
std::string g_address;
std::string g_configFile;  // written for the bus; removed with it

uint64_t NowUsec() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

// In the child: die with the parent, then run argv.
[[noreturn]] void Exec(const std::vector<std::string>& argv, int stdoutFd) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  int devnull = open("/dev/null", O_RDONLY);
  dup2(devnull, 0);
  if (stdoutFd >= 0) dup2(stdoutFd, 1);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execvp(args[0], args.data());
  std::fprintf(stderr, "cannot run %s: %s\n", args[0], std::strerror(errno));
  _exit(127);
}

}  // namespace

// The session bus's configuration, less the machine's services directories.
static std::string WriteConfig(const std::string& servicesDir) {
  char dir[] = "/tmp/tessarin-bus-XXXXXX";
  if (mkdtemp(dir) == nullptr) throw std::runtime_error("mkdtemp");
  std::string path = std::string(dir) + "/bus.conf";
  FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) throw std::runtime_error("cannot write " + path);
  std::fprintf(f,
               "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig>\n"
               "  <type>session</type>\n"
               "  <listen>unix:tmpdir=%s</listen>\n"
               "  %s%s%s\n"
               "  <auth>EXTERNAL</auth>\n"
               "  <policy context=\"default\">\n"
               "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
               "    <allow eavesdrop=\"true\"/>\n"
               "    <allow own=\"*\"/>\n"
               "  </policy>\n"
               "</busconfig>\n",
               dir, servicesDir.empty() ? "" : "<servicedir>", servicesDir.c_str(),
               servicesDir.empty() ? "" : "</servicedir>");
  std::fclose(f);
  return path;
}

void PrivateBus::Start(const std::string& servicesDir) {
  std::string configFile = WriteConfig(servicesDir);
  g_configFile = configFile;
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe");
  g_daemon = fork();
  if (g_daemon == 0) {
    close(fds[0]);
    std::string printAddress = "--print-address=" + std::to_string(fds[1]);
    Exec({"dbus-daemon", "--config-file=" + configFile, "--nofork", "--nopidfile", printAddress}, -1);
  }
  close(fds[1]);
  char buf[512];
  size_t n = 0;
  while (n < sizeof buf - 1) {
    ssize_t r = read(fds[0], buf + n, sizeof buf - 1 - n);
    if (r <= 0) break;
    n += static_cast<size_t>(r);
    if (std::memchr(buf, '\n', n) != nullptr) break;
  }
  close(fds[0]);
  buf[n] = '\0';
  if (char* nl = std::strchr(buf, '\n')) *nl = '\0';
  if (buf[0] == '\0') throw std::runtime_error("dbus-daemon gave no address");
  g_address = buf;
  setenv("DBUS_SESSION_BUS_ADDRESS", g_address.c_str(), 1);
}

void PrivateBus::Stop() {
  if (g_daemon > 0) {
    kill(g_daemon, SIGTERM);
    waitpid(g_daemon, nullptr, 0);
  }
  g_daemon = 0;
  if (!g_configFile.empty()) {
    unlink(g_configFile.c_str());
    rmdir(g_configFile.substr(0, g_configFile.rfind('/')).c_str());
    g_configFile.clear();
  }
}

const std::string& PrivateBus::Address() { return g_address; }

pid_t Spawn(const std::vector<std::string>& argv) {
  pid_t pid = fork();
  if (pid == 0) Exec(argv, -1);
  return pid;
}

int WaitExit(pid_t pid, int guardSeconds) {
  uint64_t deadline = NowUsec() + static_cast<uint64_t>(guardSeconds) * 1000000u;
  int status = 0;
  for (;;) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (r < 0) return -1;
    if (NowUsec() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    usleep(10000);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int RunCommand(const std::vector<std::string>& argv, std::string* out) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    Exec(argv, fds[1]);
  }
  close(fds[1]);
  std::string text;
  char buf[4096];
  for (ssize_t r; (r = read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(r));
  close(fds[0]);
  if (out != nullptr) *out = text;
  return WaitExit(pid);
}

BusWatcher::BusWatcher() {
  if (sd_bus_open_user(&m_bus) < 0) throw std::runtime_error("watcher: no bus");
  sd_bus_match_signal(m_bus, &m_slot, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                      "NameOwnerChanged", OnChange, this);
}

BusWatcher::~BusWatcher() {
  sd_bus_slot_unref(m_slot);
  sd_bus_flush_close_unref(m_bus);
}

int BusWatcher::OnChange(sd_bus_message* m, void* userdata, sd_bus_error*) {
  const char *name = nullptr, *from = nullptr, *to = nullptr;
  if (sd_bus_message_read(m, "sss", &name, &from, &to) >= 0)
    static_cast<BusWatcher*>(userdata)->m_changes.push_back(std::string(name) + ":" + from + "->" + to);
  return 0;
}

void BusWatcher::Pump(uint64_t waitUsec) {
  while (sd_bus_process(m_bus, nullptr) > 0) {
  }
  sd_bus_wait(m_bus, waitUsec);
  while (sd_bus_process(m_bus, nullptr) > 0) {
  }
}

std::string BusWatcher::Owner(const std::string& name) {
  sd_bus_error err = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  std::string owner;
  if (sd_bus_call_method(m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "GetNameOwner", &err, &reply, "s", name.c_str()) >= 0) {
    const char* s = nullptr;
    if (sd_bus_message_read(reply, "s", &s) >= 0) owner = s;
  }
  sd_bus_message_unref(reply);
  sd_bus_error_free(&err);
  return owner;
}

bool BusWatcher::WaitForOwner(const std::string& name, int guardSeconds) {
  uint64_t deadline = NowUsec() + static_cast<uint64_t>(guardSeconds) * 1000000u;
  while (Owner(name).empty()) {
    if (NowUsec() > deadline) return false;
    Pump(20000);
  }
  return true;
}

bool BusWatcher::WaitForNoOwner(const std::string& name, int guardSeconds) {
  uint64_t deadline = NowUsec() + static_cast<uint64_t>(guardSeconds) * 1000000u;
  while (!Owner(name).empty()) {
    if (NowUsec() > deadline) return false;
    Pump(20000);
  }
  return true;
}

const std::vector<std::string>& BusWatcher::Changes() {
  Pump(0);
  return m_changes;
}

bool BusWatcher::WaitForRelease(const std::string& name, int guardSeconds) {
  uint64_t deadline = NowUsec() + static_cast<uint64_t>(guardSeconds) * 1000000u;
  for (;;) {
    for (const std::string& c : m_changes)
      if (c.rfind(name + ":", 0) == 0 && c.size() >= 2 && c.compare(c.size() - 2, 2, "->") == 0) return true;
    if (NowUsec() > deadline) return false;
    Pump(50000);
  }
}
