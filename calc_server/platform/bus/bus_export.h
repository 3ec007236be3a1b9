// What the faces of an exported object share (bus_export.cpp, bus_typed.cpp):
// the export itself, a call's arguments, and the call into the object.
#pragma once

#include <string>
#include <vector>

#include "bus_internal.h"

namespace bus {

enum class MemberKind { Method, Property };

// A member of the typed face.
struct Member {
  MemberKind kind;
  std::string name;
  DISPID memid;
  VARTYPE vtResult;  // a method's result (VT_EMPTY: none), a property's type
  bool writable;
  std::string sigIn, sigOut, argNames;  // a property's type is its sigIn
};

class Export {
 public:
  IUnknown* identity = nullptr;  // our own reference
  IDispatch* pdisp = nullptr;    // our own reference; null for an object without IDispatch
  std::string path;
  int pins = 0;
  uint32_t controllerRefs = 0;
  bool dropped = false;  // no longer answers; freed at the next collection
  Registration faces[3];  // the Unknown, Dispatch and typed faces
  std::vector<Member> members;
  std::vector<sd_bus_vtable> typedVtable;
};

// The export a handler was called for; null, with `err` set, once dropped.
Export* Live(void* userdata, sd_bus_error* err);

// A call's arguments in the order the platform passes them: the last one first.
struct Args {
  std::vector<VARIANT> rgvar;
  Args() = default;
  Args(const Args&) = delete;
  Args& operator=(const Args&) = delete;
  ~Args() {
    for (VARIANT& v : rgvar) VariantClear(&v);
  }
};

// Reads the arguments of `m` as the controller sends them: one of each basic
// D-Bus type in `types`, or with `types` null every variant up to the end of
// the container being read. On failure sets `err`, naming the argument.
int ReadArgs(sd_bus_message* m, const char* types, Args& args, sd_bus_error* err);

// Invokes and, on success, leaves the result in `result`. Failures are set
// in `err` with which argument was at fault, counted from 1 in the
// controller's order.
int InvokeObject(Export* exp, DISPID memid, WORD wFlags, Args& args, VARIANT* result, sd_bus_error* err);

// The typed face (bus_typed.cpp): fills the export's members and typed
// vtable from its type information.
void TypedFaceBuild(Export* exp);

}  // namespace bus
