// The window system's core: window classes, window handles, the dialog
// manager, the program's message queue and the wait for events. Drawing is
// the back-end's (win_backend.h); nothing here knows which one runs, and the
// back-ends are named only by the choice (win_choice.h). Until one is set,
// windows live in the core alone: that is the headless back-end.
#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "faults.h"
#include "startup.h"
#include "win16.h"
#include "win_backend.h"
#include "win_resources.h"
#include "win_testing.h"
#include "win_wait.h"

namespace {

struct ClassEntry {
  WNDCLASS wc;
  std::string name;
  ATOM atom;
};

// Where a handle points: a top-level window, or one of its controls.
struct HandleRef {
  WinWindow* window;  // null: no such handle
  int control;        // -1: the window itself
};

// A live top-level window. Its controls' handles follow its own without a
// gap (first + 1 + index), so a handle is resolved by finding its window.
struct WindowSlot {
  uintptr_t first;
  std::unique_ptr<WinWindow> window;
  // (control id, index), sorted: the first control with an id comes first.
  std::vector<std::pair<uint16_t, uint16_t>> byId;
};

// The window system is program-wide by design: one queue, one set of classes
// and windows per program, as in Windows 3.1.
struct WinState {
  std::deque<ClassEntry> classes;  // a deque: each entry's name stays put
  ATOM nextAtom = 0xC000;
  // Handles only grow and are never reused within a run, so appending keeps
  // this sorted by handle.
  std::vector<WindowSlot> windows;
  uintptr_t nextHandle = 0x100;
  std::deque<MSG> queue;
  bool quit = false;
  int quitCode = 0;
  bool recordSent = false;  // tests switch it on; a normal run keeps nothing
  std::vector<SentMessage> sent;
  WinBackendOps* backend = nullptr;  // null: the core alone
};

// The core alone: no visible window. Every control and its text lives in the
// core; waiting is poll(2) on the wait sources alone.
class CoreAlone final : public WinBackendOps {
 public:
  bool Create(WinWindow&) override { return true; }
  void Destroy(WinWindow&) override {}
  void Show(WinWindow&, int) override {}
  void SetText(WinWindow&, WinControl&) override {}
  void SetPressed(WinWindow&, WinControl&) override {}
  void Wait(WinWaitSet& set) override {
    // EINTR (a signal) simply ends this wait; the caller waits again.
    poll(set.fds.data(), set.fds.size(), WinPollTimeoutMs(set.deadlineUsec));
  }
};

// Built on first use. Every call of the window system asks for it, so the
// building is kept out of line: what is left is one check of the guard.
[[gnu::noinline]] WinState& BuildState() {
  static WinState state;
  return state;
}
WinState& S() {
  static WinState& state = BuildState();
  return state;
}

WinBackendOps* Backend() {
  WinState& s = S();
  if (!s.backend) s.backend = WinHeadlessBackend();
  return s.backend;
}

HWND ToHwnd(uintptr_t h) { return reinterpret_cast<HWND>(h); }
uintptr_t FromHwnd(HWND h) { return reinterpret_cast<uintptr_t>(h); }

// The live window whose handles include h; null when none does. The newest
// window (the program's only one) is checked at once; older ones are found
// by a binary search.
WindowSlot* SlotOf(WinState& s, uintptr_t h) {
  if (s.windows.empty() || h < s.windows.front().first) return nullptr;
  auto it = s.windows.end() - 1;
  if (h < it->first)
    it = std::upper_bound(s.windows.begin(), it, h, [](uintptr_t v, const WindowSlot& w) { return v < w.first; }) - 1;
  return h - it->first <= it->window->controls.size() ? &*it : nullptr;
}

HandleRef Lookup(WinState& s, HWND hwnd) {
  const uintptr_t h = FromHwnd(hwnd);
  WindowSlot* slot = SlotOf(s, h);
  if (!slot) return HandleRef{nullptr, -1};
  return HandleRef{slot->window.get(), static_cast<int>(h - slot->first) - 1};
}

WinWindow* TopLevel(HWND hwnd) {
  const uintptr_t h = FromHwnd(hwnd);
  WindowSlot* slot = SlotOf(S(), h);
  return slot && slot->first == h ? slot->window.get() : nullptr;
}

// The dialog's first control with the id, and the dialog itself.
WinControl* FindControl(HWND hwndDlg, int id, WinWindow** dialog = nullptr) {
  const uintptr_t h = FromHwnd(hwndDlg);
  WindowSlot* slot = SlotOf(S(), h);
  if (!slot || slot->first != h || id < 0 || id > UINT16_MAX) return nullptr;
  const auto key = static_cast<uint16_t>(id);
  auto it = std::lower_bound(slot->byId.begin(), slot->byId.end(), key,
                             [](const std::pair<uint16_t, uint16_t>& e, uint16_t k) { return e.first < k; });
  if (it == slot->byId.end() || it->first != key) return nullptr;
  if (dialog) *dialog = slot->window.get();
  return &slot->window->controls[it->second];
}

ClassEntry* FindClass(const char* name) {
  if (!name || IS_INTRESOURCE(name)) return nullptr;
  for (ClassEntry& c : S().classes)
    if (strcasecmp(c.name.c_str(), name) == 0) return &c;
  return nullptr;
}

std::string Lower(const char* s) {
  std::string out(s ? s : "");
  for (char& ch : out) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
  return out;
}

// Window procedure of the predefined control classes.
LRESULT ControlProc(WinWindow& w, WinControl& c, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case BM_SETSTATE:  // highlight a push button as if held down
      if (c.cls != "button") break;
      c.pressed = wParam != 0;
      Backend()->SetPressed(w, c);
      return 0;
    case BM_GETSTATE:
      if (c.cls != "button") break;
      return c.pressed ? BST_PUSHED : 0;
    case WM_GETTEXTLENGTH:
      return static_cast<LRESULT>(c.text.size());
  }
  return DefWindowProc(c.hwnd, msg, wParam, lParam);
}

