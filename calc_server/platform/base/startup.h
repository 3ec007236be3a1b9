// What the platform saw of the program's start-up, kept for its entry point.
// WinMain returns 0 both when the program ran and when it could not start; a
// program that ran reached its message loop, and one that did not is told by
// the first platform call that failed on the way.
#pragma once

// A platform call failed; the first one noted is the one kept.
void StartupNoteFailure(const char* what);
// The program asked its message loop for a message.
void StartupNoteRunning();

bool StartupReachedLoop();
// What failed first ("cannot register the window class"), or null.
const char* StartupFailure();
// For tests: back to the program-start state.
void StartupResetForTests();
