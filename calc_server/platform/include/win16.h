// The Win16 calls of our window system, and nothing else: window classes, a
// dialog manager that builds windows from the program's dialog templates
// (win_resources.h), one message queue per program. The back-end that draws
// the windows is chosen outside the program and invisible to it.
#pragma once

#include <cstdint>

using BOOL = int;
constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;
using UINT = uint16_t;
using WPARAM = uint16_t;  // 16 bits, as on Windows 3.1
using LPARAM = int32_t;
using LRESULT = int32_t;
using ATOM = uint16_t;
using LPCSTR = const char*;

struct HWND__;
struct HINSTANCE__;
struct HICON__;
struct HCURSOR__;
struct HBRUSH__;
using HWND = HWND__*;
using HINSTANCE = HINSTANCE__*;
using HICON = HICON__*;
using HCURSOR = HCURSOR__*;
using HBRUSH = HBRUSH__*;

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using DLGPROC = BOOL (*)(HWND, UINT, WPARAM, LPARAM);

// A resource named by number rather than by string.
inline LPCSTR MAKEINTRESOURCE(uint16_t id) { return reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(id)); }
inline bool IS_INTRESOURCE(LPCSTR p) { return (reinterpret_cast<uintptr_t>(p) >> 16) == 0; }
inline LPCSTR IDC_ARROW_() { return MAKEINTRESOURCE(32512); }
#define IDC_ARROW IDC_ARROW_()

constexpr UINT CS_VREDRAW = 0x0001;
constexpr UINT CS_HREDRAW = 0x0002;
constexpr int DLGWINDOWEXTRA = 30;
constexpr int COLOR_APPWORKSPACE = 12;

struct WNDCLASS {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCSTR lpszMenuName;
  LPCSTR lpszClassName;
};

struct POINT {
  int16_t x, y;
};
struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  uint32_t time;
  POINT pt;
};

// Messages.
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr UINT WM_USER = 0x0400;

constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_GETTEXTLENGTH = 0x000E;
constexpr UINT WM_INITDIALOG = 0x0110;
// Button messages and the click notification carried in WM_COMMAND's lParam.
constexpr UINT BM_GETSTATE = 0x0402;   // Win16 numbering (WM_USER + 2)
constexpr UINT BM_SETSTATE = 0x0403;   // WM_USER + 3
constexpr UINT BN_CLICKED = 0;
constexpr UINT BST_PUSHED = 0x0004;
// WM_COMMAND's lParam in Win16: the control's handle (low word) and the
// notification code (high word).
inline LPARAM MAKELPARAM(uint16_t lo, uint16_t hi) {
  return static_cast<LPARAM>(static_cast<uint32_t>(lo) | (static_cast<uint32_t>(hi) << 16));
}

// Window, dialog and control styles.
constexpr uint32_t WS_CHILD = 0x40000000;
constexpr uint32_t WS_VISIBLE = 0x10000000;
constexpr uint32_t WS_CAPTION = 0x00C00000;
constexpr uint32_t WS_BORDER = 0x00800000;
constexpr uint32_t WS_SYSMENU = 0x00080000;
constexpr uint32_t WS_THICKFRAME = 0x00040000;
constexpr uint32_t WS_MINIMIZEBOX = 0x00020000;
constexpr uint32_t WS_MAXIMIZEBOX = 0x00010000;
constexpr uint32_t WS_TABSTOP = 0x00010000;  // on controls
constexpr uint32_t DS_SETFONT = 0x00000040;
constexpr uint32_t BS_PUSHBUTTON = 0x00000000;
constexpr uint32_t ES_RIGHT = 0x00000002;
constexpr uint32_t ES_MULTILINE = 0x00000004;
constexpr uint32_t ES_AUTOHSCROLL = 0x00000080;
constexpr uint32_t ES_READONLY = 0x00000800;

// Show codes.
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_SHOW = 5;

ATOM RegisterClass(const WNDCLASS* lpwc);
HICON LoadIcon(HINSTANCE hinst, LPCSTR lpszIcon);
HCURSOR LoadCursor(HINSTANCE hinst, LPCSTR lpszCursor);
HWND CreateDialog(HINSTANCE hinst, LPCSTR lpszTemplate, HWND hwndParent, DLGPROC lpDialogFunc);
BOOL ShowWindow(HWND hwnd, int nCmdShow);
BOOL DestroyWindow(HWND hwnd);
BOOL GetMessage(MSG* lpmsg, HWND hwnd, UINT uMsgFilterMin, UINT uMsgFilterMax);
BOOL TranslateMessage(const MSG* lpmsg);
LRESULT DispatchMessage(const MSG* lpmsg);
BOOL PostMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
LRESULT SendMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
LRESULT DefWindowProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int nExitCode);
void SetDlgItemText(HWND hwnd, int idDlgItem, LPCSTR lpsz);
// Copies the control's text (NUL-terminated, cut to cchMax - 1); returns its length.
int GetDlgItemText(HWND hwnd, int idDlgItem, char* lpsz, int cchMax);
HWND GetDlgItem(HWND hwnd, int idDlgItem);

// The program's entry point, which its start-up calls (the program defines it).
int WinMain(HINSTANCE hinst, HINSTANCE hPrevInstance, LPCSTR lpszCmdLine, int nCmdShow);
