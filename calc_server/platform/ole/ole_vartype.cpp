/*
 * Looks up a type's row in one constant table and lets the row's store pick the VARIANT member to
 * read or write. VtGet and VtSet share that choice, so a type added with an existing store needs
 * only a new row.
 */
#include "ole_vartype.h"

#include <iterator>

namespace {

// VT_R4 travels as "d" because D-Bus has no single-precision type.
constexpr VarTypeInfo kVarTypes[] = {
    // vt      name        store            param  converts  D-Bus
    {VT_EMPTY, "VT_EMPTY", VtStore::None,   false, true,  nullptr},  // converts as nothing: 0, ""
    {VT_NULL,  "VT_NULL",  VtStore::None,   false, false, nullptr},
    {VT_I2,    "VT_I2",    VtStore::Int16,  true,  true,  "n"},
    {VT_I4,    "VT_I4",    VtStore::Int32,  true,  true,  "i"},
    {VT_R4,    "VT_R4",    VtStore::Float,  true,  true,  "d"},
    {VT_R8,    "VT_R8",    VtStore::Double, true,  true,  "d"},
    {VT_BSTR,  "VT_BSTR",  VtStore::String, true,  true,  "s"},
    {VT_ERROR, "VT_ERROR", VtStore::Int32,  true,  false, "i"},
    {VT_BOOL,  "VT_BOOL",  VtStore::Bool,   true,  true,  "b"},
};

}  // namespace

const VarTypeInfo* VarTypeOf(VARTYPE vt) {
  for (const VarTypeInfo& row : kVarTypes)
    if (row.vt == vt) return &row;
  return nullptr;
}

// An unknown type gives zeros and null, just as VT_EMPTY does.
VtScalar VtGet(const VARIANT& var) {
  VtScalar v;
  const VarTypeInfo* row = VarTypeOf(var.vt);
  switch (row != nullptr ? row->store : VtStore::None) {
    case VtStore::None: break;
    case VtStore::Int16: v.i = var.iVal; break;
    case VtStore::Int32: v.i = var.lVal; break;  // VT_ERROR's scode is the same 32 bits
    case VtStore::Bool: v.i = var.boolVal; break;
    case VtStore::Float: v.d = var.fltVal; break;
    case VtStore::Double: v.d = var.dblVal; break;
    case VtStore::String: v.s = var.bstrVal; break;
  }
  return v;
}

// Nothing converts between kinds: VT_I4 7 read by VtGet has i = 7, d = 0, so setting it as VT_R8
// stores 0. The old value is overwritten without being freed.
void VtSet(VARIANT* pvar, VARTYPE vt, const VtScalar& v) {
  const VarTypeInfo* row = VarTypeOf(vt);
  switch (row != nullptr ? row->store : VtStore::None) {
    case VtStore::None: break;
    case VtStore::Int16: pvar->iVal = static_cast<int16_t>(v.i); break;
    case VtStore::Int32: pvar->lVal = static_cast<int32_t>(v.i); break;
    // Stored unnormalised: VARIANT_TRUE is -1, and a 1 stays 1.
    case VtStore::Bool: pvar->boolVal = static_cast<VARIANT_BOOL>(v.i); break;
    case VtStore::Float: pvar->fltVal = static_cast<float>(v.d); break;
    case VtStore::Double: pvar->dblVal = v.d; break;
    case VtStore::String: pvar->bstrVal = v.s; break;
  }
  pvar->vt = vt;
}
