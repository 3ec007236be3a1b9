// VARIANT lifetime and conversions.
//
// A conversion goes through one intermediate value: the source is read into
// a number (integer or real) or, for text, parsed into one; the number is then
// written as the target type with a range check. Text that is no number is a
// type mismatch; a number outside the target's range is an overflow.
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ole_vartype.h"
#include "oleauto.h"

namespace {

bool KnownType(VARTYPE vt) { return VarTypeOf(vt) != nullptr; }

struct Number {
  bool real;
  int64_t i;
  double d;
};

bool IsBlank(char ch) { return ch == ' ' || ch == '\t'; }

bool EqualsNoCase(const char* first, const char* last, const char* word) {
  size_t n = std::strlen(word);
  if (static_cast<size_t>(last - first) != n) return false;
  for (size_t k = 0; k < n; ++k) {
    char a = first[k];
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
    char b = word[k];
    if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 'a' + 'A');
    if (a != b) return false;
  }
  return true;
}

// Decimal text, with blanks around it, an optional sign, and optionally a
// fraction and an exponent. Anything else ("", "42x", "0x10", "inf") is no
// number.
HRESULT ParseNumber(BSTR bstr, bool fAllowBoolWords, Number* pnum) {
  const char* first = bstr == nullptr ? "" : bstr;
  const char* last = first + SysStringLen(bstr);
  while (first < last && IsBlank(*first)) ++first;
  while (last > first && IsBlank(last[-1])) --last;
  if (fAllowBoolWords) {
    if (EqualsNoCase(first, last, "TRUE")) {
      *pnum = {false, VARIANT_TRUE, 0};
      return NOERROR;
    }
    if (EqualsNoCase(first, last, "FALSE")) {
      *pnum = {false, VARIANT_FALSE, 0};
      return NOERROR;
    }
  }
  // from_chars takes "-" but not "+"; a second sign after it is no number.
  bool fNegative = false;
  if (first < last && (*first == '+' || *first == '-')) {
    fNegative = *first == '-';
    ++first;
  }
  if (first == last || !((*first >= '0' && *first <= '9') || *first == '.'))
    return DISP_E_TYPEMISMATCH;

  uint64_t u = 0;
  auto [pInt, ecInt] = std::from_chars(first, last, u);
  if (ecInt == std::errc() && pInt == last) {
    if (u <= static_cast<uint64_t>(INT64_MAX)) {
      int64_t i = static_cast<int64_t>(u);
      *pnum = {false, fNegative ? -i : i, 0};
      return NOERROR;
    }
  }
  double d = 0;
  auto [pReal, ecReal] = std::from_chars(first, last, d, std::chars_format::general);
  if (pReal != last) return DISP_E_TYPEMISMATCH;
  if (ecReal == std::errc::result_out_of_range) {
    // from_chars does not say which way it fell out: too large for a double
    // is an overflow, too small to be told from 0 is 0.
    std::string text(first, last);
    if (std::isinf(std::strtod(text.c_str(), nullptr))) return DISP_E_OVERFLOW;
    d = 0;
  } else if (ecReal != std::errc()) {
    return DISP_E_TYPEMISMATCH;
  }
  *pnum = {true, 0, fNegative ? -d : d};
  return NOERROR;
}

HRESULT ReadNumber(const VARIANT* pvar, VARTYPE vtTarget, Number* pnum) {
  const VarTypeInfo* row = VarTypeOf(pvar->vt);
  if (row == nullptr || !row->converts) return DISP_E_TYPEMISMATCH;  // VT_NULL, VT_ERROR: no value to convert
  const VtScalar v = VtGet(*pvar);
  switch (row->store) {
    case VtStore::None:  // VT_EMPTY
      *pnum = {false, 0, 0};
      return NOERROR;
    case VtStore::Int16:
    case VtStore::Int32:
    case VtStore::Bool:
      *pnum = {false, v.i, 0};
      return NOERROR;
    case VtStore::Float:
    case VtStore::Double:
      *pnum = {true, 0, v.d};
      return NOERROR;
    case VtStore::String:
      return ParseNumber(v.s, VarTypeOf(vtTarget)->store == VtStore::Bool, pnum);
  }
  return DISP_E_TYPEMISMATCH;
}

// Rounds half to even, as automation does, and checks [lo, hi].
HRESULT ToInteger(const Number& num, int64_t lo, int64_t hi, int64_t* pi) {
  if (num.real) {
    double r = std::nearbyint(num.d);
    if (!(r >= static_cast<double>(lo) && r <= static_cast<double>(hi))) return DISP_E_OVERFLOW;
    *pi = static_cast<int64_t>(r);
    return NOERROR;
  }
  if (num.i < lo || num.i > hi) return DISP_E_OVERFLOW;
  *pi = num.i;
  return NOERROR;
}

