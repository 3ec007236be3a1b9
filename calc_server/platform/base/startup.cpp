/*
 * Keeps two facts in one program-wide state, the first failure text and whether the message loop
 * was reached; the text's pointer is stored uncopied, so it must stay valid.
 */
#include "startup.h"

namespace {

// Program-wide: one start-up per program.
struct StartupState {
  const char* failure = nullptr;
  bool running = false;
};

StartupState& S() {
  static StartupState state;
  return state;
}

}  // namespace

void StartupNoteFailure(const char* what) {
  if (S().failure == nullptr) S().failure = what;
}

void StartupNoteRunning() { S().running = true; }

bool StartupReachedLoop() { return S().running; }

const char* StartupFailure() { return S().failure; }

void StartupResetForTests() { S() = StartupState{}; }
