// How well veltrax keeps the character rate of a modem, next to pv -L.
//
// For each rate, a file of box-drawing characters (no line breaks, fewer than
// fit on a 50-row screen, so nothing scrolls) is played by veltrax on a
// pseudo-terminal, and the same bytes are sent by `pv -qL <cps>` to another.
// Every character is timestamped as it arrives at the terminal's master side.
// Printed per rate and sender: target characters per second, measured,
// error, and the gaps between characters against the ideal gap.
//
// Each run is made `runs` times; the run of median speed is shown, with the
// spread of the error over all runs (busy-wait pacing is calibrated once per
// run, and on a loaded machine that calibration varies).
//
//   veltrax_pacing_bench [path/to/veltrax] [seconds per run] [runs]
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

struct Rate {
  const char* baud;
  bool qz;  // above 19200 the program takes a rate only with the word QZ
  double cps;
};

constexpr Rate kRates[] = {
    {"1200", false, 120}, {"2400", false, 240}, {"9600", false, 960},
    {"19200", false, 1920}, {"57600", true, 5760},
};
constexpr int kRows = 50;
constexpr size_t kMaxChars = kRows * 80 - 1;  // fills the screen without a scroll

double Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Runs argv on a new pseudo-terminal (its controlling terminal, 51 x 80)
// with standard input from `input_fd` (or the terminal when -1) and returns
// the arrival time of every byte that `is_char` counts as one character.
template <typename IsChar>
std::vector<double> Timestamps(const std::vector<std::string>& argv, int input_fd, IsChar is_char,
                               int* status) {
  int master = -1;
  winsize ws{};
  ws.ws_row = kRows + 1;
  ws.ws_col = 80;
  const pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) {
    std::perror("forkpty");
    std::exit(1);
  }
  if (pid == 0) {
    if (input_fd >= 0) dup2(input_fd, 0);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  std::vector<double> times;
  uint8_t buf[65536];
  for (;;) {
    pollfd p = {master, POLLIN, 0};
    if (poll(&p, 1, 1000) <= 0) {
      if (waitpid(pid, status, WNOHANG) == pid) break;
      continue;
    }
    const ssize_t n = read(master, buf, sizeof buf);
    const double t = Now();
    if (n <= 0) break;  // EIO: the other side is closed
    for (ssize_t i = 0; i < n; ++i) {
      if (is_char(buf[i])) times.push_back(t);
    }
  }
  if (waitpid(pid, status, 0) < 0) *status = -1;
  close(master);
  return times;
}

struct Stats {
  size_t chars = 0;
  double cps = 0, error_pct = 0, ideal_us = 0, median_us = 0, p99_us = 0, dev99_us = 0;
};

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

Stats Measure(const std::vector<double>& t, double target_cps) {
  Stats s;
  s.chars = t.size();
  s.ideal_us = 1e6 / target_cps;
  if (t.size() < 2) return s;
  s.cps = double(t.size() - 1) / (t.back() - t.front());
  s.error_pct = 100.0 * (s.cps - target_cps) / target_cps;
  std::vector<double> gaps, devs;
  for (size_t i = 1; i < t.size(); ++i) {
    const double g = (t[i] - t[i - 1]) * 1e6;
    gaps.push_back(g);
    devs.push_back(std::fabs(g - s.ideal_us));
  }
  s.median_us = Percentile(gaps, 0.5);
  s.p99_us = Percentile(gaps, 0.99);
  s.dev99_us = Percentile(devs, 0.99);
  return s;
}

// Prints the run of median speed and the range of the error over all runs.
void PrintRow(const Rate& r, const char* who, std::vector<Stats> runs) {
  std::sort(runs.begin(), runs.end(), [](const Stats& a, const Stats& b) { return a.cps < b.cps; });
  const Stats& s = runs[runs.size() / 2];
  std::printf("%-6s %-8s %6zu %8.1f %9.1f %+8.2f %9.1f %9.1f %9.1f %10.1f   %+.1f..%+.1f\n",
              r.baud, who, s.chars, r.cps, s.cps, s.error_pct, s.ideal_us, s.median_us, s.p99_us,
              s.dev99_us, runs.front().error_pct, runs.back().error_pct);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string veltrax = argc > 1 ? argv[1] : VELTRAX_PATH;
  const double seconds = argc > 2 ? std::atof(argv[2]) : 3.0;
  const int repeats = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  char dir[] = "/tmp/veltrax-pacing-XXXXXX";
  if (mkdtemp(dir) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string file = std::string(dir) + "/BENCH.ANS";

  std::printf("Pacing through a pseudo-terminal (%.0f s a run, at most %zu characters,"
              " median of %d runs)\n", seconds, kMaxChars, repeats);
  std::printf("%-6s %-8s %6s %8s %9s %8s %9s %9s %9s %10s   %s\n", "baud", "sender", "chars",
              "target", "measured", "error%", "ideal us", "median us", "p99 us", "p99 |dev|",
              "error% range");
  int failures = 0;
  for (const Rate& r : kRates) {
    const size_t n = std::min(kMaxChars, size_t(r.cps * seconds));
    std::string bytes;
    for (size_t i = 0; i < n; ++i) bytes.push_back(char(0xB0 + i % 48));
    FILE* f = std::fopen(file.c_str(), "wb");
    if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
      std::perror(file.c_str());
      return 1;
    }
    std::fclose(f);

    // veltrax draws each glyph as UTF-8; code points U+2500.. begin with E2.
    std::vector<std::string> args = {veltrax, "--rows", "50", file, r.baud};
    if (r.qz) args.push_back("QZ");
    std::vector<Stats> vt_runs, pv_runs;
    for (int i = 0; i < repeats; ++i) {
      int status = 0;
      const auto vt = Timestamps(args, -1, [](uint8_t b) { return b == 0xE2; }, &status);
      if (status != 0) ++failures;
      vt_runs.push_back(Measure(vt, r.cps));

      // pv passes the file's own bytes through.
      const int in = open(file.c_str(), O_RDONLY);
      const std::string limit = std::to_string(int(r.cps));
      const auto pv = Timestamps({"pv", "-qL", limit}, in,
                                 [](uint8_t b) { return b >= 0xB0 && b < 0xE0; }, &status);
      close(in);
      pv_runs.push_back(Measure(pv, r.cps));
    }
    PrintRow(r, "veltrax", vt_runs);
    PrintRow(r, "pv -qL", pv_runs);
  }
  unlink(file.c_str());
  rmdir(dir);
  return failures == 0 ? 0 : 1;
}
