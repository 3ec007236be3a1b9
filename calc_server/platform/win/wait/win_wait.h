// Sources of events that the message loop waits on besides the window system
// (the OLE layer's bus connection, a test's script). Everything runs on the
// program's one thread; GetMessage prepares every source, waits once, then
// lets each source handle whatever arrived.
#pragma once

#include <poll.h>

#include <cstdint>
#include <vector>

struct WaitSource {
  void* ctx;
  // What to wait on now: an fd (-1 for none) with poll(2) events, and an
  // absolute CLOCK_MONOTONIC deadline in microseconds (UINT64_MAX for none).
  void (*prepare)(void* ctx, int* fd, short* events, uint64_t* deadlineUsec);
  // Handles whatever has arrived; called after a wait that found its fd
  // ready or reached its deadline, and after every wait when it has no fd.
  void (*dispatch)(void* ctx);
};
// Returns an id for WinRemoveWaitSource (never 0).
int WinAddWaitSource(const WaitSource& src);
void WinRemoveWaitSource(int id);

// ---- For the window system's core -------------------------------------------

// What one wait is on: the sources' fds and their earliest deadline (absolute
// CLOCK_MONOTONIC microseconds), and which sources were asked, each with its
// place in `fds` (-1 for none) and its own deadline.
struct WinWaitSet {
  struct Asked {
    int id;
    int fdIndex;
    uint64_t deadlineUsec;
  };
  std::vector<pollfd> fds;
  uint64_t deadlineUsec = UINT64_MAX;
  std::vector<Asked> asked;
};
// Asks every source what to wait on.
void WinPrepareWaits(WinWaitSet& set);
// Lets each source of the set that still exists handle what arrived: those
// whose fd the wait found ready (the back-end fills in `revents`), whose
// deadline has come, or that wait on no fd. A source with nothing to do is
// not called, so a wake-up costs only the sources it is for.
void WinDispatchWaits(const WinWaitSet& set);
// Forgets every source (the window system's reset for tests).
void WinClearWaits();

// poll(2) timeout in milliseconds until the deadline (-1: none), rounded up.
int WinPollTimeoutMs(uint64_t deadlineUsec);
uint64_t WinNowUsec();
