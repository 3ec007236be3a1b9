// Type information and the standard dispatch object, over a probe object
// whose table of virtual operations covers every type a slot call carries.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "faults.h"
#include "ole_unknown.h"
#include "oleauto.h"

namespace {

// The called object. Slot numbers are the iMeth values of rgmdataProbe.
class CProbe {
 public:
  // The order of these virtual functions is the contract with rgmdataProbe: calls go by slot
  // number, not by name. Inserting or moving one, or adding a virtual destructor in front, shifts
  // the slots after it and the table would call the wrong function.
  virtual void put_Num(int32_t l) { m_num = l; ++m_calls; }                // 0
  // Getters count as calls too, so a test can tell a refused get from one that really ran.
  virtual int32_t get_Num() { ++m_calls; return m_num; }                   // 1
  virtual void put_Small(int16_t i) { m_small = i; ++m_calls; }            // 2
  virtual int16_t get_Small() { ++m_calls; return m_small; }               // 3
  // Mixes a floating-point and a 16-bit integer parameter, so passing them in the wrong order or
  // width spoils the product: 1.5 * 3 = 4.5.
  virtual double Scale(double d, int16_t by) { ++m_calls; return d * by; } // 4
  // Returns a plain int that the table describes as VT_BOOL; the tests expect it as 1 or 0, not as
  // VARIANT_TRUE.
  virtual int IsPositive(int32_t l) { ++m_calls; return l > 0; }           // 5
  // Only borrows the string; the caller still has to free it.
  virtual int32_t Len(BSTR bstr) { ++m_calls; return int32_t(SysStringLen(bstr)); }  // 6
  // Gives a new string away. It ends up in the result VARIANT, or has to be freed by the dispatch
  // object when the caller takes no result.
  virtual BSTR Name() { ++m_calls; return SysAllocString("probe"); }     // 7
  // Subtraction shows swapped arguments, which a sum would hide: 10 - 3 is 7, 3 - 10 is -7.
  virtual int32_t Sub(int32_t a, int32_t b) { ++m_calls; return a - b; }   // 8
  virtual float Half(float f) { ++m_calls; return f / 2; }                 // 9
  // Hands back the number it received, which makes the passed form of a VT_BOOL visible:
  // VARIANT_TRUE arrives as -1.
  virtual int32_t FromBool(int f) { ++m_calls; return f; }                 // 10

