/*
 * Turns screen changes into a constant-rate stream of raw RGB pictures and pipes them over a
 * socket to an ffmpeg child process, which encodes them. Start must come first; each Frame call
 * then sends the video frames already over with the old picture before painting the new one, End
 * sends the closing frames, and Finished closes the socket and waits for the exit status. The
 * painter holds palette indices and rgb_ the bytes as sent, brought up to date only when a frame
 * is due. The first send failure stays in error_ and stops further sending.
 */
#include "outputs/video_writer.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string_view>

extern char** environ;

namespace {

struct VideoKind {
  std::string_view ending;
  VideoFormat format;
  // ffmpeg's words for the codec and the container.
  std::vector<std::string> codec;
};

const std::array<VideoKind, 2>& Kinds() {
  static const std::array<VideoKind, 2> kinds = {{
      {".mp4", VideoFormat::kMp4,
       {"-c:v", "libx264", "-preset", "veryfast", "-tune", "animation", "-crf", "16", "-movflags", "+faststart",
        "-f", "mp4"}},
      {".webm", VideoFormat::kWebm,
       {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-row-mt", "1", "-crf", "24",
        "-b:v", "0", "-f", "webm"}},
  }};
  return kinds;
}

// Every pixel doubled, then yuv420p (what players take): its colour at half
// resolution then holds each pixel's own colour, so thin coloured glyphs
// keep their colours.
constexpr const char* kDoubled = "scale=iw*2:ih*2:flags=neighbor+full_chroma_inp+full_chroma_int,format=yuv420p";

// Only `s` is lowered, and only its ASCII letters, so `end` must be given in lower case.
bool EndsWithNoCase(const std::string& s, std::string_view end) {
  if (s.size() < end.size()) return false;
  for (size_t i = 0; i < end.size(); ++i) {
    char c = s[s.size() - end.size() + i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != end[i]) return false;
  }
  return true;
}

// The last line ffmpeg wrote, to say why it failed.
std::string LastLine(int fd) {
  struct stat st;
  // The descriptor is -1 when the log could not be created; the failure is then reported without
  // ffmpeg's words.
  if (fd < 0 || fstat(fd, &st) != 0 || st.st_size == 0) return "";
  std::string text(size_t(std::min<off_t>(st.st_size, 4096)), '\0');
  // Reads at most the last 4096 bytes: a log of 10000 bytes is read from offset 5904. pread takes
  // its own offset, so it does not matter that ffmpeg's writes left the shared one at the end.
  const ssize_t n = pread(fd, text.data(), text.size(), st.st_size - off_t(text.size()));
  if (n <= 0) return "";
  text.resize(size_t(n));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  const size_t nl = text.find_last_of("\r\n");
  return nl == std::string::npos ? text : text.substr(nl + 1);
}

}  // namespace

bool VideoFormatOfName(const std::string& path, VideoFormat* format) {
  for (const VideoKind& kind : Kinds()) {
    if (EndsWithNoCase(path, kind.ending)) {
      *format = kind.format;
      return true;
    }
  }
  return false;
}

bool FindFfmpeg(std::string* path, std::string* err) {
  const char* env = std::getenv("PATH");
  const std::string dirs = env != nullptr ? env : "/usr/local/bin:/usr/bin:/bin";
  // `<=` lets an empty last entry count as the current directory: "/bin:" gives "/bin", then at =
  // 5 equals the size and gives ".".
  for (size_t at = 0; at <= dirs.size();) {
    size_t colon = dirs.find(':', at);
    if (colon == std::string::npos) colon = dirs.size();
    const std::string dir = colon > at ? dirs.substr(at, colon - at) : ".";
    const std::string candidate = dir + "/ffmpeg";
    struct stat st;
    // Directories carry execute permission too, hence the test for a regular file.
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0) {
      *path = candidate;
      return true;
    }
    at = colon + 1;
  }
  *err = "--video needs the ffmpeg program, which is not installed (Debian package ffmpeg)";
  return false;
}

VideoWriter::VideoWriter(const PcGlyphs& glyphs, uint8_t rows, FrameStyle style, VideoFormat format)
    : painter_(glyphs, rows, style), format_(format) {
  // Three bytes a pixel, filled with palette entry 0, which is what frames due before the first
  // paint show.
  rgb_.assign(size_t(painter_.Width()) * painter_.Height() * 3, 0);
  const uint32_t black = glyphs.rgb[0];
  for (size_t i = 0; i < rgb_.size(); i += 3) {
    rgb_[i] = uint8_t(black >> 16), rgb_[i + 1] = uint8_t(black >> 8), rgb_[i + 2] = uint8_t(black);
  }
}

VideoWriter::~VideoWriter() { Stop(); }

// Abandons the child, and reaps it so that no zombie stays. Each field is reset, so a second call,
// as from the destructor after a failed Start, does nothing.
void VideoWriter::Stop() {
  if (sock_ >= 0) close(sock_);
  sock_ = -1;
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
  if (log_ >= 0) close(log_);
  log_ = -1;
}

