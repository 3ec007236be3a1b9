// The DOS and BIOS services Veltrax reaches the machine through.
//
// The program modules call only the functions below. Behind them sits one
// `Machine`, chosen at start: the simulated PC (sim_pc.h: tests and --virtual)
// or the Linux host (linux_host.h: a real terminal and clock). Argument names
// follow the registers the DOS/BIOS functions take; rows and columns are
// 0-based, as the BIOS counts them.
#pragma once

#include <cstdint>
#include <cstdlib>

// Segments of the PC's memory that the program reads or stores into.
constexpr uint16_t kBiosDataSeg = 0x0040;
constexpr uint16_t kColourTextSeg = 0xB800;
constexpr uint16_t kMonoTextSeg = 0xB000;

// Offsets in the BIOS data area.
constexpr uint16_t kBdaVideoMode = 0x49;  // byte
constexpr uint16_t kBdaColumns = 0x4A;    // byte (low byte of the word)
constexpr uint16_t kBdaPageSize = 0x4C;   // word, bytes per video page
constexpr uint16_t kBdaTicks = 0x6C;      // timer tick counter, low byte / low word

// A real-mode far address (segment:offset), as `VideoMem` holds it.
struct FarPtr {
  uint16_t seg;
  uint16_t off;
};

// The clock of a machine on which a spin does nothing but pass its time,
// with the spins and the Spin calls counted. The delay loop's Spin below adds
// to it in place, without a call, and touches one counter only: a call with
// the count of the call before adds its spins and is done. The time and the
// number of calls are worked out from the spins when they are read (every
// call since the count last changed had that count), so that a character's
// thousands of calls are one add each.
class SpinClock {
 public:
  void Add(uint16_t count) {
    if (count == count_) [[likely]] {
      spins_ += count;
      return;
    }
    NewCount(count);
  }
  // The virtual time in picoseconds, spins included.
  uint64_t NowPs() const { return now_ps_ + (spins_ - spins_timed_) * ps_per_spin_; }
  // The time to change by other means; the spins so far are counted in it.
  uint64_t& Time() {
    now_ps_ = NowPs();
    spins_timed_ = spins_;
    return now_ps_;
  }
  void SetPsPerSpin(uint64_t ps) {
    Time();
    ps_per_spin_ = ps;
  }
  uint64_t Passes() const { return spins_; }  // spins made
  uint64_t Calls() const {                     // Spin calls made
    return count_ == kNoCount ? calls_before_ : calls_before_ + (spins_ - spins_at_count_) / count_;
  }

 private:
  // No count yet: more than any call's, so that the first call is counted
  // here; a count of 0 is never kept.
  static constexpr uint32_t kNoCount = 0x10000;
  // A call whose count differs from the last one's (or is 0): the calls so
  // far are counted, and the new count's begin.
  [[gnu::noinline, gnu::cold]] void NewCount(uint16_t count);

  uint32_t count_ = kNoCount;  // the count of the calls since spins_at_count_
  // The one counter the delay loop writes, on a cache line of its own: a
  // load of count_ from the line it writes would wait for the write (a
  // quarter more time a call, measured).
  alignas(64) uint64_t spins_ = 0;
  uint64_t spins_at_count_ = 0;
  uint64_t calls_before_ = 0;  // the calls before spins_at_count_
  uint64_t now_ps_ = 0;        // the time when spins_timed_ spins were made
  uint64_t spins_timed_ = 0;
  uint64_t ps_per_spin_ = 0;
};

// What a machine must provide. Each call is one DOS or BIOS service, or one
// direct access to the BIOS data area or text-mode video memory.
class Machine {
 public:
  virtual ~Machine() = default;

  // DOS, interrupt 21h. A false result stands for "carry set"; a DosRead that
  // fails leaves errno saying why (the file view reports it at the end).
  virtual const uint8_t* CommandTail() = 0;  // PSP:80h: length byte, characters, CR
  virtual bool DosOpen(const char* name, uint16_t* handle) = 0;           // 3Dh, AL = 0
  virtual bool DosRead(uint16_t handle, uint8_t* buf, uint16_t count,     // 3Fh
                       uint16_t* got) = 0;
  virtual void DosClose(uint16_t handle) = 0;                             // 3Eh
  virtual void DosWrite(uint16_t handle, const uint8_t* bytes, uint16_t count) = 0;  // 40h
  [[noreturn]] virtual void DosExit(uint8_t code) = 0;                    // 4Ch

  // BIOS video, interrupt 10h.
  virtual uint8_t VideoGetPage() = 0;                        // 0Fh: BH, the active page
  virtual uint16_t VideoGetCursorShape(uint8_t page) = 0;    // 03h: CX
  virtual void VideoSetCursorShape(uint16_t cx) = 0;         // 01h; FF00h hides it
  virtual void VideoSetCursorPos(uint8_t page, uint8_t row, uint8_t col) = 0;  // 02h
  virtual void VideoWriteCharAttr(uint8_t page, uint8_t ch, uint8_t attr,      // 09h
                                  uint16_t count) = 0;
  virtual void VideoScrollUp(uint8_t lines, uint8_t attr, uint8_t top, uint8_t left,  // 06h
                             uint8_t bottom, uint8_t right) = 0;

