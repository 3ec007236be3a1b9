/*
 * Stands between the program and an inner machine's file calls, resolving aliases on open and
 * filtering what reads return. Each open handle has a feed: FillFor reads blocks ahead into it,
 * Ready says how many bytes may be released, and HandOut copies them out, adding CRs if asked. A
 * trailer found at the end of the file is kept as a record and withheld from the reader.
 */
#include "dos_bios/file_view.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace {
constexpr uint8_t kCr = 0x0D;
constexpr uint8_t kLf = 0x0A;
// Read ahead in the reader's block size, so that a failing read falls on the
// same block boundary the program would meet it at.
constexpr uint16_t kChunk = 8192;
// Six characters and "~1" fill the eight of a DOS name.
constexpr size_t kAliasStem = 6;
constexpr size_t kEndingMax = 16;

bool IsAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
}  // namespace

// Builds the alias from the last path component: "my-song.ans" gives "MYSONG~1.ans", and ".ans",
// with no stem, gives "FILE~1.ans".
std::string ShortAliasOf(const std::string& name) {
  const size_t slash = name.rfind('/');
  const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  const size_t dot = base.rfind('.');
  std::string stem;
  for (size_t i = 0; i < std::min(dot, base.size()) && stem.size() < kAliasStem; ++i) {
    if (IsAlnum(base[i])) stem += char(std::toupper(static_cast<unsigned char>(base[i])));
  }
  if (stem.empty()) stem = "FILE";
  std::string ending = dot == std::string::npos ? "" : base.substr(dot);
  if (ending.size() > kEndingMax || ending.find_first_of(" \r") != std::string::npos) ending.clear();
  return stem + "~1" + ending;
}

bool FileView::DosOpen(const char* name, uint16_t* handle) {
  const auto alias = aliases_.find(name);
  const std::string& real = alias == aliases_.end() ? std::string(name) : alias->second;
  if (!Inner().DosOpen(real.c_str(), handle)) return false;
  Feed feed;
  feed.name = real;
  // Replaces any feed left under a reused handle number.
  feeds_[*handle] = std::move(feed);
  return true;
}

void FileView::DosClose(uint16_t handle) {
  // The hooks run while the feed and the handle still exist.
  for (const auto& hook : on_close_) hook();
  feeds_.erase(handle);
  Inner().DosClose(handle);
}

size_t FileView::Ready(const Feed& feed) const {
  const size_t held = feed.raw.size() - feed.head;
  if (feed.ended) return feed.end - feed.head;
  // After a failure no trailer can be looked for, so the held-back bytes are released as well.
  if (feed.failed || options_.all_bytes) return held;
  // The last bytes may yet turn out to be the trailer.
  return held > kSauceTrailerMax ? held - kSauceTrailerMax : 0;
}

void FileView::FillFor(Feed& feed, uint16_t handle, size_t want) {
  while (!feed.ended && !feed.failed && Ready(feed) < want) {
    if (feed.head > 0) {
      // Dropping the used bytes keeps the buffer from growing with the file; head must return to 0
      // with them.
      feed.raw.erase(feed.raw.begin(), feed.raw.begin() + std::ptrdiff_t(feed.head));
      feed.head = 0;
    }
    const size_t old = feed.raw.size();
    feed.raw.resize(old + kChunk);
    uint16_t got = 0;
    errno = 0;
    const bool ok = Inner().DosRead(handle, feed.raw.data() + old, kChunk, &got);
    // Saved at once, before later calls can change errno.
    const int cause = errno;
    feed.raw.resize(old + (ok ? got : 0));
    if (!ok) {
      feed.failed = true;
      if (read_error_.empty()) {
        read_error_ = "cannot read '" + feed.name + "': " + std::strerror(cause ? cause : EIO);
      }
      return;
    }
    // A short block marks the end, so a file of exactly 8192 bytes needs a second read, which
    // returns 0.
    if (got == kChunk) continue;
    feed.ended = true;
    feed.end = feed.raw.size();
    if (options_.all_bytes) return;
    // Only bytes not yet handed out are searched, so end cannot fall behind what the reader
    // already has.
    const size_t n = std::min(feed.raw.size() - feed.head, kSauceTrailerMax);
    if (auto trailer = FindSauce(feed.raw.data() + feed.raw.size() - n, n)) {
      feed.end -= trailer->length;
      trailer_seen_ = std::move(trailer->record);
    }
  }
}

uint16_t FileView::HandOut(Feed& feed, uint8_t* buf, uint16_t count) {
  const size_t limit = feed.head + Ready(feed);
  if (!options_.crlf) {
    const uint16_t n = uint16_t(std::min<size_t>(count, limit - feed.head));
    std::memcpy(buf, feed.raw.data() + feed.head, n);
    feed.head += n;
    return n;
  }
  uint16_t out = 0;
  while (out < count) {
    // A CR LF pair may straddle two calls: with count 1, a lone LF yields CR now and LF next time.
    // This comes before the limit test so that an LF due at the end of the file is not lost.
    if (feed.lf_due) {
      buf[out++] = kLf;
      feed.lf_due = false;
      continue;
    }
    if (feed.head == limit) break;
    const uint8_t b = feed.raw[feed.head++];
    // An LF that follows a CR passes unchanged, even when the CR went out in an earlier call.
    if (b == kLf && !feed.after_cr) {
      buf[out++] = kCr;
      feed.lf_due = true;
      feed.after_cr = false;
      continue;
    }
    feed.after_cr = b == kCr;
    buf[out++] = b;
  }
  return out;
}

bool FileView::DosRead(uint16_t handle, uint8_t* buf, uint16_t count, uint16_t* got) {
  const auto it = feeds_.find(handle);
  if (it == feeds_.end()) return Inner().DosRead(handle, buf, count, got);
  Feed& feed = it->second;
  // Asking for count raw bytes is enough with CR insertion too, since each raw byte gives at least
  // one output byte.
  FillFor(feed, handle, count);
  *got = HandOut(feed, buf, count);
  // A failure shows where the program would have met it: once the bytes
  // read before it are used up.
  if (*got == 0 && feed.failed) return false;
  return true;
}
