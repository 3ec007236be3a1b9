// The playback as a video, made by the ffmpeg program (found at run time on
// PATH): the frames of a FrameTimeline drawn as the .png screenshot does,
// sent as raw RGB pictures at a constant rate (kFps) as they are made, H.264
// in MP4 or VP9 in WebM, in yuv420p (which every player takes) at twice the
// size (each pixel 2x2, so that the half-resolution colour of yuv420p is
// each pixel's own: 1280 x 800 for 25 rows). Each video
// frame shows the screen as it is at the frame's end; the last one, which
// the playback's end falls in, shows the final screen, so the video lasts
// the playback's time to within a frame.
//
// ffmpeg writes the file through a descriptor it is given (the spool of an
// OutFile, so that the video is put in place whole or not at all), runs in a
// process group of its own (a Ctrl-C meant for the playback does not stop
// it) and its messages are kept to explain a failure.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "outputs/frame_painter.h"
#include "outputs/frame_timeline.h"

enum class VideoFormat : uint8_t { kMp4, kWebm };

// The format named by the file's ending (".mp4", ".webm", any case).
bool VideoFormatOfName(const std::string& path, VideoFormat* format);

// The ffmpeg program on PATH; false, with a line for the user in `err`,
// when there is none.
bool FindFfmpeg(std::string* path, std::string* err);

class VideoWriter : public FrameSink {
 public:
  static constexpr uint32_t kFps = 30;

  VideoWriter(const PcGlyphs& glyphs, uint8_t rows, FrameStyle style, VideoFormat format);
  ~VideoWriter() override;  // an unfinished video is abandoned (ffmpeg stopped)
  VideoWriter(const VideoWriter&) = delete;
  VideoWriter& operator=(const VideoWriter&) = delete;

  // Starts `ffmpeg` writing to `out_fd` (a file it may seek in).
  bool Start(const std::string& ffmpeg, int out_fd, std::string* err);

  // FrameSink
  void Frame(uint64_t ns, const uint8_t* cells, bool blink_on) override;
  void End(uint64_t ns) override;

  // After End: whether ffmpeg made the video; the reason in `err` if not.
  bool Finished(std::string* err);
  uint32_t FramesSent() const { return sent_; }

 private:
  // Sends the picture as it is for every frame before `frame`.
  void SendUntil(uint64_t frame);
  void Stop();

  FramePainter painter_;
  VideoFormat format_;
  std::vector<uint8_t> rgb_;  // the picture as sent
  bool rgb_stale_ = false;    // the painter has changes rgb_ lacks
  PixelRect stale_;
  int sock_ = -1;             // ffmpeg's standard input
  int log_ = -1;              // its messages
  pid_t pid_ = -1;
  uint64_t sent_ = 0;         // frames sent so far
  bool ended_ = false;
  std::string error_;
};
