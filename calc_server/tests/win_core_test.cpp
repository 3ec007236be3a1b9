// The window system's core on the headless back-end: classes, the dialog
// manager, the message queue, default processing and the wait sources. The
// dialog is the tests' own "Probe" template (win_probe_rc.cpp).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "faults.h"
#include "win16.h"
#include "win_backend.h"
#include "win_choice.h"
#include "win_testing.h"

namespace {

struct Seen {
  HWND hwnd;
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
};
// Every message RecordingProc was given, in order of arrival. SetUp empties it, and tests clear it
// again after MakeProbe to drop the messages of the creation.
std::vector<Seen> g_seen;
bool g_quitOnDestroy = false;

// The window procedure of the "Probe" class. It notes each message before acting on it, so a
// message sent from within another one is listed after it.
LRESULT RecordingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  g_seen.push_back(Seen{hwnd, msg, wParam, lParam});
  // Off by default, so destroying one of several dialogs does not put a quit in the way of later
  // GetMessage calls.
  if (msg == WM_DESTROY && g_quitOnDestroy) {
    PostQuitMessage(0);
    return 0;
  }
  if (msg == WM_USER + 7) return 4711;  // a result SendMessage must hand back
  return DefWindowProc(hwnd, msg, wParam, lParam);
}

bool Saw(UINT msg) {
  for (const Seen& s : g_seen)
    if (s.msg == msg) return true;
  return false;
}

// A token that is merely not null; it is handed on and never followed as a pointer.
HINSTANCE Inst() { return reinterpret_cast<HINSTANCE>(1); }

WNDCLASS ProbeClass() {
  WNDCLASS wc{};
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = RecordingProc;
  // The extra bytes that a window class of one's own needs when the dialog manager creates its
  // windows.
  wc.cbWndExtra = DLGWINDOWEXTRA;
  wc.hInstance = Inst();
  wc.hIcon = LoadIcon(Inst(), "Probe");
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  // A system colour is passed in place of a brush as its index plus one, so that index 0 differs
  // from a null brush.
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_APPWORKSPACE + 1);
  wc.lpszClassName = "Probe";
  return wc;
}

class WinCore : public ::testing::Test {
 protected:
  void SetUp() override {
    WinResetForTests();
    FaultDisarmAll();
    g_seen.clear();
    g_quitOnDestroy = false;
  }
  void TearDown() override { WinResetForTests(); }

  // Registers the class and makes one dialog. A second call without a reset would fail, as the
  // class name is taken by then; tests that want more dialogs call CreateDialog themselves.
  HWND MakeProbe() {
    WNDCLASS wc = ProbeClass();
    EXPECT_NE(RegisterClass(&wc), 0);
    HWND hwnd = CreateDialog(Inst(), "Probe", nullptr, nullptr);
    EXPECT_NE(hwnd, nullptr);
    return hwnd;
  }
  std::string Text(HWND hwnd, int id) {
    char buf[64];
    GetDlgItemText(hwnd, id, buf, sizeof buf);
    return buf;
  }
};