  // BIOS keyboard, interrupt 16h.
  virtual bool KeyWaiting() = 0;   // 01h: true when ZF is clear; the key stays
  virtual uint16_t ReadKey() = 0;  // 00h: takes one key out of the buffer

  // Direct memory: the BIOS data area and text-mode video memory.
  virtual uint8_t PeekB(FarPtr at) = 0;
  virtual uint16_t PeekW(FarPtr at) = 0;
  // Stores `count` copies of the word `value` from `at` on (REP STOSW):
  // one block store into video memory, shown at once.
  virtual void FillW(FarPtr at, uint16_t count, uint16_t value) = 0;

  // The delay loop: `count` spins. A spin lasts a fixed time that is the
  // machine's: virtual time on the simulated PC, a deadline moved on (and
  // waited for before anything is seen) on the Linux host.
  virtual void Spin(uint16_t count) = 0;
  // The machine whose spins and direct memory accesses do the work: a layer
  // in front of another that passes them on unchanged names the inner one,
  // so that the delay loop's calls and the waits' reads of the tick counter,
  // millions a second, skip the layer.
  virtual Machine& Hardware() { return *this; }
  // The clock that every spin of this machine only adds to, the same as its
  // Spin does (see SpinClock); null when a spin does more.
  virtual SpinClock* SpinsOnlyAddTime() { return nullptr; }
};

// The machine this run uses; set once at start, before any call below.
void UseMachine(Machine* machine);
namespace dos_bios_internal {
inline Machine* current_machine = nullptr;
inline Machine* hardware = nullptr;  // current_machine's Hardware()
inline SpinClock* spin_clock = nullptr;  // hardware's SpinsOnlyAddTime()
[[noreturn]] void NoMachineChosen();
}  // namespace dos_bios_internal
// Inline: the delay loop calls through here thousands of times a character.
inline Machine& CurrentMachine() {
  if (dos_bios_internal::current_machine == nullptr) dos_bios_internal::NoMachineChosen();
  return *dos_bios_internal::current_machine;
}

// The calls the program modules make, forwarded to the current machine.
inline const uint8_t* DosCommandTail() { return CurrentMachine().CommandTail(); }
inline bool DosOpen(const char* name, uint16_t* handle) { return CurrentMachine().DosOpen(name, handle); }
inline bool DosRead(uint16_t handle, uint8_t* buf, uint16_t count, uint16_t* got) {
  return CurrentMachine().DosRead(handle, buf, count, got);
}
inline void DosClose(uint16_t handle) { CurrentMachine().DosClose(handle); }
inline void DosWrite(uint16_t handle, const uint8_t* bytes, uint16_t count) {
  CurrentMachine().DosWrite(handle, bytes, count);
}
[[noreturn]] inline void DosExit(uint8_t code) {
  CurrentMachine().DosExit(code);
  std::abort();  // a machine's DosExit never returns
}
inline uint8_t BiosGetVideoPage() { return CurrentMachine().VideoGetPage(); }
inline uint16_t BiosGetCursorShape(uint8_t page) { return CurrentMachine().VideoGetCursorShape(page); }
inline void BiosSetCursorShape(uint16_t cx) { CurrentMachine().VideoSetCursorShape(cx); }
inline void BiosSetCursorPos(uint8_t page, uint8_t row, uint8_t col) {
  CurrentMachine().VideoSetCursorPos(page, row, col);
}
inline void BiosWriteCharAttr(uint8_t page, uint8_t ch, uint8_t attr, uint16_t count) {
  CurrentMachine().VideoWriteCharAttr(page, ch, attr, count);
}
inline void BiosScrollUp(uint8_t lines, uint8_t attr, uint8_t top, uint8_t left, uint8_t bottom,
                         uint8_t right) {
  CurrentMachine().VideoScrollUp(lines, attr, top, left, bottom, right);
}
inline bool BiosKeyWaiting() { return CurrentMachine().KeyWaiting(); }
inline uint16_t BiosReadKey() { return CurrentMachine().ReadKey(); }
inline Machine& CurrentHardware() {
  if (dos_bios_internal::hardware == nullptr) dos_bios_internal::NoMachineChosen();
  return *dos_bios_internal::hardware;
}
inline uint8_t PeekB(FarPtr at) { return CurrentHardware().PeekB(at); }
inline uint16_t PeekW(FarPtr at) { return CurrentHardware().PeekW(at); }
inline void FillW(FarPtr at, uint16_t count, uint16_t value) { CurrentHardware().FillW(at, count, value); }
inline void Spin(uint16_t count) {
  if (SpinClock* clock = dos_bios_internal::spin_clock) {
    clock->Add(count);
    return;
  }
  CurrentHardware().Spin(count);
}