  int32_t m_num = 0;
  int16_t m_small = 0;
  // Raised by every slot function; a test compares it before and after an Invoke to see whether
  // the object was reached.
  int m_calls = 0;
};

// Dispids are not slot numbers. A property's put and get share one id but have two slots, so from
// kSmall on the two numberings drift apart: kSmall is 1, its slots are 2 and 3.
constexpr DISPID kNum = 0, kSmall = 1, kScale = 2, kIsPositive = 3, kLen = 4, kName = 5, kSub = 6,
                 kHalf = 7, kFromBool = 8;

// Parameters are listed in declaration order, the reverse of the order in which rgvarg carries the
// arguments.
const PARAMDATA rgpdataNum[] = {{"NUM", VT_I4}};
const PARAMDATA rgpdataSmall[] = {{"SMALL", VT_I2}};
const PARAMDATA rgpdataScale[] = {{"D", VT_R8}, {"BY", VT_I2}};
const PARAMDATA rgpdataIsPositive[] = {{"L", VT_I4}};
const PARAMDATA rgpdataLen[] = {{"TEXT", VT_BSTR}};
const PARAMDATA rgpdataSub[] = {{"A", VT_I4}, {"B", VT_I4}};
const PARAMDATA rgpdataHalf[] = {{"F", VT_R4}};
const PARAMDATA rgpdataFromBool[] = {{"F", VT_BOOL}};

// The number after the dispid is the slot and must match the function's place in CProbe. The
// number after the calling convention is the parameter count and must match the length of the
// row's parameter list, which is null when there are none. Rows with the same dispid are told
// apart by their invoke kind.
const METHODDATA rgmdataProbe[] = {
    {"Num", rgpdataNum, kNum, 0, CC_CDECL, 1, DISPATCH_PROPERTYPUT, VT_EMPTY},
    {"Num", nullptr, kNum, 1, CC_CDECL, 0, DISPATCH_PROPERTYGET, VT_I4},
    {"Small", rgpdataSmall, kSmall, 2, CC_CDECL, 1, DISPATCH_PROPERTYPUT, VT_EMPTY},
    {"Small", nullptr, kSmall, 3, CC_CDECL, 0, DISPATCH_PROPERTYGET, VT_I2},
    {"Scale", rgpdataScale, kScale, 4, CC_CDECL, 2, DISPATCH_METHOD, VT_R8},
    {"IsPositive", rgpdataIsPositive, kIsPositive, 5, CC_CDECL, 1, DISPATCH_METHOD, VT_BOOL},
    {"Len", rgpdataLen, kLen, 6, CC_CDECL, 1, DISPATCH_METHOD, VT_I4},
    {"Name", nullptr, kName, 7, CC_CDECL, 0, DISPATCH_METHOD, VT_BSTR},
    {"Sub", rgpdataSub, kSub, 8, CC_CDECL, 2, DISPATCH_METHOD, VT_I4},
    {"Half", rgpdataHalf, kHalf, 9, CC_CDECL, 1, DISPATCH_METHOD, VT_R4},
    {"FromBool", rgpdataFromBool, kFromBool, 10, CC_CDECL, 1, DISPATCH_METHOD, VT_I4},
};
const INTERFACEDATA idataProbe = {rgmdataProbe, sizeof rgmdataProbe / sizeof rgmdataProbe[0]};

// An outer object that aggregates a standard dispatch object over its probe,
// as an automation object does.
class COuter final : public ole::Unknown<COuter, IUnknown, IID_IUnknown> {
 public:
  // Uses EXPECT because ASSERT returns from the function, which a constructor does not allow.
  COuter() {
    ITypeInfo* ptinfo = nullptr;
    EXPECT_EQ(CreateDispTypeInfo(&idataProbe, LOCALE_SYSTEM_DEFAULT, &ptinfo), NOERROR);
    EXPECT_EQ(CreateStdDispatch(this, &m_probe, ptinfo, &m_punkStdDisp), NOERROR);
    // The dispatch object holds its own reference to the type information, so the constructor
    // gives up the one it got.
    ptinfo->Release();
  }
  // Releases the inner object's own count, not the outer's. The destructor body runs before the
  // members go, so m_probe outlives the dispatch object that points to it.
  ~COuter() { m_punkStdDisp->Release(); }

  // Only IDispatch is passed to the inner object. The interface it returns counts its references
  // on this object, so the base class needs no part in it.
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IDispatch) return m_punkStdDisp->QueryInterface(riid, ppv);
    return Unknown::QueryInterface(riid, ppv);
  }
  void LastRelease() {}  // lives on the test's stack

  // Returns a reference that the caller must release; it raises the outer count from 1 to 2.
  IDispatch* Dispatch() {
    void* pv = nullptr;
    EXPECT_EQ(QueryInterface(IID_IDispatch, &pv), NOERROR);
    return static_cast<IDispatch*>(pv);
  }

  CProbe m_probe;
  // The inner object's own IUnknown, owned by this object. Its references do not show in Refs(),
  // so holding it cannot keep the outer object alive in a circle.
  IUnknown* m_punkStdDisp = nullptr;
};

VARIANT VarI4(int32_t l) { VARIANT v; VariantInit(&v); v.vt = VT_I4; v.lVal = l; return v; }
VARIANT VarI2(int16_t i) { VARIANT v; VariantInit(&v); v.vt = VT_I2; v.iVal = i; return v; }
VARIANT VarR8(double d) { VARIANT v; VariantInit(&v); v.vt = VT_R8; v.dblVal = d; return v; }
VARIANT VarBool(VARIANT_BOOL b) { VARIANT v; VariantInit(&v); v.vt = VT_BOOL; v.boolVal = b; return v; }
// The string belongs to the VARIANT and is freed by VariantClear. Copies share the pointer, so one
// clear serves them all.
VARIANT VarStr(const char* s) { VARIANT v; VariantInit(&v); v.vt = VT_BSTR; v.bstrVal = SysAllocString(s); return v; }
// VT_NULL is a value of its own kind, unlike VT_EMPTY, and the table expects it to be refused as
// text.
VARIANT VarNull() { VARIANT v; VariantInit(&v); v.vt = VT_NULL; return v; }

