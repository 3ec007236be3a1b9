// The files a run makes besides what it shows: opened (checked) before the
// program runs, started with the playback, saved at its end. A new output
// joins here: its check in Open, its observer in Start, its file in Save.
#pragma once

#include <cstdint>
#include <functional>

#include "dos_bios/file_view.h"
#include "dos_bios/text_screen.h"
#include "shell/animation.h"
#include "shell/options.h"
#include "shell/recording.h"
#include "shell/run_info.h"

class RunOutputs {
 public:
  RunOutputs(const Options& opts, const CommandLine& line) : opts_(opts), line_(line), recording_(opts), animation_(opts) {}

  // False (said on stderr) when one of them could not be saved.
  bool Open();
  // A recording, a GIF or a video keeps what was played when a signal ends
  // the playback.
  bool EndRunOnSignals() const { return recording_.Wanted() || animation_.Wanted(); }
  void Start(const RunInfo& info, TextScreen& screen, std::function<uint64_t()> clock, bool virtual_clock,
             FileView& files);
  // The playback ran to its end: every file saved. Returns the run's code.
  uint8_t Save(const RunInfo& info, const TextScreen& screen, uint8_t program_code, uint8_t code);
  // A signal stopped the playback: what was played is saved (no picture:
  // the run did not reach its final screen).
  void SaveStopped(const RunInfo& info, uint8_t program_code, uint8_t code);

 private:
  const Options& opts_;
  const CommandLine& line_;
  RunRecording recording_;
  RunAnimation animation_;
};