// Delivers a message to the window procedure that owns the handle.
LRESULT Deliver(WinState& s, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  const HandleRef r = Lookup(s, hwnd);
  if (!r.window) return 0;
  WinWindow* w = r.window;
  if (r.control >= 0) return ControlProc(*w, w->controls[r.control], msg, wParam, lParam);
  return w->proc(hwnd, msg, wParam, lParam);
}

// Brush value of the class: a system colour index plus one, as Windows allows.
uint32_t BrushColor(HBRUSH hbr) {
  uintptr_t v = reinterpret_cast<uintptr_t>(hbr);
  if (v >= 1 && v <= 21) return WinSysColor(static_cast<int>(v - 1));
  return WinSysColor(15);  // COLOR_BTNFACE: the dialog default
}

bool Matches(const MSG& m, HWND hwnd, UINT lo, UINT hi) {
  if (hwnd && m.hwnd != hwnd) return false;
  if (lo == 0 && hi == 0) return true;
  return m.message >= lo && m.message <= hi;
}

uint32_t MsgTime() { return static_cast<uint32_t>(WinNowUsec() / 1000); }

// One wait: the back-end's events together with every wait source, then each
// source that has something to do handles it (see WinDispatchWaits).
void WaitOnce() {
  WinWaitSet set;
  WinPrepareWaits(set);
  Backend()->Wait(set);
  WinDispatchWaits(set);
}

}  // namespace

// ---- Helpers shared with the back-ends -------------------------------------

WinRect WinDialogToPixels(const WinRect& du, int baseX, int baseY) {
  // MulDiv's rounding to the nearest pixel, as the dialog manager maps rects.
  auto x = [baseX](int v) { return (v * baseX + 2) / 4; };
  auto y = [baseY](int v) { return (v * baseY + 4) / 8; };
  return WinRect{x(du.x), y(du.y), x(du.cx), y(du.cy)};
}