// Type and value in one text, so a result of the right value but the wrong type fails.
// std::to_string writes six decimals, which is why the tables say "R8 4.500000".
std::string Show(const VARIANT& var) {
  switch (var.vt) {
    case VT_EMPTY: return "empty";
    case VT_I2: return "I2 " + std::to_string(var.iVal);
    case VT_I4: return "I4 " + std::to_string(var.lVal);
    case VT_R4: return "R4 " + std::to_string(var.fltVal);
    case VT_R8: return "R8 " + std::to_string(var.dblVal);
    case VT_BOOL: return "BOOL " + std::to_string(var.boolVal);
    case VT_BSTR: return "BSTR " + std::string(var.bstrVal, SysStringLen(var.bstrVal));
    default: return "vt " + std::to_string(var.vt);
  }
}

struct Call {
  DISPID dispid;
  WORD wFlags;
  std::vector<VARIANT> args;    // in rgvarg order: the last parameter first
  std::vector<DISPID> named;    // ids of the first args.size() entries that are named
};

struct Outcome {
  HRESULT hr;
  std::string result;
  unsigned argErr;
};

// Makes the call and frees its arguments, although it takes the Call by value: the copied VARIANTs
// share their strings with the caller's. A Call holding a string can therefore be made only once.
Outcome Invoke(IDispatch* pdisp, Call call) {
  DISPPARAMS dp = {call.args.data(), call.named.data(), unsigned(call.args.size()),
                   unsigned(call.named.size())};
  VARIANT varResult;
  VariantInit(&varResult);
  unsigned argErr = 999;
  HRESULT hr = pdisp->Invoke(call.dispid, IID_NULL, LOCALE_SYSTEM_DEFAULT, call.wFlags, &dp, &varResult,
                             nullptr, &argErr);
  // The result is turned into text first, because the clear on the next line frees a string
  // result.
  Outcome out{hr, Show(varResult), argErr};
  VariantClear(&varResult);
  for (VARIANT& v : call.args) VariantClear(&v);
  return out;
}

