// The simulated PC: a Machine for tests and for --virtual runs. Deterministic
// and fast: its clock is virtual and advances only by the cost of what the
// program does (each spin pass, each platform call, each memory access). A
// wait for a fresh tick, millions of reads of the tick counter, takes a few
// steps of the clock (see SetTickWaitJump), and the delay loop's spins are
// counted without a call and timed when the clock is next read (SpinClock).
//
//   SimPc pc;                       // 25 rows, mode 3
//   pc.AddFile("ART.ANS", bytes);   // or real files by path
//   pc.SetCommandTail(" ART.ANS 9600");
//   UseMachine(&pc);
//   try { ... } catch (const SimExit& e) { e.code ... }
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "dos_bios/bios_clock.h"
#include "dos_bios/dos_bios.h"
#include "dos_bios/dos_files.h"
#include "dos_bios/text_screen.h"

// Thrown by SimPc::DosExit: the program has ended with this exit code. The
// caller of the program's entry point catches it.
struct SimExit {
  uint8_t code;
};

// Virtual time in picoseconds that each kind of work costs: a PC on which
// the program calibrates as on a real one of the modem's days, and on which
// the character time it then keeps is the one its arithmetic intends.
//  - A spin, one pass of the count-down loop, is 38.938 ns (a 4-clock pass
//    at about 100 MHz). 128 spins a batch fit 11000 batches in a tick, too
//    few; calibration halves once, to 64 spins: 22005 batches, so 16 delay
//    units a millisecond of 25 batches each. The length is set to the
//    picosecond so that the count lands just above 880 x 25: a unit's whole
//    number of batches then drops almost nothing (a count just below a
//    multiple of 880 would make every unit up to 4% short).
//  - A DOS or BIOS call is 15.625 us (the video BIOS is slow). Drawing a
//    character takes two, placing the cursor and writing it: exactly 2/64
//    ms, so the drawing time the arithmetic takes off in whole 1/64 ms is the
//    time the drawing takes. The machine draws some 32000 characters a second.
//  - A read of the BIOS data area, or a block store, is 4 ns (a cached
//    access). Each batch that calibration counts ends with a read of the tick
//    counter and the delay loop's batches have none, so every delay unit is
//    short by 25 reads: 0.16% at 4 ns. Dearer reads make playback fast by
//    their share. A wait for a fresh tick is some 13 million reads at this
//    cost; the machine passes over them (SetTickWaitJump).
// With the tick of 54.925 ms that the arithmetic takes as 55 (0.14%), a
// character comes out 0.3% shorter than the arithmetic says, at every rate;
// bench/virtual prints the table.
struct SimCosts {
  uint64_t spin_ps = 38938;
  uint64_t call_ps = 15625000;
  uint64_t memory_ps = 4000;
};

// The simulated PC's virtual time: what its other work moved it to, and the
// spins counted since, each of a fixed length, worked out when it is read.
// A Spin call costs nothing beyond its spins.
class SpinClock {
 public:
  SpinCounters& Counters() { return counters_; }
  // The virtual time in picoseconds, spins included.
  uint64_t NowPs() const { return now_ps_ + (counters_.spins - spins_timed_) * ps_per_spin_; }
  // The time to change by other means; the spins so far are counted in it.
  uint64_t& Time() {
    now_ps_ = NowPs();
    spins_timed_ = counters_.spins;
    return now_ps_;
  }
  void SetPsPerSpin(uint64_t ps) {
    Time();
    ps_per_spin_ = ps;
  }
  uint64_t Passes() const { return counters_.spins; }  // spins made
  uint64_t Calls() const { return counters_.calls; }   // Spin calls made

 private:
  SpinCounters counters_;
  uint64_t now_ps_ = 0;      // the time when spins_timed_ spins were made
  uint64_t spins_timed_ = 0;
  uint64_t ps_per_spin_ = 0;
};

// When a queued key becomes visible to the keyboard calls.
struct KeyArrival {
  uint32_t after_polls = 0;  // seen from the (after_polls + 1)-th key-waiting poll on
  uint64_t at_ns = 0;        // and not before this virtual time
};

class SimPc : public Machine {
 public:
  explicit SimPc(uint8_t rows = 25, uint8_t mode = 3);

  TextScreen& Screen() { return screen_; }
  const TextScreen& Screen() const { return screen_; }

  // Clock.
  void SetCosts(const SimCosts& costs) {
    costs_ = costs;
    clock_.SetPsPerSpin(costs.spin_ps);
  }
  const SimCosts& Costs() const { return costs_; }
  // The tick counter's value at virtual time 0 (taken modulo kTicksPerDay).
  void SetStartTicks(uint32_t ticks) {
    start_ticks_ = ticks % kTicksPerDay;
    next_tick_ps_ = 0;
    EndTickRun();
  }
  uint64_t NowPs() const { return clock_.NowPs(); }
  uint64_t NowNs() const { return clock_.NowPs() / kPsPerNs; }
  void Advance(uint64_t ns) {
    clock_.Time() += ns * kPsPerNs;
    EndTickRun();
  }
  // A run of reads of the tick counter, each of the same bytes with no other
  // call between them, can tell when the counter changes, not how many reads
  // it made. On (the default), once a run has made kTickReadsOneByOne reads,
  // each further read moves the clock straight to the first read of the run,
  // on its grid of one memory access apart, that comes at or after the
  // counter's next change: every read a wait makes then returns what it
  // returned one by one, at the same virtual time, and the millions of reads
  // between are not made. A loop of a few reads (until two agree, say) is
  // made read by read; only a program that counted its reads in a longer run
  // would see the difference. Off makes every read one by one: for tests
  // that compare the two.
  void SetTickWaitJump(bool on) { tick_wait_jump_ = on; }
  static constexpr uint32_t kTickReadsOneByOne = 8;
  // The reads of the tick counter that the jumps passed over.
  uint64_t TickReadsSkipped() const { return tick_reads_skipped_; }
  // The BIOS tick counter now: 1193182/65536 ticks a second since start.
  uint32_t Ticks() const {
    if (clock_.NowPs() >= next_tick_ps_) RecountTicks();
    return ticks_;
  }
  uint64_t SpinPasses() const { return clock_.Passes(); }
  uint64_t SpinCalls() const { return clock_.Calls(); }