uint32_t WinSysColor(int index) {
  // The default colour scheme of Windows 3.1, by COLOR_* index.
  static constexpr uint32_t kColors[] = {
      0xC0C0C0,  // COLOR_SCROLLBAR
      0xC0C0C0,  // COLOR_BACKGROUND
      0x000080,  // COLOR_ACTIVECAPTION
      0xFFFFFF,  // COLOR_INACTIVECAPTION
      0xFFFFFF,  // COLOR_MENU
      0xFFFFFF,  // COLOR_WINDOW
      0x000000,  // COLOR_WINDOWFRAME
      0x000000,  // COLOR_MENUTEXT
      0x000000,  // COLOR_WINDOWTEXT
      0xFFFFFF,  // COLOR_CAPTIONTEXT
      0xC0C0C0,  // COLOR_ACTIVEBORDER
      0xC0C0C0,  // COLOR_INACTIVEBORDER
      0xFFFBF0,  // COLOR_APPWORKSPACE
      0x000080,  // COLOR_HIGHLIGHT
      0xFFFFFF,  // COLOR_HIGHLIGHTTEXT
      0xC0C0C0,  // COLOR_BTNFACE
      0x808080,  // COLOR_BTNSHADOW
      0x808080,  // COLOR_GRAYTEXT
      0x000000,  // COLOR_BTNTEXT
      0x000000,  // COLOR_INACTIVECAPTIONTEXT
      0xFFFFFF,  // COLOR_BTNHIGHLIGHT
  };
  if (index < 0 || index >= static_cast<int>(std::size(kColors))) return 0;
  return kColors[index];
}

void WinPostCommand(HWND hwndDlg, const WinControl& c) {
  PostMessage(hwndDlg, WM_COMMAND, c.id, MAKELPARAM(static_cast<uint16_t>(FromHwnd(c.hwnd)), BN_CLICKED));
}

void WinPostClose(HWND hwndDlg) { PostMessage(hwndDlg, WM_CLOSE, 0, 0); }

void WinRequestClose() {
  WinState& s = S();
  if (s.windows.empty()) {
    PostQuitMessage(0);
    return;
  }
  for (const WindowSlot& slot : s.windows) WinPostClose(slot.window->hwnd);
}

const WinWindow* WinWindowOf(HWND hwnd) { return TopLevel(hwnd); }

// ---- Classes and resources -------------------------------------------------

namespace {
ATOM AddClass(const WNDCLASS* lpwc) {
  if (FaultFires(FaultPoint::RegisterClass)) return 0;
  if (!lpwc || !lpwc->lpfnWndProc || !lpwc->lpszClassName || IS_INTRESOURCE(lpwc->lpszClassName)) return 0;
  if (FindClass(lpwc->lpszClassName)) return 0;  // already registered
  WinState& s = S();
  ClassEntry e{*lpwc, lpwc->lpszClassName, s.nextAtom++};
  s.classes.push_back(std::move(e));
  ClassEntry& added = s.classes.back();
  added.wc.lpszClassName = added.name.c_str();
  added.wc.lpszMenuName = nullptr;  // menus are not supported; nothing reads it
  return added.atom;
}
}  // namespace

ATOM RegisterClass(const WNDCLASS* lpwc) {
  ATOM atom = AddClass(lpwc);
  if (atom == 0) StartupNoteFailure("cannot register the window class");
  return atom;
}

// Icon handles: the icon group's index in the resource table plus one; the
// resource itself is looked up again by name when a window needs its pixels.
namespace {
std::vector<const res::IconGroup*>& LoadedIcons() {
  static std::vector<const res::IconGroup*> icons;
  return icons;
}
const res::IconGroup* IconOf(HICON h) {
  uintptr_t v = reinterpret_cast<uintptr_t>(h);
  auto& icons = LoadedIcons();
  return v >= 1 && v <= icons.size() ? icons[v - 1] : nullptr;
}
}  // namespace

HICON LoadIcon(HINSTANCE, LPCSTR lpszIcon) {
  const res::IconGroup* g = res::FindIcon(lpszIcon);
  if (!g) return nullptr;
  auto& icons = LoadedIcons();
  auto it = std::find(icons.begin(), icons.end(), g);
  if (it == icons.end()) it = icons.insert(icons.end(), g);
  return reinterpret_cast<HICON>(static_cast<uintptr_t>(it - icons.begin() + 1));
}

HCURSOR LoadCursor(HINSTANCE hinst, LPCSTR lpszCursor) {
  // Only the system's stock cursors (IDC_ARROW ... IDC_ICON) exist here; every
  // back-end shows its own arrow.
  uintptr_t id = reinterpret_cast<uintptr_t>(lpszCursor);
  if (hinst || !IS_INTRESOURCE(lpszCursor) || id < 32512 || id > 32650) return nullptr;
  return reinterpret_cast<HCURSOR>(id);
}

// ---- The dialog manager ----------------------------------------------------

