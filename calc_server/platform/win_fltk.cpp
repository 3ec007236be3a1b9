// The FLTK back-end (being written): no display yet, so the choice falls back
// to headless.
#include "win_backend.h"

WinBackendOps* WinFltkBackend() { return nullptr; }
