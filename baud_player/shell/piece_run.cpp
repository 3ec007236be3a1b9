// The child's side: the show's terminal and signal pipe closed, the signals
// as a fresh process has them, then the same parse and run as main's, and
// an exit that runs nothing of the parent's (no destructor of its stack).
#include "shell/piece_run.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "driver.h"
#include "shell/options.h"
#include "shell/run.h"
#include "shell/run_outputs.h"

namespace {

[[noreturn]] void RunInChild(std::vector<std::string> words) {
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  int code = kExitFailed;
  try {
    Options opts;
    const CommandLine line = ParseOptions(int(words.size()), argv.data(), &opts);
    RunOutputs outputs(opts, line);
    if (outputs.Open()) code = Run(opts, line, outputs);
  } catch (const std::bad_alloc&) {
    std::fputs("veltrax: out of memory\n", stderr);
  }
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(code);
}

}  // namespace

pid_t StartPieceRun(const std::vector<std::string>& option_words, const std::string& file,
                    const std::vector<std::string>& rate_words, ShowTerminal* terminal, std::string* err) {
  std::vector<std::string> words{"veltrax"};
  words.insert(words.end(), option_words.begin(), option_words.end());
  words.emplace_back("--");
  words.push_back(file);
  words.insert(words.end(), rate_words.begin(), rate_words.end());
  std::fflush(stdout);
  std::fflush(stderr);
  // No signal reaches the child before it has the handlers of a fresh
  // process: the show's would swallow it into the show's pipe.
  sigset_t all, before;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &before);
  const pid_t pid = fork();
  if (pid == 0) {
    terminal->CloseInChild();
    sigprocmask(SIG_SETMASK, &before, nullptr);
    RunInChild(std::move(words));
  }
  const int fork_errno = errno;
  sigprocmask(SIG_SETMASK, &before, nullptr);
  if (pid < 0) {
    *err = std::string("cannot start a run: ") + std::strerror(fork_errno);
    return -1;
  }
  return pid;
}

std::string EndOfRun(int status, int expected) {
  if (WIFEXITED(status)) {
    return WEXITSTATUS(status) == 0 ? "" : "exit code " + std::to_string(WEXITSTATUS(status));
  }
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    if (sig == expected) return "";
    return "ended by signal " + std::to_string(sig) + " (" + strsignal(sig) + ")";
  }
  return "ended";
}
