// The bar redrawn in place with a carriage return.
#include "shell/progress_bar.h"

#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

// Rebuilds the whole line at each update and draws it over the last one. The constructor settles
// once whether the bar is shown and draws it at zero; after that Update and Finish do nothing when
// it is not, so callers need no test. The count done must not exceed the total, or the unsigned
// subtractions wrap.
constexpr size_t kWidth = 30;

std::string Duration(double seconds) {
  const long s = long(seconds + 0.5);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
  return buf;
}

}  // namespace

ProgressBar::ProgressBar(size_t total, bool wanted)
    : total_(total), shown_(wanted && total > 0 && isatty(STDERR_FILENO)), start_(std::chrono::steady_clock::now()) {
  Update(0);
}

void ProgressBar::Update(size_t done) {
  if (!shown_) return;
  const size_t filled = total_ == 0 ? kWidth : done * kWidth / total_;
  std::string line = "\r[" + std::string(filled, '#') + std::string(kWidth - filled, '.') + "] " +
                     std::to_string(done) + "/" + std::to_string(total_);
  if (done > 0) {
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    // Average time so far times what is left: 4 of 10 done in 10 seconds gives 2.5 * 6, shown as
    // 0:15.
    line += "  " + Duration(elapsed / double(done) * double(total_ - done)) + " left";
  }
  // Erases what a longer earlier line left behind.
  line += "\x1b[K";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

void ProgressBar::Finish() {
  if (!shown_) return;
  std::fputs("\r\x1b[K", stderr);
  std::fflush(stderr);
}
