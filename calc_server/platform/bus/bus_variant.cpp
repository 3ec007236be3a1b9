// Automation values on the bus. Each automation type has one D-Bus type that
// carries it; an incoming value of another basic D-Bus type is taken as the
// automation type that holds it (bytes and 16-bit numbers as VT_I2, wider
// integers as VT_I4 when they fit).
#include <cerrno>
#include <climits>
#include <cstring>

#include "bus_internal.h"
#include "ole_vartype.h"

namespace bus {

namespace {

// Incoming basic types: what each is read as.
enum class Kind { I2, I4, Bool, R8, Str };
struct InRow {
  char type;
  Kind kind;
};
// 'q' is read as I4, not I2, because an unsigned 16-bit value such as 40000 does not fit in VT_I2,
// whose top is 32767.
constexpr InRow rgInTypes[] = {
    {'y', Kind::I2}, {'n', Kind::I2}, {'q', Kind::I4}, {'i', Kind::I4}, {'u', Kind::I4},
    {'x', Kind::I4}, {'t', Kind::I4}, {'b', Kind::Bool}, {'d', Kind::R8}, {'s', Kind::Str},
    {'o', Kind::Str}, {'g', Kind::Str},
};

// Every errno except -ENOMEM, malformed messages included, becomes a type mismatch.
HRESULT HrOfErrno(int r) { return r == -ENOMEM ? E_OUTOFMEMORY : DISP_E_TYPEMISMATCH; }

}  // namespace

// Null means the type has no D-Bus form, so check before using the result; BuildMembers relies on
// this to leave members out.
const char* SignatureOfVt(VARTYPE vt) {
  const VarTypeInfo* row = VarTypeOf(vt);
  return row != nullptr ? row->dbus : nullptr;
}

// sd-bus reads through a bare pointer by type letter, so each case needs a local of exactly that
// letter's C type.
int AppendBasic(sd_bus_message* m, const VARIANT& var) {
  const char* sig = SignatureOfVt(var.vt);
  if (sig == nullptr) return -EINVAL;
  const VtScalar v = VtGet(var);
  switch (sig[0]) {  // as the D-Bus type wants it
    case 'n': {
      int16_t n = static_cast<int16_t>(v.i);
      return sd_bus_message_append_basic(m, 'n', &n);
    }
    case 'i': {
      int32_t i = static_cast<int32_t>(v.i);
      return sd_bus_message_append_basic(m, 'i', &i);
    }
    case 'b': {
      // VARIANT_TRUE is -1, while a D-Bus boolean is passed as an int of 0 or 1.
      int b = v.i != 0;
      return sd_bus_message_append_basic(m, 'b', &b);
    }
    case 'd': return sd_bus_message_append_basic(m, 'd', &v.d);
    case 's':
      // D-Bus strings are UTF-8 without NUL; a BSTR holds any 8 bits.
      return sd_bus_message_append_basic(m, 's', v.s != nullptr ? v.s : "");
    default: return -EINVAL;
  }
}

// D-Bus has no null, so VT_EMPTY travels as a variant holding an empty array of variants. A
// negative return can leave the container open.
int AppendVariant(sd_bus_message* m, const VARIANT& var) {
  if (var.vt == VT_EMPTY) {
    int r = sd_bus_message_open_container(m, 'v', "av");
    if (r < 0) return r;
    r = sd_bus_message_append(m, "av", 0);
    if (r < 0) return r;
    return sd_bus_message_close_container(m);
  }
  const char* sig = SignatureOfVt(var.vt);
  if (sig == nullptr) return -EINVAL;
  int r = sd_bus_message_open_container(m, 'v', sig);
  if (r < 0) return r;
  r = AppendBasic(m, var);
  if (r < 0) return r;
  return sd_bus_message_close_container(m);
}

HRESULT ReadBasic(sd_bus_message* m, char type, VARIANT* var) {
  const InRow* row = nullptr;
  for (const InRow& r : rgInTypes)
    if (r.type == type) row = &r;
  // This return comes before VariantInit, so the caller must have initialised var already, as
  // ReadVariant does.
  if (row == nullptr) return DISP_E_BADVARTYPE;

  VariantInit(var);
  union {
    uint8_t y;
    int16_t n;
    uint16_t q;
    int32_t i;
    uint32_t u;
    int64_t x;
    uint64_t t;
    int b;
    double d;
    const char* s;
  } v;
  std::memset(&v, 0, sizeof v);
  int r = sd_bus_message_read_basic(m, type, &v);
  if (r < 0) return HrOfErrno(r);
  if (r == 0) return DISP_E_PARAMNOTFOUND;

  switch (row->kind) {
    case Kind::I2:
      var->vt = VT_I2;
      // A byte goes through the unsigned member, so 200 stays 200 and does not become -56.
      var->iVal = type == 'y' ? v.y : v.n;
      return NOERROR;
    case Kind::I4: {
      int64_t wide = 0;
      switch (type) {
        case 'q': wide = v.q; break;
        case 'i': wide = v.i; break;
        case 'u': wide = v.u; break;
        case 'x': wide = v.x; break;
        // Clamping keeps huge values positive: 2^64-1 cast directly would be -1 and pass the range
        // check below, but clamped it gives DISP_E_OVERFLOW.
        case 't': wide = v.t > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(v.t); break;
        default: break;
      }
      if (wide < INT32_MIN || wide > INT32_MAX) return DISP_E_OVERFLOW;
      var->vt = VT_I4;
      var->lVal = static_cast<int32_t>(wide);
      return NOERROR;
    }
    case Kind::Bool:
      var->vt = VT_BOOL;
      var->boolVal = v.b ? VARIANT_TRUE : VARIANT_FALSE;
      return NOERROR;
    case Kind::R8:
      var->vt = VT_R8;
      var->dblVal = v.d;
      return NOERROR;
    case Kind::Str:
      // The message owns v.s, hence the copy. vt is set only once the copy exists, so a failed
      // allocation leaves var VT_EMPTY.
      var->bstrVal = SysAllocString(v.s);
      if (var->bstrVal == nullptr) return E_OUTOFMEMORY;
      var->vt = VT_BSTR;
      return NOERROR;
  }
  return DISP_E_BADVARTYPE;
}

// On failure var is left VT_EMPTY.
HRESULT ReadVariant(sd_bus_message* m, VARIANT* var) {
  VariantInit(var);
  char type = 0;
  const char* contents = nullptr;
  int r = sd_bus_message_peek_type(m, &type, &contents);
  if (r < 0) return HrOfErrno(r);
  if (r == 0 || type != 'v') return DISP_E_TYPEMISMATCH;
  // Only a single basic value is an automation value.
  if (contents == nullptr || std::strlen(contents) != 1) {
    // Steps over the whole variant, so the next read starts at the following argument.
    sd_bus_message_skip(m, "v");
    return DISP_E_BADVARTYPE;
  }
  r = sd_bus_message_enter_container(m, 'v', contents);
  if (r < 0) return HrOfErrno(r);
  HRESULT hr = ReadBasic(m, contents[0], var);
  if (FAILED(hr)) {
    // A type refused before reading is still unread, and leaving the container would then fail.
    // After an overflow the value is already consumed, so the skip's result is ignored.
    sd_bus_message_skip(m, nullptr);
    VariantClear(var);
  }
  r = sd_bus_message_exit_container(m);
  // An earlier failure from ReadBasic takes precedence over one from leaving the container.
  if (r < 0 && SUCCEEDED(hr)) {
    VariantClear(var);
    return HrOfErrno(r);
  }
  return hr;
}

}  // namespace bus