namespace {
HWND BuildDialog(LPCSTR lpszTemplate, HWND hwndParent, DLGPROC lpDialogFunc) {
  if (FaultFires(FaultPoint::CreateDialog)) return nullptr;
  const res::DialogTemplate* t = res::FindDialog(lpszTemplate);
  if (!t) return nullptr;
  // Only top-level dialogs of a registered class are built here: the program's
  // one window is of its own class and has no dialog procedure.
  const ClassEntry* ce = FindClass(t->cls);
  if (!ce || hwndParent) return nullptr;

  WinState& s = S();
  auto w = std::make_unique<WinWindow>();
  w->hwnd = ToHwnd(s.nextHandle++);  // then one each for the controls, in order (SlotOf relies on it)
  w->cls = ce->name;
  w->proc = ce->wc.lpfnWndProc;
  w->caption = t->caption ? t->caption : "";
  w->style = t->style;
  w->du = WinRect{t->x, t->y, t->cx, t->cy};
  w->pointSize = t->pointSize;
  w->face = t->face ? t->face : "";
  w->background = BrushColor(ce->wc.hbrBackground);
  w->icon = IconOf(ce->wc.hIcon);
  std::vector<std::pair<uint16_t, uint16_t>> byId;
  for (uint16_t i = 0; i < t->count; ++i) {
    const res::DialogItem& it = t->items[i];
    byId.emplace_back(it.id, i);
    WinControl c;
    c.hwnd = ToHwnd(s.nextHandle++);
    c.id = it.id;
    c.cls = Lower(it.cls);
    c.text = it.text ? it.text : "";
    c.style = it.style;
    c.du = WinRect{it.x, it.y, it.cx, it.cy};
    w->controls.push_back(std::move(c));
  }
  if (!Backend()->Create(*w)) return nullptr;

  HWND hwnd = w->hwnd;
  WinWindow* raw = w.get();
  std::sort(byId.begin(), byId.end());
  s.windows.push_back(WindowSlot{FromHwnd(hwnd), std::move(w), std::move(byId)});

  if (raw->proc(hwnd, WM_CREATE, 0, 0) == -1) {
    DestroyWindow(hwnd);
    return nullptr;
  }
  if (lpDialogFunc) lpDialogFunc(hwnd, WM_INITDIALOG, 0, 0);
  if (TopLevel(hwnd) && (t->style & WS_VISIBLE)) ShowWindow(hwnd, SW_SHOW);
  return TopLevel(hwnd) ? hwnd : nullptr;
}
}  // namespace

HWND CreateDialog(HINSTANCE, LPCSTR lpszTemplate, HWND hwndParent, DLGPROC lpDialogFunc) {
  HWND hwnd = BuildDialog(lpszTemplate, hwndParent, lpDialogFunc);
  if (hwnd == nullptr) StartupNoteFailure("cannot create the window");
  return hwnd;
}

BOOL ShowWindow(HWND hwnd, int nCmdShow) {
  WinWindow* w = TopLevel(hwnd);
  if (!w) return FALSE;
  BOOL wasVisible = w->visible ? TRUE : FALSE;
  w->visible = nCmdShow != SW_HIDE;
  Backend()->Show(*w, nCmdShow);
  return wasVisible;
}

BOOL DestroyWindow(HWND hwnd) {
  WinState& s = S();
  WinWindow* w = TopLevel(hwnd);  // controls go with their dialog
  if (!w || w->destroying) return FALSE;
  w->destroying = true;
  // The handle stays valid while WM_DESTROY runs; then it and the controls' go.
  w->proc(hwnd, WM_DESTROY, 0, 0);
  WindowSlot* slot = SlotOf(s, FromHwnd(hwnd));
  if (!slot || slot->first != FromHwnd(hwnd)) return TRUE;  // destroyed again from WM_DESTROY
  // Its handle and its controls' go with the slot.
  std::unique_ptr<WinWindow> owned = std::move(slot->window);
  s.windows.erase(s.windows.begin() + (slot - s.windows.data()));
  Backend()->Destroy(*owned);
  return TRUE;
}

HWND GetDlgItem(HWND hwnd, int idDlgItem) {
  WinControl* c = FindControl(hwnd, idDlgItem);
  return c ? c->hwnd : nullptr;
}

