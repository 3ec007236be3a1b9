// Platform extension of the OLE layer across programs (not OLE 2).
#pragma once

// Whether the layer has already told the user, in one line on standard
// error, why one of its calls failed (no session bus, a bus name refused).
bool OleFailureReported();
