// Tessarin's application shell: registers the window class, sets up the OLE
// side (the calculator, its class factory and its running-object
// registration), shows the calculator window and runs the message loop, in
// which key presses and automation calls reach the engine one at a time.
#include "main.h"

#include "ole2.h"
#include "tessarin.h"
#include "win16.h"

const char g_szAppName[] = "Tessarin";

CCalc* g_pcalc = nullptr;
DWORD g_dwCCalcCF = 0;
DWORD g_dwRegisterCCalc = 0;

BOOL InitApplication(HINSTANCE hinst) {
  WNDCLASS wc;
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = WndProc;
  wc.cbClsExtra = 0;
  wc.cbWndExtra = DLGWINDOWEXTRA;
  wc.hInstance = hinst;
  wc.hIcon = LoadIcon(hinst, g_szAppName);
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(COLOR_APPWORKSPACE + 1));
  wc.lpszMenuName = nullptr;
  wc.lpszClassName = g_szAppName;
  return RegisterClass(&wc) != 0 ? TRUE : FALSE;
}

BOOL InitInstance(HINSTANCE hinst, int nCmdShow) {
  HWND hwnd = CreateDialog(hinst, g_szAppName, nullptr, nullptr);
  if (hwnd == nullptr) return FALSE;
  g_pcalc->m_hwnd = hwnd;
  ShowWindow(g_pcalc->m_hwnd, nCmdShow);
  g_pcalc->m_arith.Display();  // shows the engine's value: "0" after start
  return TRUE;
}

HRESULT InitOle() {
  HRESULT hresult = OleInitialize(nullptr);
  if (hresult != NOERROR) return hresult;

  IClassFactory* pcf = nullptr;
  g_pcalc = CCalc::Create();
  if (g_pcalc == nullptr) {
    hresult = E_OUTOFMEMORY;
    goto LFail;
  }
  pcf = CCalcCF::Create();
  if (pcf == nullptr) {
    hresult = E_OUTOFMEMORY;
    goto LFail;
  }
  hresult = CoRegisterClassObject(CLSID_CCalc, pcf, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &g_dwCCalcCF);
  if (hresult != NOERROR) goto LReleaseFactory;
  hresult = RegisterActiveObject(g_pcalc, CLSID_CCalc, ACTIVEOBJECT_STRONG, &g_dwRegisterCCalc);
  if (hresult != NOERROR) goto LReleaseFactory;

  // The class registration holds the factory from here on.
  pcf->Release();
  return NOERROR;

LReleaseFactory:
  pcf->Release();
LFail:
  UninitOle();
  return hresult;
}

void UninitOle() {
  if (g_dwRegisterCCalc != 0) RevokeActiveObject(g_dwRegisterCCalc, nullptr);
  if (g_dwCCalcCF != 0) CoRevokeClassObject(g_dwCCalcCF);
  OleUninitialize();
}

LRESULT WndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      // The sixteen keys; the notification code is not looked at, so every
      // command from a key counts as a press.
      if ((wParam >= IDC_DIGIT0 && wParam <= IDC_OPDIV) || wParam == IDC_EQUALS || wParam == IDC_CLEAR) {
        g_pcalc->m_arith.ButtonPush(wParam);
        return 0;
      }
      break;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProc(hwnd, message, wParam, lParam);
}

int WinMain(HINSTANCE hinst, HINSTANCE hPrevInstance, LPCSTR /*lpszCmdLine*/, int nCmdShow) {
  if (hPrevInstance == nullptr && !InitApplication(hinst)) return 0;
  if (InitOle() != NOERROR) return 0;
  if (!InitInstance(hinst, nCmdShow)) {
    UninitOle();
    return 0;
  }
  MSG msg;
  while (GetMessage(&msg, nullptr, 0, 0)) {
    TranslateMessage(&msg);
    DispatchMessage(&msg);
  }
  UninitOle();
  return msg.wParam;
}
