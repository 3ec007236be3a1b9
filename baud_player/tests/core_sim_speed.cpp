// How long a whole simulated playback takes in real time: a 100 KB ANSI file
// at 300 baud on the simulated PC with its default costs, calibrated as the
// driver does it. Prints one line per run; not a test.
//
//   veltrax_sim_speed [kilobytes] [baud]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ansi.h"
#include "core_state.h"
#include "dos_bios/sim_pc.h"
#include "pacing.h"
#include "reader.h"
#include "screen.h"

int main(int argc, char** argv) {
  const long kb = argc > 1 ? std::atol(argv[1]) : 100;
  const long baud = argc > 2 ? std::atol(argv[2]) : 300;
  if (kb <= 0 || baud < 11 || baud > 65529) {
    std::fprintf(stderr, "usage: veltrax_sim_speed [kilobytes] [baud 11..65529]\n");
    return 2;
  }
  std::vector<uint8_t> file;
  const std::string line = "\x1b[1;33mThe quick brown fox\x1b[0m jumps over the lazy dog.\r\n";
  while (file.size() < size_t(kb) * 1024) file.insert(file.end(), line.begin(), line.end());
  file.resize(size_t(kb) * 1024);

  SimPc pc;
  pc.AddFile("SPEED.ANS", file);
  ResetCoreState();
  UseMachine(&pc);
  ScreenRows = 25;
  VideoMem = FarPtr{kColourTextSeg, 0};
  const auto start = std::chrono::steady_clock::now();
  ClearAttr = 0x0F;
  ClearScreen();
  Calibrate();
  const bool slow = baud < 2400;
  if (!ComputeDelay(uint16_t(baud), 2000, slow)) {
    std::fprintf(stderr, "the simulated PC cannot keep up with %ld baud\n", baud);
    return 1;
  }
  DosOpen("SPEED.ANS", &FileHandle);
  BufPos = 0x7FFF;
  BufLen = 0;
  EofSeen = false;
  SlowMode = slow;
  const uint64_t virtual_start = pc.NowNs();
  PlayAnsi();
  const double real_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double virtual_s = double(pc.NowNs() - virtual_start) / 1e9;
  std::printf("%ld KB at %ld baud: %.3f s real, %.1f s virtual (line time %.1f s), %llu spins, "
              "SpinCount %u, BatchesPerUnit %u, DelayUnits %u\n",
              kb, baud, real_s, virtual_s, double(file.size()) * 10 / double(baud),
              (unsigned long long)pc.SpinPasses(), SpinCount, BatchesPerUnit, DelayUnits);
  return 0;
}
