// The calculator engine, the automation object and the class factory.
#include "tessarin.h"

#include <new>

// Search order matters only in that the end marker comes last.
const IdcOfCh rgIdcOfCh[] = {
    {'+', IDC_OPADD},      {'-', IDC_OPSUB},      {'*', IDC_OPMUL},      {'/', IDC_OPDIV},
    {'C', IDC_CLEAR},      {'c', IDC_CLEAR},      {'=', IDC_EQUALS},     {'0', IDC_DIGIT0 + 0},
    {'1', IDC_DIGIT0 + 1}, {'2', IDC_DIGIT0 + 2}, {'3', IDC_DIGIT0 + 3}, {'4', IDC_DIGIT0 + 4},
    {'5', IDC_DIGIT0 + 5}, {'6', IDC_DIGIT0 + 6}, {'7', IDC_DIGIT0 + 7}, {'8', IDC_DIGIT0 + 8},
    {'9', IDC_DIGIT0 + 9}, {0xFF, -1},
};

namespace {

// The button highlight message the window is sent around every push.
constexpr UINT kMsgPushState = WM_USER + 3;

// Arithmetic wraps modulo 2^32, as the 32-bit registers it models do.
int32_t Wrap(uint32_t u) { return static_cast<int32_t>(u); }
uint32_t U(int32_t l) { return static_cast<uint32_t>(l); }
int32_t TimesTenPlus(int32_t l, int32_t d) { return Wrap(U(l) * 10u + U(d)); }

// Truncates toward zero; INT32_MIN / -1 wraps back to INT32_MIN.
int32_t Quotient(int32_t a, int32_t b) {
  uint32_t ua = a < 0 ? 0u - U(a) : U(a);
  uint32_t ub = b < 0 ? 0u - U(b) : U(b);
  uint32_t q = ua / ub;
  return (a < 0) != (b < 0) ? Wrap(0u - q) : Wrap(q);
}

}  // namespace

// ---- CCalc::CArith ---------------------------------------------------------

CCalc::CArith::CArith(CCalc* pcalc) : m_pcalc(pcalc) { CArith::Clear(); }

void CCalc::CArith::put_Accum(int32_t l) { m_accum = l; }
int32_t CCalc::CArith::get_Accum() { return m_accum; }
void CCalc::CArith::put_Opnd(int32_t l) { m_opnd = l; }
int32_t CCalc::CArith::get_Opnd() { return m_opnd; }
void CCalc::CArith::put_Op(int16_t op) { m_op = op; }
int16_t CCalc::CArith::get_Op() { return m_op; }

BOOL CCalc::CArith::Eval() {
  switch (m_op) {
    case OPCODE_ADD: m_accum = Wrap(U(m_accum) + U(m_opnd)); break;
    case OPCODE_SUB: m_accum = Wrap(U(m_accum) - U(m_opnd)); break;
    case OPCODE_MUL: m_accum = Wrap(U(m_accum) * U(m_opnd)); break;
    case OPCODE_DIV: m_accum = m_opnd == 0 ? 0 : Quotient(m_accum, m_opnd); break;
    default: return FALSE;  // none pending, or a code set from outside
  }
  m_state = STATE_EVAL;
  return TRUE;
}

void CCalc::CArith::Clear() {
  m_opnd = 0;
  m_accum = 0;
  m_op = OPCODE_NONE;
  m_state = STATE_LOPND;
}

void CCalc::CArith::Display() {
  VARIANT var;
  VariantInit(&var);
  var.vt = VT_I4;
  var.lVal = m_state == STATE_ROPND ? m_opnd : m_accum;
  if (VariantChangeType(&var, &var, 0, VT_BSTR) != NOERROR) return;  // the old text stays
  SetDlgItemText(m_pcalc->m_hwnd, IDC_READOUT, var.bstrVal);
  VariantClear(&var);
}

void CCalc::CArith::Quit() { PostQuitMessage(0); }

BOOL CCalc::CArith::Button(BSTR bstrButton) {
  unsigned cch = SysStringLen(bstrButton);
  if (cch > 1) return FALSE;
  // An empty string's first character is its terminating NUL, which no row has.
  uint8_t ch = cch == 1 ? static_cast<uint8_t>(bstrButton[0]) : 0;
  for (const IdcOfCh* prow = rgIdcOfCh; prow->ch != 0xFF; ++prow)
    if (prow->ch == ch) return ButtonPush(prow->idc);
  return FALSE;
}

