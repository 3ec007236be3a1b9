/*
 * Answers the program's calls from state held in the object, or from real files, and charges their
 * cost to a virtual clock instead of waiting. DOS, video and keyboard calls go through Call, which
 * also ends a run of tick reads; memory reads go through ReadMemory, which can jump ahead to the
 * next tick. The tick count is cached together with the time of its next change, so it is
 * recounted only once the clock gets there.
 */
#include "dos_bios/sim_pc.h"

#include <unistd.h>

#include <algorithm>
#include <cstddef>

// The clock starts with spins that take no time, so the default cost has to be handed to it here.
SimPc::SimPc(uint8_t rows, uint8_t mode) : screen_(rows, mode) { clock_.SetPsPerSpin(costs_.spin_ps); }

// Out of line: the reads between two ticks take only the test in Ticks().
[[gnu::noinline, gnu::cold]] void SimPc::RecountTicks() const {
  const uint64_t since_zero = TicksSinceZero(NowNs());
  // The next change is worked out from the unwrapped count; only the reported value wraps at a
  // day. Starting at kTicksPerDay - 1, the first tick gives 0.
  next_tick_ps_ = NsAtTick(since_zero + 1) * kPsPerNs;
  ticks_ = uint32_t((start_ticks_ + since_zero % kTicksPerDay) % kTicksPerDay);
}

void SimPc::PushKey(uint16_t key, KeyArrival when) { keys_.push_back(QueuedKey{key, when}); }

bool SimPc::FrontKeyArrived() const {
  if (keys_.empty()) return false;
  const KeyArrival& when = keys_.front().when;
  // KeyWaiting counts its poll before asking, hence the strict comparison: with after_polls 2, the
  // third poll is the first to see the key.
  return key_polls_ > when.after_polls && NowNs() >= when.at_ns;
}

void SimPc::AddFile(const std::string& name, std::vector<uint8_t> bytes) {
  memory_files_[name] = std::move(bytes);
}

void SimPc::SetCommandTail(std::string_view text) { tail_.Set(text); }

const uint8_t* SimPc::CommandTail() {
  EndTickRun();
  return tail_.Bytes();
}

bool SimPc::DosOpen(const char* name, uint16_t* handle) {
  Call();
  OpenFile file;
  if (auto it = memory_files_.find(name); it != memory_files_.end()) {
    // The pointer stays good while other names are added, as a std::map does not move its
    // elements.
    file.data = &it->second;
  } else if (!OpenForReading(name, &file.fd)) {
    return false;
  }
  *handle = next_handle_++;
  files_[*handle] = file;
  return true;
}

bool SimPc::DosRead(uint16_t handle, uint8_t* buf, uint16_t count, uint16_t* got) {
  Call();
  // Counted before any check, so failed reads count too. The first read is number 1, and the
  // initial 0 in fail_read_at_ therefore asks for no failure.
  ++reads_;
  *got = 0;
  if (reads_ == fail_read_at_) return false;
  auto it = files_.find(handle);
  if (it == files_.end()) return false;  // DOS: invalid handle
  OpenFile& file = it->second;
  if (file.data != nullptr) {
    // The inner min keeps the subtraction from wrapping. With 10 bytes, position 8 and count 4,
    // two are copied; at the end the read succeeds with *got 0.
    const size_t n = std::min<size_t>(count, file.data->size() - std::min(file.pos, file.data->size()));
    std::copy_n(file.data->begin() + std::ptrdiff_t(file.pos), n, buf);
    file.pos += n;
    *got = uint16_t(n);
    return true;
  }
  return ReadFully(file.fd, buf, count, got);
}

void SimPc::DosClose(uint16_t handle) {
  Call();
  auto it = files_.find(handle);
  if (it == files_.end()) return;
  if (it->second.fd >= 0) ::close(it->second.fd);
  files_.erase(it);
}

void SimPc::DosWrite(uint16_t handle, const uint8_t* bytes, uint16_t count) {
  Call();
  if (handle != 1) return;  // only standard output exists here
  output_.append(reinterpret_cast<const char*>(bytes), count);
  // DOS's result is not looked at either.
  if (forward_fd_ >= 0) WriteFully(forward_fd_, bytes, count);
}

