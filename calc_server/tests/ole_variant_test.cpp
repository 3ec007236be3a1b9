// Identifiers, result names, BSTR and VARIANT conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "oleauto.h"

namespace {

// Each row pairs a constant with its sixteen bytes in hexadecimal. The digits follow the fields as
// a GUID is written, so IID_IDispatch begins 00020400 whatever the machine's byte order.
TEST(OleIds, InterfaceIdsHaveTheirPublicValues) {
  struct Row {
    const IID& iid;
    const char* hex;
  } rows[] = {
      {IID_IUnknown, "0000000000000000C000000000000046"},
      {IID_IClassFactory, "0000000100000000C000000000000046"},
      {IID_IDispatch, "0002040000000000C000000000000046"},
      {IID_ITypeInfo, "0002040100000000C000000000000046"},
      {IID_NULL, "00000000000000000000000000000000"},
  };
  for (const Row& r : rows) {
    // Two digits for each of the sixteen bytes, and one more place for the NUL that EXPECT_STREQ
    // needs.
    char hex[33];
    GuidToHex(r.iid, hex);
    EXPECT_STREQ(hex, r.hex);
  }
}

// Flips the lowest bit of one byte at a time in a fresh copy, so a comparison that passed over
// some field would fail here, and the message names the byte.
TEST(OleIds, GuidsEqualOnlyWhenAllSixteenBytesAre) {
  GUID a = IID_IDispatch;
  EXPECT_TRUE(a == IID_IDispatch);
  for (int byte = 0; byte < 16; ++byte) {
    GUID b = a;
    reinterpret_cast<uint8_t*>(&b)[byte] ^= 0x01;
    EXPECT_FALSE(a == b) << "byte " << byte;
  }
}

TEST(OleIds, HResultNames) {
  struct Row {
    HRESULT hr;
    // Null when the code has no name of its own: HResultName then returns a null pointer, not a
    // made-up text, and the caller has to supply a fallback such as the number.
    const char* name;
  } rows[] = {
      {NOERROR, "S_OK"},
      {E_OUTOFMEMORY, "E_OUTOFMEMORY"},
      {E_NOINTERFACE, "E_NOINTERFACE"},
      {DISP_E_MEMBERNOTFOUND, "DISP_E_MEMBERNOTFOUND"},
      {DISP_E_OVERFLOW, "DISP_E_OVERFLOW"},
      {DISP_E_BADPARAMCOUNT, "DISP_E_BADPARAMCOUNT"},
      {MakeHr(0x80001234), nullptr},
  };
  for (const Row& r : rows) {
    if (r.name == nullptr)
      EXPECT_EQ(HResultName(r.hr), nullptr);
    else
      EXPECT_STREQ(HResultName(r.hr), r.name);
  }
}

// A BSTR here holds char, not wide characters, and carries its length with it. The test covers
// plain text, text with a NUL inside, a string made without a source, and null.
TEST(OleBstr, CountedStrings) {
  BSTR bstr = SysAllocString("12");
  ASSERT_NE(bstr, nullptr);
  EXPECT_EQ(SysStringLen(bstr), 2u);
  EXPECT_STREQ(bstr, "12");
  SysFreeString(bstr);

  // The count, not a NUL, ends the string.
  BSTR bstrNul = SysAllocStringLen("a\0b", 3);
  EXPECT_EQ(SysStringLen(bstrNul), 3u);
  // Four bytes for a count of three: the fourth is the NUL that follows the counted text and is
  // not part of the length.
  EXPECT_EQ(std::memcmp(bstrNul, "a\0b", 4), 0);
  SysFreeString(bstrNul);

  // With no source the string still has its full length, filled with zero bytes, so a caller can
  // write into it afterwards.
  BSTR bstrBlank = SysAllocStringLen(nullptr, 3);
  EXPECT_EQ(SysStringLen(bstrBlank), 3u);
  EXPECT_EQ(std::memcmp(bstrBlank, "\0\0\0\0", 4), 0);
  SysFreeString(bstrBlank);

  // Null in gives null out, not an empty string. Such a null counts as length 0 and may be freed.
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  SysFreeString(nullptr);
}

// A VARIANT built for a table row; text is allocated when the row is used.
struct Val {
  // Decides which of the two members below Make reads; for VT_EMPTY and VT_NULL it reads neither.
  VARTYPE vt;
  // A double holds each 16-bit and 32-bit integer and each float exactly, so nothing is rounded on
  // the way through the table, INT32_MIN included.
  double num;            // for the numeric types and VT_BOOL
  const char* text;      // for VT_BSTR
};
Val I2(int16_t v) { return {VT_I2, double(v), nullptr}; }
Val I4(int32_t v) { return {VT_I4, double(v), nullptr}; }
Val R4(float v) { return {VT_R4, v, nullptr}; }
Val R8(double v) { return {VT_R8, v, nullptr}; }
Val Bool(VARIANT_BOOL v) { return {VT_BOOL, double(v), nullptr}; }
// Keeps the pointer and allocates nothing, so the text must outlive the row; the tables pass
// string literals.
Val Str(const char* s) { return {VT_BSTR, 0, s}; }
Val Empty() { return {VT_EMPTY, 0, nullptr}; }
Val Null() { return {VT_NULL, 0, nullptr}; }
Val Error(int32_t scode) { return {VT_ERROR, double(scode), nullptr}; }

// Turns a table value into a real VARIANT. For VT_BSTR the result owns a new string, so the caller
// has to pass it to VariantClear.
VARIANT Make(const Val& v) {
  VARIANT var;
  VariantInit(&var);
  var.vt = v.vt;
  switch (v.vt) {
    case VT_I2: var.iVal = static_cast<int16_t>(v.num); break;
    case VT_I4: var.lVal = static_cast<int32_t>(v.num); break;
    case VT_R4: var.fltVal = static_cast<float>(v.num); break;
    case VT_R8: var.dblVal = v.num; break;
    case VT_BOOL: var.boolVal = static_cast<VARIANT_BOOL>(v.num); break;
    case VT_BSTR: var.bstrVal = SysAllocString(v.text); break;
    case VT_ERROR: var.scode = static_cast<int32_t>(v.num); break;
    default: break;
  }
  return var;
}

// Writes type and value as one text, so a single string comparison checks both and a failure
// prints them. Floating values get six decimals: 0.1 shows as "R8 0.100000", and smaller
// differences do not show. VT_NULL and VT_ERROR show only their type number.
std::string Show(const VARIANT& var) {
  switch (var.vt) {
    case VT_EMPTY: return "empty";
    case VT_I2: return "I2 " + std::to_string(var.iVal);
    case VT_I4: return "I4 " + std::to_string(var.lVal);
    case VT_R4: return "R4 " + std::to_string(var.fltVal);
    case VT_R8: return "R8 " + std::to_string(var.dblVal);
    case VT_BOOL: return "BOOL " + std::to_string(var.boolVal);
    // Built from the counted length, so a NUL inside the text does not cut it short.
    case VT_BSTR: return "BSTR \"" + std::string(var.bstrVal, SysStringLen(var.bstrVal)) + "\"";
    default: return "vt " + std::to_string(var.vt);
  }
}

// Runs each row from an initialised source into an empty target. Fractions are rounded before the
// range is judged: 32767.4 becomes 32767 and fits VT_I2, while 70000 overflows. A half goes to the
// even neighbour, so -2.5 gives -2 and "3.5" gives 4.
TEST(OleVariant, ChangeTypeTable) {
  struct Row {
    Val from;
    VARTYPE to;
    HRESULT hr;
    Val want;  // when hr is NOERROR
  } rows[] = {
      // number to decimal text and back
      {I4(42), VT_BSTR, NOERROR, Str("42")},
      {I4(INT32_MIN), VT_BSTR, NOERROR, Str("-2147483648")},
      {I2(-7), VT_BSTR, NOERROR, Str("-7")},
      {Str("42"), VT_I4, NOERROR, I4(42)},
      {Str("  -17\t"), VT_I4, NOERROR, I4(-17)},
      {Str("+5"), VT_I2, NOERROR, I2(5)},
      {Str("-2147483648"), VT_I4, NOERROR, I4(INT32_MIN)},
      {Str("2.5"), VT_I4, NOERROR, I4(2)},  // halves round to even
      {Str("3.5"), VT_I4, NOERROR, I4(4)},
      {Str("1e3"), VT_I2, NOERROR, I2(1000)},
      {Str("3.75"), VT_R8, NOERROR, R8(3.75)},
      {R8(0.1), VT_BSTR, NOERROR, Str("0.1")},
      {R8(-2.5), VT_I4, NOERROR, I4(-2)},
      // text that is no number
      {Str("42x"), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {Str(""), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {Str("   "), VT_I2, DISP_E_TYPEMISMATCH, {}},
      {Str("0x10"), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {Str("inf"), VT_R8, DISP_E_TYPEMISMATCH, {}},
      {Str("+-1"), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {Str("1 2"), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {Str("true"), VT_I4, DISP_E_TYPEMISMATCH, {}},
      // range checks
      {I4(70000), VT_I2, DISP_E_OVERFLOW, {}},
      {I4(-32769), VT_I2, DISP_E_OVERFLOW, {}},
      {I4(-32768), VT_I2, NOERROR, I2(-32768)},
      {Str("2147483648"), VT_I4, DISP_E_OVERFLOW, {}},
      {Str("99999999999999999999999"), VT_I4, DISP_E_OVERFLOW, {}},
      {Str("1e400"), VT_R8, DISP_E_OVERFLOW, {}},
      {R8(1e10), VT_I4, DISP_E_OVERFLOW, {}},
      {R8(std::numeric_limits<double>::quiet_NaN()), VT_I4, DISP_E_OVERFLOW, {}},
      {R8(1e39), VT_R4, DISP_E_OVERFLOW, {}},
      {R8(32767.4), VT_I2, NOERROR, I2(32767)},
      // booleans
      {I4(5), VT_BOOL, NOERROR, Bool(VARIANT_TRUE)},
      {R8(0.0), VT_BOOL, NOERROR, Bool(VARIANT_FALSE)},
      {Bool(VARIANT_TRUE), VT_I4, NOERROR, I4(-1)},
      {Bool(VARIANT_TRUE), VT_R8, NOERROR, R8(-1)},
      {Str("True"), VT_BOOL, NOERROR, Bool(VARIANT_TRUE)},
      {Str("false"), VT_BOOL, NOERROR, Bool(VARIANT_FALSE)},
      {Str("0"), VT_BOOL, NOERROR, Bool(VARIANT_FALSE)},
      {Str("yes"), VT_BOOL, DISP_E_TYPEMISMATCH, {}},
      // empty and null
      {Empty(), VT_I4, NOERROR, I4(0)},
      {Empty(), VT_BSTR, NOERROR, Str("")},
      {I4(3), VT_EMPTY, NOERROR, Empty()},
      {Null(), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {I4(3), VT_NULL, DISP_E_TYPEMISMATCH, {}},
      // an error code is no number, and no number is an error code
      {Error(5), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {I4(5), VT_ERROR, DISP_E_TYPEMISMATCH, {}},
      {I4(3), VT_VARIANT, DISP_E_BADVARTYPE, {}},
      {R4(1.5f), VT_R8, NOERROR, R8(1.5)},
  };
  for (const Row& r : rows) {
    VARIANT src = Make(r.from);
    // Taken before the conversion, so a failure message shows the source as it went in.
    std::string label = Show(src) + " -> vt " + std::to_string(r.to);
    VARIANT dst;
    VariantInit(&dst);
    HRESULT hr = VariantChangeType(&dst, &src, 0, r.to);
    EXPECT_EQ(hr, r.hr) << label;
    // Values are compared only if success was both expected and met; a failing row has no wanted
    // value to compare with.
    if (hr == NOERROR && r.hr == NOERROR) {
      VARIANT want = Make(r.want);
      EXPECT_EQ(Show(dst), Show(want)) << label;
      VariantClear(&want);
    } else {
      // The target was initialised to VT_EMPTY, and a failed conversion must not have touched it.
      EXPECT_EQ(dst.vt, VT_EMPTY) << label;
    }
    // The source is never consumed by a conversion to another variable.
    EXPECT_EQ(src.vt, r.from.vt) << label;
    VariantClear(&src);
    VariantClear(&dst);
  }
}

// Source and target are the same variable here, so the conversion must finish reading the old
// value before it replaces or frees it.
TEST(OleVariant, ChangeTypeInPlace) {
  // The engine's display conversion: a number becomes its own text.
  VARIANT var;
  VariantInit(&var);
  var.vt = VT_I4;
  var.lVal = -123;
  ASSERT_EQ(VariantChangeType(&var, &var, 0, VT_BSTR), NOERROR);
  EXPECT_EQ(Show(var), "BSTR \"-123\"");
  // The source is now the text made by the step before, which has to be parsed before its string
  // is released.
  ASSERT_EQ(VariantChangeType(&var, &var, 0, VT_I2), NOERROR);
  EXPECT_EQ(Show(var), "I2 -123");

  // A failed conversion leaves the variable as it was.
  VARIANT text = Make(Str("abc"));
  // Kept to show that the very same string is still there after the failure, not an equal copy.
  BSTR bstrBefore = text.bstrVal;
  EXPECT_EQ(VariantChangeType(&text, &text, 0, VT_I4), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(text.vt, VT_BSTR);
  EXPECT_EQ(text.bstrVal, bstrBefore);
  VariantClear(&text);

  // Converting into a variable that holds text frees that text (the leak
  // check of the sanitizer build sees it otherwise).
  VARIANT src = Make(I4(9));
  VARIANT dst = Make(Str("old"));
  ASSERT_EQ(VariantChangeType(&dst, &src, 0, VT_BSTR), NOERROR);
  EXPECT_EQ(Show(dst), "BSTR \"9\"");
  VariantClear(&dst);
}

// A copy has its own string: the two pointers differ, and the target keeps its text after the
// source is cleared.
TEST(OleVariant, CopyAndClear) {
  VARIANT src = Make(Str("hello"));
  VARIANT dst = Make(Str("old text, freed by the copy"));
  ASSERT_EQ(VariantCopy(&dst, &src), NOERROR);
  EXPECT_NE(dst.bstrVal, src.bstrVal);
  EXPECT_EQ(Show(dst), "BSTR \"hello\"");
  EXPECT_EQ(VariantClear(&src), NOERROR);
  EXPECT_EQ(src.vt, VT_EMPTY);
  EXPECT_EQ(Show(dst), "BSTR \"hello\"");
  EXPECT_EQ(VariantClear(&dst), NOERROR);

  VARIANT bad;
  VariantInit(&bad);
  // A type number the layer does not accept. Clearing and copying both refuse it, and dst, emptied
  // just above, stays empty.
  bad.vt = 0x77;
  EXPECT_EQ(VariantClear(&bad), DISP_E_BADVARTYPE);
  EXPECT_EQ(VariantCopy(&dst, &bad), DISP_E_BADVARTYPE);
  EXPECT_EQ(dst.vt, VT_EMPTY);
}

}  // namespace
