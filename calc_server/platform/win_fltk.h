// What the FLTK back-end shows, for tests that check it against the X server.
#pragma once

#include <string>

#include "win_backend.h"

struct WinFltkWindowInfo {
  unsigned long xid;  // 0 until the window is first shown
  bool drawn;         // on screen, with nothing left to draw
  int baseX, baseY;  // base units of the dialog font, in pixels
  WinRect px;        // the window's client area
  bool resizable;
};
bool WinFltkGetWindow(HWND hwnd, WinFltkWindowInfo* out);

struct WinFltkControlInfo {
  WinRect px;  // relative to the window
  std::string label;
  bool pressed;    // drawn held down
  bool focusable;  // takes keyboard focus
  int order;       // position among the window's children (creation order)
};
bool WinFltkGetControl(HWND hwndDlg, int id, WinFltkControlInfo* out);

// Draws every shown window anew and waits until the X server has it.
void WinFltkFlush();
