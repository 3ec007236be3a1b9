// What the terminal sends us, one byte at a time: SGR mouse reports and
// Ctrl-C. Parameters are collected once, then one dispatch on the final byte.
#include "win_tty.h"

void TtyInput::Feed(const uint8_t* p, size_t n, std::vector<TtyEvent>& out) {
  for (size_t i = 0; i < n; ++i) Byte(p[i], out);
}

void TtyInput::Byte(uint8_t b, std::vector<TtyEvent>& out) {
  // C0 controls act at once, even inside a sequence (ECMA-48 5.4); ESC
  // starts a new sequence wherever it comes.
  if (b == 0x03) {  // ETX: Ctrl-C, the terminal's interrupt key
    out.push_back(TtyEvent{TtyEvent::Interrupt});
    return;
  }
  if (b == 0x1B) {
    state_ = Escape;
    return;
  }
  if (b < 0x20) return;

  switch (state_) {
    case Ground:  // typed keys do nothing in the dialog
      return;
    case Escape:
      if (b == '[') {  // CSI
        state_ = CsiEntry;
        marker_ = 0;
        count_ = 0;
        for (uint16_t& v : params_) v = 0;
      } else {
        state_ = Ground;  // another escape: nothing we act on
      }
      return;
    case CsiEntry:
      if (b >= 0x3C && b <= 0x3F) {  // private marker: < = > ?
        marker_ = b;
        state_ = CsiParam;
        return;
      }
      [[fallthrough]];
    case CsiParam:
      if (b >= '0' && b <= '9') {
        if (count_ == 0) count_ = 1;
        if (count_ <= kMaxParams) {
          uint16_t& v = params_[count_ - 1];
          uint32_t next = v * 10u + (b - '0');
          v = next > UINT16_MAX ? UINT16_MAX : static_cast<uint16_t>(next);  // saturate
        }
        state_ = CsiParam;
      } else if (b == ';') {
        if (count_ == 0) count_ = 1;
        ++count_;
        state_ = CsiParam;
      } else if (b >= 0x40 && b <= 0x7E) {
        Dispatch(b, out);
        state_ = Ground;
      } else {  // intermediate bytes or a marker out of place: not ours
        state_ = CsiIgnore;
      }
      return;
    case CsiIgnore:
      if (b >= 0x40 && b <= 0x7E) state_ = Ground;
      return;
  }
}

void TtyInput::Dispatch(uint8_t final, std::vector<TtyEvent>& out) {
  // SGR mouse: CSI < b ; x ; y M (press) or m (release), x and y from 1.
  if (marker_ != '<' || (final != 'M' && final != 'm') || count_ != 3) return;
  uint16_t b = params_[0], x = params_[1], y = params_[2];
  if (x == 0 || y == 0) return;
  // Bit 5 is motion, bits 6 and 7 the wheel and extra buttons: no clicks.
  if (b & (32 | 64 | 128)) return;
  TtyEvent e{final == 'M' ? TtyEvent::MousePress : TtyEvent::MouseRelease};
  e.button = static_cast<uint8_t>(b & 3);  // bits 2-4 are Shift, Meta, Ctrl
  e.col = static_cast<uint16_t>(x - 1);
  e.row = static_cast<uint16_t>(y - 1);
  out.push_back(e);
}
