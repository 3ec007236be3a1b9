// The FLTK back-end against a real X server: a private Xvfb per test process,
// clicks and keys from xdotool, the window manager's requests and the
// window's pixels through Xlib.
#include <gtest/gtest.h>
// After gtest: Xlib's macros (None, Bool, Status) would clash with it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "win16.h"
#include "win_backend.h"
#include "win_choice.h"
#include "win_testing.h"
#include "win_fltk.h"
#include "win_xtest.h"

namespace {

// The tests drive a dialog through the Windows-style API and check it from two sides: the
// back-end's own info structs, and the X server through a second Xlib connection. The fixture
// builds a hidden dialog, and showing it yields the X window id that the Xlib queries, clicks and
// property reads need. Input comes back through NextMessage, which leaves dispatching to the test.
// DispatchMessage then carries the message to Proc, which logs it in g_seen, the global that the
// fixture clears before creating the dialog.
std::vector<UINT> g_seen;
// Logs the number before default processing, so messages sent during that processing land after
// it. A dispatched WM_CLOSE is thus followed by the WM_DESTROY it causes.
LRESULT Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  g_seen.push_back(msg);
  return DefWindowProc(hwnd, msg, wParam, lParam);
}

// dpy_ is a client connection separate from the back-end's. It sees what the server has already
// processed, so back-end requests must be flushed before a test looks at the window through it.
class WinFltk : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(g_xvfb && g_xvfb->ok()) << "Xvfb did not start";
    WinResetForTests();
    ASSERT_EQ(WinStartup(), WinBackend::Fltk);
    // Must come before CreateDialog: WM_CREATE arrives during creation, and the click test expects
    // it as the first entry.
    g_seen.clear();
    WNDCLASS wc{};
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = Proc;
    // A window class of one's own that serves a dialog has to reserve this space, where the
    // Windows dialog manager keeps its data.
    wc.cbWndExtra = DLGWINDOWEXTRA;
    wc.hIcon = LoadIcon(nullptr, "Tessarin");
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    // Windows takes a system colour index plus one as a brush, so that index 0 is not mistaken for
    // a null brush.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_APPWORKSPACE + 1);
    wc.lpszClassName = "Tessarin";
    ASSERT_NE(RegisterClass(&wc), 0);
    // No dialog procedure is passed, so the tests watch messages through the class's Proc.
    hwnd_ = CreateDialog(nullptr, "Tessarin", nullptr, nullptr);
    ASSERT_NE(hwnd_, nullptr);
    dpy_ = XOpenDisplay(nullptr);
    ASSERT_NE(dpy_, nullptr);
  }
  void TearDown() override {
    WinResetForTests();
    // gtest runs TearDown even after a failed ASSERT in SetUp, when the display may not have been
    // opened yet.
    if (dpy_) XCloseDisplay(dpy_);
  }

  WinFltkWindowInfo Show() { return ShowAndWait(hwnd_); }
  WinFltkControlInfo Control(int id) { return ControlOf(hwnd_, id); }
  void Click(unsigned long xid, int id) { ClickControl(hwnd_, xid, id); }

  // Returns the property's 32-bit items, or an empty vector if it is missing or has another
  // format. The length limit counts 32-bit units: 65536 of them, well above the 5124 that a 32 and
  // a 64 pixel icon take together.
  std::vector<unsigned long> Property(unsigned long xid, const char* name) {
    Atom atom = XInternAtom(dpy_, name, False), type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    std::vector<unsigned long> out;
    if (XGetWindowProperty(dpy_, xid, atom, 0, 1 << 16, False, AnyPropertyType, &type, &format, &n, &after,
                           &data) == Success &&
        data) {
      auto* longs = reinterpret_cast<unsigned long*>(data);  // format 32 comes as longs
      if (format == 32) out.assign(longs, longs + n);
      XFree(data);
    }
    return out;
  }

  HWND hwnd_ = nullptr;
  Display* dpy_ = nullptr;
};

