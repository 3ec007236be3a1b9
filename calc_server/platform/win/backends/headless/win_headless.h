// The headless back-end: no visible window. The core uses it until it is
// given another.
#pragma once

#include "win_backend.h"

WinBackendOps* WinHeadlessBackend();
