// The run's recording, when --cast or --html asks for one: its files opened
// (checked) before the program runs, the recorder started with the
// playback, the files put in place at its end, each whole.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "dos_bios/file_view.h"
#include "dos_bios/text_screen.h"
#include "outputs/cast_file.h"
#include "outputs/cast_recorder.h"
#include "outputs/file_out.h"
#include "shell/options.h"
#include "shell/run_info.h"

class RunRecording {
 public:
  explicit RunRecording(const Options& opts) : opts_(opts) {}

  bool Wanted() const { return opts_.cast.has_value() || opts_.html.has_value(); }
  // Opens the files; false (said on stderr) when one cannot be made.
  bool Open();
  // The recording begins: written to its file as it is made; it ends when
  // the program closes its file, right after the player (what follows, the
  // cursor shape put back and the exit, shows nothing new).
  void Start(const RunInfo& info, const CommandLine& line, TextScreen& screen, CastRecorder::Clock clock,
             bool virtual_clock, FileView& files);
  // Ends the recording and puts its files in place. A run the program ended
  // before it played (its own exit code 1) keeps none, so that a mistyped
  // command does not replace a good recording. Returns the run's code.
  uint8_t Save(const RunInfo& info, const CommandLine& line, uint8_t program_code, uint8_t code);

 private:
  Spool& CastText();

  const Options& opts_;
  OutFile cast_;
  OutFile page_;
  Spool page_cast_;  // the recording of a page given alone
  std::unique_ptr<CastFile> file_;
  std::unique_ptr<CastRecorder> recorder_;
  std::optional<int64_t> timestamp_;  // the wall clock at the start, on the host only
};