HRESULT NumberToText(const Number& num, BSTR* pbstr) {
  char buf[64];
  std::to_chars_result res =
      num.real ? std::to_chars(buf, buf + sizeof buf, num.d) : std::to_chars(buf, buf + sizeof buf, num.i);
  if (res.ec != std::errc()) return DISP_E_OVERFLOW;
  *pbstr = SysAllocStringLen(buf, static_cast<unsigned>(res.ptr - buf));
  return *pbstr == nullptr ? E_OUTOFMEMORY : NOERROR;
}

// The number as type `vt` (one that converts and holds a value).
HRESULT WriteNumber(const Number& num, VARTYPE vt, VARIANT* pvar) {
  VtScalar v;
  HRESULT hr = NOERROR;
  const double real = num.real ? num.d : static_cast<double>(num.i);
  switch (VarTypeOf(vt)->store) {
    case VtStore::Int16: hr = ToInteger(num, INT16_MIN, INT16_MAX, &v.i); break;
    case VtStore::Int32: hr = ToInteger(num, INT32_MIN, INT32_MAX, &v.i); break;
    case VtStore::Bool: v.i = (num.real ? num.d != 0 : num.i != 0) ? VARIANT_TRUE : VARIANT_FALSE; break;
    case VtStore::Float:
      if (std::isfinite(real) && std::fabs(real) > FLT_MAX) return DISP_E_OVERFLOW;
      v.d = real;
      break;
    case VtStore::Double: v.d = real; break;
    case VtStore::String: hr = NumberToText(num, &v.s); break;
    case VtStore::None: return DISP_E_TYPEMISMATCH;
  }
  if (FAILED(hr)) return hr;
  VtSet(pvar, vt, v);
  return NOERROR;
}

// The converted value of *pvarSrc, as a new VARIANT owning its own text.
HRESULT Convert(const VARIANT* pvarSrc, VARTYPE vt, VARIANT* pvarOut) {
  VariantInit(pvarOut);
  if (pvarSrc->vt == vt) return VariantCopy(pvarOut, pvarSrc);
  const VarTypeInfo* target = VarTypeOf(vt);
  if (!target->converts) return DISP_E_TYPEMISMATCH;  // VT_NULL, VT_ERROR
  if (target->store == VtStore::None) return NOERROR;  // to VT_EMPTY: nothing
  // Nothing at all reads as empty text, not as "0".
  if (pvarSrc->vt == VT_EMPTY && vt == VT_BSTR) {
    pvarOut->bstrVal = SysAllocStringLen("", 0);
    if (pvarOut->bstrVal == nullptr) return E_OUTOFMEMORY;
    pvarOut->vt = VT_BSTR;
    return NOERROR;
  }
  Number num{};
  HRESULT hr = ReadNumber(pvarSrc, vt, &num);
  if (FAILED(hr)) return hr;
  return WriteNumber(num, vt, pvarOut);
}

// Copies the value member by member as it was written: a whole-record copy
// right after the partial writes would wait on store forwarding, and this
// runs on every display refresh.
void MoveValue(VARIANT* pvarDest, const VARIANT& var) { VtSet(pvarDest, var.vt, VtGet(var)); }

}  // namespace

void VariantInit(VARIANT* pvar) {
  std::memset(pvar, 0, sizeof *pvar);
  pvar->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* pvar) {
  if (!KnownType(pvar->vt)) return DISP_E_BADVARTYPE;
  if (pvar->vt == VT_BSTR) SysFreeString(pvar->bstrVal);
  VariantInit(pvar);
  return NOERROR;
}

HRESULT VariantCopy(VARIANT* pvarDest, const VARIANT* pvarSrc) {
  if (pvarDest == pvarSrc) return NOERROR;
  if (!KnownType(pvarSrc->vt)) return DISP_E_BADVARTYPE;
  HRESULT hr = VariantClear(pvarDest);
  if (FAILED(hr)) return hr;
  *pvarDest = *pvarSrc;
  if (pvarSrc->vt == VT_BSTR && pvarSrc->bstrVal != nullptr) {
    pvarDest->bstrVal = SysAllocStringLen(pvarSrc->bstrVal, SysStringLen(pvarSrc->bstrVal));
    if (pvarDest->bstrVal == nullptr) {
      VariantInit(pvarDest);
      return E_OUTOFMEMORY;
    }
  }
  return NOERROR;
}

// On failure the destination is left as it was (also when it is the source).
HRESULT VariantChangeType(VARIANT* pvarDest, VARIANT* pvarSrc, uint16_t /*wFlags*/, VARTYPE vt) {
  if (!KnownType(pvarSrc->vt) || !KnownType(vt) || !KnownType(pvarDest->vt))
    return DISP_E_BADVARTYPE;
  VARIANT varNew;
  HRESULT hr = Convert(pvarSrc, vt, &varNew);
  if (FAILED(hr)) return hr;
  VariantClear(pvarDest);
  MoveValue(pvarDest, varNew);
  return NOERROR;
}
