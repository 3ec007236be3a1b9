// The run's animated picture and video, when --gif or --video asks for one:
// their files checked and ffmpeg found before the program runs, the
// frames made as the playback goes, the files put in place at its end,
// each whole.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "dos_bios/file_view.h"
#include "dos_bios/text_screen.h"
#include "outputs/file_out.h"
#include "outputs/frame_timeline.h"
#include "outputs/gif_writer.h"
#include "outputs/pc_glyphs.h"
#include "outputs/video_writer.h"
#include "shell/options.h"
#include "shell/run_info.h"

class RunAnimation {
 public:
  explicit RunAnimation(const Options& opts) : opts_(opts) {}

  bool Wanted() const { return opts_.gif.has_value() || opts_.video.has_value(); }
  // Opens the files, finds ffmpeg; false (said on stderr)
  // when one of them cannot be had.
  bool Open();
  // The frames begin with the playback; they end when the program closes
  // its file, as the recording does.
  void Start(const RunInfo& info, TextScreen& screen, std::function<uint64_t()> clock, FileView& files);
  // Ends the frames and puts the files in place; a run the program ended
  // before it played (its own exit code 1) keeps none. Returns the run's code.
  uint8_t Save(uint8_t program_code, uint8_t code);

 private:
  const Options& opts_;
  OutFile gif_file_;
  OutFile video_file_;
  std::string ffmpeg_;
  std::string video_error_;  // ffmpeg could not be started
  std::unique_ptr<GifWriter> gif_;
  std::unique_ptr<VideoWriter> video_;
  std::unique_ptr<FrameTimeline> timeline_;
};