// The rows share one probe and run in order, so a get checks what an earlier put stored: 41, then
// -9, then the 42 converted from text. The refused put of 70000 is followed by a get that must
// still find -300.
TEST(OleDispatch, InvokeTable) {
  constexpr WORD kGet = DISPATCH_PROPERTYGET, kPut = DISPATCH_PROPERTYPUT, kMethod = DISPATCH_METHOD;
  constexpr WORD kMethodOrGet = DISPATCH_METHOD | DISPATCH_PROPERTYGET;
  // The name a controller gives to the value of a property put. The table also tries a put without
  // it, which must work, and the name on a method, which must not.
  const std::vector<DISPID> kPutName = {DISPID_PROPERTYPUT};
  // Arguments come last parameter first. With {3, 10}, Sub gets a = 10 and b = 3 and answers 7.
  // With {10, 3} and the name id 1, the 10 goes to parameter 1 and the 3 fills parameter 0, so the
  // answer is 3 - 10 = -7. A converted number counts as text: -123 becomes four characters, so Len
  // answers 4.
  struct Row {
    const char* what;
    Call call;
    Outcome want;
    int wantCalls;  // engine calls made by this row
  } rows[] = {
      {"put as controllers send it", {kNum, kPut, {VarI4(41)}, kPutName}, {NOERROR, "empty", 999}, 1},
      {"get", {kNum, kGet, {}, {}}, {NOERROR, "I4 41", 999}, 1},
      {"put without the name", {kNum, kPut, {VarI4(-9)}, {}}, {NOERROR, "empty", 999}, 1},
      {"method-or-get is a get", {kNum, kMethodOrGet, {}, {}}, {NOERROR, "I4 -9", 999}, 1},
      {"text converts to VT_I4", {kNum, kPut, {VarStr("42")}, kPutName}, {NOERROR, "empty", 999}, 1},
      {"the converted value arrived", {kNum, kGet, {}, {}}, {NOERROR, "I4 42", 999}, 1},
      {"VT_I2 put", {kSmall, kPut, {VarI4(-300)}, kPutName}, {NOERROR, "empty", 999}, 1},
      {"VT_I2 get", {kSmall, kGet, {}, {}}, {NOERROR, "I2 -300", 999}, 1},
      {"70000 is no VT_I2", {kSmall, kPut, {VarI4(70000)}, kPutName}, {DISP_E_OVERFLOW, "empty", 0}, 0},
      {"VT_I2 kept its value", {kSmall, kGet, {}, {}}, {NOERROR, "I2 -300", 999}, 1},
      {"two mixed parameters in order", {kScale, kMethod, {VarI2(3), VarR8(1.5)}, {}}, {NOERROR, "R8 4.500000", 999}, 1},
      {"VT_BOOL result", {kIsPositive, kMethod, {VarI4(5)}, {}}, {NOERROR, "BOOL 1", 999}, 1},
      {"VT_BOOL false", {kIsPositive, kMethod, {VarI4(-5)}, {}}, {NOERROR, "BOOL 0", 999}, 1},
      {"VT_BSTR argument", {kLen, kMethod, {VarStr("abcd")}, {}}, {NOERROR, "I4 4", 999}, 1},
      {"number converts to VT_BSTR", {kLen, kMethod, {VarI4(-123)}, {}}, {NOERROR, "I4 4", 999}, 1},
      {"VT_BSTR result", {kName, kMethod, {}, {}}, {NOERROR, "BSTR probe", 999}, 1},
      {"method sent as method-or-get", {kName, kMethodOrGet, {}, {}}, {NOERROR, "BSTR probe", 999}, 1},
      {"VT_R4", {kHalf, kMethod, {VarR8(5)}, {}}, {NOERROR, "R4 2.500000", 999}, 1},
      {"VT_BOOL argument", {kFromBool, kMethod, {VarBool(VARIANT_TRUE)}, {}}, {NOERROR, "I4 -1", 999}, 1},
      {"positional order", {kSub, kMethod, {VarI4(3), VarI4(10)}, {}}, {NOERROR, "I4 7", 999}, 1},
      {"named parameter", {kSub, kMethod, {VarI4(10), VarI4(3)}, {1}}, {NOERROR, "I4 -7", 999}, 1},
      // errors: nothing is called
      {"unknown dispid", {99, kMethod, {}, {}}, {DISP_E_MEMBERNOTFOUND, "empty", 999}, 0},
      {"a get is no method", {kNum, kMethod, {}, {}}, {DISP_E_MEMBERNOTFOUND, "empty", 999}, 0},
      {"a method is no get", {kName, kGet, {}, {}}, {DISP_E_MEMBERNOTFOUND, "empty", 999}, 0},
      {"a method is no put", {kName, kPut, {VarI4(1)}, kPutName}, {DISP_E_MEMBERNOTFOUND, "empty", 999}, 0},
      {"no invoke kind", {kNum, 0, {}, {}}, {DISP_E_MEMBERNOTFOUND, "empty", 999}, 0},
      {"too few", {kSub, kMethod, {VarI4(1)}, {}}, {DISP_E_BADPARAMCOUNT, "empty", 999}, 0},
      {"too many", {kName, kMethod, {VarI4(1)}, {}}, {DISP_E_BADPARAMCOUNT, "empty", 999}, 0},
      {"put with no value", {kNum, kPut, {}, {}}, {DISP_E_BADPARAMCOUNT, "empty", 999}, 0},
      {"text that is no number, last parameter", {kSub, kMethod, {VarStr("x"), VarI4(1)}, {}}, {DISP_E_TYPEMISMATCH, "empty", 0}, 0},
      {"text that is no number, first parameter", {kSub, kMethod, {VarI4(1), VarStr("x")}, {}}, {DISP_E_TYPEMISMATCH, "empty", 1}, 0},
      {"null argument", {kLen, kMethod, {VarNull()}, {}}, {DISP_E_TYPEMISMATCH, "empty", 0}, 0},
      {"named id out of range", {kSub, kMethod, {VarI4(1), VarI4(2)}, {5}}, {DISP_E_PARAMNOTFOUND, "empty", 0}, 0},
      {"named id given twice", {kSub, kMethod, {VarI4(1), VarI4(2)}, {0, 0}}, {DISP_E_PARAMNOTFOUND, "empty", 1}, 0},
      // The positional argument (rgvarg[1]) fills parameter 0; the named one
      // asks for it too and is the one refused.
      {"named id a positional took", {kSub, kMethod, {VarI4(1), VarI4(2)}, {0}}, {DISP_E_PARAMNOTFOUND, "empty", 0}, 0},
      {"put name on a method", {kLen, kMethod, {VarStr("a")}, kPutName}, {DISP_E_PARAMNOTFOUND, "empty", 0}, 0},
  };
  COuter outer;
  IDispatch* pdisp = outer.Dispatch();
  for (Row& r : rows) {
    int callsBefore = outer.m_probe.m_calls;
    Outcome got = Invoke(pdisp, r.call);
    EXPECT_EQ(got.hr, r.want.hr) << r.what;
    EXPECT_EQ(got.result, r.want.result) << r.what;
    // The index refers to rgvarg, not to the parameter list: for Sub, bad text in the last
    // parameter reports 0 and in the first reports 1. When the id 0 is named twice, the first use
    // takes the parameter and the second, at index 1, is refused. 999 means that nothing was
    // written.
    EXPECT_EQ(got.argErr, r.want.argErr) << r.what;
    // Arguments are all checked and converted before the slot is called, so a refused row must add
    // nothing here.
    EXPECT_EQ(outer.m_probe.m_calls - callsBefore, r.wantCalls) << r.what;
  }
  pdisp->Release();
  // Only the outer object's first reference is left, so no row, accepted or refused, kept one.
  EXPECT_EQ(outer.Refs(), 1u);
}

