// Compiled with the headers every platform library publishes, and nothing
// else. With PROBE_UPWARD it also includes a header of the program, which
// must not be found: the platform cannot reach up into the program.
#include "bus_internal.h"
#include "bus_report.h"
#include "faults.h"
#include "ole2.h"
#include "ole_unknown.h"
#include "ole_vartype.h"
#include "oleauto.h"
#include "startup.h"
#include "win16.h"
#include "win_backend.h"
#include "win_choice.h"
#include "win_fltk.h"
#include "win_resources.h"
#include "win_signals.h"
#include "win_testing.h"
#include "win_tty.h"
#include "win_wait.h"

#ifdef PROBE_UPWARD
#include PROBE_UPWARD
#endif

int ProbePlatformHeaders() { return 0; }
