// Real peers for the bus tests: a private dbus-daemon for the test process,
// child programs (servers, controllers) that die with it, and a watcher that
// records the bus's name changes in the order the bus announced them.
#pragma once

#include <sys/types.h>
#include <systemd/sd-bus.h>

#include <string>
#include <vector>

// Starts a private session bus and points DBUS_SESSION_BUS_ADDRESS at it.
// Both go away with the test process, whatever way it ends. The bus starts
// services only from `servicesDir` (none when empty), never from the
// machine's own directories, where an installed calculator may be registered.
class PrivateBus {
 public:
  static void Start(const std::string& servicesDir = "");
  static void Stop();
  static const std::string& Address();
};

// Starts `argv` (argv[0] a path) with standard input from /dev/null; the
// child is killed if the test process dies.
pid_t Spawn(const std::vector<std::string>& argv);
// Waits for the child to end (killing it after a generous guard time);
// returns its exit status, or 128 + signal.
int WaitExit(pid_t pid, int guardSeconds = 30);
// Runs a command to its end; its standard output in `out`, its status returned.
int RunCommand(const std::vector<std::string>& argv, std::string* out);

// A second connection of the test process, for looking at the bus from outside.
class BusWatcher {
 public:
  BusWatcher();
  ~BusWatcher();
  // The current primary owner of `name`, or "" when it has none.
  std::string Owner(const std::string& name);
  // Waits until `name` has an owner (true) or the guard time passes.
  bool WaitForOwner(const std::string& name, int guardSeconds = 20);
  bool WaitForNoOwner(const std::string& name, int guardSeconds = 20);
  // Name changes seen so far, as "name:old->new".
  const std::vector<std::string>& Changes();
  // Reads name changes until one of `name` appears with new owner "".
  bool WaitForRelease(const std::string& name, int guardSeconds = 20);
  sd_bus* Bus() { return m_bus; }

 private:
  void Pump(uint64_t waitUsec);
  static int OnChange(sd_bus_message* m, void* userdata, sd_bus_error*);
  sd_bus* m_bus = nullptr;
  sd_bus_slot* m_slot = nullptr;
  std::vector<std::string> m_changes;
};
