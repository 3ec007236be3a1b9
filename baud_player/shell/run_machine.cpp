// The simulated PC and the Linux host behind RunMachine: how each is made,
// started, played on and ended.
#include "shell/run_machine.h"

#include <unistd.h>

#include "dos_bios/host_clock.h"
#include "dos_bios/host_tty.h"
#include "dos_bios/linux_host.h"
#include "dos_bios/sim_pc.h"

namespace {

constexpr uint8_t kModeColour = 3;
constexpr uint8_t kModeMono = 7;

uint8_t ModeOf(const Options& opts) { return opts.mono ? kModeMono : kModeColour; }

// Instant and deterministic: nothing drawn, the program's messages passed on
// to standard output.
class VirtualRun final : public RunMachine {
 public:
  explicit VirtualRun(const Options& opts) : pc_(opts.rows, ModeOf(opts)) {}

  Machine& Door() override { return pc_; }
  TextScreen& Screen() override { return pc_.Screen(); }
  void SetCommandTail(const std::string& tail) override { pc_.SetCommandTail(tail); }
  // The flag has no use here: End gives 0 on this machine, so Run takes the path that saves every
  // output.
  void Begin(bool) override { pc_.ForwardOutput(STDOUT_FILENO); }
  bool VirtualClock() const override { return true; }
  std::function<uint64_t()> Clock() override {
    // The closure reads the machine itself, so it must not be called once the machine is gone.
    return [this] { return pc_.NowNs(); };
  }
  uint8_t Play(void (*program)()) override {
    // The program's exit arrives as an exception, which unwinds to here and becomes the code. A
    // plain return counts as 0.
    try {
      program();
    } catch (const SimExit& e) {
      return e.code;
    }
    return 0;
  }
  int End() override { return 0; }
  std::string Notice() const override { return ""; }
  void Finish() override {}

 private:
  SimPc pc_;
};

// Drawn on the controlling terminal as it plays, on the real clock.
class HostRun final : public RunMachine {
 public:
  HostRun(const Options& opts, bool ice) : host_(opts.rows, ModeOf(opts), ice) {}

  Machine& Door() override { return host_; }
  TextScreen& Screen() override { return host_.Screen(); }
  void SetCommandTail(const std::string& tail) override { host_.SetCommandTail(tail); }
  void Begin(bool end_on_signals) override {
    host_.AttachTerminal();
    if (end_on_signals) host_.EndRunOnSignals();
    // Taken after the terminal is attached, so that setting it up does not count as playing time.
    start_ns_ = MonotonicNs();
  }
  bool VirtualClock() const override { return false; }
  std::function<uint64_t()> Clock() override {
    // The start is copied when Clock is called, so Begin must come first; before it the copy would
    // be 0. A start of 5,000,000,000 and a reading of 5,250,000,000 give 250,000,000 ns.
    return [start_ns = start_ns_] { return uint64_t(MonotonicNs() - start_ns); };
  }
  uint8_t Play(void (*program)()) override {
    try {
      program();
    } catch (const HostExit& e) {
      // Only an exit carries a code. A playback stopped by a signal falls through to 0, and Run
      // learns of the signal from End.
      return e.code;
    } catch (const HostSignalled&) {
    }
    return 0;
  }
  int End() override {
    host_.ReleaseTerminal();
    return host_.EndSignal();
  }
  std::string Notice() const override { return host_.ViewNotice(); }
  void Finish() override {
    // Run calls this last, when the outputs are already saved, because the process may end here.
    if (const int sig = host_.FinishRun(); sig != 0) DieOfSignal(sig);
  }

 private:
  LinuxHost host_;
  int64_t start_ns_ = 0;
};

}  // namespace

std::unique_ptr<RunMachine> MakeRunMachine(const Options& opts, bool ice) {
  if (opts.virtual_pc) return std::make_unique<VirtualRun>(opts);
  return std::make_unique<HostRun>(opts, ice);
}
