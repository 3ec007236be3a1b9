// Our OLE 2 stand-in: identifiers, results, IUnknown, IClassFactory and the
// object-registration calls. Values are those of the 16-bit OLE 2 platform.
//
// In process: ole_*.cpp. Across programs (the D-Bus session bus): bus_*.cpp.
#pragma once

#include <cstdint>
#include <cstring>

using HRESULT = int32_t;
using ULONG = uint32_t;
using DWORD = uint32_t;
using WORD = uint16_t;
using LCID = uint32_t;

// Results. A result is a failure when its top bit is set.
constexpr HRESULT MakeHr(uint32_t v) { return static_cast<HRESULT>(v); }
constexpr HRESULT NOERROR = 0;
constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT CO_S_NOTALLINTERFACES = 0x00080012;  // some of the interfaces asked for
constexpr HRESULT E_NOTIMPL = MakeHr(0x80000001);
constexpr HRESULT E_OUTOFMEMORY = MakeHr(0x80000002);
constexpr HRESULT E_INVALIDARG = MakeHr(0x80000003);
constexpr HRESULT E_NOINTERFACE = MakeHr(0x80000004);
constexpr HRESULT E_POINTER = MakeHr(0x80000005);
constexpr HRESULT E_HANDLE = MakeHr(0x80000006);
constexpr HRESULT E_ABORT = MakeHr(0x80000007);
constexpr HRESULT E_FAIL = MakeHr(0x80000008);
constexpr HRESULT E_ACCESSDENIED = MakeHr(0x80000009);
constexpr HRESULT E_UNEXPECTED = MakeHr(0x8000FFFF);
constexpr HRESULT CO_E_NOTINITIALIZED = MakeHr(0x800401F0);
constexpr HRESULT CO_E_ALREADYINITIALIZED = MakeHr(0x800401F1);
constexpr HRESULT CO_E_OBJNOTCONNECTED = MakeHr(0x800401FD);
constexpr HRESULT MK_E_UNAVAILABLE = MakeHr(0x800401E3);
constexpr HRESULT REGDB_E_CLASSNOTREG = MakeHr(0x80040154);
constexpr HRESULT CLASS_E_NOAGGREGATION = MakeHr(0x80040110);
constexpr HRESULT RPC_E_DISCONNECTED = MakeHr(0x80010108);
constexpr HRESULT RPC_E_TIMEOUT = MakeHr(0x8001011F);
constexpr HRESULT CO_E_SERVER_EXEC_FAILURE = MakeHr(0x80080005);
// The machine named could not be reached (HRESULT_FROM_WIN32(1722)).
constexpr HRESULT RPC_S_SERVER_UNAVAILABLE = MakeHr(0x800706BA);

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

// The symbolic name of a result ("E_NOINTERFACE"), or null when it has none.
const char* HResultName(HRESULT hr);

// Class and interface identifiers: equal when all 16 bytes are equal.
struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16);
inline bool operator==(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

extern const IID IID_IUnknown;      // {00000000-0000-0000-C000-000000000046}
extern const IID IID_IClassFactory; // {00000001-0000-0000-C000-000000000046}
extern const IID IID_IDispatch;     // {00020400-0000-0000-C000-000000000046}
extern const IID IID_ITypeInfo;     // {00020401-0000-0000-C000-000000000046}
extern const IID IID_NULL;          // all zero

// The 32 hex digits of a GUID in their usual written order, upper case, no
// dashes or braces ("6B4AC18C01EA4F9290517D8A0FC52C5D"); `out` holds 33 bytes.
void GuidToHex(const GUID& guid, char out[33]);

// Interfaces, as abstract classes in slot order.
class IUnknown {
 public:
  virtual HRESULT QueryInterface(REFIID riid, void** ppv) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
};

class IClassFactory : public IUnknown {
 public:
  virtual HRESULT CreateInstance(IUnknown* punkOuter, REFIID riid, void** ppv) = 0;
  virtual HRESULT LockServer(int fLock) = 0;
};

// Task initialisation. OleInitialize connects to the user's session bus.
struct IMalloc;
HRESULT OleInitialize(IMalloc* pMalloc);
void OleUninitialize();

// Class objects (the class factory), reachable by class identifier.
constexpr DWORD CLSCTX_INPROC_SERVER = 1;
constexpr DWORD CLSCTX_LOCAL_SERVER = 4;
constexpr DWORD CLSCTX_REMOTE_SERVER = 16;
constexpr DWORD REGCLS_SINGLEUSE = 0;
constexpr DWORD REGCLS_MULTIPLEUSE = 1;
HRESULT CoRegisterClassObject(REFCLSID rclsid, IUnknown* punk, DWORD dwClsContext, DWORD flags,
                              DWORD* lpdwRegister);
HRESULT CoRevokeClassObject(DWORD dwRegister);

// The running object of a class.
constexpr DWORD ACTIVEOBJECT_STRONG = 0;
constexpr DWORD ACTIVEOBJECT_WEAK = 1;
HRESULT RegisterActiveObject(IUnknown* punk, REFCLSID rclsid, DWORD dwFlags, DWORD* pdwRegister);
HRESULT RevokeActiveObject(DWORD dwRegister, void* pvReserved);

// Controller side: an interface on another program's object (a proxy whose
// calls go over the bus).
HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* punkOuter, DWORD dwClsContext, REFIID riid,
                         void** ppv);
HRESULT GetActiveObject(REFCLSID rclsid, void* pvReserved, IUnknown** ppunk);

// Another machine: the server of a user there, reached over ssh and that
// machine's session bus (bus_remote.cpp). pwszName is "[USER@]HOST", as ssh
// takes it; a null or empty one is this machine.
struct COSERVERINFO {
  DWORD dwReserved1;
  const char* pwszName;
  void* pAuthInfo;  // unused: ssh's own authentication is the only one
  DWORD dwReserved2;
};
// One interface asked for, and what came back for it.
struct MULTI_QI {
  const IID* pIID;
  IUnknown* pItf;
  HRESULT hr;
};
// With a server name (and CLSCTX_REMOTE_SERVER), the server there is
// created as CoCreateInstance creates one here; each MULTI_QI gets its
// interface or its failure.
HRESULT CoCreateInstanceEx(REFCLSID rclsid, IUnknown* punkOuter, DWORD dwClsCtx, COSERVERINFO* pServerInfo,
                           DWORD cmq, MULTI_QI* pResults);
// Platform extension: GetActiveObject on the machine pServerInfo names.
HRESULT GetActiveObjectEx(REFCLSID rclsid, COSERVERINFO* pServerInfo, void* pvReserved, IUnknown** ppunk);