TEST(OleDispatch, ResultAndArgErrMayBeAbsent) {
  COuter outer;
  IDispatch* pdisp = outer.Dispatch();
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  // A BSTR result nobody takes is freed (the leak check of the sanitizer build sees it).
  EXPECT_EQ(pdisp->Invoke(kName, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr), NOERROR);
  // A get has no arguments, so even the DISPPARAMS pointer may be null.
  EXPECT_EQ(pdisp->Invoke(kNum, IID_NULL, 0, DISPATCH_PROPERTYGET, nullptr, nullptr, nullptr, nullptr), NOERROR);
  VARIANT bad = VarStr("bad");
  DISPPARAMS dp = {&bad, nullptr, 1, 0};
  // The id lies beyond the table, so the call fails on the member before its argument matters.
  EXPECT_EQ(pdisp->Invoke(kLen + 100, IID_NULL, 0, DISPATCH_METHOD, &dp, nullptr, nullptr, nullptr),
            DISP_E_MEMBERNOTFOUND);
  DISPPARAMS dpSub = {&bad, nullptr, 1, 0};
  // Here the member exists and the text fails to convert to VT_I4; the error must come back even
  // with no place to store the argument index.
  EXPECT_EQ(pdisp->Invoke(kIsPositive, IID_NULL, 0, DISPATCH_METHOD, &dpSub, nullptr, nullptr, nullptr),
            DISP_E_TYPEMISMATCH);
  // Invoke only borrows its arguments, also when it fails, so the same string served both calls
  // and is freed once here.
  VariantClear(&bad);
  // Only IID_NULL is a valid interface for dispatch calls.
  EXPECT_EQ(pdisp->Invoke(kNum, IID_IDispatch, 0, DISPATCH_PROPERTYGET, &none, nullptr, nullptr, nullptr),
            DISP_E_UNKNOWNINTERFACE);
  pdisp->Release();
}

