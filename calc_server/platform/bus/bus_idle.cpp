// The end of a server nobody uses: one that no one can see (no window) and
// that the bus started on demand ends once no controller has held a
// reference on its objects, nor made a call to it, for a set time. The
// program keeps a reference of its own to its object, so it would otherwise
// run on for ever; here the platform ends it the way the program's own quit
// does, through what the entry point passes (the quit message).
//
// The unused time is a deadline of a wait source of the message loop: it is
// there only while no controller holds a reference, and every call a
// controller makes (on the bus or a peer connection, seen by a filter) or
// the last holder going puts it off again.
#include "bus_internal.h"
#include "bus_report.h"
#include "win_wait.h"

namespace bus {

namespace {

struct Idle {
  uint64_t limitUsec = 0;  // 0: never ends on its own
  void (*endProgram)() = nullptr;
  uint64_t lastUsedUsec = 0;
  int waitSource = 0;
  bool ended = false;
};

Idle g_idle;

bool Armed() { return g_idle.limitUsec != 0 && g_idle.endProgram != nullptr && !g_idle.ended; }

void IdlePrepare(void*, int* fd, short* events, uint64_t* deadlineUsec) {
  *fd = -1;
  *events = 0;
  *deadlineUsec = Armed() && RefsControllerCount() == 0 ? g_idle.lastUsedUsec + g_idle.limitUsec : UINT64_MAX;
}

void IdleDispatch(void*) {
  if (!Armed()) return;
  if (RefsControllerCount() != 0 || WinNowUsec() < g_idle.lastUsedUsec + g_idle.limitUsec) return;
  g_idle.ended = true;
  g_idle.endProgram();
}

}  // namespace

void IdleNoteUse() { g_idle.lastUsedUsec = WinNowUsec(); }

int IdleFilter(sd_bus_message* m, void*, sd_bus_error*) {
  uint8_t type = 0;
  if (sd_bus_message_get_type(m, &type) >= 0 && type == SD_BUS_MESSAGE_METHOD_CALL) IdleNoteUse();
  return 0;  // seen, not handled: it goes on to its handler
}

void IdleStart() {
  g_idle.ended = false;
  IdleNoteUse();
  if (!Armed()) return;  // a controller, or a server that stays
  if (g_idle.waitSource == 0) g_idle.waitSource = WinAddWaitSource(WaitSource{nullptr, IdlePrepare, IdleDispatch});
}

void IdleStop() {
  if (g_idle.waitSource != 0) WinRemoveWaitSource(g_idle.waitSource);
  g_idle.waitSource = 0;
}

}  // namespace bus

void OleSetIdleEnd(uint64_t usec, void (*endProgram)()) {
  bus::g_idle.limitUsec = usec;
  bus::g_idle.endProgram = endProgram;
  bus::IdleNoteUse();
}