TEST_F(WinFltk, WindowIsCreatedHiddenAndShownOnlyByShowWindow) {
  WinFltkWindowInfo info{};
  ASSERT_TRUE(WinFltkGetWindow(hwnd_, &info));
  EXPECT_EQ(info.xid, 0u);  // no X window before ShowWindow
  info = Show();
  EXPECT_NE(info.xid, 0u);
  XWindowAttributes attr;
  ASSERT_TRUE(XGetWindowAttributes(dpy_, info.xid, &attr));
  EXPECT_EQ(attr.map_state, IsViewable);
  ShowWindow(hwnd_, SW_HIDE);
  WinFltkFlush();
  // Hidden: unmapped, or (as FLTK does) the X window is gone until shown again.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  // Asking about a destroyed window raises BadWindow, and Xlib's default handler would end the
  // process. With the handler above the call just returns 0, and attr is then not read.
  bool gone = !XGetWindowAttributes(dpy_, info.xid, &attr);
  EXPECT_TRUE(gone || attr.map_state != IsViewable);
  // Take the info again: if hiding destroyed the X window, the old id is no longer valid.
  info = Show();
  ASSERT_TRUE(XGetWindowAttributes(dpy_, info.xid, &attr));
  EXPECT_EQ(attr.map_state, IsViewable);
}

TEST_F(WinFltk, WindowTellsTheWindowManagerWhatTheDialogIs) {
  WinFltkWindowInfo info = Show();
  char* name = nullptr;
  ASSERT_TRUE(XFetchName(dpy_, info.xid, &name));
  EXPECT_STREQ(name, "Tessarin");
  XFree(name);
  XClassHint hint{};
  ASSERT_TRUE(XGetClassHint(dpy_, info.xid, &hint));
  EXPECT_STREQ(hint.res_class, "Tessarin");
  XFree(hint.res_name);
  XFree(hint.res_class);

  // Not resizable: the smallest and largest size are the window's size.
  XSizeHints size{};
  long supplied = 0;
  ASSERT_TRUE(XGetWMNormalHints(dpy_, info.xid, &size, &supplied));
  EXPECT_FALSE(info.resizable);
  // The minimum and maximum fields mean something only when their flags are set, so the flags are
  // asserted first.
  ASSERT_TRUE(size.flags & PMinSize);
  ASSERT_TRUE(size.flags & PMaxSize);
  EXPECT_EQ(size.min_width, info.px.cx);
  EXPECT_EQ(size.max_width, info.px.cx);
  EXPECT_EQ(size.min_height, info.px.cy);
  EXPECT_EQ(size.max_height, info.px.cy);

  // Caption, system menu and minimise box; no maximise box, no sizing frame.
  std::vector<unsigned long> mwm = Property(info.xid, "_MOTIF_WM_HINTS");
  ASSERT_EQ(mwm.size(), 5u);
  // Item 0 holds the flags; the functions and the decorations follow as items 1 and 2.
  const unsigned long funcs = mwm[1], decor = mwm[2];
  EXPECT_TRUE(funcs & 8) << "minimise";
  EXPECT_TRUE(funcs & 32) << "close";
  EXPECT_FALSE(funcs & 16) << "maximise";
  EXPECT_FALSE(funcs & 2) << "resize";
  EXPECT_TRUE(decor & 8) << "title";
  EXPECT_TRUE(decor & 16) << "menu";
  EXPECT_TRUE(decor & 32) << "minimise box";
  EXPECT_FALSE(decor & 64) << "maximise box";

  // The icon: one 32 x 32 image, transparent around the calculator.
  std::vector<unsigned long> icon = Property(info.xid, "_NET_WM_ICON");
  // Width, height, then one ARGB item per pixel: 1026 items, which leaves no room for a second
  // image.
  ASSERT_EQ(icon.size(), 2u + 32 * 32);
  EXPECT_EQ(icon[0], 32u);
  EXPECT_EQ(icon[1], 32u);
  EXPECT_EQ(icon[2] >> 24 & 0xFF, 0u);  // top-left pixel: transparent
  int opaqueRed = 0;
  // Where long has 64 bits, Xlib may sign-extend an item with its top bit set, so the mask keeps
  // the low 32 bits for the comparison.
  for (size_t i = 2; i < icon.size(); ++i) opaqueRed += (icon[i] & 0xFFFFFFFF) == 0xFFFF0000;
  EXPECT_GT(opaqueRed, 10);
}

