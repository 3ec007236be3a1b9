// The pool: a pipe each way per worker, the parent waiting on all results.
#include "shell/worker_pool.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

namespace {

constexpr uint32_t kNoJob = UINT32_MAX;

struct Result {
  uint32_t job;
  uint8_t ok;
};

bool WriteAll(int fd, const void* data, size_t len) {
  const char* p = static_cast<const char*>(data);
  while (len > 0) {
    const ssize_t n = write(fd, p, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    len -= size_t(n);
  }
  return true;
}

// True when `len` bytes were read; false at the end of the pipe.
bool ReadAll(int fd, void* data, size_t len) {
  char* p = static_cast<char*>(data);
  while (len > 0) {
    const ssize_t n = read(fd, p, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    len -= size_t(n);
  }
  return true;
}

struct Worker {
  pid_t pid = -1;
  int jobs_fd = -1;     // the parent writes job numbers
  int results_fd = -1;  // the parent reads results
  uint32_t running = kNoJob;
  uint32_t given = 0;
};

// The worker's loop: a job number in, its result out, until the parent
// closes the pipe or the worker has done its share.
[[noreturn]] void WorkerMain(int jobs_fd, int results_fd, uint32_t share, const std::function<bool(size_t)>& work) {
  for (uint32_t n = 0; n < share; ++n) {
    uint32_t job = 0;
    if (!ReadAll(jobs_fd, &job, sizeof job)) break;
    const Result result{job, uint8_t(work(job) ? 1 : 0)};
    std::fflush(stdout);
    std::fflush(stderr);
    if (!WriteAll(results_fd, &result, sizeof result)) break;
  }
  // No exit handlers, no buffers of the parent's: they belong to it.
  _exit(0);
}

std::optional<Worker> StartWorker(const WorkerPoolOptions& options, const std::function<bool(size_t)>& work,
                                  const std::vector<Worker>& others) {
  int to_child[2], from_child[2];
  if (pipe2(to_child, O_CLOEXEC) != 0) return std::nullopt;
  if (pipe2(from_child, O_CLOEXEC) != 0) {
    close(to_child[0]);
    close(to_child[1]);
    return std::nullopt;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid < 0) {
    for (const int fd : {to_child[0], to_child[1], from_child[0], from_child[1]}) close(fd);
    return std::nullopt;
  }
  if (pid == 0) {
    // The other workers' pipes are not this one's: their ends must close
    // when the parent closes them.
    for (const Worker& w : others) {
      close(w.jobs_fd);
      close(w.results_fd);
    }
    close(to_child[1]);
    close(from_child[0]);
    WorkerMain(to_child[0], from_child[1], options.jobs_per_worker, work);
  }
  close(to_child[0]);
  close(from_child[1]);
  Worker w;
  w.pid = pid;
  w.jobs_fd = to_child[1];
  w.results_fd = from_child[0];
  return w;
}

void StopWorker(Worker& w) {
  close(w.jobs_fd);
  close(w.results_fd);
  while (waitpid(w.pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  w.pid = -1;
}

}  // namespace

unsigned UsableProcessors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return unsigned(std::max(1, CPU_COUNT(&set)));
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? unsigned(n) : 1;
}

void RunInWorkers(size_t count, const WorkerPoolOptions& options, const std::function<bool(size_t)>& work,
                  const std::function<void(size_t, bool)>& done) {
  size_t next = 0;
  size_t finished = 0;
  std::vector<Worker> workers;
  // Gives the worker its next job, or closes its pipe when none is left (or
  // its share is done): false then.
  const auto feed = [&](Worker& w) {
    if (next >= count || w.given >= options.jobs_per_worker) return false;
    const uint32_t job = uint32_t(next);
    if (!WriteAll(w.jobs_fd, &job, sizeof job)) return false;
    ++next;
    ++w.given;
    w.running = job;
    return true;
  };
  const auto start = [&] {
    std::optional<Worker> w = StartWorker(options, work, workers);
    if (!w) {
      std::fprintf(stderr, "veltrax: cannot start a worker: %s\n", std::strerror(errno));
      return false;
    }
    workers.push_back(*w);
    if (!feed(workers.back())) {
      StopWorker(workers.back());
      workers.pop_back();
    }
    return true;
  };
  const size_t wanted = std::min<size_t>(std::max(1u, options.workers), count);
  for (size_t i = 0; i < wanted; ++i) {
    if (!start()) break;
  }
  while (finished < count) {
    if (workers.empty()) {
      // None could be started: what is left fails.
      if (!start()) {
        for (; next < count; ++next, ++finished) done(next, false);
        break;
      }
      continue;
    }
    std::vector<pollfd> fds;
    for (const Worker& w : workers) fds.push_back({w.results_fd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "veltrax: waiting for the workers: %s\n", std::strerror(errno));
      break;
    }
    for (size_t i = fds.size(); i-- > 0;) {
      if (fds[i].revents == 0) continue;
      Worker& w = workers[i];
      Result result{};
      const bool got = ReadAll(w.results_fd, &result, sizeof result);
      if (got && result.job == w.running) {
        w.running = kNoJob;
        ++finished;
        done(result.job, result.ok != 0);
        if (feed(w)) continue;
      } else if (w.running != kNoJob) {
        // It died with a job: that job failed.
        ++finished;
        done(w.running, false);
      }
      StopWorker(w);
      workers.erase(workers.begin() + ptrdiff_t(i));
      if (next < count) start();
    }
  }
  for (Worker& w : workers) StopWorker(w);
}