void SetDlgItemText(HWND hwnd, int idDlgItem, LPCSTR lpsz) {
  WinWindow* w = nullptr;
  WinControl* c = FindControl(hwnd, idDlgItem, &w);
  if (!c) return;
  // In place: the text's buffer is reused, so a text no longer than any
  // before it costs no allocation.
  if (lpsz) {
    c->text.assign(lpsz, std::strlen(lpsz));
  } else {
    c->text.clear();
  }
  Backend()->SetText(*w, *c);
}

int GetDlgItemText(HWND hwnd, int idDlgItem, char* lpsz, int cchMax) {
  if (!lpsz || cchMax <= 0) return 0;
  lpsz[0] = '\0';
  const WinControl* c = FindControl(hwnd, idDlgItem);
  if (!c) return 0;
  size_t n = std::min(c->text.size(), static_cast<size_t>(cchMax - 1));
  std::memcpy(lpsz, c->text.data(), n);
  lpsz[n] = '\0';
  return static_cast<int>(n);
}

// ---- Messages --------------------------------------------------------------

BOOL PostMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  if (hwnd && !Lookup(S(), hwnd).window) return FALSE;
  S().queue.push_back(MSG{hwnd, uMsg, wParam, lParam, MsgTime(), POINT{0, 0}});
  return TRUE;
}

void PostQuitMessage(int nExitCode) {
  S().quit = true;
  S().quitCode = nExitCode;
}

BOOL GetMessage(MSG* lpmsg, HWND hwnd, UINT uMsgFilterMin, UINT uMsgFilterMax) {
  StartupNoteRunning();
  WinState& s = S();
  for (;;) {
    // The quit message ends the loop at the next GetMessage, ahead of
    // whatever else is queued.
    if (s.quit) {
      s.quit = false;
      *lpmsg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(s.quitCode), 0, MsgTime(), POINT{0, 0}};
      return FALSE;
    }
    auto it = std::find_if(s.queue.begin(), s.queue.end(),
                           [&](const MSG& m) { return Matches(m, hwnd, uMsgFilterMin, uMsgFilterMax); });
    if (it != s.queue.end()) {
      *lpmsg = *it;
      s.queue.erase(it);
      return TRUE;
    }
    WaitOnce();
  }
}

BOOL TranslateMessage(const MSG*) {
  return FALSE;  // no back-end produces keyboard messages to translate
}

LRESULT DispatchMessage(const MSG* lpmsg) {
  if (!lpmsg || !lpmsg->hwnd) return 0;
  return Deliver(S(), lpmsg->hwnd, lpmsg->message, lpmsg->wParam, lpmsg->lParam);
}

LRESULT SendMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  WinState& s = S();
  if (s.recordSent) s.sent.push_back(SentMessage{hwnd, uMsg, wParam, lParam});
  return Deliver(s, hwnd, uMsg, wParam, lParam);
}

LRESULT DefWindowProc(HWND hwnd, UINT uMsg, WPARAM, LPARAM) {
  switch (uMsg) {
    case WM_CLOSE:  // the close request: destroy the window (WM_DESTROY follows)
      DestroyWindow(hwnd);
      return 0;
  }
  return 0;
}

// ---- The back-end and test support -----------------------------------------

void WinSetBackend(WinBackendOps* ops) { S().backend = ops; }

WinBackendOps* WinActiveBackend() { return Backend(); }

WinBackendOps* WinHeadlessBackend() {
  static CoreAlone alone;
  return &alone;
}

void WinResetForTests() {
  WinState& s = S();
  while (!s.windows.empty()) {
    std::unique_ptr<WinWindow> w = std::move(s.windows.back().window);
    s.windows.pop_back();
    Backend()->Destroy(*w);
  }
  s.classes.clear();
  s.queue.clear();
  s.quit = false;
  s.quitCode = 0;
  s.recordSent = false;
  s.sent.clear();
  s.sent.shrink_to_fit();
  WinClearWaits();
  s.backend = WinHeadlessBackend();
}

void WinRecordSentMessages(bool on) { S().recordSent = on; }

const SentMessage* WinSentMessages(unsigned* count) {
  const auto& sent = S().sent;
  if (count) *count = static_cast<unsigned>(sent.size());
  return sent.data();
}