bool VideoWriter::Start(const std::string& ffmpeg, int out_fd, std::string* err) {
  std::array<int, 2> pair{};
  // A socket pair rather than a pipe, because send with MSG_NOSIGNAL works on sockets only.
  // Close-on-exec keeps our end out of ffmpeg, which would otherwise hold its own input open and
  // never see it end.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair.data()) != 0) {
    *err = std::string("cannot start ffmpeg: ") + std::strerror(errno);
    return false;
  }
  log_ = memfd_create("ffmpeg-messages", MFD_CLOEXEC);
  const std::string size = std::to_string(painter_.Width()) + "x" + std::to_string(painter_.Height());
  std::vector<std::string> args = {ffmpeg, "-hide_banner", "-nostdin", "-loglevel", "error", "-y",
                                   "-f", "rawvideo", "-pix_fmt", "rgb24", "-s", size,
                                   "-r", std::to_string(kFps), "-i", "pipe:0", "-vf", kDoubled};
  for (const VideoKind& kind : Kinds()) {
    if (kind.format == format_) args.insert(args.end(), kind.codec.begin(), kind.codec.end());
  }
  // The spool, opened again by its name under /dev/fd: ffmpeg may seek in it.
  args.push_back("file:/dev/fd/3");
  // These pointers lead into the strings of `args`, which must not change or go away before the
  // spawn.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pair[1], 0);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 3);
  // Its messages, and anything it prints, go to the log, never to the
  // terminal the playback draws on.
  if (log_ >= 0) {
    posix_spawn_file_actions_adddup2(&actions, log_, 1);
    posix_spawn_file_actions_adddup2(&actions, log_, 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setpgroup(&attr, 0);
  // A playback that ignores or holds signals must not pass that on.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  // The group, mask and default signals set above take effect only with their flags given here.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  const int spawned = posix_spawn(&pid_, ffmpeg.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // With our copy of ffmpeg's end still open, a send after ffmpeg died would block on a full
  // buffer instead of failing.
  close(pair[1]);
  sock_ = pair[0];
  // posix_spawn returns the error number and does not promise a usable pid on failure, so pid_ is
  // cleared before Stop could signal it.
  if (spawned != 0) {
    pid_ = -1;
    Stop();
    *err = "cannot start " + ffmpeg + ": " + std::strerror(spawned);
    return false;
  }
  return true;
}

void VideoWriter::SendUntil(uint64_t frame) {
  if (sent_ >= frame || !error_.empty() || sock_ < 0) return;
  // Converts just the changed rectangle, from palette indices to bytes in R, G, B order: 0xAA5500
  // becomes AA 55 00.
  if (rgb_stale_) {
    rgb_stale_ = false;
    const PcGlyphs& glyphs = painter_.Glyphs();
    const std::vector<uint8_t>& px = painter_.Pixels();
    for (int y = stale_.y; y < stale_.y + stale_.h; ++y) {
      for (int x = stale_.x; x < stale_.x + stale_.w; ++x) {
        const size_t i = size_t(y) * painter_.Width() + x;
        const uint32_t c = glyphs.rgb[px[i]];
        rgb_[3 * i] = uint8_t(c >> 16), rgb_[3 * i + 1] = uint8_t(c >> 8), rgb_[3 * i + 2] = uint8_t(c);
      }
    }
    stale_ = {};
  }
  // The same picture goes out once per frame due. The socket blocks, so a slow encoder holds the
  // caller back; a send may take part of a picture, and `at` carries on from there. sent_ counts
  // whole pictures only.
  for (; sent_ < frame; ++sent_) {
    for (size_t at = 0; at < rgb_.size();) {
      const ssize_t n = send(sock_, rgb_.data() + at, rgb_.size() - at, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error_ = "ffmpeg stopped taking frames";
        return;
      }
      at += size_t(n);
    }
  }
}

// At 50 ms, 50000000 * 30 / 1000000000 rounds down to 1: frame 0 is over and goes out with the old
// screen, while frame 1 waits and will show this change or a later one.
void VideoWriter::Frame(uint64_t ns, const uint8_t* cells, bool blink_on) {
  if (ended_) return;
  // A frame shows the screen as it is at its end: those that end by `ns`
  // show it as it was.
  SendUntil(ns * kFps / 1000000000);
  const PixelRect r = painter_.Paint(cells, blink_on);
  if (r.Empty()) return;
  if (!rgb_stale_) {
    stale_ = r;
  } else {
    // Several changes can fall within one video frame, so their bounding box is kept: x 8 to 16
    // joined with x 40 to 56 gives x = 8, w = 48. Unchanged pixels inside it are merely converted
    // again.
    const int x0 = std::min(stale_.x, r.x), y0 = std::min(stale_.y, r.y);
    const int x1 = std::max(stale_.x + stale_.w, r.x + r.w), y1 = std::max(stale_.y + stale_.h, r.y + r.h);
    stale_ = {x0, y0, x1 - x0, y1 - y0};
  }
  rgb_stale_ = true;
}

// The frame count is rounded up, and at least one more frame is sent so that the last change is
// seen. At 100 ms that is 3 frames, or 4 if a change at that very moment already sent 3.
void VideoWriter::End(uint64_t ns) {
  if (ended_) return;
  ended_ = true;
  // The last frame, the one the end falls in, shows the final screen.
  const uint64_t frames = std::max<uint64_t>((ns * kFps + 999999999) / 1000000000, sent_ + 1);
  SendUntil(frames);
}

bool VideoWriter::Finished(std::string* err) {
  if (pid_ <= 0) {
    *err = error_.empty() ? "ffmpeg did not run" : error_;
    return false;
  }
  // Closing the socket is how ffmpeg learns that the input is over; waiting before that would
  // leave both sides waiting for each other.
  close(sock_);
  sock_ = -1;
  int status = 0;
  pid_t got;
  while ((got = waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
  }
  // The child is reaped and its pid may be reused, so the destructor must not signal it.
  pid_ = -1;
  // A clean exit does not suffice: after a failed send, ffmpeg may still have finished a video
  // that lacks frames.
  const bool ok = got > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 && error_.empty();
  if (!ok) {
    const std::string said = LastLine(log_);
    *err = "ffmpeg could not make the video" + (said.empty() ? std::string() : ": " + said);
  }
  close(log_);
  log_ = -1;
  return ok;
}