TEST_F(WinCore, DialogIsBuiltFromTheTemplateInOrder) {
  struct Expect {
    uint16_t id;
    const char* cls;
    const char* text;
    // Position and size in dialog units, not pixels.
    int x, y, cx, cy;
  };
  // The template's items, in its order (not that of the ids).
  const Expect kControls[] = {
      {1030, "edit", "", 4, 4, 56, 12},
      {1007, "button", "7", 4, 20, 16, 14},
      {1001, "button", "1", 24, 20, 17, 15},
  };
  HWND hwnd = MakeProbe();
  const WinWindow* w = WinWindowOf(hwnd);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->caption, "A probe");
  EXPECT_EQ(w->cls, "Probe");
  EXPECT_EQ(w->style, WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | DS_SETFONT);
  EXPECT_EQ(w->du.cx, 64);
  EXPECT_EQ(w->du.cy, 40);
  EXPECT_EQ(w->pointSize, 10);
  EXPECT_EQ(w->face, "Helv");
  EXPECT_EQ(w->background, WinSysColor(COLOR_APPWORKSPACE));
  ASSERT_NE(w->icon, nullptr);
  EXPECT_FALSE(w->visible);  // shown only by ShowWindow
  ASSERT_EQ(w->controls.size(), std::size(kControls));

  std::vector<HWND> handles;
  for (size_t i = 0; i < std::size(kControls); ++i) {
    const Expect& e = kControls[i];
    const WinControl& c = w->controls[i];
    SCOPED_TRACE(e.id);
    EXPECT_EQ(c.id, e.id);
    EXPECT_EQ(c.cls, e.cls);
    EXPECT_EQ(Text(hwnd, e.id), e.text);
    EXPECT_EQ(c.du.x, e.x);
    EXPECT_EQ(c.du.y, e.y);
    EXPECT_EQ(c.du.cx, e.cx);
    EXPECT_EQ(c.du.cy, e.cy);
    // Besides the styles common to both kinds, the field is read-only and right-aligned, and the
    // keys are plain push buttons.
    EXPECT_EQ(c.style, std::string(e.cls) == "edit"
                           ? (WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_READONLY | ES_AUTOHSCROLL |
                              ES_MULTILINE | ES_RIGHT)
                           : (WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON));
    HWND hc = GetDlgItem(hwnd, e.id);
    EXPECT_EQ(hc, c.hwnd);
    EXPECT_NE(hc, nullptr);
    EXPECT_NE(hc, hwnd);
    // Handles must differ between controls, since messages are addressed by handle alone.
    for (HWND other : handles) EXPECT_NE(hc, other);
    handles.push_back(hc);
  }
  EXPECT_EQ(GetDlgItem(hwnd, 1022), nullptr);
  EXPECT_EQ(GetDlgItem(hwnd, 1008), nullptr);  // the calculator's key: not in this template
  // The class's procedure saw the window's creation.
  ASSERT_FALSE(g_seen.empty());
  // The record was empty before MakeProbe, so the first entry shows that no other message came
  // ahead of WM_CREATE.
  EXPECT_EQ(g_seen.front().msg, WM_CREATE);
}

// Each row changes one condition of a working call. Only the first row succeeds: the template name
// matches without regard to case.
TEST_F(WinCore, CreateDialogFailures) {
  struct Case {
    const char* what;
    bool registerClass;
    const char* name;
    bool fault;
    bool parent;
    bool works;
  };
  const Case kCases[] = {
      {"template names another case", true, "PROBE", false, false, true},
      {"unknown template", true, "Calculator", false, false, false},
      {"integer template id", true, MAKEINTRESOURCE(1), false, false, false},
      {"class not registered", false, "Probe", false, false, false},
      {"injected fault", true, "Probe", true, false, false},
      {"a parent window", true, "Probe", false, true, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // Without this the class of an earlier row would still be registered, and the row that leaves
    // it out would prove nothing.
    WinResetForTests();
    FaultDisarmAll();
    WNDCLASS wc = ProbeClass();
    if (c.registerClass) {
      ASSERT_NE(RegisterClass(&wc), 0);
    }
    HWND parent = nullptr;
    // Made before the fault is armed, so an armed fault can only meet the call under test.
    if (c.parent) parent = CreateDialog(Inst(), "Probe", nullptr, nullptr);
    if (c.fault) FaultArm(FaultPoint::CreateDialog);
    HWND hwnd = CreateDialog(Inst(), c.name, parent, nullptr);
    EXPECT_EQ(hwnd != nullptr, c.works);
  }
}

TEST_F(WinCore, RegisterClassRules) {
  WNDCLASS wc = ProbeClass();
  // The fault fires once: the first call fails, and the same call right after it succeeds.
  FaultArm(FaultPoint::RegisterClass);
  EXPECT_EQ(RegisterClass(&wc), 0);  // injected failure, nothing registered
  ATOM a = RegisterClass(&wc);
  EXPECT_NE(a, 0);
  WNDCLASS again = ProbeClass();
  again.lpszClassName = "PROBE";
  EXPECT_EQ(RegisterClass(&again), 0);  // names compare without case
  WNDCLASS noProc = ProbeClass();
  noProc.lpszClassName = "Other";
  // A class without a window procedure is refused even though its name is free.
  noProc.lpfnWndProc = nullptr;
  EXPECT_EQ(RegisterClass(&noProc), 0);
  EXPECT_EQ(RegisterClass(nullptr), 0);
  // The class keeps its own copy of the name.
  char name[16] = "Scratch";
  WNDCLASS scratch = ProbeClass();
  scratch.lpszClassName = name;
  EXPECT_NE(RegisterClass(&scratch), 0);
  std::strcpy(name, "Probe");
  // The buffer now reads "Probe", a name registered above, so the call is refused as a duplicate.
  EXPECT_EQ(RegisterClass(&scratch), 0);
}

// Names match without regard to case and give the same handle each time; unknown names and integer
// identifiers give null.
TEST_F(WinCore, IconsAndCursors) {
  HICON icon = LoadIcon(Inst(), "Probe");
  EXPECT_NE(icon, nullptr);
  EXPECT_EQ(LoadIcon(Inst(), "PROBE"), icon);
  EXPECT_EQ(LoadIcon(Inst(), "Other"), nullptr);
  EXPECT_EQ(LoadIcon(Inst(), MAKEINTRESOURCE(1)), nullptr);
  EXPECT_NE(LoadCursor(nullptr, IDC_ARROW), nullptr);
  EXPECT_EQ(LoadCursor(nullptr, "Probe"), nullptr);
}

TEST_F(WinCore, PostedMessagesArriveInOrderAndReachTheProcedure) {
  HWND hwnd = MakeProbe();
  // Drops WM_CREATE, so the count of four below is the posted messages alone.
  g_seen.clear();
  for (WPARAM id : {1007, 1010, 1008, 1020}) EXPECT_TRUE(PostMessage(hwnd, WM_COMMAND, id, 0));
  EXPECT_FALSE(PostMessage(reinterpret_cast<HWND>(0x7777), WM_COMMAND, 1, 0));  // no such window
  MSG msg;
  std::vector<WPARAM> got;
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(GetMessage(&msg, nullptr, 0, 0));
    EXPECT_EQ(msg.hwnd, hwnd);
    EXPECT_EQ(msg.message, WM_COMMAND);
    // Called as in an ordinary message loop; for these commands it adds no message to the record.
    TranslateMessage(&msg);
    DispatchMessage(&msg);
    got.push_back(msg.wParam);
  }
  EXPECT_EQ(got, (std::vector<WPARAM>{1007, 1010, 1008, 1020}));
  ASSERT_EQ(g_seen.size(), 4u);
  EXPECT_EQ(g_seen[2].wParam, 1008);
  EXPECT_EQ(g_seen[2].hwnd, hwnd);
}

