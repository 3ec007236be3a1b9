// The automation object through its aggregated standard dispatch object, its
// creation and failure paths, and the class factory.
#include <string>
#include <vector>

#include "calc_fixture.h"
#include "faults.h"

namespace {

using S = CCalc::CArith::states;

VARIANT VarI4(int32_t l) { VARIANT v; VariantInit(&v); v.vt = VT_I4; v.lVal = l; return v; }
// Allocates the string, so whoever holds the VARIANT must clear it. Copying a VARIANT copies only
// the pointer: of all the copies, exactly one may be cleared.
VARIANT VarStr(const char* s) { VARIANT v; VariantInit(&v); v.vt = VT_BSTR; v.bstrVal = SysAllocString(s); return v; }

// Puts the type tag in front of the value, so a comparison catches a wrong type as well as a wrong
// number: "I2 7" and "I4 7" differ. A VT_BOOL prints its stored number, which tells 1 from
// VARIANT_TRUE (-1).
std::string Show(const VARIANT& var) {
  switch (var.vt) {
    case VT_EMPTY: return "empty";
    case VT_I2: return "I2 " + std::to_string(var.iVal);
    case VT_I4: return "I4 " + std::to_string(var.lVal);
    case VT_BOOL: return "BOOL " + std::to_string(var.boolVal);
    case VT_BSTR: return "BSTR " + std::string(var.bstrVal, SysStringLen(var.bstrVal));
    default: return "vt " + std::to_string(var.vt);
  }
}

// Reads the count by raising and lowering it: with one reference, AddRef makes 2 and Release
// returns 1. The caller must hold a live reference, or the Release here would be the last one.
ULONG RefsOf(IUnknown* punk) {
  punk->AddRef();
  return punk->Release();
}

class CalcObject : public CalcTest {
 protected:
  // The caller owns the returned reference and must release it. It counts on the calculator, which
  // goes from the fixture's 1 to 2.
  IDispatch* Dispatch() {
    void* pv = nullptr;
    EXPECT_EQ(m_pcalc->QueryInterface(IID_IDispatch, &pv), NOERROR);
    return static_cast<IDispatch*>(pv);
  }
  // The id starts as DISPID_UNKNOWN because 0 is a real member's id; a failed lookup must not pass
  // for it.
  DISPID IdOf(IDispatch* pdisp, const char* szName) {
    DISPID id = DISPID_UNKNOWN;
    char* name = const_cast<char*>(szName);
    EXPECT_EQ(pdisp->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_SYSTEM_DEFAULT, &id), NOERROR) << szName;
    return id;
  }
};

// Works on a second calculator made directly by Create, not the fixture's, so it can be released
// to zero without disturbing m_pcalc.
TEST_F(CalcObject, CreatedWithOneReferenceAndNoWindow) {
  CCalc* pcalc = CCalc::Create();
  ASSERT_NE(pcalc, nullptr);
  EXPECT_EQ(RefsOf(pcalc), 1u);
  EXPECT_EQ(pcalc->m_hwnd, nullptr);
  EXPECT_EQ(pcalc->m_arith.State(), S::STATE_LOPND);
  EXPECT_EQ(pcalc->m_arith.get_Accum(), 0);
  EXPECT_EQ(pcalc->m_arith.get_Opnd(), 0);
  EXPECT_EQ(pcalc->m_arith.get_Op(), OPCODE_NONE);
  EXPECT_FALSE(QuitPosted());
  // The last reference frees it and ends the message loop.
  EXPECT_EQ(pcalc->Release(), 0u);
  EXPECT_TRUE(QuitPosted());
}

