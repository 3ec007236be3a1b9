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

// The delay loop's spins as the program makes them: the spins and the Spin
// calls, counted. Spin below adds to the hardware machine's counters in
// place and calls nothing, so that a delay of thousands of calls folds into
// one add of each; the machine reads the counters at its next call that
// depends on them and works out what they mean (virtual time, a deadline).
struct SpinCounters {
  void Add(uint16_t count) {
    spins += count;
    ++calls;
  }
  uint64_t spins = 0;  // spins made
  uint64_t calls = 0;  // Spin calls made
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
  // waited for before anything is seen) on the Linux host. The spins only
  // add to the counters (see SpinCounters).
  void Spin(uint16_t count) { Spins().Add(count); }
  // The counters this machine's spins add to. A machine keeps its own, or
  // names those of the machine behind it; before each of its calls that
  // depends on the spins it takes those made since its last look.
  virtual SpinCounters& Spins() = 0;
  // The machine whose spins and direct memory accesses do the work: a layer
  // in front of another that passes them on unchanged names the inner one,
  // so that the delay loop's calls and the waits' reads of the tick counter,
  // millions a second, skip the layer.
  virtual Machine& Hardware() { return *this; }
};

// The machine this run uses; set once at start, before any call below.
void UseMachine(Machine* machine);
namespace dos_bios_internal {
inline Machine* current_machine = nullptr;
inline Machine* hardware = nullptr;  // current_machine's Hardware()
// hardware's Spins(); with no machine chosen, counters no one reads: every
// other call stops the run then, and a test here would keep the delay loop
// from folding its adds into one.
inline SpinCounters no_machine_spins;
inline SpinCounters* spins = &no_machine_spins;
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
// Adds only, with no branch and no call: a loop of these folds into one add
// of its spins and one of its calls.
inline void Spin(uint16_t count) { dos_bios_internal::spins->Add(count); }
