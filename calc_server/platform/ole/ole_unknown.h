// The IUnknown of the platform's own COM classes, written once: a reference
// count that starts at 1 (the creator's), and a QueryInterface that answers
// IID_IUnknown and the class's one interface with the object itself.
//
//   class CProxy final : public ole::Unknown<CProxy, IDispatch, IID_IDispatch> { ... };
//
// The last Release calls the class's LastRelease(), which deletes the object
// unless the class declares a public one of its own (an object that lives
// elsewhere, or that goes with something else). No virtual is added: the
// vtable is the interface's alone. A class that answers more interfaces
// overrides QueryInterface and hands the rest to Unknown::QueryInterface.
#pragma once

#include "ole2.h"

namespace ole {

template <class Derived, class Iface, const IID& kIid>
class Unknown : public Iface {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == kIid) {
      *ppv = static_cast<Iface*>(this);
      AddRef();
      return NOERROR;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override {
    if (--m_refs != 0) return m_refs;
    static_cast<Derived*>(this)->LastRelease();
    return 0;
  }

  ULONG Refs() const { return m_refs; }

 protected:
  Unknown() = default;
  ~Unknown() = default;
  void LastRelease() { delete static_cast<Derived*>(this); }

 private:
  ULONG m_refs = 1;
};

}  // namespace ole