// Names must match in full, apart from case: "Nu" and "Numb" do not find Num. An unknown parameter
// leaves the member's id filled in, while an unknown member makes every id unknown, even for a
// second name that is itself a member.
TEST(OleDispatch, NamesCaseInsensitive) {
  COuter outer;
  IDispatch* pdisp = outer.Dispatch();
  struct Row {
    std::vector<const char*> names;
    HRESULT hr;
    std::vector<DISPID> ids;
  } rows[] = {
      {{"Num"}, NOERROR, {kNum}},
      {{"NUM"}, NOERROR, {kNum}},
      {{"num"}, NOERROR, {kNum}},
      {{"isPOSITIVE"}, NOERROR, {kIsPositive}},
      {{"sub", "b", "A"}, NOERROR, {kSub, 1, 0}},
      {{"sub", "c"}, DISP_E_UNKNOWNNAME, {kSub, DISPID_UNKNOWN}},
      {{"Nu"}, DISP_E_UNKNOWNNAME, {DISPID_UNKNOWN}},
      {{"Numb", "NUM"}, DISP_E_UNKNOWNNAME, {DISPID_UNKNOWN, DISPID_UNKNOWN}},
  };
  for (const Row& r : rows) {
    std::vector<char*> names;
    for (const char* s : r.names) names.push_back(const_cast<char*>(s));
    // 1234 is none of the expected ids, so the comparison also proves that each entry is written
    // when the lookup fails.
    std::vector<DISPID> ids(names.size(), 1234);
    EXPECT_EQ(pdisp->GetIDsOfNames(IID_NULL, names.data(), unsigned(names.size()), 0, ids.data()), r.hr)
        << r.names[0];
    EXPECT_EQ(ids, r.ids) << r.names[0];
  }
  DISPID id = 0;
  char* name = const_cast<char*>("Num");
  EXPECT_EQ(pdisp->GetIDsOfNames(IID_IUnknown, &name, 1, 0, &id), DISP_E_UNKNOWNINTERFACE);
  pdisp->Release();
}

TEST(OleDispatch, AggregatedReferencesLandOnTheOuterObject) {
  COuter outer;
  // Borrowed from the outer object without a reference of its own.
  IUnknown* punkInner = outer.m_punkStdDisp;

  void* pv = nullptr;
  // This is how aggregation begins: the inner IUnknown is asked for IDispatch, and the reference
  // it gives lands on the outer object, 1 to 2.
  ASSERT_EQ(punkInner->QueryInterface(IID_IDispatch, &pv), NOERROR);
  auto* pdisp = static_cast<IDispatch*>(pv);
  EXPECT_EQ(outer.Refs(), 2u);
  EXPECT_EQ(pdisp->AddRef(), 3u);
  EXPECT_EQ(pdisp->Release(), 2u);

  // The dispatch interface's QueryInterface is the outer object's.
  void* pvUnk = nullptr;
  ASSERT_EQ(pdisp->QueryInterface(IID_IUnknown, &pvUnk), NOERROR);
  EXPECT_EQ(pvUnk, static_cast<IUnknown*>(&outer));
  EXPECT_EQ(outer.Refs(), 3u);
  static_cast<IUnknown*>(pvUnk)->Release();
  // Starts non-null so that the check below shows the refusal storing null.
  void* pvOther = &outer;
  EXPECT_EQ(pdisp->QueryInterface(IID_IClassFactory, &pvOther), E_NOINTERFACE);
  EXPECT_EQ(pvOther, nullptr);

  // The inner IUnknown answers for itself without touching the outer count.
  void* pvSelf = nullptr;
  // Raises the inner object's private count from 1 to 2 while the outer stays at 2. The Release
  // after it must answer 1, the reference that the outer object's destructor gives back.
  ASSERT_EQ(punkInner->QueryInterface(IID_IUnknown, &pvSelf), NOERROR);
  EXPECT_EQ(pvSelf, punkInner);
  EXPECT_EQ(outer.Refs(), 2u);
  EXPECT_EQ(punkInner->Release(), 1u);

  pdisp->Release();
  EXPECT_EQ(outer.Refs(), 1u);
}

