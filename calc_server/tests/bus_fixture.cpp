/*
 * Runs child programs and watches the bus from a connection separate from the one under test.
 * Commands are forked, their output drained through a pipe and their end awaited under a time
 * limit. The watcher subscribes to name changes when it is built; the records grow only while its
 * connection is pumped, which the waiting methods do between checks. Questions about the present
 * owner go straight to the bus daemon, not to those records.
 */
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

uint64_t NowUsec() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

}  // namespace

// Polls every 10 ms instead of blocking, so a hung child can be killed at the deadline and still
// reaped. A killed child gives 128 + 9 = 137; a failed waitpid gives -1.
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
    ExecDyingWithParent(argv, fds[1]);
  }
  // The parent's copy of the write end must go, or the read loop would never see end of file.
  // Draining comes before WaitExit because a child blocked on a full pipe could not exit.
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

// A name without an owner makes the call fail, which leaves the string empty. The text is copied
// before the reply that holds it is released.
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

// Searches the recorded history, so a release seen before this call counts too, even if the name
// has since been taken again. An empty new owner leaves "->" at the end, as in "name::1.5->".
bool BusWatcher::WaitForRelease(const std::string& name, int guardSeconds) {
  uint64_t deadline = NowUsec() + static_cast<uint64_t>(guardSeconds) * 1000000u;
  for (;;) {
    for (const std::string& c : m_changes)
      if (c.rfind(name + ":", 0) == 0 && c.size() >= 2 && c.compare(c.size() - 2, 2, "->") == 0) return true;
    if (NowUsec() > deadline) return false;
    Pump(50000);
  }
}
