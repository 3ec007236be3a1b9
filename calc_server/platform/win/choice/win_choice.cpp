// The back-end choice: a table of the back-ends and what each needs.
#include "win_choice.h"

#include <unistd.h>

#include <cstdlib>

#include "win_backend.h"
#include "win_fltk.h"
#include "win_tty.h"

namespace {

struct BackendRow {
  WinBackend kind;
  WinBackendOps* (*get)();  // null when it cannot run here
};
constexpr BackendRow kBackends[] = {
    {WinBackend::Headless, WinHeadlessBackend},
    {WinBackend::Fltk, WinFltkBackend},
    {WinBackend::Terminal, WinTerminalBackend},
};

bool Set(const char* name) {
  const char* v = getenv(name);
  return v && *v;
}

}  // namespace

WinBackend WinUseBackend(WinBackend backend) {
  WinBackendOps* ops = nullptr;
  for (const BackendRow& row : kBackends)
    if (row.kind == backend) ops = row.get();
  if (!ops) {  // cannot run here: stay headless
    backend = WinBackend::Headless;
    ops = WinHeadlessBackend();
  }
  WinSetBackend(ops);
  return backend;
}

WinBackend WinStartup() {
  if ((Set("DISPLAY") || Set("WAYLAND_DISPLAY")) && WinFltkBackend()) return WinUseBackend(WinBackend::Fltk);
  if (isatty(0) && isatty(1) && WinTerminalBackend()) return WinUseBackend(WinBackend::Terminal);
  return WinUseBackend(WinBackend::Headless);
}