// A filtered GetMessage passes over WM_USER + 1, though it was posted first, and leaves it queued
// for the next call without a filter.
TEST_F(WinCore, GetMessageFilterTakesOnlyMatchingMessages) {
  HWND hwnd = MakeProbe();
  PostMessage(hwnd, WM_USER + 1, 0, 0);
  PostMessage(hwnd, WM_COMMAND, 1001, 0);
  MSG msg;
  ASSERT_TRUE(GetMessage(&msg, hwnd, WM_COMMAND, WM_COMMAND));
  EXPECT_EQ(msg.message, WM_COMMAND);
  ASSERT_TRUE(GetMessage(&msg, nullptr, 0, 0));
  EXPECT_EQ(msg.message, WM_USER + 1);
}

TEST_F(WinCore, QuitEndsTheLoopAtTheNextGetMessageWithItsCode) {
  HWND hwnd = MakeProbe();
  PostMessage(hwnd, WM_COMMAND, 1001, 0);
  PostQuitMessage(3);
  MSG msg;
  // The quit comes ahead of the command posted before it, and GetMessage returns false with the
  // exit code in wParam.
  EXPECT_FALSE(GetMessage(&msg, nullptr, 0, 0));
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wParam, 3);
  // The quit is taken once; what was queued is still there.
  ASSERT_TRUE(GetMessage(&msg, nullptr, 0, 0));
  EXPECT_EQ(msg.wParam, 1001);
}

