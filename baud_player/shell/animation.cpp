// The GIF and the video of a run: one frame timeline feeding both.
#include "shell/animation.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "driver.h"
#include "shell/messages.h"

// Stops at the first failure, and with neither option set it opens nothing and succeeds. Both
// outputs are opened before ffmpeg is looked for, so a bad path is reported first.
bool RunAnimation::Open() {
  if (!Wanted()) return true;
  std::string err;
  if (opts_.gif && !gif_file_.Open(*opts_.gif, &err)) {
    ReportSaveFailure("GIF", err);
    return false;
  }
  if (opts_.video && !video_file_.Open(*opts_.video, &err)) {
    ReportSaveFailure("video", err);
    return false;
  }
  if (opts_.video && !FindFfmpeg(&ffmpeg_, &err)) {
    std::fprintf(stderr, "veltrax: %s\n", err.c_str());
    return false;
  }
  return true;
}

// Needs a successful Open, since the GIF writer's spool and ffmpeg's descriptor come from the
// files opened there.
void RunAnimation::Start(const RunInfo& info, TextScreen& screen, std::function<uint64_t()> clock,
                         FileView& files) {
  if (!Wanted()) return;
  const FrameStyle style{opts_.mono, info.ice};
  std::vector<FrameSink*> sinks;
  if (opts_.gif) {
    Spool* spool = &gif_file_.Content();
    gif_ = std::make_unique<GifWriter>(PcFont(), screen.Rows(), style, opts_.loop,
                                       [spool](std::string_view bytes) { spool->Write(bytes); });
    sinks.push_back(gif_.get());
  }
  if (opts_.video) {
    video_ = std::make_unique<VideoWriter>(PcFont(), screen.Rows(), style, opts_.video_format);
    // A failed start does not stop the run: the reason stays in video_error_ for Save to report,
    // and a GIF asked for as well still gets its frames.
    if (video_->Start(ffmpeg_, video_file_.Content().Fd(), &video_error_)) {
      sinks.push_back(video_.get());
    } else {
      video_.reset();
    }
  }
  timeline_ = std::make_unique<FrameTimeline>(screen, std::move(clock), !info.ice, std::move(sinks));
  // The callback holds `this`, so this object must stay in place for as long as `files` may call
  // it.
  files.OnClose([this] { timeline_->Finish(); });
}

// No timeline means that nothing was wanted or Start never ran, and the code passes through
// unchanged. The close callback may already have finished the timeline, so Finish has to bear a
// second call. A GIF failure does not keep the video from being saved.
uint8_t RunAnimation::Save(uint8_t program_code, uint8_t code) {
  if (!timeline_) return code;
  timeline_->Finish();
  if (program_code != kExitOk) return code;
  std::string err;
  if (gif_) {
    if (!gif_->Ok()) {
      ReportSaveFailure("GIF", *opts_.gif + ": " + gif_->Error());
      code = FailedCode(code);
    } else if (!gif_file_.Commit(&err)) {
      ReportSaveFailure("GIF", err);
      code = FailedCode(code);
    }
  }
  if (opts_.video) {
    std::string why = video_error_;
    // When video_ is null, `why` keeps the start error; otherwise Finished can replace it with its
    // own.
    bool made = video_ && video_->Finished(&why);
    if (made && !video_file_.Content().TakeOuterWrites()) {
      made = false;
      why = std::strerror(errno);
    }
    if (!made) {
      ReportSaveFailure("video", *opts_.video + ": " + why);
      code = FailedCode(code);
    } else if (!video_file_.Commit(&err)) {
      ReportSaveFailure("video", err);
      code = FailedCode(code);
    }
  }
  return code;
}
