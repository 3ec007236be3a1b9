// How well the simulated PC's virtual clock keeps the modem's pace, and how
// fast a --virtual run is.
//
// First table: per rate, the program runs on the simulated PC with its
// default costs on a file of 1001 glyphs (one screen, no scrolling); printed
// are the calibration it chose, the mean virtual time from one glyph to the
// next, the modem's character time (1 s / (rate div 10)) and the character
// time the pacing arithmetic stands for (DelayUnits delay units of
// 1/UnitsPerMs ms plus 64000 div DrawRate in 1/64 ms), with the errors
// against both.
//
// Then a generated ANSI file (coloured text lines) of `kilobytes` KB at 300
// baud: played in this process (real and virtual seconds), and by the veltrax
// executable with --virtual (wall, user and system seconds, as `time` gives
// them).
//
//   veltrax_virtual_bench [path/to/veltrax] [kilobytes]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "virtual_pace.h"

extern char** environ;

namespace {

struct Rate {
  const char* words;  // the rate as the command line gives it
  uint16_t baud;
};

constexpr Rate kRates[] = {
    {"300", 300},     {"1200", 1200},   {"2400", 2400},         {"4800", 4800},
    {"9600", 9600},   {"19200", 19200}, {"110 QZ", 110},        {"14400 QZ", 14400},
    {"38400 QZ", 38400}, {"57600 QZ", 57600},
};

constexpr uint8_t kGlyph = 'X';
constexpr size_t kGlyphs = 1001;  // one screen's worth, no scrolling

double Percent(double got, double want) { return want == 0 ? 0 : (got / want - 1) * 100; }

void PrintPaceTable() {
  std::printf("Virtual character time on the simulated PC (default costs), %zu glyphs a run\n\n", kGlyphs);
  std::printf("| rate | SpinCount | BatchesPerTick | UnitsPerMs | BatchesPerUnit | CharCount | DelayUnits "
              "| virtual ms/char | 1/CharRate ms | vs line | arithmetic ms | vs arithmetic |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  for (const Rate& rate : kRates) {
    GlyphClockPc pc;
    pc.AddFile("PACE.ANS", std::vector<uint8_t>(kGlyphs, kGlyph));
    const VirtualPace r = MeasureVirtualPace(pc, std::string(" PACE.ANS ") + rate.words, kGlyph);
    if (r.code != 0) {
      std::printf("| %s | exit %u: %s |\n", rate.words, unsigned(r.code), pc.Output().c_str());
      continue;
    }
    std::printf("| %s | %u | %u | %u | %u | %u | %u | %.4f | %.4f | %+.2f%% | %.4f | %+.3f%% |\n",
                rate.words, r.spin_count, r.batches_per_tick, r.units_per_ms, r.batches_per_unit,
                r.char_count, r.delay_units, r.char_ns / 1e6, r.line_ns / 1e6,
                Percent(r.char_ns, r.line_ns), r.arithmetic_ns / 1e6, Percent(r.char_ns, r.arithmetic_ns));
  }
}

std::vector<uint8_t> AnsiText(long kb) {
  const std::string line = "\x1b[1;33mThe quick brown fox\x1b[0m jumps over the lazy dog.\r\n";
  std::vector<uint8_t> file;
  while (file.size() < size_t(kb) * 1024) file.insert(file.end(), line.begin(), line.end());
  file.resize(size_t(kb) * 1024);
  return file;
}

void PlayInProcess(const std::vector<uint8_t>& file, long kb) {
  GlyphClockPc pc;
  pc.AddFile("SPEED.ANS", file);
  const auto start = std::chrono::steady_clock::now();
  const VirtualPace r = MeasureVirtualPace(pc, " SPEED.ANS 300", 'T');
  const double real_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("in process: %ld KB at 300 baud, exit %u: %.2f s real, %.1f s virtual "
              "(line time %.1f s), %llu spins\n",
              kb, unsigned(r.code), real_s, double(pc.NowNs()) / 1e9, double(file.size()) * 10 / 300,
              (unsigned long long)pc.SpinPasses());
}

void PlayExecutable(const char* veltrax, const std::string& path, long kb) {
  const char* argv[] = {veltrax, "--virtual", path.c_str(), "300", nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, veltrax, &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    std::printf("cannot start %s\n", veltrax);
    return;
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  auto seconds = [](const timeval& tv) { return double(tv.tv_sec) + double(tv.tv_usec) / 1e6; };
  std::printf("%s --virtual (%ld KB) 300: exit %d, %.2f s wall, %.2f s user, %.2f s system\n", veltrax,
              kb, WIFEXITED(status) ? WEXITSTATUS(status) : -1, wall, seconds(usage.ru_utime),
              seconds(usage.ru_stime));
}

}  // namespace

int main(int argc, char** argv) {
  const char* veltrax = argc > 1 ? argv[1] : VELTRAX_PATH;
  const long kb = argc > 2 ? std::atol(argv[2]) : 100;
  if (kb <= 0) {
    std::fprintf(stderr, "usage: veltrax_virtual_bench [path/to/veltrax] [kilobytes]\n");
    return 2;
  }
  PrintPaceTable();
  std::printf("\n");
  const std::vector<uint8_t> file = AnsiText(kb);
  const char* dir = std::getenv("TMPDIR");
  const std::string path = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") +
                           "/veltrax-virtual-bench-" + std::to_string(getpid()) + ".ans";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                              std::streamsize(file.size()));
  PlayInProcess(file, kb);
  PlayExecutable(veltrax, path, kb);
  std::remove(path.c_str());
  return 0;
}