TEST_F(WinFltk, ControlsArePlacedFromDialogUnitsWithTheFontsBaseUnits) {
  WinFltkWindowInfo info = Show();
  // An 8-point sans serif: about 5 to 7 pixels wide and 11 to 15 high.
  EXPECT_GE(info.baseX, 4);
  EXPECT_LE(info.baseX, 8);
  EXPECT_GE(info.baseY, 10);
  EXPECT_LE(info.baseY, 16);
  const WinWindow* w = WinWindowOf(hwnd_);
  // From here on the base units stand on both sides of the comparisons. The range checks above are
  // what tie them to a plausible font size.
  WinRect win = WinDialogToPixels(w->du, info.baseX, info.baseY);
  EXPECT_EQ(info.px.cx, win.cx);
  EXPECT_EQ(info.px.cy, win.cy);

  std::vector<WinRect> keys;
  int order = 0;
  for (const WinControl& c : w->controls) {
    SCOPED_TRACE(c.id);
    WinFltkControlInfo ci = Control(c.id);
    EXPECT_EQ(ci.order, order++);  // created in the template's order
    WinRect want = WinDialogToPixels(c.du, info.baseX, info.baseY);
    EXPECT_EQ(ci.px.x, want.x);
    EXPECT_EQ(ci.px.y, want.y);
    EXPECT_EQ(ci.px.cx, want.cx);
    EXPECT_EQ(ci.px.cy, want.cy);
    EXPECT_EQ(ci.label, c.text);
    EXPECT_FALSE(ci.focusable);  // no dialog keyboard navigation
    EXPECT_GE(ci.px.x, 0);
    EXPECT_LE(ci.px.x + ci.px.cx, info.px.cx);
    EXPECT_LE(ci.px.y + ci.px.cy, info.px.cy);
    if (c.cls == "button") keys.push_back(ci.px);
  }
  // Between the controls: the application-workspace colour.
  XImage* img = XGetImage(dpy_, info.xid, 1, 1, 1, 1, AllPlanes, ZPixmap);
  ASSERT_NE(img, nullptr);
  EXPECT_EQ(XGetPixel(img, 0, 0) & 0xFFFFFF, WinSysColor(COLOR_APPWORKSPACE));
  XDestroyImage(img);
  ASSERT_EQ(keys.size(), 16u);
  for (size_t i = 0; i < keys.size(); ++i)
    for (size_t j = i + 1; j < keys.size(); ++j) {
      const WinRect &a = keys[i], &b = keys[j];
      // Edges are half-open, so touching keys count as apart: one at x 10 with width 20 ends at
      // 30, and a neighbour may start at 30.
      bool apart = a.x + a.cx <= b.x || b.x + b.cx <= a.x || a.y + a.cy <= b.y || b.y + b.cy <= a.y;
      EXPECT_TRUE(apart) << "keys " << i << " and " << j << " overlap";
    }
}

// The icon images on the window, as (width, height, pixels).
struct IconImage {
  unsigned long w, h;
  std::vector<unsigned long> px;
};
// Splits the property into its images, which lie end to end. For sizes 32 and 64 the index goes
// from 0 to 1026 to 5124, the end. An image whose pixels run past the end is dropped and stops the
// walk.
std::vector<IconImage> Icons(const std::vector<unsigned long>& prop) {
  std::vector<IconImage> out;
  for (size_t i = 0; i + 2 <= prop.size();) {
    IconImage img{prop[i], prop[i + 1], {}};
    size_t n = img.w * img.h;
    if (i + 2 + n > prop.size()) break;
    img.px.assign(prop.begin() + i + 2, prop.begin() + i + 2 + n);
    out.push_back(img);
    i += 2 + n;
  }
  return out;
}

