// The run's outputs in the order they are checked and saved: the picture,
// then the recording and its page, then the GIF and the video.
#include "shell/run_outputs.h"

#include <utility>

#include "shell/picture.h"

bool RunOutputs::Open() { return CheckPicture(opts_) && recording_.Open() && animation_.Open(); }

void RunOutputs::Start(const RunInfo& info, TextScreen& screen, std::function<uint64_t()> clock,
                       bool virtual_clock, FileView& files) {
  recording_.Start(info, line_, screen, clock, virtual_clock, files);
  animation_.Start(info, screen, std::move(clock), files);
}

uint8_t RunOutputs::Save(const RunInfo& info, const TextScreen& screen, uint8_t program_code, uint8_t code) {
  code = recording_.Save(info, line_, program_code, code);
  code = animation_.Save(program_code, code);
  return SavePicture(opts_, info.ice, screen, code);
}

void RunOutputs::SaveStopped(const RunInfo& info, uint8_t program_code, uint8_t code) {
  recording_.Save(info, line_, program_code, code);
  animation_.Save(program_code, code);
}
