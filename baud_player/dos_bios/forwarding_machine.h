// A Machine that passes every call on to another, unchanged: the base of a
// layer in front of a machine, which overrides only the calls it changes.
//
//   class Layer : public ForwardingMachine {
//     bool DosOpen(const char* name, uint16_t* handle) override;  // changed
//   };                                                             // the rest pass on
//
// Hardware() names the inner machine's hardware, so that the delay loop and
// the reads of the tick counter skip the layer; a layer that keeps its own
// spins or changes the direct memory calls must override Hardware() too.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "dos_bios/dos_bios.h"

class ForwardingMachine : public Machine {
 public:
  explicit ForwardingMachine(Machine& inner) : inner_(inner) {}

  const uint8_t* CommandTail() override { return inner_.CommandTail(); }
  bool DosOpen(const char* name, uint16_t* handle) override { return inner_.DosOpen(name, handle); }
  bool DosRead(uint16_t handle, uint8_t* buf, uint16_t count, uint16_t* got) override {
    return inner_.DosRead(handle, buf, count, got);
  }
  void DosClose(uint16_t handle) override { inner_.DosClose(handle); }
  void DosWrite(uint16_t handle, const uint8_t* bytes, uint16_t count) override {
    inner_.DosWrite(handle, bytes, count);
  }
  [[noreturn]] void DosExit(uint8_t code) override {
    inner_.DosExit(code);
    std::abort();  // a machine's DosExit never returns
  }
  uint8_t VideoGetPage() override { return inner_.VideoGetPage(); }
  uint16_t VideoGetCursorShape(uint8_t page) override { return inner_.VideoGetCursorShape(page); }
  void VideoSetCursorShape(uint16_t cx) override { inner_.VideoSetCursorShape(cx); }
  void VideoSetCursorPos(uint8_t page, uint8_t row, uint8_t col) override {
    inner_.VideoSetCursorPos(page, row, col);
  }
  void VideoWriteCharAttr(uint8_t page, uint8_t ch, uint8_t attr, uint16_t count) override {
    inner_.VideoWriteCharAttr(page, ch, attr, count);
  }
  void VideoScrollUp(uint8_t lines, uint8_t attr, uint8_t top, uint8_t left, uint8_t bottom,
                     uint8_t right) override {
    inner_.VideoScrollUp(lines, attr, top, left, bottom, right);
  }
  bool KeyWaiting() override { return inner_.KeyWaiting(); }
  uint16_t ReadKey() override { return inner_.ReadKey(); }
  uint8_t PeekB(FarPtr at) override { return inner_.PeekB(at); }
  uint16_t PeekW(FarPtr at) override { return inner_.PeekW(at); }
  void FillW(FarPtr at, uint16_t count, uint16_t value) override { inner_.FillW(at, count, value); }
  SpinCounters& Spins() override { return inner_.Spins(); }
  Machine& Hardware() override { return inner_.Hardware(); }

 protected:
  Machine& Inner() { return inner_; }

 private:
  Machine& inner_;
};