// Without an outer object the dispatch object is its own identity: punk and pdisp share one count,
// which is why the last two releases give 1 and then 0. The probe is on the stack and only pointed
// to.
TEST(OleDispatch, StandaloneDispatchOwnsItself) {
  CProbe probe;
  ITypeInfo* ptinfo = nullptr;
  ASSERT_EQ(CreateDispTypeInfo(&idataProbe, LOCALE_SYSTEM_DEFAULT, &ptinfo), NOERROR);
  IUnknown* punk = nullptr;
  ASSERT_EQ(CreateStdDispatch(nullptr, &probe, ptinfo, &punk), NOERROR);
  ptinfo->Release();  // the dispatch object keeps its own reference

  void* pv = nullptr;
  ASSERT_EQ(punk->QueryInterface(IID_IDispatch, &pv), NOERROR);
  auto* pdisp = static_cast<IDispatch*>(pv);
  ITypeInfo* ptinfoBack = nullptr;
  // There is one type description, at index 0; any other index is refused, in agreement with the
  // count of 1 below.
  EXPECT_EQ(pdisp->GetTypeInfo(1, 0, &ptinfoBack), DISP_E_BADINDEX);
  ASSERT_EQ(pdisp->GetTypeInfo(0, 0, &ptinfoBack), NOERROR);
  TYPEATTR* pattr = nullptr;
  ASSERT_EQ(ptinfoBack->GetTypeAttr(&pattr), NOERROR);
  EXPECT_EQ(pattr->cFuncs, idataProbe.cMembers);
  ptinfoBack->ReleaseTypeAttr(pattr);
  ptinfoBack->Release();
  unsigned count = 0;
  EXPECT_EQ(pdisp->GetTypeInfoCount(&count), NOERROR);
  EXPECT_EQ(count, 1u);
  // The last parameter comes first, so a = 5 and b = 2, and the answer is 3.
  EXPECT_EQ(Invoke(pdisp, {kSub, DISPATCH_METHOD, {VarI4(2), VarI4(5)}, {}}).result, "I4 3");
  EXPECT_EQ(pdisp->Release(), 1u);
  EXPECT_EQ(punk->Release(), 0u);  // freed with its type information (leak check)
}

