/*
 * Runs a dbus-daemon for the test process and points the environment at it. Start writes a
 * configuration into a new temporary directory, forks the daemon and waits on a pipe for the
 * address it prints; Stop ends the daemon and removes the files. The state lives in the globals
 * below, so there is one bus at a time, and Stop has to come before another Start.
 */
#include "private_bus.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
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
std::string g_runtimeDir;  // its directory, the servers' XDG_RUNTIME_DIR

// The session bus's configuration, less the machine's services directories,
// in a directory of its own under the temporary directory.
std::string WriteConfig(const std::string& servicesDir) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tessarin-bus-XXXXXX";
  // mkdtemp replaces the six X's in place, so from here on pattern holds the real directory name.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp " + pattern);
  const std::string& dir = pattern;
  std::string path = dir + "/bus.conf";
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
               dir.c_str(), servicesDir.empty() ? "" : "<servicedir>", servicesDir.c_str(),
               servicesDir.empty() ? "" : "</servicedir>");
  std::fclose(f);
  return path;
}

}  // namespace

// In the child: die with the parent, then run argv.
[[noreturn]] void ExecDyingWithParent(const std::vector<std::string>& argv, int stdoutFd) {
  // The setting survives the exec, so the program that replaces this child is still killed when
  // its parent ends.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  int devnull = open("/dev/null", O_RDONLY);
  dup2(devnull, 0);
  if (stdoutFd >= 0) dup2(stdoutFd, 1);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execvp(args[0], args.data());
  std::fprintf(stderr, "cannot run %s: %s\n", args[0], std::strerror(errno));
  // _exit skips the exit handlers and buffered output copied from the parent, which must not run a
  // second time in the child.
  _exit(127);
}

void PrivateBus::Start(const std::string& servicesDir) {
  const std::string configFile = WriteConfig(servicesDir);
  g_configFile = configFile;
  // The bus and the servers it starts see it too, as in a desktop session.
  g_runtimeDir = configFile.substr(0, configFile.rfind('/'));
  // Set before the fork so that the daemon inherits it.
  setenv("XDG_RUNTIME_DIR", g_runtimeDir.c_str(), 1);
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe");
  g_daemon = fork();
  if (g_daemon == 0) {
    close(fds[0]);
    std::string printAddress = "--print-address=" + std::to_string(fds[1]);
    ExecDyingWithParent({"dbus-daemon", "--config-file=" + configFile, "--nofork", "--nopidfile", printAddress}, -1);
  }
  // The parent must give up its own write end; otherwise a daemon that died without printing would
  // leave the read below waiting for ever instead of seeing end of file.
  close(fds[1]);
  char buf[512];
  size_t n = 0;
  // The address may come in pieces, so reading goes on until a newline, end of file or a full
  // buffer. At most 511 bytes are read, which leaves room for the NUL.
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
  // Also keeps out the -1 of a failed fork, with which kill would signal every process it may.
  if (g_daemon > 0) {
    kill(g_daemon, SIGTERM);
    // Collects the daemon, so no zombie stays and the files are removed only after it has gone.
    waitpid(g_daemon, nullptr, 0);
  }
  g_daemon = 0;
  if (!g_configFile.empty()) {
    unlink(g_configFile.c_str());
    // Sockets left by servers that were killed.
    std::string sockets = g_runtimeDir + "/tessarin";
    if (DIR* d = opendir(sockets.c_str())) {
      while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') unlink((sockets + "/" + e->d_name).c_str());
      closedir(d);
    }
    // rmdir removes only empty directories, hence the order: sockets, their directory, then the
    // one around it.
    rmdir(sockets.c_str());
    rmdir(g_runtimeDir.c_str());
    g_configFile.clear();
  }
}

const std::string& PrivateBus::Address() { return g_address; }

pid_t PrivateBus::Pid() { return g_daemon; }

pid_t Spawn(const std::vector<std::string>& argv) {
  pid_t pid = fork();
  if (pid == 0) ExecDyingWithParent(argv, -1);
  return pid;
}

