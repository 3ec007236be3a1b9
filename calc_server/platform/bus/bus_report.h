// Platform extensions of the OLE layer across programs (not OLE 2), for a
// program's entry point and its tools.
#pragma once

#include <cstdint>
#include <string>

#include "ole2.h"
#include "oleauto.h"

// Whether the layer has already told the user, in one line on standard
// error, why one of its calls failed (no session bus, a bus name refused).
bool OleFailureReported();

// Where a class's server is on the session bus, for peers that reach it
// without this layer (busctl, gdbus, python3-dbus): its bus name, the path of
// its running object and the interface of the typed face.
std::string OleClassBusName(const CLSID& clsid);
std::string OleRunningObjectPath(const CLSID& clsid);
const char* OleTypedInterface();
// The class node and its interface, whose PeerAddress property says where
// the server's peer socket is.
std::string OleClassPath(const CLSID& clsid);
const char* OleClassInterface();

// How long a controller waits for the answer to one call (creation and
// lookup included) before it gives up with RPC_E_TIMEOUT; 0 is the bus
// library's default of 25 seconds.
void OleSetCallTimeout(uint64_t usec);

// The address of a server's peer socket that took a controller's connection
// and did not finish its handshake within that timeout (the creation or
// lookup then failed with RPC_E_TIMEOUT, and nothing went over the bus
// instead), or "" when the last attempt at such a connection did not time out.
std::string OleHandshakeTimedOut();

// Whether our controllers make their calls, after the lookup on the bus,
// over a direct connection to the server when it offers one (the default,
// unless the environment has TESSARIN_PEER=off), or over the bus only.
void OleSetPeerCalls(bool peer);

// The advice the one line about a missing session bus ends with: a server
// and a controller need different ones. Null keeps the server's.
void OleSetNoBusAdvice(const char* advice);

// What happens when the session bus goes away under a server. A program
// without a window, which nothing could reach or stop any more, passes what
// ends it: it is called after the one line about the loss. With none (the
// default) the program keeps running and the line says that controllers
// cannot reach it any more.
void OleSetBusLossEndsProgram(void (*endProgram)());

// A server nobody can see, started by the bus on demand, ends when unused:
// once no controller has held a reference on its objects, nor made a call
// to it, for `usec`, `endProgram` is called (once). 0 (the default) keeps the
// server running whatever its controllers do.
void OleSetIdleEnd(uint64_t usec, void (*endProgram)());

// Change notices of a remote object, on the controller side: a connection
// point in the manner of this layer's registrations (a sink and a cookie).
// Each notice the server sends for the object behind `pdisp` (a proxy from
// CoCreateInstance or GetActiveObject) is handed to `sink` with the
// properties it names and their new values (the default member always, and
// every other that changed), while OleWaitForChanges or any later call runs
// the connection. E_INVALIDARG for an IDispatch that is not such a proxy.
struct OleChange {
  const char* name;
  VARIANT value;
};
using OleChangeSink = void (*)(void* ctx, const OleChange* rgchange, unsigned cchange);
HRESULT OleAdviseChanges(IDispatch* pdisp, OleChangeSink sink, void* ctx, DWORD* pdwCookie);
HRESULT OleUnadviseChanges(DWORD dwCookie);
// Waits up to `usec` for what arrives for the advised objects and hands it
// to their sinks: NOERROR after a wait that brought something or ran out,
// RPC_E_DISCONNECTED once the server of an advised object has gone (ended,
// or its connection closed), E_FAIL when the connection failed.
HRESULT OleWaitForChanges(uint64_t usec);
// Whether OleInitialize connects to the session bus here (the default). A
// controller that only drives servers on other machines passes false: it
// needs no bus of its own, and CoCreateInstance here then fails with
// CO_E_NOTINITIALIZED.
void OleSetLocalBus(bool wanted);

// Why the last connection to another machine failed, in words ("ssh did not
// get through to HOST", "no session bus for the user on HOST at ADDRESS"),
// or "" when it did not fail. What ssh and the far side said is already on
// standard error, as they wrote it.
std::string OleRemoteFailure();
