// Tessarin's calculator: the engine (CCalc::CArith), the automation object
// that owns it (CCalc) and the class factory that hands it out (CCalcCF).
#pragma once

#include <cstdint>

#include "clsid.h"
#include "ole2.h"
#include "oleauto.h"
#include "win16.h"

// Control identifiers of the calculator window.
constexpr int IDC_DIGIT0 = 1000;  // ... IDC_DIGIT9 = 1009: the digit is the id minus 1000
constexpr int IDC_DIGIT9 = 1009;
constexpr int IDC_OPADD = 1010;
constexpr int IDC_OPSUB = 1011;
constexpr int IDC_OPMUL = 1012;
constexpr int IDC_OPDIV = 1013;   // operator code = id minus 1009
constexpr int IDC_EQUALS = 1020;
constexpr int IDC_CLEAR = 1021;
constexpr int IDC_READOUT = 1030;

// Pending operator codes.
enum : int16_t {
  OPCODE_NONE = 0,
  OPCODE_ADD = 1,
  OPCODE_SUB = 2,
  OPCODE_MUL = 3,
  OPCODE_DIV = 4,
};

// A key's character and its control identifier; an `ch` of 0xFF ends the table.
struct IdcOfCh {
  uint8_t ch;
  int16_t idc;
};
extern const IdcOfCh rgIdcOfCh[];

extern const INTERFACEDATA g_idataCCalc;

class CCalc final : public IUnknown {
 public:
  // The four-function integer calculator. Its table of virtual operations is
  // an external interface: the dispatch description names each automation
  // member by its slot here, so the order must not change.
  class CArith {
   public:
    enum states : int16_t {
      STATE_LOPND = 0,  // keying the accumulator (left operand)
      STATE_OP = 1,     // an operator chosen, no digit of the operand yet
      STATE_ROPND = 2,  // keying the operand (right operand)
      STATE_EVAL = 3,   // a result stands in the accumulator
    };

    explicit CArith(CCalc* pcalc);

    virtual void put_Accum(int32_t l);  // slot 0
    virtual int32_t get_Accum();        // slot 1
    virtual void put_Opnd(int32_t l);   // slot 2
    virtual int32_t get_Opnd();         // slot 3
    virtual void put_Op(int16_t op);    // slot 4
    virtual int16_t get_Op();           // slot 5
    virtual BOOL Eval();                // slot 6
    virtual void Clear();               // slot 7
    virtual void Display();             // slot 8
    virtual void Quit();                // slot 9
    virtual BOOL Button(BSTR bstrButton);  // slot 10

    // A key press, given as its control identifier. Always TRUE.
    BOOL ButtonPush(int button);

    // The entry state, for the shell and tests to read; not an automation member.
    states State() const { return m_state; }

   private:
    CCalc* m_pcalc;
    int16_t m_op;
    int32_t m_opnd;
    int32_t m_accum;
    states m_state;
  };

  // The new object with one reference, or null when anything fails.
  static CCalc* Create();

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;

  CArith m_arith;
  HWND m_hwnd;

 private:
  CCalc();

  ULONG m_refs;
  IUnknown* m_punkStdDisp;
};

// The class factory: every creation request gets the one calculator, g_pcalc.
class CCalcCF final : public IClassFactory {
 public:
  static IClassFactory* Create();

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT CreateInstance(IUnknown* punkOuter, REFIID riid, void** ppv) override;
  HRESULT LockServer(int fLock) override;

 private:
  CCalcCF();

  ULONG m_refs;
};

// The one calculator of the program; defined by the program's main module.
extern CCalc* g_pcalc;
