// Hooks for tests of the window system and of programs built on it.
#pragma once

#include "win16.h"

// Puts the window system back to its program-start state (classes, windows,
// queue, wait sources; the headless back-end; the record of sent messages
// emptied and switched off).
void WinResetForTests();
// Whether SendMessage keeps a record of what it carries. Off at program
// start, so that a long run does not grow with every message.
void WinRecordSentMessages(bool on);
// Every message given to SendMessage while recording was on, since the last
// reset, in order.
struct SentMessage {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};
const SentMessage* WinSentMessages(unsigned* count);
