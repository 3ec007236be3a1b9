// Real peers for the bus tests: a private dbus-daemon for the test process
// (private_bus.h), child programs (servers, controllers) that die with it,
// and a watcher that
// records the bus's name changes in the order the bus announced them.
#pragma once

#include <sys/types.h>
#include <systemd/sd-bus.h>

#include <string>
#include <vector>

#include "private_bus.h"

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