BOOL CCalc::CArith::ButtonPush(int button) {
  if (button >= IDC_DIGIT0 && button <= IDC_DIGIT9) {
    int32_t lVal = button - IDC_DIGIT0;
    switch (m_state) {
      case STATE_LOPND:
        m_accum = TimesTenPlus(m_accum, lVal);
        break;
      case STATE_OP:
        m_opnd = lVal;
        m_state = STATE_ROPND;
        break;
      case STATE_ROPND:
        m_opnd = TimesTenPlus(m_opnd, lVal);
        break;
      case STATE_EVAL:
        m_accum = lVal;
        m_state = STATE_LOPND;
        break;
    }
  } else if (button >= IDC_OPADD && button <= IDC_OPDIV) {
    // Operators only start an operation: no chaining, no replacing.
    if (m_state == STATE_LOPND) {
      m_opnd = m_accum;
      m_state = STATE_OP;
      m_op = static_cast<int16_t>(button - 1009);
    }
  } else if (button == IDC_EQUALS) {
    if (m_state > STATE_LOPND) Eval();
  } else if (button == IDC_CLEAR) {
    Clear();
  }
  HWND hwnd = m_pcalc->m_hwnd;
  SendMessage(hwnd, kMsgPushState, 1, 0);
  SendMessage(hwnd, kMsgPushState, 0, 0);
  Display();
  return TRUE;
}

// ---- CCalc -----------------------------------------------------------------

CCalc::CCalc() : m_arith(this), m_hwnd(nullptr), m_refs(1), m_punkStdDisp(nullptr) {}

CCalc* CCalc::Create() {
  CCalc* pcalc = new (std::nothrow) CCalc;
  if (pcalc == nullptr) return nullptr;

  ITypeInfo* ptinfo = nullptr;
  if (CreateDispTypeInfo(&g_idataCCalc, LOCALE_SYSTEM_DEFAULT, &ptinfo) == NOERROR) {
    // The outer object is the calculator; the called table is its engine's.
    IUnknown* punkStdDisp = nullptr;
    HRESULT hresult = CreateStdDispatch(pcalc, &pcalc->m_arith, ptinfo, &punkStdDisp);
    ptinfo->Release();
    if (hresult == NOERROR) {
      pcalc->m_punkStdDisp = punkStdDisp;
      return pcalc;
    }
  }
  // From one reference to none: frees the object.
  pcalc->Release();
  return nullptr;
}

HRESULT CCalc::QueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IUnknown) {
    *ppv = this;
    AddRef();
    return NOERROR;
  }
  // The standard dispatch object's IDispatch, counted here through the aggregation.
  if (riid == IID_IDispatch) return m_punkStdDisp->QueryInterface(riid, ppv);
  return E_NOINTERFACE;
}

ULONG CCalc::AddRef() { return ++m_refs; }

ULONG CCalc::Release() {
  if (--m_refs != 0) return m_refs;
  if (m_punkStdDisp != nullptr) m_punkStdDisp->Release();
  PostQuitMessage(0);
  delete this;
  return 0;  // the object is gone; nothing of it may be read
}

// ---- CCalcCF ---------------------------------------------------------------

CCalcCF::CCalcCF() : m_refs(1) {}

IClassFactory* CCalcCF::Create() { return new (std::nothrow) CCalcCF; }

HRESULT CCalcCF::QueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IUnknown || riid == IID_IClassFactory) {
    AddRef();
    *ppv = this;
    return NOERROR;
  }
  return E_NOINTERFACE;
}

ULONG CCalcCF::AddRef() { return ++m_refs; }

ULONG CCalcCF::Release() {
  if (--m_refs != 0) return m_refs;
  delete this;
  return 0;
}

// Never makes a calculator: every controller gets the one the program runs.
HRESULT CCalcCF::CreateInstance(IUnknown* /*punkOuter*/, REFIID riid, void** ppv) {
  return g_pcalc->QueryInterface(riid, ppv);
}

HRESULT CCalcCF::LockServer(int /*fLock*/) { return NOERROR; }