TEST_F(WinFltk, AtTwiceTheScaleUnitsFontAndIconAreTwiceAsLarge) {
  WinFltkWindowInfo one = Show();
  EXPECT_EQ(one.dpi, 96);
  // The variable is set just around this creation, so the fixture's window stays at 96 dpi beside
  // the new one. It is unset before the assertion, so that a failure cannot leave it set for later
  // tests.
  setenv("TESSARIN_DPI", "192", 1);
  HWND twice = CreateDialog(nullptr, "Tessarin", nullptr, nullptr);
  unsetenv("TESSARIN_DPI");
  ASSERT_NE(twice, nullptr);
  WinFltkWindowInfo two = ShowAndWait(twice);
  EXPECT_EQ(two.dpi, 192);
  EXPECT_EQ(two.baseX, 2 * one.baseX);
  EXPECT_EQ(two.baseY, 2 * one.baseY);
  // One unit of slack for rounding: a size of 11 may become 21 or 22.
  EXPECT_GE(two.fontSize, 2 * one.fontSize - 1);
  EXPECT_LE(two.fontSize, 2 * one.fontSize);
  for (const WinControl& c : WinWindowOf(twice)->controls) {
    WinRect want = WinDialogToPixels(c.du, two.baseX, two.baseY);
    WinRect got = ControlOf(twice, c.id).px;
    EXPECT_EQ(got.x, want.x) << c.id;
    EXPECT_EQ(got.cy, want.cy) << c.id;
  }
  // The icon: the 32-pixel image, and the same drawn at 64, each pixel twice.
  std::vector<IconImage> icons = Icons(Property(two.xid, "_NET_WM_ICON"));
  ASSERT_EQ(icons.size(), 2u);
  // The images may come in either order, so they are told apart by width.
  const IconImage &small = icons[0].w == 32 ? icons[0] : icons[1], &large = icons[0].w == 32 ? icons[1] : icons[0];
  ASSERT_EQ(small.w, 32u);
  ASSERT_EQ(large.w, 64u);
  ASSERT_EQ(large.h, 64u);
  // Large pixel (x, y) must equal small pixel (x / 2, y / 2): (63, 63) maps to index 31 * 32 + 31
  // = 1023, the last one.
  int differ = 0;
  for (unsigned long y = 0; y < 64; ++y)
    for (unsigned long x = 0; x < 64; ++x)
      differ += (large.px[y * 64 + x] & 0xFFFFFFFF) != (small.px[y / 2 * 32 + x / 2] & 0xFFFFFFFF);
  EXPECT_EQ(differ, 0);
  // At 96 dpi the one image it has.
  EXPECT_EQ(Icons(Property(one.xid, "_NET_WM_ICON")).size(), 1u);
  DestroyWindow(twice);
}

TEST_F(WinFltk, MouseClicksOnKeysReachTheQueueAndKeysDoNothing) {
  WinFltkWindowInfo info = Show();
  // Keys typed into the window press nothing and do not close it.
  Shell("xdotool key --window " + std::to_string(info.xid) + " space Return Tab space 7 Escape");
  // The typed keys are checked indirectly: a message caused by one would be queued ahead of the
  // first click's and fail the checks below, or show up in g_seen.
  for (int id : {1007, 1010, 1008, 1020}) {
    SCOPED_TRACE(id);
    Click(info.xid, id);
    MSG msg = NextMessage(10);
    ASSERT_EQ(msg.message, WM_COMMAND);
    EXPECT_EQ(msg.hwnd, hwnd_);
    EXPECT_EQ(msg.wParam, id);
    // The high word of lParam carries the notification code and the low word the control's handle.
    // A handle is wider than 16 bits here, so the next check compares low words.
    EXPECT_EQ(static_cast<uint16_t>(static_cast<uint32_t>(msg.lParam) >> 16), BN_CLICKED);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(GetDlgItem(hwnd_, id)) & 0xFFFF,
              static_cast<uint32_t>(msg.lParam) & 0xFFFF);
    DispatchMessage(&msg);
  }
  EXPECT_EQ(g_seen, (std::vector<UINT>{WM_CREATE, WM_COMMAND, WM_COMMAND, WM_COMMAND, WM_COMMAND}));
}