TEST(OleTypeInfo, DescribesEachRow) {
  ITypeInfo* ptinfo = nullptr;
  ASSERT_EQ(CreateDispTypeInfo(&idataProbe, LOCALE_SYSTEM_DEFAULT, &ptinfo), NOERROR);
  // Reads the descriptions back by row index and compares them with the table they were made from,
  // so a get and a put of the same dispid are checked separately.
  for (unsigned i = 0; i < idataProbe.cMembers; ++i) {
    const METHODDATA& md = rgmdataProbe[i];
    FUNCDESC* pfd = nullptr;
    ASSERT_EQ(ptinfo->GetFuncDesc(i, &pfd), NOERROR);
    EXPECT_EQ(pfd->memid, md.dispid) << md.szName;
    // The slot number is kept as an index, as in the table, not turned into a byte offset.
    EXPECT_EQ(pfd->oVft, md.iMeth) << md.szName;
    EXPECT_EQ(pfd->invkind, md.wFlags) << md.szName;
    EXPECT_EQ(pfd->cParams, md.cArgs) << md.szName;
    EXPECT_EQ(pfd->vtReturn, md.vtReturn) << md.szName;
    // Parameter types keep declaration order; only the arguments of a call are reversed.
    for (unsigned p = 0; p < md.cArgs; ++p) EXPECT_EQ(pfd->lprgvtParam[p], md.ppdata[p].vt);
    ptinfo->ReleaseFuncDesc(pfd);
    BSTR bstrName = nullptr;
    ASSERT_EQ(ptinfo->GetFuncName(i, &bstrName), NOERROR);
    EXPECT_STREQ(bstrName, md.szName);
    // The name is handed over as a string of the caller's own, freed apart from the description.
    SysFreeString(bstrName);
  }
  FUNCDESC* pfd = nullptr;
  // The row count itself is the first index past the end.
  EXPECT_EQ(ptinfo->GetFuncDesc(idataProbe.cMembers, &pfd), DISP_E_BADINDEX);
  // Any non-null value will do; the failed call must replace it with null, so that a caller never
  // frees a stale pointer.
  BSTR bstrName = reinterpret_cast<BSTR>(&pfd);
  EXPECT_EQ(ptinfo->GetFuncName(idataProbe.cMembers, &bstrName), DISP_E_BADINDEX);
  EXPECT_EQ(bstrName, nullptr);

  BSTR rgbstr[4] = {};
  unsigned cNames = 0;
  // The member's own name comes first and its parameters follow in order, so Sub fills three of
  // the four places.
  ASSERT_EQ(ptinfo->GetNames(kSub, rgbstr, 4, &cNames), NOERROR);
  ASSERT_EQ(cNames, 3u);
  EXPECT_STREQ(rgbstr[0], "Sub");
  EXPECT_STREQ(rgbstr[1], "A");
  EXPECT_STREQ(rgbstr[2], "B");
  for (unsigned i = 0; i < cNames; ++i) SysFreeString(rgbstr[i]);
  // With room for one name the call still succeeds and cuts the list short. Only that one string
  // was made, so only one is freed.
  ASSERT_EQ(ptinfo->GetNames(kSub, rgbstr, 1, &cNames), NOERROR);
  EXPECT_EQ(cNames, 1u);
  SysFreeString(rgbstr[0]);
  EXPECT_EQ(ptinfo->GetNames(99, rgbstr, 4, &cNames), DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(cNames, 0u);

  void* pv = nullptr;
  EXPECT_EQ(ptinfo->QueryInterface(IID_IDispatch, &pv), E_NOINTERFACE);
  // Reaching zero shows that none of the calls above, the failed ones included, kept a reference.
  EXPECT_EQ(ptinfo->Release(), 0u);
}

// Each row breaks one rule of a callable description. Refusing it at creation means that Invoke
// never meets a slot it has no way to call.
TEST(OleTypeInfo, RefusesRowsItCannotCall) {
  const PARAMDATA rgpdataVariant[] = {{"V", VT_VARIANT}};
  struct Row {
    const char* what;
    METHODDATA md;
  } rows[] = {
      {"pascal calling convention", {"M", nullptr, 1, 0, CC_PASCAL, 0, DISPATCH_METHOD, VT_EMPTY}},
      {"parameter type it cannot pass", {"M", rgpdataVariant, 1, 0, CC_CDECL, 1, DISPATCH_METHOD, VT_EMPTY}},
      {"result type it cannot return", {"M", nullptr, 1, 0, CC_CDECL, 0, DISPATCH_METHOD, VT_NULL}},
      {"parameters without their rows", {"M", nullptr, 1, 0, CC_CDECL, 2, DISPATCH_METHOD, VT_EMPTY}},
      {"no invoke kind", {"M", nullptr, 1, 0, CC_CDECL, 0, 0, VT_EMPTY}},
      {"two invoke kinds", {"M", nullptr, 1, 0, CC_CDECL, 0, DISPATCH_METHOD | DISPATCH_PROPERTYGET, VT_I4}},
      {"no name", {nullptr, nullptr, 1, 0, CC_CDECL, 0, DISPATCH_METHOD, VT_EMPTY}},
  };
  for (const Row& r : rows) {
    INTERFACEDATA idata = {&r.md, 1};
    // Starts as a non-null pointer that must never be used; each refusal has to replace it with
    // null.
    ITypeInfo* ptinfo = reinterpret_cast<ITypeInfo*>(&idata);
    EXPECT_EQ(CreateDispTypeInfo(&idata, LOCALE_SYSTEM_DEFAULT, &ptinfo), E_INVALIDARG) << r.what;
    EXPECT_EQ(ptinfo, nullptr) << r.what;
  }
}

// An armed fault strikes once: the first creation fails and the same call repeated right after
// succeeds, which also supplies the type information for the second half.
TEST(OleFaults, CreationCallsFailWhenArmed) {
  ITypeInfo* ptinfo = nullptr;
  FaultArm(FaultPoint::CreateDispTypeInfo);
  EXPECT_EQ(CreateDispTypeInfo(&idataProbe, LOCALE_SYSTEM_DEFAULT, &ptinfo), E_OUTOFMEMORY);
  EXPECT_EQ(ptinfo, nullptr);
  ASSERT_EQ(CreateDispTypeInfo(&idataProbe, LOCALE_SYSTEM_DEFAULT, &ptinfo), NOERROR);

  CProbe probe;
  // A non-null starting value, so the check after the call proves that the failure stored null.
  IUnknown* punk = reinterpret_cast<IUnknown*>(&probe);
  FaultArm(FaultPoint::CreateStdDispatch);
  EXPECT_EQ(CreateStdDispatch(nullptr, &probe, ptinfo, &punk), E_OUTOFMEMORY);
  EXPECT_EQ(punk, nullptr);
  EXPECT_EQ(ptinfo->Release(), 0u);  // the failed call took no reference
}

}  // namespace
