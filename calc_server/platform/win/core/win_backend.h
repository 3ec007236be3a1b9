// The narrow interface between the window system's core (win_core.cpp: classes,
// handles, the dialog manager, the message queue) and the back-end that draws
// windows (the core alone, which is the headless one, backends/fltk,
// backends/tty; named only by the choice, choice/win_choice.h). The core owns
// every window's state; a back-end only mirrors it on screen and turns the
// user's actions into posted messages with WinPostCommand / WinPostClose.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "win16.h"
#include "win_resources.h"
#include "win_wait.h"

struct WinRect {
  int x, y, cx, cy;
};

// A control of a dialog: a child window with its own handle.
struct WinControl {
  HWND hwnd;
  uint16_t id;
  std::string cls;  // lower case: "button", "edit"
  std::string text;
  uint32_t style;
  WinRect du;  // in dialog units, from the template
  bool pressed = false;  // BM_SETSTATE
  void* peer = nullptr;  // the back-end's widget
};

// A top-level window built by the dialog manager.
struct WinWindow {
  HWND hwnd;
  std::string cls;  // the window class name as registered
  WNDPROC proc;
  std::string caption;
  uint32_t style;
  WinRect du;
  uint16_t pointSize;
  std::string face;
  uint32_t background;  // 0xRRGGBB, from the class brush
  const res::IconGroup* icon;  // null: none
  bool visible = false;
  bool destroying = false;  // WM_DESTROY is being delivered
  std::vector<WinControl> controls;  // in creation order
  void* peer = nullptr;
};

class WinBackendOps {
 public:
  virtual ~WinBackendOps() = default;
  // Builds the window and its controls (hidden); false when it cannot.
  virtual bool Create(WinWindow& w) = 0;
  virtual void Destroy(WinWindow& w) = 0;
  virtual void Show(WinWindow& w, int nCmdShow) = 0;
  virtual void SetText(WinWindow& w, WinControl& c) = 0;
  virtual void SetPressed(WinWindow& w, WinControl& c) = 0;
  // Blocks until the user did something, one of set.fds is ready or the
  // deadline passed; handles the window events and fills set.fds' revents.
  virtual void Wait(WinWaitSet& set) = 0;
};

// The back-end that draws from now on (null: the headless one). Windows
// already built stay with the back-end that built them; set it first.
void WinSetBackend(WinBackendOps* ops);
WinBackendOps* WinActiveBackend();
// The headless back-end is the core alone: no visible window, every control
// and its text kept in the core, a wait polls the wait sources. The core
// uses it until it is given another.
WinBackendOps* WinHeadlessBackend();

// Calls a back-end makes into the core.
// A key was clicked: posts WM_COMMAND (id, MAKELPARAM(control, BN_CLICKED)).
void WinPostCommand(HWND hwndDlg, const WinControl& c);
// The user asked to close the window: posts WM_CLOSE.
void WinPostClose(HWND hwndDlg);
// Asks every top-level window to close (WM_CLOSE), as the user's close does;
// with no window yet, posts the quit message.
void WinRequestClose();

// The state of a top-level window (null for any other handle), for back-ends
// and tests that look at what the dialog manager built.
const WinWindow* WinWindowOf(HWND hwnd);

// Helpers the back-ends share.
// Dialog units to pixels with the font's base units: x * baseX / 4 and
// y * baseY / 8, rounded to the nearest pixel.
WinRect WinDialogToPixels(const WinRect& du, int baseX, int baseY);
// System colour by index (COLOR_APPWORKSPACE, ...) as 0xRRGGBB.
uint32_t WinSysColor(int index);
