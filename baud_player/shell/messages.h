// The shell's own lines on stderr, each naming what went wrong once.
#pragma once

#include <cstdint>
#include <string>

// `what`: the screen, the recording, the web page...
void ReportSaveFailure(const char* what, const std::string& err);

// The exit code of a run that failed after the program ended: the program's
// own code stays when it already failed.
uint8_t FailedCode(uint8_t code);

// What the run measured and chose, for a user comparing runs or machines.
void PrintReport();
