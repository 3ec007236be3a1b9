// How well veltrax keeps the character rate of a modem, and what it costs,
// next to `pv -qL` and to a plain writer that sleeps to absolute deadlines.
//
// For each rate a file of box-drawing characters (no line breaks) is played
// by veltrax on a pseudo-terminal, and the same bytes are sent by pv and by
// the sleeping writer to another. Only the file's characters are counted as
// they arrive at the terminal's master side: veltrax draws each as UTF-8
// starting with E2h, while its banner, the blanks of its drawing-speed
// measurement and its escape sequences are ASCII; pv and the writer pass the
// file's own bytes B0h..DFh through. Every sender gets the same number of
// characters, enough for `seconds` of playback, so that pv's bursts average
// out. Printed per rate and sender: the rate and its error, the median and
// 99th percentile of the gaps between characters, the CPU time per second
// of playback (user + system, from the first character to the last), and for
// veltrax the calibration counts of every run (from its --report).
//
// The second table repeats the runs with a CPU hog pinned, after start-up, to
// the core the sender runs on (the sender pinned there too), and compares
// each rate with the unloaded one of the same round.
//
// Then start-up: the wall time of `veltrax --help`, of a run to its banner and
// to its first drawn character, and the peak resident memory of each.
//
//   veltrax_pacing_bench [path/to/veltrax] [seconds per run] [runs]
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <sstream>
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

double Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// The CPU time (user + system) a live process has used, in seconds; < 0
// when it can no longer be read.
double ProcessCpu(pid_t pid) {
  clockid_t clock;
  timespec ts;
  if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &ts) != 0) return -1;
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// The core a process last ran on (field 39 of /proc/<pid>/stat).
int LastCpu(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close_paren = all.rfind(')');
  if (close_paren == std::string::npos) return 0;
  std::istringstream fields(all.substr(close_paren + 2));
  std::string f;
  for (int i = 3; i <= 39 && fields >> f; ++i) {
    if (i == 39) return std::atoi(f.c_str());
  }
  return 0;
}

void PinTo(pid_t pid, int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  sched_setaffinity(pid, sizeof set, &set);
}

// A busy loop pinned to `cpu`, until killed.
pid_t StartHog(int cpu) {
  const pid_t pid = fork();
  if (pid == 0) {
    PinTo(0, cpu);
    volatile uint64_t x = 0;
    for (;;) x = x + 1;
  }
  return pid;
}

struct Capture {
  std::vector<double> times;  // arrival of each counted character
  double cpu_first = -1, cpu_last = -1;  // the sender's CPU time at the first and last one
  double started = 0;         // when the sender was started
  double first_byte = -1;     // when its first byte of any kind arrived
  double ended = 0;           // when it had ended
  int status = 0;
  rusage usage{};
};

struct Sender {
  std::vector<std::string> argv;  // a program to run, or
  std::function<void()> body;     // code to run in the child
  int input_fd = -1;              // its standard input (-1: the terminal)
  int stderr_fd = -1;             // its standard error (-1: the terminal)
  bool (*is_char)(uint8_t) = nullptr;
};