void SimPc::DosExit(uint8_t code) {
  Call();
  throw SimExit{code};
}

uint8_t SimPc::VideoGetPage() {
  Call();
  return 0;
}

uint16_t SimPc::VideoGetCursorShape(uint8_t) {
  Call();
  return screen_.CursorShape();
}

void SimPc::VideoSetCursorShape(uint16_t cx) {
  Call();
  screen_.SetCursorShape(cx);
}

void SimPc::VideoSetCursorPos(uint8_t, uint8_t row, uint8_t col) {
  Call();
  screen_.SetCursorPos(row, col);
}

void SimPc::VideoWriteCharAttr(uint8_t, uint8_t ch, uint8_t attr, uint16_t count) {
  Call();
  screen_.WriteCharAttr(ch, attr, count);
}

void SimPc::VideoScrollUp(uint8_t lines, uint8_t attr, uint8_t top, uint8_t left, uint8_t bottom,
                          uint8_t right) {
  Call();
  screen_.ScrollUp(lines, attr, top, left, bottom, right);
}

bool SimPc::KeyWaiting() {
  Call();
  ++key_polls_;
  return FrontKeyArrived();
}

uint16_t SimPc::ReadKey() {
  Call();
  if (keys_.empty()) return 0;  // the BIOS would wait for ever; nothing will come
  // Waiting for a key lets virtual time run until it arrives.
  uint64_t& now = clock_.Time();
  // The clock only moves forward: a key whose time has passed costs no wait. after_polls is not
  // looked at, so a key that polls do not show yet is still delivered.
  now = std::max(now, keys_.front().when.at_ns * kPsPerNs);
  const uint16_t key = keys_.front().key;
  keys_.pop_front();
  return key;
}

void SimPc::ReadMemory(FarPtr at, uint16_t width) {
  const uint64_t step = costs_.memory_ps;
  uint64_t& now = clock_.Time();
  if (!TouchesTicks(at, width)) {
    EndTickRun();
    now += step;
    return;
  }
  // Spins are counted without a call into this class, so they cannot end the run themselves;
  // comparing the number of Spin calls reveals them.
  const bool again = tick_run_reads_ > 0 && tick_run_spins_ == clock_.Calls() && tick_run_width_ == width &&
                     tick_run_at_.seg == at.seg && tick_run_at_.off == at.off;
  if (!again) {
    tick_run_at_ = at;
    tick_run_width_ = width;
    tick_run_reads_ = 0;
    tick_run_spins_ = clock_.Calls();
  }
  // The count stops at 9: reads one to eight of a run are made singly, and from the ninth on the
  // jump may be taken.
  if (tick_run_reads_ <= kTickReadsOneByOne) ++tick_run_reads_;
  // The read before this one left the counter's next change ahead of the
  // clock; the reads until then would all return what that read returned.
  if (tick_run_reads_ > kTickReadsOneByOne && tick_wait_jump_ && step != 0 &&
      next_tick_ps_ > now) {
    // Rounded up to whole reads, so the clock lands on or just after the change: with 10000 ps to
    // go and 4000 a read, 3 reads move it 12000. This call is one of them, so 2 count as skipped.
    const uint64_t reads = (next_tick_ps_ - now + step - 1) / step;
    now += reads * step;
    tick_reads_skipped_ += reads - 1;
    return;
  }
  now += step;
}

uint8_t SimPc::PeekB(FarPtr at) {
  // The time is charged first, so the value is the one at the end of the access. Ticks then also
  // renews next_tick_ps_, on which the next read's jump relies.
  ReadMemory(at, 1);
  return PeekPcB(screen_, Ticks(), at);
}

uint16_t SimPc::PeekW(FarPtr at) {
  ReadMemory(at, 2);
  return PeekPcW(screen_, Ticks(), at);
}

void SimPc::FillW(FarPtr at, uint16_t count, uint16_t value) {
  // A block store is charged as a single access, whatever its count.
  clock_.Time() += costs_.memory_ps;
  EndTickRun();
  screen_.FillW(at, count, value);
}
