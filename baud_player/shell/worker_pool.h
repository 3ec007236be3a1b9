// Jobs spread over forked worker processes. The program's state is one per
// process, so each worker does one job at a time, fed the next by the parent
// when it reports the last; a worker is replaced after a number of jobs (its
// memory stays bounded whatever the number of jobs) and when it dies (its job
// counts as failed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

struct WorkerPoolOptions {
  unsigned workers = 1;
  uint32_t jobs_per_worker = 256;
};

// Runs `work(i)` for i in 0..count-1 in the workers (in the order given as
// far as they go); `done(i, ok)` runs in the parent as each ends.
void RunInWorkers(size_t count, const WorkerPoolOptions& options, const std::function<bool(size_t)>& work,
                  const std::function<void(size_t, bool)>& done);

// The processors this process may run on.
unsigned UsableProcessors();