// Each accepted interface adds one reference to the fixture's own; each refused one must leave
// both the count and the output pointer alone.
TEST_F(CalcObject, QueryInterfaceAnswers) {
  struct Row {
    const IID& iid;
    HRESULT hr;
  } rows[] = {
      {IID_IUnknown, NOERROR},
      {IID_IDispatch, NOERROR},
      {IID_IClassFactory, E_NOINTERFACE},
      {IID_ITypeInfo, E_NOINTERFACE},
      {IID_NULL, E_NOINTERFACE},
      {CLSID_CCalc, E_NOINTERFACE},
  };
  for (const Row& r : rows) {
    char hex[33];
    GuidToHex(r.iid, hex);
    // Any recognizable non-null address will do; a refusal that stored null would show up as a
    // change.
    void* pvSentinel = &hex;
    void* pv = pvSentinel;
    EXPECT_EQ(m_pcalc->QueryInterface(r.iid, &pv), r.hr) << hex;
    if (r.hr != NOERROR) {
      EXPECT_EQ(pv, pvSentinel) << hex << ": nothing is stored";
      EXPECT_EQ(RefsOf(m_pcalc), 1u) << hex;
      continue;
    }
    EXPECT_EQ(RefsOf(m_pcalc), 2u) << hex;
    auto* punk = static_cast<IUnknown*>(pv);
    if (r.iid == IID_IUnknown) {
      EXPECT_EQ(punk, static_cast<IUnknown*>(m_pcalc));
    }
    // Whatever interface was handed out, its identity is the calculator.
    void* pvUnk = nullptr;
    // COM identity: asking any interface of an object for IID_IUnknown must give the same pointer.
    // The count goes 2, 3 and back to 2 here, so the final Release returns 1.
    ASSERT_EQ(punk->QueryInterface(IID_IUnknown, &pvUnk), NOERROR);
    EXPECT_EQ(pvUnk, static_cast<IUnknown*>(m_pcalc));
    static_cast<IUnknown*>(pvUnk)->Release();
    EXPECT_EQ(punk->Release(), 1u) << hex;
  }
}

// Alternates between the two interfaces to show that they share one count: taking the dispatch
// interface makes 2, then the calls give 3, 4, 3, 2. The second QueryInterface makes it 3 again
// until its Release.
TEST_F(CalcObject, DispatchReferencesCountOnTheCalculator) {
  IDispatch* pdisp = Dispatch();
  EXPECT_EQ(RefsOf(m_pcalc), 2u);
  EXPECT_EQ(pdisp->AddRef(), 3u);
  EXPECT_EQ(m_pcalc->AddRef(), 4u);
  EXPECT_EQ(m_pcalc->Release(), 3u);
  EXPECT_EQ(pdisp->Release(), 2u);
  void* pv = nullptr;
  ASSERT_EQ(pdisp->QueryInterface(IID_IDispatch, &pv), NOERROR);
  EXPECT_EQ(pv, static_cast<void*>(pdisp));
  EXPECT_EQ(static_cast<IDispatch*>(pv)->Release(), 2u);
  EXPECT_EQ(pdisp->Release(), 1u);
  EXPECT_FALSE(QuitPosted());
}

