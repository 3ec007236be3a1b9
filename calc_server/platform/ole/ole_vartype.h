// What each automation value type is, in one table: whether a VARIANT may
// hold it, how its value is kept, whether dispatch passes it to and from an
// object's slots, and which D-Bus type carries it across programs. The rest
// of the platform asks this table instead of switching on VARTYPE.
#pragma once

#include <cstdint>

#include "oleauto.h"

// How a type's value is kept in a VARIANT (and passed to a slot).
enum class VtStore : uint8_t { None, Int16, Int32, Bool, Float, Double, String };

struct VarTypeInfo {
  VARTYPE vt;
  const char* name;  // "VT_I4"
  VtStore store;
  bool param;     // a parameter or result type of a dispatched member
  bool converts;  // VariantChangeType converts to and from it
  const char* dbus;  // the D-Bus type that carries it (one basic type); null: none
};

// The row of a type; null for one this platform does not know.
const VarTypeInfo* VarTypeOf(VARTYPE vt);

// A value taken out of a VARIANT as its widest kind, to be put into another
// VARIANT (or a slot's argument) by its type's store.
struct VtScalar {
  int64_t i = 0;  // Int16, Int32, Bool
  double d = 0;   // Float, Double
  BSTR s = nullptr;  // String; still owned by the VARIANT it came from
};
VtScalar VtGet(const VARIANT& var);
// Sets pvar's value and type, member by member (a VARIANT built aside and
// copied whole waits on store forwarding, on every call). Takes a String's
// BSTR as it is.
void VtSet(VARIANT* pvar, VARTYPE vt, const VtScalar& v);
