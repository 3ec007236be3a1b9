// A progress bar on standard error: done of all, and the time left at the
// pace so far. Drawn only on a terminal, and not when asked to be quiet.
#pragma once

#include <chrono>
#include <cstddef>

class ProgressBar {
 public:
  ProgressBar(size_t total, bool wanted);
  void Update(size_t done);
  // The bar's line cleared, the cursor where it began.
  void Finish();

 private:
  size_t total_;
  bool shown_;
  std::chrono::steady_clock::time_point start_;
};