TEST_F(WinFltk, DisplayFieldShowsItsTextRightAligned) {
  WinFltkWindowInfo info = Show();
  WinRect r = Control(1030).px;
  // Dark pixels inside the field's border, by column.
  auto darkColumns = [&] {
    WinFltkFlush();
    // Leaves out 3 pixels on each side, hence the 6 taken off width and height, so the border does
    // not count as text.
    XImage* img = XGetImage(dpy_, info.xid, r.x + 3, r.y + 3, r.cx - 6, r.cy - 6, AllPlanes, ZPixmap);
    std::vector<int> cols;
    if (!img) return cols;
    for (int x = 0; x < r.cx - 6; ++x)
      for (int y = 0; y < r.cy - 6; ++y) {
        unsigned long p = XGetPixel(img, x, y);
        // The three channels add up to 765 for white. Black text gives 0, while a mid grey of 128
        // per channel gives 384 and is not counted.
        if (((p >> 16 & 0xFF) + (p >> 8 & 0xFF) + (p & 0xFF)) < 300) {
          // One dark pixel is enough, so a column is listed once. Columns are scanned left to
          // right, which makes front() the leftmost and back() the rightmost.
          cols.push_back(x);
          break;
        }
      }
    XDestroyImage(img);
    return cols;
  };
  EXPECT_TRUE(darkColumns().empty());  // empty at first
  SetDlgItemText(hwnd_, 1030, "15");
  EXPECT_EQ(Control(1030).label, "15");
  std::vector<int> cols = darkColumns();
  ASSERT_FALSE(cols.empty()) << "the text was not drawn";
  EXPECT_GT(cols.front(), (r.cx - 6) * 2 / 3) << "the text is not at the right";
  SetDlgItemText(hwnd_, 1030, "-2147483648");
  cols = darkColumns();
  ASSERT_FALSE(cols.empty());
  EXPECT_GT(cols.back(), (r.cx - 6) * 3 / 4);
  EXPECT_LT(cols.front(), (r.cx - 6) / 2);  // a long number fills leftwards
}

TEST_F(WinFltk, WindowManagerCloseRequestIsWmClose) {
  WinFltkWindowInfo info = Show();
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = info.xid;
  ev.xclient.message_type = XInternAtom(dpy_, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy_, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server delivers the event to the client that created the window,
  // which is the back-end.
  ASSERT_TRUE(XSendEvent(dpy_, info.xid, False, NoEventMask, &ev));
  // XSendEvent merely buffers the request, and NextMessage does not flush this connection.
  XFlush(dpy_);
  MSG msg = NextMessage(10);
  ASSERT_EQ(msg.message, WM_CLOSE);
  EXPECT_EQ(msg.hwnd, hwnd_);
  DispatchMessage(&msg);  // default processing destroys the window
  EXPECT_EQ(g_seen.back(), WM_DESTROY);
  EXPECT_EQ(WinWindowOf(hwnd_), nullptr);
  XSync(dpy_, False);
  Window root, parent, *children = nullptr;
  unsigned n = 0;
  ASSERT_TRUE(XQueryTree(dpy_, DefaultRootWindow(dpy_), &root, &parent, &children, &n));
  for (unsigned i = 0; i < n; ++i) {
    XWindowAttributes attr;
    // Searching the root's children first means that an id already destroyed is simply not found,
    // instead of raising BadWindow.
    if (children[i] == info.xid && XGetWindowAttributes(dpy_, children[i], &attr)) {
      EXPECT_NE(attr.map_state, IsViewable) << "the window is still on screen";
    }
  }
  if (children) XFree(children);
}

TEST_F(WinFltk, ButtonStateShowsAKeyHeldDown) {
  Show();
  SendMessage(hwnd_, 0x0403, 1, 0);  // to the dialog: no key changes
  for (const WinControl& c : WinWindowOf(hwnd_)->controls) EXPECT_FALSE(Control(c.id).pressed) << c.id;
  // wParam 1 presses the button and 0 releases it. Key 1004 is checked as well, to show that the
  // state belongs to the one control.
  SendMessage(GetDlgItem(hwnd_, 1005), BM_SETSTATE, 1, 0);
  EXPECT_TRUE(Control(1005).pressed);
  EXPECT_FALSE(Control(1004).pressed);
  SendMessage(GetDlgItem(hwnd_, 1005), BM_SETSTATE, 0, 0);
  EXPECT_FALSE(Control(1005).pressed);
}

TEST_F(WinFltk, IdleLoopSleepsUntilTheDeadline) {
  Show();
  int waits = 0;
  // Nothing is posted, so the call should end by its 0.3 second deadline. The wait count exposes
  // polling: a loop waking every 10 ms would reach about 30.
  MSG msg = NextMessage(0.3, &waits);
  EXPECT_EQ(msg.message, kTimedOut);
  // A shown, idle window wakes the loop a few times at most, never spins.
  EXPECT_LE(waits, 5);
}

}  // namespace
