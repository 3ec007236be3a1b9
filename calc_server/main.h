// The application shell of Tessarin (main.cpp): its operations and globals,
// for the program's entry point and for tests that run the shell in process.
#pragma once

#include "ole2.h"
#include "win16.h"

class CCalc;

// "Tessarin": the window class, the icon and the dialog template.
extern const char g_szAppName[];
// The one calculator, set by InitOle before the window exists.
extern CCalc* g_pcalc;
// Registration cookies of the class factory and of the running object; 0
// until registered, and never reset.
extern DWORD g_dwCCalcCF;
extern DWORD g_dwRegisterCCalc;

BOOL InitApplication(HINSTANCE hinst);
BOOL InitInstance(HINSTANCE hinst, int nCmdShow);
LRESULT WndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
HRESULT InitOle();
void UninitOle();