TEST_F(WinCore, SendMessageCallsTheProcedureAtOnceAndIsRecorded) {
  HWND hwnd = MakeProbe();
  WinRecordSentMessages(true);
  g_seen.clear();
  // The result is the one RecordingProc returns for this message, so it shows that the procedure's
  // own value comes back to the sender.
  EXPECT_EQ(SendMessage(hwnd, WM_USER + 7, 1, 2), 4711);
  ASSERT_EQ(g_seen.size(), 1u);  // delivered without the queue
  // The engine's push highlight, sent to the dialog itself: default processing, no effect.
  EXPECT_EQ(SendMessage(hwnd, 0x0403, 1, 0), 0);
  EXPECT_EQ(SendMessage(hwnd, 0x0403, 0, 0), 0);
  // Three messages were sent since recording began: the one with a result and the two after it.
  unsigned n = 0;
  const SentMessage* sent = WinSentMessages(&n);
  ASSERT_EQ(n, 3u);
  EXPECT_EQ(sent[0].message, WM_USER + 7);
  EXPECT_EQ(sent[1].message, 0x0403);
  EXPECT_EQ(sent[1].wParam, 1);
  EXPECT_EQ(sent[2].wParam, 0);
  EXPECT_EQ(sent[2].hwnd, hwnd);
  // The messages went to the dialog's own handle, not to a button's, so no key may look pressed.
  for (const WinControl& c : WinWindowOf(hwnd)->controls) EXPECT_FALSE(c.pressed);
  WinResetForTests();
  WinSentMessages(&n);
  EXPECT_EQ(n, 0u);
}

TEST_F(WinCore, SentMessagesAreKeptOnlyWhileRecordingIsOn) {
  HWND hwnd = MakeProbe();
  HWND seven = GetDlgItem(hwnd, 1007);
  auto sendMany = [&] {
    // Two messages a turn, one to the dialog and one to a button, so 2000 in all for each call of
    // sendMany.
    for (int i = 0; i < 1000; ++i) {
      SendMessage(hwnd, WM_USER + 7, 0, i);
      SendMessage(seven, BM_SETSTATE, i & 1, 0);
    }
  };
  // Starts at a value that is not zero, so the check below proves that the count is written even
  // when nothing was recorded.
  unsigned n = 99;
  sendMany();  // as a run does: recording is off from the start
  EXPECT_EQ(WinSentMessages(&n), nullptr);
  EXPECT_EQ(n, 0u);
  // Messages to the button do not pass through the dialog's procedure, so only half of the 2000
  // are counted here.
  EXPECT_EQ(g_seen.size(), 1u + 1000u);  // WM_CREATE, then every message still delivered

  WinRecordSentMessages(true);
  SendMessage(hwnd, WM_USER + 7, 0, 1);
  WinRecordSentMessages(false);
  sendMany();
  const SentMessage* sent = WinSentMessages(&n);
  ASSERT_EQ(n, 1u);  // what came while it was on stays; nothing after
  // The recorded message carried 1 in lParam, which tells it apart from the first one sendMany
  // sends, with 0.
  EXPECT_EQ(sent[0].lParam, 1);

  // A reset empties the record and switches it off again.
  WinResetForTests();
  hwnd = MakeProbe();
  sendMany();
  WinSentMessages(&n);
  EXPECT_EQ(n, 0u);
}

