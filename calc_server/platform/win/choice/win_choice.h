// Which back-end draws the windows: the choice a program's entry point makes
// before the program runs, and tests force. The core knows none of them.
#pragma once

enum class WinBackend { Headless, Fltk, Terminal };

// Picks the back-end: FLTK when a display opens, the terminal when standard
// input and output are a terminal, headless otherwise. Returns the one in use.
WinBackend WinStartup();
// Uses that back-end, or the headless one when it cannot run here; returns
// the one in use.
WinBackend WinUseBackend(WinBackend backend);
