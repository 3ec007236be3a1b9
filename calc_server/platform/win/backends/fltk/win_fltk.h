// The FLTK back-end: a real window when a display opens. What it shows is
// readable too, for tests that check it against the X server.
#pragma once

#include <string>

#include "win_backend.h"

// The one instance, or null when no display opens.
WinBackendOps* WinFltkBackend();

struct WinFltkWindowInfo {
  unsigned long xid;  // 0 until the window is first shown
  bool drawn;         // on screen, with nothing left to draw
  int baseX, baseY;  // base units of the dialog font, in pixels
  double dpi;        // the desktop's scale the window was made at
  int fontSize;      // the dialog font's height asked for, in pixels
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
