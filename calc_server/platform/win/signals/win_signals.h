// Ending signals as the user's close, whichever back-end draws.
#pragma once

// From here on SIGTERM, SIGHUP and SIGINT ask every top-level window to close
// (WinRequestClose): the program ends through its window's close, its
// registrations withdrawn, with exit code 0. (The terminal back-end takes
// these signals itself while its window is shown, to the same end.)
void WinCloseOnSignals();