// Runs the sender on a new pseudo-terminal (its controlling terminal,
// 51 x 80) and timestamps what arrives. With `hog_after_start`, as soon as
// the first character arrives the sender is pinned to the core it ran on and
// a busy loop is started on the same core.
Capture Run(const Sender& s, bool hog_after_start) {
  Capture c;
  int master = -1;
  winsize ws{};
  ws.ws_row = kRows + 1;
  ws.ws_col = 80;
  c.started = Now();
  const pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) {
    std::perror("forkpty");
    std::exit(1);
  }
  if (pid == 0) {
    if (s.input_fd >= 0) dup2(s.input_fd, 0);
    if (s.stderr_fd >= 0) dup2(s.stderr_fd, 2);
    if (s.body) {
      s.body();
      _exit(0);
    }
    std::vector<char*> args;
    for (const std::string& a : s.argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  pid_t hog = -1;
  uint8_t buf[65536];
  for (;;) {
    pollfd p = {master, POLLIN, 0};
    if (poll(&p, 1, 1000) <= 0) {
      if (waitpid(pid, &c.status, WNOHANG) == pid) break;
      continue;
    }
    const ssize_t n = read(master, buf, sizeof buf);
    const double t = Now();
    if (n <= 0) break;  // EIO: the other side is closed
    if (c.first_byte < 0) c.first_byte = t;
    size_t counted = 0;
    for (ssize_t i = 0; i < n; ++i) {
      if (s.is_char == nullptr || !s.is_char(buf[i])) continue;
      c.times.push_back(t);
      ++counted;
    }
    if (counted == 0) continue;
    const double cpu = ProcessCpu(pid);
    if (c.cpu_first < 0) {
      c.cpu_first = cpu;
      if (hog_after_start) {
        const int core = LastCpu(pid);
        PinTo(pid, core);
        hog = StartHog(core);
      }
    }
    if (cpu >= 0) c.cpu_last = cpu;
  }
  if (wait4(pid, &c.status, 0, &c.usage) < 0) c.status = -1;
  c.ended = Now();
  if (hog > 0) {
    kill(hog, SIGKILL);
    waitpid(hog, nullptr, 0);
  }
  close(master);
  return c;
}

struct Stats {
  size_t chars = 0;
  double cps = 0, error_pct = 0, median_us = 0, p99_us = 0, cpu_per_s = 0;
};

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

Stats Measure(const Capture& c, double target_cps) {
  Stats s;
  const std::vector<double>& t = c.times;
  s.chars = t.size();
  if (t.size() < 2) return s;
  const double span = t.back() - t.front();
  s.cps = double(t.size() - 1) / span;
  s.error_pct = 100.0 * (s.cps - target_cps) / target_cps;
  std::vector<double> gaps;
  for (size_t i = 1; i < t.size(); ++i) gaps.push_back((t[i] - t[i - 1]) * 1e6);
  s.median_us = Percentile(gaps, 0.5);
  s.p99_us = Percentile(gaps, 0.99);
  if (c.cpu_first >= 0 && c.cpu_last >= c.cpu_first) s.cpu_per_s = (c.cpu_last - c.cpu_first) / span;
  return s;
}

// The file's bytes one write each at absolute deadlines 1/cps apart.
void SleepingWriter(const std::string& bytes, double cps) {
  timespec next;
  clock_gettime(CLOCK_MONOTONIC, &next);
  const long step_ns = long(1e9 / cps + 0.5);
  for (char b : bytes) {
    next.tv_nsec += step_ns;
    while (next.tv_nsec >= 1000000000L) {
      next.tv_nsec -= 1000000000L;
      ++next.tv_sec;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
    }
    while (write(1, &b, 1) < 0 && errno == EINTR) {
    }
  }
  tcdrain(1);
}

bool VeltraxChar(uint8_t b) { return b == 0xE2; }
bool FileByte(uint8_t b) { return b >= 0xB0 && b < 0xE0; }

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// "SpinCount 128 BatchesPerTick 52888 ..." -> "128/52888/32/30".
std::string CalibrationOf(const std::string& report) {
  const char* names[] = {"SpinCount ", "BatchesPerTick ", "UnitsPerMs ", "BatchesPerUnit "};
  std::string out;
  for (const char* name : names) {
    const size_t at = report.find(name);
    if (at == std::string::npos) return "?";
    if (!out.empty()) out += '/';
    out += std::to_string(std::atoi(report.c_str() + at + std::strlen(name)));
  }
  return out;
}

struct Row {
  std::vector<Stats> runs;
  std::vector<std::string> calibrations;
};

const Stats& MedianRun(std::vector<Stats>& runs) {
  std::sort(runs.begin(), runs.end(), [](const Stats& a, const Stats& b) { return a.cps < b.cps; });
  return runs[runs.size() / 2];
}

std::string Joined(const std::vector<std::string>& v) {
  std::string out;
  for (const std::string& s : v) out += (out.empty() ? "" : " ") + s;
  return out;
}

void PrintHeader(const char* extra) {
  std::printf("%-6s %-8s %6s %8s %9s %8s %9s %9s %9s %8s   %s\n", "baud", "sender", "chars",
              "target", "measured", "error%", "ideal us", "median us", "p99 us", "CPU s/s", extra);
}

void PrintRow(const Rate& r, const char* who, Row row, const std::string& extra) {
  const Stats s = MedianRun(row.runs);
  std::printf("%-6s %-8s %6zu %8.1f %9.1f %+8.2f %9.1f %9.1f %9.1f %8.4f   %s\n", r.baud, who,
              s.chars, r.cps, s.cps, s.error_pct, 1e6 / r.cps, s.median_us, s.p99_us, s.cpu_per_s,
              extra.c_str());
}

std::string ErrorRange(std::vector<Stats> runs) {
  std::sort(runs.begin(), runs.end(), [](const Stats& a, const Stats& b) { return a.cps < b.cps; });
  char text[64];
  std::snprintf(text, sizeof text, "%+.2f..%+.2f", runs.front().error_pct, runs.back().error_pct);
  return text;
}

double Median(std::vector<double> v) { return Percentile(std::move(v), 0.5); }

void StartUp(const std::string& veltrax, const std::string& dir) {
  constexpr int kTimes = 15;
  const std::string file = dir + "/START.ANS";
  if (FILE* f = std::fopen(file.c_str(), "wb")) {
    std::fputs(std::string(80, char(0xDB)).c_str(), f);
    std::fclose(f);
  }
  std::vector<double> help_ms, banner_ms, first_ms;
  long help_kb = 0, play_kb = 0;
  for (int i = 0; i < kTimes; ++i) {
    Sender help{{veltrax, "--help"}, {}, -1, -1, nullptr};
    Capture h = Run(help, false);
    help_ms.push_back((h.ended - h.started) * 1e3);
    help_kb = std::max(help_kb, h.usage.ru_maxrss);
    const int err = open((dir + "/start.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    Sender play{{veltrax, "--rows", "50", file, "57600", "QZ"}, {}, -1, err, VeltraxChar};
    Capture p = Run(play, false);
    close(err);
    banner_ms.push_back((p.first_byte - p.started) * 1e3);
    if (!p.times.empty()) first_ms.push_back((p.times.front() - p.started) * 1e3);
    play_kb = std::max(play_kb, p.usage.ru_maxrss);
  }
  unlink(file.c_str());
  unlink((dir + "/start.err").c_str());
  std::printf("\nStart-up (median of %d; peak resident memory the largest)\n", kTimes);
  std::printf("  --help, to its end           %7.2f ms   %6ld KB\n", Median(help_ms), help_kb);
  std::printf("  play: to the banner          %7.2f ms\n", Median(banner_ms));
  std::printf("  play: to the first character %7.2f ms   %6ld KB\n", Median(first_ms), play_kb);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string veltrax = argc > 1 ? argv[1] : VELTRAX_PATH;
  const double seconds = argc > 2 ? std::atof(argv[2]) : 4.0;
  const int repeats = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  // The timestamps are taken as bytes arrive: where allowed, the reader runs
  // at a real-time priority so that a loaded machine delays them less. The
  // senders it starts run at the normal one.
  sched_param rt{};
  rt.sched_priority = 10;
  const bool realtime = sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &rt) == 0;
  const char* tmp = std::getenv("TMPDIR");
  std::string dir_template = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                             "/veltrax-pacing-XXXXXX";
  if (mkdtemp(dir_template.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string dir = dir_template;
  const std::string file = dir + "/BENCH.ANS";
  const std::string err_file = dir + "/report.err";

  std::printf("Pacing through a pseudo-terminal (%.1f s a run, median of %d runs; reader at %s"
              " priority)\n", seconds, repeats, realtime ? "real-time" : "normal");
  std::printf("calibration: SpinCount/BatchesPerTick/UnitsPerMs/BatchesPerUnit of each veltrax run\n");
  struct Result {
    Row vt, pv, sw, vt_hog, pv_hog, sw_hog;
  };
  std::vector<Result> results;
  int failures = 0;
  for (const Rate& r : kRates) {
    const size_t n = size_t(r.cps * seconds);
    std::string bytes;
    for (size_t i = 0; i < n; ++i) bytes.push_back(char(0xB0 + i % 48));
    FILE* f = std::fopen(file.c_str(), "wb");
    if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
      std::perror(file.c_str());
      return 1;
    }
    std::fclose(f);

    std::vector<std::string> args = {veltrax, "--rows", "50", "--report", file, r.baud};
    if (r.qz) args.push_back("QZ");
    Result res;
    for (int i = 0; i < repeats; ++i) {
      for (bool hog : {false, true}) {
        const int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const Capture vt = Run(Sender{args, {}, -1, err, VeltraxChar}, hog);
        close(err);
        if (vt.status != 0) ++failures;
        (hog ? res.vt_hog : res.vt).runs.push_back(Measure(vt, r.cps));
        (hog ? res.vt_hog : res.vt).calibrations.push_back(CalibrationOf(ReadAll(err_file)));

        const int in = open(file.c_str(), O_RDONLY);
        const std::string limit = std::to_string(int(r.cps));
        const Capture pv = Run(Sender{{"pv", "-qL", limit}, {}, in, -1, FileByte}, hog);
        close(in);
        (hog ? res.pv_hog : res.pv).runs.push_back(Measure(pv, r.cps));

        const double cps = r.cps;
        const Capture sw = Run(Sender{{}, [&bytes, cps] { SleepingWriter(bytes, cps); }, -1, -1,
                                      FileByte}, hog);
        (hog ? res.sw_hog : res.sw).runs.push_back(Measure(sw, r.cps));
      }
    }
    results.push_back(res);
  }

  std::printf("\nAlone\n");
  PrintHeader("error% range; calibration");
  for (size_t i = 0; i < results.size(); ++i) {
    Result& res = results[i];
    PrintRow(kRates[i], "veltrax", res.vt, ErrorRange(res.vt.runs) + "; " + Joined(res.vt.calibrations));
    PrintRow(kRates[i], "pv -qL", res.pv, ErrorRange(res.pv.runs));
    PrintRow(kRates[i], "sleeper", res.sw, ErrorRange(res.sw.runs));
  }
  std::printf("\nWith a CPU hog pinned to the sender's core after start-up\n");
  PrintHeader("rate vs alone; calibration");
  for (size_t i = 0; i < results.size(); ++i) {
    Result& res = results[i];
    auto vs_alone = [](Row loaded, Row alone) {
      char text[32];
      const double a = MedianRun(alone.runs).cps, l = MedianRun(loaded.runs).cps;
      std::snprintf(text, sizeof text, "%+.2f%%", a > 0 ? 100.0 * (l - a) / a : 0.0);
      return std::string(text);
    };
    PrintRow(kRates[i], "veltrax", res.vt_hog,
             vs_alone(res.vt_hog, res.vt) + "; " + Joined(res.vt_hog.calibrations));
    PrintRow(kRates[i], "pv -qL", res.pv_hog, vs_alone(res.pv_hog, res.pv));
    PrintRow(kRates[i], "sleeper", res.sw_hog, vs_alone(res.sw_hog, res.sw));
  }

  StartUp(veltrax, dir);
  unlink(file.c_str());
  unlink(err_file.c_str());
  rmdir(dir.c_str());
  return failures == 0 ? 0 : 1;
}