  // Keyboard: keys wait in order; the first must arrive before the others count.
  void PushKey(uint16_t key, KeyArrival when = {});
  uint32_t KeyPolls() const { return key_polls_; }
  size_t KeysQueued() const { return keys_.size(); }

  // Files. A name added here is served from memory; any other name is opened
  // as a real file (read only).
  void AddFile(const std::string& name, std::vector<uint8_t> bytes);
  // The nth DosRead from now on (1 = the next) reports failure.
  void FailReadNumber(uint32_t nth) { fail_read_at_ = reads_ + nth; }
  uint32_t Reads() const { return reads_; }
  size_t OpenFiles() const { return files_.size(); }

  // Command tail as DOS would leave it at PSP:80h (cut at 126 characters).
  void SetCommandTail(std::string_view text);

  // Standard output (handle 1) is kept here, and also written to fd when one
  // is given (-1: kept only).
  void ForwardOutput(int fd) { forward_fd_ = fd; }
  const std::string& Output() const { return output_; }

  // Machine
  const uint8_t* CommandTail() override;
  bool DosOpen(const char* name, uint16_t* handle) override;
  bool DosRead(uint16_t handle, uint8_t* buf, uint16_t count, uint16_t* got) override;
  void DosClose(uint16_t handle) override;
  void DosWrite(uint16_t handle, const uint8_t* bytes, uint16_t count) override;
  [[noreturn]] void DosExit(uint8_t code) override;
  uint8_t VideoGetPage() override;
  uint16_t VideoGetCursorShape(uint8_t page) override;
  void VideoSetCursorShape(uint16_t cx) override;
  void VideoSetCursorPos(uint8_t page, uint8_t row, uint8_t col) override;
  void VideoWriteCharAttr(uint8_t page, uint8_t ch, uint8_t attr, uint16_t count) override;
  void VideoScrollUp(uint8_t lines, uint8_t attr, uint8_t top, uint8_t left, uint8_t bottom,
                     uint8_t right) override;
  bool KeyWaiting() override;
  uint16_t ReadKey() override;
  uint8_t PeekB(FarPtr at) override;
  uint16_t PeekW(FarPtr at) override;
  void FillW(FarPtr at, uint16_t count, uint16_t value) override;
  // A spin's time passes on the virtual clock alone; running it for real
  // would only cost real time (a 300-baud playback makes some 10^10 spins).
  SpinCounters& Spins() final { return clock_.Counters(); }

 private:
  struct OpenFile {
    int fd = -1;                          // a real file, or
    const std::vector<uint8_t>* data = nullptr;  // one added with AddFile
    size_t pos = 0;
  };
  struct QueuedKey {
    uint16_t key;
    KeyArrival when;
  };
  static constexpr uint64_t kPsPerNs = 1000;
  void Call() {
    clock_.Time() += costs_.call_ps;
    EndTickRun();
  }
  void EndTickRun() { tick_run_reads_ = 0; }
  // One direct read of `width` bytes from `at`: its time, and the tick
  // counter's run.
  void ReadMemory(FarPtr at, uint16_t width);
  bool FrontKeyArrived() const;
  void RecountTicks() const;

  TextScreen screen_;
  SimCosts costs_;
  SpinClock clock_;  // virtual time and the spins
  // The counter as last computed and the time it changes next.
  mutable uint32_t ticks_ = 0;
  mutable uint64_t next_tick_ps_ = 0;
  uint32_t start_ticks_ = 0;
  // The run of reads of the tick counter that the last calls made: their
  // address and width, how many (0: the last call was something else), and
  // the Spin calls before it (a spin since ends it).
  FarPtr tick_run_at_{0, 0};
  uint16_t tick_run_width_ = 0;
  uint32_t tick_run_reads_ = 0;
  uint64_t tick_run_spins_ = 0;
  bool tick_wait_jump_ = true;
  uint64_t tick_reads_skipped_ = 0;
  std::deque<QueuedKey> keys_;
  uint32_t key_polls_ = 0;
  std::map<std::string, std::vector<uint8_t>> memory_files_;
  std::map<uint16_t, OpenFile> files_;
  uint16_t next_handle_ = 5;  // 0..4 are the standard handles
  uint32_t reads_ = 0;
  uint32_t fail_read_at_ = 0;
  CommandTailBuffer tail_;
  std::string output_;
  int forward_fd_ = -1;
};