// VALUE and ACCUM are two names for dispid 0, and case does not matter in a lookup.
TEST_F(CalcObject, MemberNames) {
  IDispatch* pdisp = Dispatch();
  struct Row {
    const char* name;
    DISPID dispid;
  } rows[] = {
      {"VALUE", 0}, {"value", 0}, {"ACCUM", 0}, {"Accum", 0}, {"OPND", 1},    {"op", 2},
      {"EVAL", 3},  {"Clear", 4}, {"DISPLAY", 5}, {"Quit", 6}, {"button", 7},
  };
  for (const Row& r : rows) EXPECT_EQ(IdOf(pdisp, r.name), r.dispid) << r.name;
  // The first name is looked up as a member, the following ones as that member's parameters. The
  // same word therefore gives 7 in the first place and 0 in the second.
  char* names[] = {const_cast<char*>("BUTTON"), const_cast<char*>("button")};
  DISPID ids[2] = {};
  EXPECT_EQ(pdisp->GetIDsOfNames(IID_NULL, names, 2, 0, ids), NOERROR);
  EXPECT_EQ(ids[0], 7);
  EXPECT_EQ(ids[1], 0);  // the parameter's position
  // The type information lists every description, both names of dispid 0 included.
  ITypeInfo* ptinfo = nullptr;
  ASSERT_EQ(pdisp->GetTypeInfo(0, LOCALE_SYSTEM_DEFAULT, &ptinfo), NOERROR);
  TYPEATTR* pattr = nullptr;
  ASSERT_EQ(ptinfo->GetTypeAttr(&pattr), NOERROR);
  // Four names (VALUE, ACCUM, OPND, OP) have two descriptions each, which makes 8, and the five
  // methods add one each: 13. A different count stops the test before the loop indexes by it.
  ASSERT_EQ(pattr->cFuncs, 13u);
  ptinfo->ReleaseTypeAttr(pattr);
  const char* rgszWant[] = {"VALUE", "VALUE", "ACCUM", "ACCUM", "OPND", "OPND", "OP",
                            "OP",    "EVAL",  "CLEAR", "DISPLAY", "QUIT", "BUTTON"};
  for (unsigned i = 0; i < 13; ++i) {
    BSTR bstr = nullptr;
    ASSERT_EQ(ptinfo->GetFuncName(i, &bstr), NOERROR);
    EXPECT_STREQ(bstr, rgszWant[i]);
    SysFreeString(bstr);
    FUNCDESC* pfd = nullptr;
    ASSERT_EQ(ptinfo->GetFuncDesc(i, &pfd), NOERROR);
    // Ties the two routes together: a description's member id must equal what GetIDsOfNames finds
    // for its name.
    EXPECT_EQ(pfd->memid, IdOf(pdisp, rgszWant[i]));
    ptinfo->ReleaseFuncDesc(pfd);
  }
  ptinfo->Release();

  char* unknown = const_cast<char*>("PLUS");
  // Starts at 0, a valid id, so the check below proves that a failed lookup overwrites it with
  // DISPID_UNKNOWN.
  DISPID id = 0;
  EXPECT_EQ(pdisp->GetIDsOfNames(IID_NULL, &unknown, 1, 0, &id), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(id, DISPID_UNKNOWN);
  pdisp->Release();
}

// The rows run in order on one calculator and build on each other, so moving or removing one
// changes what later rows expect. For example 5 is put in VALUE and 42 in OPND, code 3 is
// selected, and EVAL leaves 5 * 42 = 210. After CLEAR and a put of -5, the key 3 gives -5 * 10 + 3
// = -47 and the key 2 then gives -47 * 10 + 2 = -468.
TEST_F(CalcObject, InvokeTable) {
  constexpr WORD kGet = DISPATCH_PROPERTYGET, kPut = DISPATCH_PROPERTYPUT, kMethod = DISPATCH_METHOD;
  constexpr WORD kMethodOrGet = DISPATCH_METHOD | DISPATCH_PROPERTYGET;
  // A refused argument leaves the earlier value in place: 70000 does not fit the 16-bit OP, so the
  // next get still answers 7. Code 7 itself can be stored, but EVAL answers 0 for it and the
  // accumulator stays 5.
  struct Row {
    const char* what;
    DISPID dispid;
    WORD wFlags;
    std::vector<VARIANT> args;
    HRESULT hr;
    std::string result;
    std::string shown;  // the display after the call
    unsigned argErr = 999;
  } rows[] = {
      // properties and EVAL: the engine changes, the window (empty until a first show) does not
      {"VALUE put", 0, kPut, {VarI4(5)}, NOERROR, "empty", ""},
      {"VALUE get", 0, kGet, {}, NOERROR, "I4 5", ""},
      {"OPND put from text", 1, kPut, {VarStr("42")}, NOERROR, "empty", ""},
      {"OPND get", 1, kMethodOrGet, {}, NOERROR, "I4 42", ""},
      {"OP put", 2, kPut, {VarI4(7)}, NOERROR, "empty", ""},
      {"OP get", 2, kGet, {}, NOERROR, "I2 7", ""},
      {"EVAL with code 7 fails", 3, kMethod, {}, NOERROR, "BOOL 0", ""},
      {"VALUE unchanged", 0, kGet, {}, NOERROR, "I4 5", ""},
      {"OP 70000 overflows", 2, kPut, {VarI4(70000)}, DISP_E_OVERFLOW, "empty", "", 0},
      {"OP text no number", 2, kPut, {VarStr("plus")}, DISP_E_TYPEMISMATCH, "empty", "", 0},
      {"OP unchanged", 2, kGet, {}, NOERROR, "I2 7", ""},
      {"OP put 3", 2, kPut, {VarI4(OPCODE_MUL)}, NOERROR, "empty", ""},
      {"EVAL", 3, kMethod, {}, NOERROR, "BOOL 1", ""},
      {"ACCUM get", 0, kGet, {}, NOERROR, "I4 210", ""},
      {"DISPLAY", 5, kMethod, {}, NOERROR, "empty", "210"},
      {"CLEAR", 4, kMethod, {}, NOERROR, "empty", "210"},
      {"ACCUM put", 0, kPut, {VarI4(-5)}, NOERROR, "empty", "210"},
      {"BUTTON 3", 7, kMethod, {VarStr("3")}, NOERROR, "BOOL 1", "-47"},
      {"BUTTON number converts to text", 7, kMethod, {VarI4(2)}, NOERROR, "BOOL 1", "-468"},
      {"BUTTON two characters", 7, kMethod, {VarStr("12")}, NOERROR, "BOOL 0", "-468"},
      {"BUTTON c", 7, kMethod, {VarStr("c")}, NOERROR, "BOOL 1", "0"},
      // errors: nothing reaches the engine
      {"EVAL with an argument", 3, kMethod, {VarI4(1)}, DISP_E_BADPARAMCOUNT, "empty", "0"},
      {"BUTTON without its argument", 7, kMethod, {}, DISP_E_BADPARAMCOUNT, "empty", "0"},
      {"dispid 8", 8, kMethod, {}, DISP_E_MEMBERNOTFOUND, "empty", "0"},
      {"EVAL as a get", 3, kGet, {}, DISP_E_MEMBERNOTFOUND, "empty", "0"},
      {"VALUE as a method", 0, kMethod, {}, DISP_E_MEMBERNOTFOUND, "empty", "0"},
      {"put on a method", 4, kPut, {VarI4(1)}, DISP_E_MEMBERNOTFOUND, "empty", "0"},
  };
  IDispatch* pdisp = Dispatch();
  for (Row& r : rows) {
    std::vector<DISPID> named;
    // A property put passes its new value as an argument named DISPID_PROPERTYPUT; other calls
    // here name nothing.
    if (r.wFlags == kPut) named.push_back(DISPID_PROPERTYPUT);
    DISPPARAMS dp = {r.args.data(), named.data(), unsigned(r.args.size()), unsigned(named.size())};
    VARIANT varResult;
    VariantInit(&varResult);
    // 999 is no argument index of these calls, so finding it afterwards means Invoke did not write
    // the index. The two conversion failures on OP must replace it with 0.
    unsigned argErr = 999;
    // Counted before each call, because a refused call must not send a single window message, even
    // one that leaves the text unchanged.
    const unsigned sentBefore = SentCount();
    EXPECT_EQ(pdisp->Invoke(r.dispid, IID_NULL, LOCALE_SYSTEM_DEFAULT, r.wFlags, &dp, &varResult, nullptr,
                            &argErr),
              r.hr)
        << r.what;
    EXPECT_EQ(Show(varResult), r.result) << r.what;
    // Tells engine changes from display changes: after EVAL the value is 210 but the field stays
    // empty until DISPLAY, and "210" stays visible through CLEAR until the next key.
    EXPECT_EQ(Shown(), r.shown) << r.what;
    EXPECT_EQ(argErr, r.argErr) << r.what;
    if (r.hr != NOERROR) {
      EXPECT_EQ(SentCount(), sentBefore) << r.what;
    }
    VariantClear(&varResult);
    for (VARIANT& v : r.args) VariantClear(&v);
  }
  // The key c brought the engine back to its starting state, and the refused rows after it must
  // not have moved it.
  EXPECT_EQ(m_parith->State(), S::STATE_LOPND);
  EXPECT_EQ(pdisp->Release(), 1u);
}

TEST_F(CalcObject, QuitThroughDispatch) {
  IDispatch* pdisp = Dispatch();
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  // QuitPosted removes the message it finds, so this check also ensures that the one found below
  // comes from the Invoke.
  EXPECT_FALSE(QuitPosted());
  EXPECT_EQ(pdisp->Invoke(6, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr), NOERROR);
  EXPECT_TRUE(QuitPosted());
  EXPECT_EQ(pdisp->Release(), 1u);  // quitting released nothing
}

// The allocation numbers follow the order in which Create works: first the object, second the type
// description, third the standard dispatch object. In the first row there is no object to release
// yet, hence no quit message; in the others the half-built one is released.
TEST_F(CalcObject, CreateFailuresLeaveNothing) {
  struct Row {
    const char* what;
    void (*arm)();
    bool fQuit;  // a half-built object was released, which posts the quit message
  } rows[] = {
      {"allocation of the object", [] { FailNothrowNew(1); }, false},
      {"type description", [] { FaultArm(FaultPoint::CreateDispTypeInfo); }, true},
      {"allocation of the type description", [] { FailNothrowNew(2); }, true},
      {"standard dispatch object", [] { FaultArm(FaultPoint::CreateStdDispatch); }, true},
      {"allocation of the standard dispatch object", [] { FailNothrowNew(3); }, true},
  };
  for (const Row& r : rows) {
    r.arm();
    EXPECT_EQ(CCalc::Create(), nullptr) << r.what;
    // Both kinds of fault are cleared before the next row, so that one left unused cannot strike a
    // later creation. QuitPosted then empties the queue of this row's message.
    FailNothrowNew(0);
    FaultDisarmAll();
    EXPECT_EQ(QuitPosted(), r.fQuit) << r.what;
    // The leak check of the sanitizer build finds anything left behind.
  }
  CCalc* pcalc = CCalc::Create();  // nothing stays armed
  ASSERT_NE(pcalc, nullptr);
  pcalc->Release();
}

TEST_F(CalcObject, ReleaseToZeroFreesTheObject) {
  IDispatch* pdisp = Dispatch();
  // An over-release through the dispatch interface reaches zero on the
  // calculator; the sanitizer build sees any use after the free.
  EXPECT_EQ(pdisp->Release(), 1u);
  EXPECT_EQ(pdisp->Release(), 0u);
  // The calculator is gone, so both pointers to it are cleared; otherwise later code could reach
  // freed memory through them.
  m_pcalc = nullptr;
  g_pcalc = nullptr;
  EXPECT_TRUE(QuitPosted());
}

// The factory has its own count, separate from the calculator's. The test checks both, since
// handing out an interface must raise only the calculator's.
TEST_F(CalcObject, ClassFactory) {
  IClassFactory* pcf = CCalcCF::Create();
  ASSERT_NE(pcf, nullptr);
  struct Row {
    const IID& iid;
    HRESULT hr;
  } rows[] = {
      {IID_IUnknown, NOERROR},
      {IID_IClassFactory, NOERROR},
      {IID_IDispatch, E_NOINTERFACE},
      {CLSID_CCalc, E_NOINTERFACE},
  };
  for (const Row& r : rows) {
    void* pvSentinel = &rows;
    void* pv = pvSentinel;
    EXPECT_EQ(pcf->QueryInterface(r.iid, &pv), r.hr);
    if (r.hr == NOERROR) {
      // Both accepted interfaces are the same pointer, so either can be cast back to IUnknown for
      // the release.
      EXPECT_EQ(pv, static_cast<void*>(pcf));
      EXPECT_EQ(RefsOf(pcf), 2u);
      static_cast<IUnknown*>(pv)->Release();
    } else {
      EXPECT_EQ(pv, pvSentinel);
    }
    EXPECT_EQ(RefsOf(pcf), 1u);
  }

  // Locking and unlocking succeed and leave both reference counts at 1.
  EXPECT_EQ(pcf->LockServer(TRUE), NOERROR);
  EXPECT_EQ(pcf->LockServer(FALSE), NOERROR);
  EXPECT_EQ(RefsOf(pcf), 1u);
  EXPECT_EQ(RefsOf(m_pcalc), 1u);

  // Every creation hands out the one calculator, whatever the outer object.
  struct Make {
    IUnknown* punkOuter;
    const IID& iid;
    HRESULT hr;
  } makes[] = {
      {nullptr, IID_IDispatch, NOERROR},
      {m_pcalc, IID_IDispatch, NOERROR},
      {nullptr, IID_IUnknown, NOERROR},
      {pcf, IID_IUnknown, NOERROR},
      {nullptr, IID_IClassFactory, E_NOINTERFACE},
      {m_pcalc, IID_ITypeInfo, E_NOINTERFACE},
  };
  for (const Make& m : makes) {
    void* pvSentinel = &makes;
    void* pv = pvSentinel;
    EXPECT_EQ(pcf->CreateInstance(m.punkOuter, m.iid, &pv), m.hr);
    if (m.hr != NOERROR) {
      EXPECT_EQ(pv, pvSentinel);
      EXPECT_EQ(RefsOf(m_pcalc), 1u);
      continue;
    }
    // One reference for the fixture and one for the caller: the creation added to the existing
    // calculator instead of making another.
    EXPECT_EQ(RefsOf(m_pcalc), 2u);
    void* pvUnk = nullptr;
    ASSERT_EQ(static_cast<IUnknown*>(pv)->QueryInterface(IID_IUnknown, &pvUnk), NOERROR);
    EXPECT_EQ(pvUnk, static_cast<IUnknown*>(m_pcalc));
    static_cast<IUnknown*>(pvUnk)->Release();
    static_cast<IUnknown*>(pv)->Release();
  }
  EXPECT_EQ(RefsOf(m_pcalc), 1u);

  // A controller's call through a created interface reaches the shared engine.
  void* pv = nullptr;
  ASSERT_EQ(pcf->CreateInstance(nullptr, IID_IDispatch, &pv), NOERROR);
  auto* pdisp = static_cast<IDispatch*>(pv);
  VARIANT arg = VarStr("9");
  DISPPARAMS dp = {&arg, nullptr, 1, 0};
  VARIANT varResult;
  VariantInit(&varResult);
  EXPECT_EQ(pdisp->Invoke(7, IID_NULL, 0, DISPATCH_METHOD, &dp, &varResult, nullptr, nullptr), NOERROR);
  EXPECT_EQ(Show(varResult), "BOOL 1");
  // Shown reads the fixture's own window, so the 9 there proves that the call reached m_pcalc.
  EXPECT_EQ(Shown(), "9");
  VariantClear(&arg);
  pdisp->Release();

  // The factory's last reference frees it without ending the program.
  EXPECT_EQ(pcf->Release(), 0u);
  EXPECT_FALSE(QuitPosted());
}

}  // namespace
