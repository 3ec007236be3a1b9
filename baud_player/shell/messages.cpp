// Messages of the shell. Words the user gave (file names) are shown with
// ShownPath's escapes.
#include "shell/messages.h"

#include <cstdio>

#include "driver.h"
#include "outputs/shown_path.h"
#include "pacing.h"

void ReportSaveFailure(const char* what, const std::string& err) {
  std::fprintf(stderr, "veltrax: cannot save the %s: %s\n", what, ShownPath(err).c_str());
}

uint8_t FailedCode(uint8_t code) { return code == kExitOk ? kExitFailed : code; }

void PrintReport() {
  std::fprintf(stderr,
               "veltrax: SpinCount %u BatchesPerTick %u UnitsPerMs %u BatchesPerUnit %u"
               " CharCount %u DelayUnits %u\n",
               unsigned(SpinCount), unsigned(BatchesPerTick), unsigned(UnitsPerMs),
               unsigned(BatchesPerUnit), unsigned(CharCount), unsigned(DelayUnits));
}
