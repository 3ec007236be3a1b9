// Automation strings: a 32-bit length, then the characters, then a NUL. The
// BSTR points at the characters, so it can be read as a C string; the length
// before it lets a string hold NULs of its own.
#include <cstdlib>
#include <cstring>

#include "oleauto.h"

namespace {

using Length = uint32_t;

Length* Header(BSTR bstr) { return reinterpret_cast<Length*>(bstr) - 1; }

}  // namespace

BSTR SysAllocStringLen(const char* pch, unsigned cch) {
  // The header is a whole 32-bit word, so the characters stay aligned for it.
  void* p = std::malloc(sizeof(Length) + size_t{cch} + 1);
  if (p == nullptr) return nullptr;
  auto* header = static_cast<Length*>(p);
  *header = cch;
  BSTR bstr = reinterpret_cast<BSTR>(header + 1);
  if (pch != nullptr)
    std::memcpy(bstr, pch, cch);
  else
    std::memset(bstr, 0, cch);
  bstr[cch] = '\0';
  return bstr;
}

BSTR SysAllocString(const char* sz) {
  if (sz == nullptr) return nullptr;
  return SysAllocStringLen(sz, static_cast<unsigned>(std::strlen(sz)));
}

unsigned SysStringLen(BSTR bstr) { return bstr == nullptr ? 0 : *Header(bstr); }

void SysFreeString(BSTR bstr) {
  if (bstr != nullptr) std::free(Header(bstr));
}