// Three dialogs share a template and therefore the control identifiers, so only the handles keep
// them apart. The middle one is destroyed, and lookups in the first and the last must still find
// their own controls.
TEST_F(WinCore, HandlesOfSeveralDialogsStayApart) {
  HWND a = MakeProbe();
  HWND b = CreateDialog(Inst(), "Probe", nullptr, nullptr);
  HWND c = CreateDialog(Inst(), "Probe", nullptr, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(c, nullptr);
  // Fetched while b exists; after DestroyWindow there is no window left to ask.
  HWND bLast = WinWindowOf(b)->controls.back().hwnd;
  SetDlgItemText(a, 1030, "a");
  SetDlgItemText(b, 1030, "b");
  SetDlgItemText(c, 1030, "c");
  ASSERT_TRUE(DestroyWindow(b));

  for (HWND h : {a, c}) {
    const WinWindow* w = WinWindowOf(h);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(Text(h, 1030), h == a ? "a" : "c");
    for (const WinControl& ctl : w->controls) {
      SCOPED_TRACE(ctl.id);
      EXPECT_EQ(GetDlgItem(h, ctl.id), ctl.hwnd);
      EXPECT_EQ(WinWindowOf(ctl.hwnd), nullptr);  // a control is no dialog
      EXPECT_EQ(GetDlgItem(ctl.hwnd, ctl.id), nullptr);
      EXPECT_EQ(SendMessage(ctl.hwnd, WM_GETTEXTLENGTH, 0, 0), static_cast<LRESULT>(ctl.text.size()));
    }
  }
  // The key 7 of the last dialog is held; that of the first is not.
  SendMessage(GetDlgItem(c, 1007), BM_SETSTATE, 1, 0);
  EXPECT_EQ(SendMessage(GetDlgItem(c, 1007), BM_GETSTATE, 0, 0), static_cast<LRESULT>(BST_PUSHED));
  EXPECT_EQ(SendMessage(GetDlgItem(a, 1007), BM_GETSTATE, 0, 0), 0);

  // The destroyed dialog's handles lead nowhere, nor do those never given out.
  g_seen.clear();
  // One above the last control of c, the newest dialog: a number that no window or control has
  // been given yet.
  HWND beyond = reinterpret_cast<HWND>(reinterpret_cast<uintptr_t>(WinWindowOf(c)->controls.back().hwnd) + 1);
  for (HWND h : {b, bLast, beyond, reinterpret_cast<HWND>(uintptr_t{1})}) {
    EXPECT_EQ(WinWindowOf(h), nullptr);
    EXPECT_FALSE(PostMessage(h, WM_USER, 0, 0));
    // A message that reached the procedure would return 4711; 0 and the empty record below show
    // that it did not.
    EXPECT_EQ(SendMessage(h, WM_USER + 7, 0, 0), 0);
    EXPECT_EQ(GetDlgItem(h, 1030), nullptr);
  }
  EXPECT_TRUE(g_seen.empty());
}

TEST_F(WinCore, ButtonStateMarksOneKeyPressed) {
  HWND hwnd = MakeProbe();
  HWND seven = GetDlgItem(hwnd, 1007);
  EXPECT_EQ(SendMessage(seven, BM_GETSTATE, 0, 0), 0);
  SendMessage(seven, BM_SETSTATE, 1, 0);
  EXPECT_EQ(SendMessage(seven, BM_GETSTATE, 0, 0), static_cast<LRESULT>(BST_PUSHED));
  int pressed = 0;
  // Adds up the flags of all the controls, so a state set on the wrong key as well would give 2.
  for (const WinControl& c : WinWindowOf(hwnd)->controls) pressed += c.pressed;
  EXPECT_EQ(pressed, 1);
  SendMessage(seven, BM_SETSTATE, 0, 0);
  EXPECT_EQ(SendMessage(seven, BM_GETSTATE, 0, 0), 0);
  // The display field is no button.
  HWND readout = GetDlgItem(hwnd, 1030);
  // Sent to the edit field, the state message is ignored, so the query after it still gives 0.
  SendMessage(readout, BM_SETSTATE, 1, 0);
  EXPECT_EQ(SendMessage(readout, BM_GETSTATE, 0, 0), 0);
}

// Follows one chain of calls: WinPostClose queues WM_CLOSE, default processing of it destroys the
// window, WM_DESTROY reaches the procedure, and that posts the quit which ends the loop.
TEST_F(WinCore, CloseRequestDestroysTheWindowAndEndsTheLoop) {
  g_quitOnDestroy = true;  // as the program's window procedure does
  HWND hwnd = MakeProbe();
  ShowWindow(hwnd, SW_SHOWNORMAL);
  g_seen.clear();
  WinPostClose(hwnd);  // what a back-end does when the user closes the window
  MSG msg;
  ASSERT_TRUE(GetMessage(&msg, nullptr, 0, 0));
  EXPECT_EQ(msg.message, WM_CLOSE);
  // WM_DESTROY is delivered inside this call, not through the queue, which is why two entries are
  // there right after it.
  DispatchMessage(&msg);
  ASSERT_EQ(g_seen.size(), 2u);
  EXPECT_EQ(g_seen[0].msg, WM_CLOSE);
  EXPECT_EQ(g_seen[1].msg, WM_DESTROY);
  EXPECT_FALSE(GetMessage(&msg, nullptr, 0, 0));
  EXPECT_EQ(msg.wParam, 0);
  // The handle and its controls are gone; calls on them do nothing.
  EXPECT_EQ(WinWindowOf(hwnd), nullptr);
  EXPECT_EQ(GetDlgItem(hwnd, 1030), nullptr);
  SetDlgItemText(hwnd, 1030, "15");
  // Not empty to begin with, so the check shows that a failed read still writes an empty string.
  char buf[8] = "x";
  EXPECT_EQ(GetDlgItemText(hwnd, 1030, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_FALSE(DestroyWindow(hwnd));
  EXPECT_FALSE(ShowWindow(hwnd, SW_SHOW));
}

// None of these messages may have an effect by default: each returns 0 and leaves the window in
// place.
TEST_F(WinCore, DefaultProcessingOfOtherMessagesIsNothing) {
  HWND hwnd = MakeProbe();
  for (UINT m : {WM_COMMAND, WM_USER, UINT(0x0403), WM_SYSCOMMAND, WM_CREATE}) {
    SCOPED_TRACE(m);
    EXPECT_EQ(DefWindowProc(hwnd, m, 1030, 0), 0);
    EXPECT_NE(WinWindowOf(hwnd), nullptr);
  }
  EXPECT_FALSE(Saw(WM_DESTROY));
}

TEST_F(WinCore, ShowWindowReportsThePreviousVisibility) {
  HWND hwnd = MakeProbe();
  // The return value tells whether the window was visible before the call, not whether the call
  // worked, so false is right for a first showing.
  EXPECT_FALSE(ShowWindow(hwnd, SW_SHOWNORMAL));
  EXPECT_TRUE(WinWindowOf(hwnd)->visible);
  EXPECT_TRUE(ShowWindow(hwnd, SW_HIDE));
  EXPECT_FALSE(WinWindowOf(hwnd)->visible);
}

// The size given counts the NUL. The number has 11 characters, so 12 is enough, 11 keeps ten of
// them, and 1 leaves only the NUL; the result is the length copied.
TEST_F(WinCore, ControlTextIsKeptAndCutToTheBuffer) {
  HWND hwnd = MakeProbe();
  SetDlgItemText(hwnd, 1030, "-2147483648");
  struct Case {
    int cchMax;
    const char* want;
  };
  for (const Case& c : {Case{64, "-2147483648"}, Case{12, "-2147483648"}, Case{11, "-214748364"},
                        Case{2, "-"}, Case{1, ""}}) {
    SCOPED_TRACE(c.cchMax);
    char buf[64];
    // Filled with a letter, so a missing NUL would show as extra text in the comparison.
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(GetDlgItemText(hwnd, 1030, buf, c.cchMax), static_cast<int>(std::strlen(c.want)));
    EXPECT_STREQ(buf, c.want);
  }
  // Null is taken as empty text, not as a request to leave the old text alone.
  SetDlgItemText(hwnd, 1030, nullptr);
  EXPECT_EQ(Text(hwnd, 1030), "");
  SetDlgItemText(hwnd, 1007, "seven");  // any control keeps its text
  EXPECT_EQ(Text(hwnd, 1007), "seven");
  EXPECT_EQ(SendMessage(GetDlgItem(hwnd, 1007), WM_GETTEXTLENGTH, 0, 0), 5);
  SetDlgItemText(hwnd, 4242, "nowhere");  // no such control: nothing happens
  char buf[8];
  EXPECT_EQ(GetDlgItemText(hwnd, 4242, buf, sizeof buf), 0);
  // A null buffer is accepted and counts as nothing copied, whatever size is given with it.
  EXPECT_EQ(GetDlgItemText(hwnd, 1030, nullptr, 8), 0);
}

// Horizontal values are multiplied by baseX / 4 and vertical ones by baseY / 8, then rounded. With
// base 6 by 13, x 9 gives 13.5 and so 14, and y 30 gives 48.75 and so 49. Sizes are converted on
// their own: width 15 gives 23, though the edge at 24 would fall on 36 and not 37.
TEST_F(WinCore, DialogUnitsBecomePixelsWithTheFontsBaseUnits) {
  struct Case {
    WinRect du;
    int baseX, baseY;
    WinRect px;
  };
  const Case kCases[] = {
      {{0, 0, 92, 114}, 6, 13, {0, 0, 138, 185}},  // the dialog at 8-point MS Sans Serif
      {{9, 30, 15, 15}, 6, 13, {14, 49, 23, 24}},  // halves round up, as MulDiv does
      {{9, 6, 76, 15}, 7, 14, {16, 11, 133, 26}},
      {{1, 1, 1, 1}, 4, 8, {1, 1, 1, 1}},          // 4 x 8 units to the base unit
  };
  for (const Case& c : kCases) {
    WinRect r = WinDialogToPixels(c.du, c.baseX, c.baseY);
    SCOPED_TRACE(c.du.x);
    EXPECT_EQ(r.x, c.px.x);
    EXPECT_EQ(r.y, c.px.y);
    EXPECT_EQ(r.cx, c.px.cx);
    EXPECT_EQ(r.cy, c.px.cy);
  }
}

// A wait source over a pipe, counting its calls.
struct PipeSource {
  int fds[2] = {-1, -1};
  int prepares = 0;
  int dispatches = 0;
  // The largest value stands for no deadline; Dispatch tests for it before it looks at the clock.
  uint64_t deadline = UINT64_MAX;
  // Zero means none, as WinAddWaitSource gives identifiers that are not zero.
  int removeOnDispatch = 0;  // another source's id to remove from dispatch
  std::string got;
  HWND post = nullptr;

  PipeSource() {
    // Must not block: Dispatch reads even when only the deadline has come, and with an empty pipe
    // a blocking read would hang the test.
    EXPECT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
  }
  ~PipeSource() {
    close(fds[0]);
    close(fds[1]);
  }
  WaitSource Source() { return WaitSource{this, Prepare, Dispatch}; }
  // Called before a wait to say what to wait for: the pipe's read end becoming readable, or the
  // deadline.
  static void Prepare(void* ctx, int* fd, short* events, uint64_t* deadlineUsec) {
    auto* self = static_cast<PipeSource*>(ctx);
    ++self->prepares;
    *fd = self->fds[0];
    *events = POLLIN;
    *deadlineUsec = self->deadline;
  }
  static void Dispatch(void* ctx) {
    auto* self = static_cast<PipeSource*>(ctx);
    ++self->dispatches;
    // Done ahead of the read and the post, so the other source is gone before its own turn comes.
    if (self->removeOnDispatch) WinRemoveWaitSource(self->removeOnDispatch);
    char buf[16];
    ssize_t n = read(self->fds[0], buf, sizeof buf);
    if (n > 0) self->got.append(buf, static_cast<size_t>(n));
    bool due = self->deadline != UINT64_MAX && WinNowUsec() >= self->deadline;
    // Posting is what lets GetMessage return; a call with neither data nor a deadline reached
    // posts nothing. wParam carries the number of bytes read so far.
    if (n > 0 || due) PostMessage(self->post, WM_USER + 1, static_cast<WPARAM>(self->got.size()), 0);
  }
};

// The queue is empty and the pipe already holds data, so GetMessage has to wait, call Dispatch and
// then return the message Dispatch posted.
TEST_F(WinCore, WaitSourceReadyFdIsDispatchedInsideGetMessage) {
  HWND hwnd = MakeProbe();
  PipeSource src;
  src.post = hwnd;
  int id = WinAddWaitSource(src.Source());
  EXPECT_NE(id, 0);
  ASSERT_EQ(write(src.fds[1], "ab", 2), 2);
  MSG msg;
  ASSERT_TRUE(GetMessage(&msg, nullptr, 0, 0));
  EXPECT_EQ(msg.message, WM_USER + 1);
  EXPECT_EQ(src.got, "ab");
  EXPECT_EQ(src.prepares, 1);  // one wait was enough: the fd was ready
  EXPECT_EQ(src.dispatches, 1);
  WinRemoveWaitSource(id);
}

TEST_F(WinCore, WaitSourceDeadlineEndsTheWaitWithoutSpinning) {
  HWND hwnd = MakeProbe();
  PipeSource src;
  src.post = hwnd;
  // Thirty milliseconds ahead. Nothing is written to the pipe, so only the deadline can end the
  // wait.
  src.deadline = WinNowUsec() + 30000;
  WinAddWaitSource(src.Source());
  MSG msg;
  ASSERT_TRUE(GetMessage(&msg, nullptr, 0, 0));
  EXPECT_EQ(msg.message, WM_USER + 1);
  EXPECT_GE(WinNowUsec(), src.deadline);
  // poll(2) slept until the deadline: a wait or two, never a busy loop.
  EXPECT_LE(src.prepares, 2);
  EXPECT_EQ(src.dispatches, src.prepares);  // every wait ended at the deadline
}

TEST_F(WinCore, WaitSourceWithNothingToDoIsNotDispatched) {
  HWND hwnd = MakeProbe();
  PipeSource ready, idle, later;
  ready.post = idle.post = later.post = hwnd;
  // A minute away, far beyond the length of the test, so this source must not be called for its
  // deadline.
  later.deadline = WinNowUsec() + 60 * 1000000ull;
  WinAddWaitSource(ready.Source());
  WinAddWaitSource(idle.Source());
  WinAddWaitSource(later.Source());
  // And one that waits on no fd: called after every wait.
  struct NoFd {
    int dispatches = 0;
    static void Prepare(void*, int* fd, short* events, uint64_t* deadlineUsec) {
      *fd = -1;
      *events = 0;
      *deadlineUsec = UINT64_MAX;
    }
    static void Dispatch(void* ctx) { ++static_cast<NoFd*>(ctx)->dispatches; }
  } noFd;
  WinAddWaitSource(WaitSource{&noFd, NoFd::Prepare, NoFd::Dispatch});
  // Only this pipe gets data. One wait then serves all four sources, and the counts below show
  // which of them were called after it.
  ASSERT_EQ(write(ready.fds[1], "x", 1), 1);
  MSG msg;
  ASSERT_TRUE(GetMessage(&msg, nullptr, 0, 0));
  EXPECT_EQ(msg.message, WM_USER + 1);
  EXPECT_EQ(ready.dispatches, 1);
  EXPECT_EQ(idle.prepares, 1);
  EXPECT_EQ(idle.dispatches, 0);  // its fd was not ready
  EXPECT_EQ(later.dispatches, 0);  // nor its deadline due
  EXPECT_EQ(noFd.dispatches, 1);
}

// Both pipes are ready in the same wait, and the first source removes the second during its
// dispatch. The list must therefore be checked again before each call, or a source would be called
// after its removal.
TEST_F(WinCore, WaitSourceRemovedByAnotherDispatchIsNotCalled) {
  HWND hwnd = MakeProbe();
  PipeSource first, second;
  first.post = second.post = hwnd;
  WinAddWaitSource(first.Source());
  int secondId = WinAddWaitSource(second.Source());
  first.removeOnDispatch = secondId;
  ASSERT_EQ(write(first.fds[1], "x", 1), 1);
  ASSERT_EQ(write(second.fds[1], "y", 1), 1);  // ready too: only its removal keeps it from being called
  MSG msg;
  ASSERT_TRUE(GetMessage(&msg, nullptr, 0, 0));
  EXPECT_EQ(first.dispatches, 1);
  // It was still registered when the wait was prepared, so it was asked once.
  EXPECT_EQ(second.prepares, 1);
  EXPECT_EQ(second.dispatches, 0);
}

// Tries no display at all, then an X and a Wayland display that are named but not expected to
// exist. A name in the environment is not enough: start-up must still fall back to the headless
// back-end.
TEST_F(WinCore, StartupWithoutDisplayOrTerminalIsHeadless) {
  struct Case {
    const char* display;
    const char* wayland;
  };
  int devnull = open("/dev/null", O_RDWR);
  ASSERT_GE(devnull, 0);
  // Standard input belongs to the whole test process, so the original is kept and put back at the
  // end for the tests that follow.
  int savedIn = dup(0);
  dup2(devnull, 0);  // no terminal on standard input
  for (const Case& c : {Case{nullptr, nullptr}, Case{":4242", nullptr}, Case{nullptr, "wayland-4242"}}) {
    SCOPED_TRACE(c.display ? c.display : c.wayland ? c.wayland : "none");
    // Each variable is either set or removed, so neither the caller's environment nor the row
    // before can leak into this one.
    c.display ? setenv("DISPLAY", c.display, 1) : unsetenv("DISPLAY");
    c.wayland ? setenv("WAYLAND_DISPLAY", c.wayland, 1) : unsetenv("WAYLAND_DISPLAY");
    EXPECT_EQ(WinStartup(), WinBackend::Headless);
    EXPECT_EQ(WinActiveBackend(), WinHeadlessBackend());
  }
  dup2(savedIn, 0);
  close(savedIn);
  close(devnull);
}

}  // namespace
