// Platform extensions of the OLE layer across programs (not OLE 2), for a
// program's entry point and its tools.
#pragma once

#include <string>

#include "ole2.h"

// Whether the layer has already told the user, in one line on standard
// error, why one of its calls failed (no session bus, a bus name refused).
bool OleFailureReported();

// Where a class's server is on the session bus, for peers that reach it
// without this layer (busctl, gdbus, python3-dbus): its bus name, the path of
// its running object and the interface of the typed face.
std::string OleClassBusName(const CLSID& clsid);
std::string OleRunningObjectPath(const CLSID& clsid);
const char* OleTypedInterface();
