// Built while there is no terminal back-end: the terminal choice falls back
// to headless.
#include "win_backend.h"

WinBackendOps* WinTerminalBackend() { return nullptr; }
