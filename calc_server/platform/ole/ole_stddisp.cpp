// The standard dispatch object: IDispatch for an object that has only a table
// of virtual operations, described by its type information.
//
// It is made to be aggregated: the outer (controlling) object hands out its
// IDispatch, and every IUnknown call on that IDispatch goes to the outer
// object, so references taken through it count there. The object's own
// lifetime is kept by its inner IUnknown, which only the outer object holds.
#include <new>

#include "faults.h"
#include "ole_unknown.h"
#include "oleauto.h"
#include "startup.h"

namespace {

class CStdDispatch final : public IDispatch {
 public:
  CStdDispatch(IUnknown* punkOuter, void* pvThis, ITypeInfo* ptinfo)
      : m_inner(this), m_punkOuter(punkOuter != nullptr ? punkOuter : &m_inner),
        m_pvThis(pvThis), m_ptinfo(ptinfo) {
    m_ptinfo->AddRef();
  }

  IUnknown* Inner() { return &m_inner; }

  // IUnknown of the IDispatch: the outer object's.
  HRESULT QueryInterface(REFIID riid, void** ppv) override { return m_punkOuter->QueryInterface(riid, ppv); }
  ULONG AddRef() override { return m_punkOuter->AddRef(); }
  ULONG Release() override { return m_punkOuter->Release(); }

  HRESULT GetTypeInfoCount(unsigned* pctinfo) override {
    if (pctinfo == nullptr) return E_POINTER;
    *pctinfo = 1;
    return NOERROR;
  }
  HRESULT GetTypeInfo(unsigned itinfo, LCID /*lcid*/, ITypeInfo** pptinfo) override {
    if (pptinfo == nullptr) return E_POINTER;
    *pptinfo = nullptr;
    if (itinfo != 0) return DISP_E_BADINDEX;
    m_ptinfo->AddRef();
    *pptinfo = m_ptinfo;
    return NOERROR;
  }
  HRESULT GetIDsOfNames(REFIID riid, char** rgszNames, unsigned cNames, LCID /*lcid*/,
                        DISPID* rgdispid) override {
    if (!(riid == IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    return m_ptinfo->GetIDsOfNames(rgszNames, cNames, rgdispid);
  }
  HRESULT Invoke(DISPID dispidMember, REFIID riid, LCID /*lcid*/, WORD wFlags, DISPPARAMS* pdispparams,
                 VARIANT* pvarResult, EXCEPINFO* pexcepinfo, unsigned* puArgErr) override {
    if (!(riid == IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    return m_ptinfo->Invoke(m_pvThis, dispidMember, wFlags, pdispparams, pvarResult, pexcepinfo, puArgErr);
  }

 private:
  // The object's own IUnknown: answers for itself and for IDispatch, and
  // counts the object's lifetime.
  class CInner final : public ole::Unknown<CInner, IUnknown, IID_IUnknown> {
   public:
    explicit CInner(CStdDispatch* pdisp) : m_pdisp(pdisp) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
      if (ppv == nullptr || !(riid == IID_IDispatch)) return Unknown::QueryInterface(riid, ppv);
      *ppv = static_cast<IDispatch*>(m_pdisp);
      m_pdisp->AddRef();
      return NOERROR;
    }
    // The object goes with its inner IUnknown (a member of it).
    void LastRelease() {
      m_pdisp->m_ptinfo->Release();
      delete m_pdisp;
    }

   private:
    CStdDispatch* m_pdisp;
  };

  CInner m_inner;
  IUnknown* m_punkOuter;
  void* m_pvThis;
  ITypeInfo* m_ptinfo;
};

HRESULT NewStdDispatch(IUnknown* punkOuter, void* pvThis, ITypeInfo* ptinfo, IUnknown** ppunkStdDisp) {
  if (ppunkStdDisp == nullptr) return E_POINTER;
  *ppunkStdDisp = nullptr;
  if (FaultFires(FaultPoint::CreateStdDispatch)) return E_OUTOFMEMORY;
  if (pvThis == nullptr || ptinfo == nullptr) return E_INVALIDARG;
  auto* pdisp = new (std::nothrow) CStdDispatch(punkOuter, pvThis, ptinfo);
  if (pdisp == nullptr) return E_OUTOFMEMORY;
  *ppunkStdDisp = pdisp->Inner();
  return NOERROR;
}

}  // namespace

HRESULT CreateStdDispatch(IUnknown* punkOuter, void* pvThis, ITypeInfo* ptinfo, IUnknown** ppunkStdDisp) {
  HRESULT hr = NewStdDispatch(punkOuter, pvThis, ptinfo, ppunkStdDisp);
  if (FAILED(hr)) StartupNoteFailure("cannot create the standard dispatch object");
  return hr;
}
