// The program's own shell (InitApplication, InitInstance, WndProc) and engine
// on the FLTK back-end under a private Xvfb: real clicks on the keys show the
// engine's numbers in the display field.
#include <gtest/gtest.h>

#include <string>

#include "main.h"
#include "tessarin.h"
#include "win_choice.h"
#include "win_testing.h"
#include "win_xtest.h"
// After gtest: Xlib's macros would clash with it.
#include <X11/Xlib.h>

namespace {

class WinShellFltk : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(g_xvfb && g_xvfb->ok()) << "Xvfb did not start";
    WinResetForTests();
    ASSERT_EQ(WinStartup(), WinBackend::Fltk);
    g_pcalc = CCalc::Create();  // what InitOle leaves behind, without the bus
    ASSERT_NE(g_pcalc, nullptr);
    ASSERT_TRUE(InitApplication(hinst_));
    ASSERT_TRUE(InitInstance(hinst_, SW_SHOWNORMAL));
    hwnd_ = g_pcalc->m_hwnd;
    info_ = ShowAndWait(hwnd_);
  }
  void TearDown() override {
    WinResetForTests();
    if (g_pcalc) g_pcalc->Release();
    g_pcalc = nullptr;
  }
  std::string Readout() {
    char buf[32];
    GetDlgItemText(hwnd_, IDC_READOUT, buf, sizeof buf);
    EXPECT_EQ(ControlOf(hwnd_, IDC_READOUT).label, buf);  // what the window shows
    return buf;
  }
  // The program's message loop, until one key press has been handled.
  void RunUntilCommand() {
    for (;;) {
      MSG msg = NextMessage(kHangGuardSeconds);
      ASSERT_NE(msg.message, kTimedOut) << "no key press arrived";
      ASSERT_NE(msg.message, WM_QUIT);
      TranslateMessage(&msg);
      DispatchMessage(&msg);
      if (msg.message == WM_COMMAND) return;
    }
  }

  HINSTANCE hinst_ = reinterpret_cast<HINSTANCE>(1);
  HWND hwnd_ = nullptr;
  WinFltkWindowInfo info_{};
};

TEST_F(WinShellFltk, ClickedKeysShowTheirResultInTheDisplayField) {
  EXPECT_EQ(Readout(), "0");
  struct Step {
    int key;
    const char* shows;
  };
  for (const Step& s : {Step{IDC_DIGIT0 + 7, "7"}, Step{IDC_OPADD, "7"}, Step{IDC_DIGIT0 + 8, "8"},
                        Step{IDC_EQUALS, "15"}, Step{IDC_CLEAR, "0"}}) {
    SCOPED_TRACE(s.key);
    ClickControl(hwnd_, info_.xid, s.key);
    RunUntilCommand();
    EXPECT_EQ(Readout(), s.shows);
  }
}

TEST_F(WinShellFltk, ClosingTheWindowEndsTheLoopWithCodeZero) {
  // The window manager's close request, as a window manager sends it.
  Shell("xdotool key --window " + std::to_string(info_.xid) + " Escape");  // no close by key
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = info_.xid;
  ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
  XSendEvent(dpy, info_.xid, False, NoEventMask, &ev);
  XCloseDisplay(dpy);
  std::vector<UINT> seen;
  MSG msg;
  for (;;) {
    msg = NextMessage(kHangGuardSeconds);
    ASSERT_NE(msg.message, kTimedOut);
    if (msg.message == WM_QUIT) break;
    seen.push_back(msg.message);
    DispatchMessage(&msg);
  }
  EXPECT_EQ(msg.wParam, 0);
  EXPECT_EQ(seen, std::vector<UINT>{WM_CLOSE});
  EXPECT_EQ(WinWindowOf(hwnd_), nullptr);
}

}  // namespace
