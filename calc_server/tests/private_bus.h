// The tests' one way to a private session bus in C++ (private_bus.py is the
// same for the Python scripts): a dbus-daemon of the test process's own,
// killed with it whatever way it ends, with DBUS_SESSION_BUS_ADDRESS
// pointing at it and XDG_RUNTIME_DIR at a private directory of its own (where
// servers put their peer sockets). Also used by the automation benchmark.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class PrivateBus {
 public:
  // The bus starts services only from `servicesDir` (none when empty), never
  // from the machine's own directories, where an installed calculator may be
  // registered. Throws std::runtime_error when no bus starts.
  static void Start(const std::string& servicesDir = "");
  static void Stop();
  static const std::string& Address();
  // The dbus-daemon's process (0 when none runs), whose CPU time a benchmark reads.
  static pid_t Pid();
};

// Starts `argv` (argv[0] a path) with standard input from /dev/null; the
// child is killed if the test process dies.
pid_t Spawn(const std::vector<std::string>& argv);
// In a forked child: arranges to die with the parent, puts /dev/null on
// standard input (and `stdoutFd` on standard output, unless -1), runs argv.
[[noreturn]] void ExecDyingWithParent(const std::vector<std::string>& argv, int stdoutFd);
