// Results across the bus. An HRESULT travels as a D-Bus error named after it
// (org.tessarin.ole.Error.DISP_E_TYPEMISMATCH) whose message starts with the
// value as 0x%08X, so that any controller can read it back; errors the bus
// or sd-bus produce themselves are mapped by name.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bus_internal.h"
#include "bus_report.h"

namespace bus {

namespace {

struct BusErrorRow {
  const char* name;
  HRESULT hr;
};

// The bus's own errors, as a controller meets them.
constexpr BusErrorRow rgBusErrors[] = {
    {SD_BUS_ERROR_NO_MEMORY, E_OUTOFMEMORY},
    {SD_BUS_ERROR_SERVICE_UNKNOWN, REGDB_E_CLASSNOTREG},
    {SD_BUS_ERROR_NAME_HAS_NO_OWNER, REGDB_E_CLASSNOTREG},
    {SD_BUS_ERROR_UNKNOWN_OBJECT, CO_E_OBJNOTCONNECTED},
    {SD_BUS_ERROR_UNKNOWN_INTERFACE, E_NOINTERFACE},
    {SD_BUS_ERROR_UNKNOWN_METHOD, DISP_E_MEMBERNOTFOUND},
    {SD_BUS_ERROR_UNKNOWN_PROPERTY, DISP_E_MEMBERNOTFOUND},
    {SD_BUS_ERROR_INVALID_ARGS, E_INVALIDARG},
    {SD_BUS_ERROR_NO_REPLY, RPC_E_DISCONNECTED},
    {SD_BUS_ERROR_TIMEOUT, RPC_E_TIMEOUT},
    {SD_BUS_ERROR_DISCONNECTED, RPC_E_DISCONNECTED},
    {SD_BUS_ERROR_NO_SERVER, RPC_E_DISCONNECTED},
    {SD_BUS_ERROR_ACCESS_DENIED, E_ACCESSDENIED},
    {SD_BUS_ERROR_NOT_SUPPORTED, E_NOTIMPL},
};

// The bus started the server a creation request asked for, and the start
// failed (org.freedesktop.DBus.Error.Spawn.ExecFailed, .ChildExited, ...).
constexpr char kSpawnErrorPrefix[] = "org.freedesktop.DBus.Error.Spawn.";

}  // namespace

const char* ProgramName() { return program_invocation_short_name; }

namespace {
bool g_reported = false;
}  // namespace

void Report(const char* fmt, ...) {
  std::fprintf(stderr, "%s: ", ProgramName());
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
  std::fputc('\n', stderr);
  g_reported = true;
}

int ReplyHr(sd_bus_error* err, HRESULT hr, const char* detail) {
  const char* hrName = HResultName(hr);
  std::string name = std::string(kErrorPrefix) + (hrName != nullptr ? hrName : "Failure");
  char msg[256];
  std::snprintf(msg, sizeof msg, "0x%08X %s%s%s", static_cast<uint32_t>(hr),
                hrName != nullptr ? hrName : "(unnamed)", detail != nullptr ? ": " : "",
                detail != nullptr ? detail : "");
  sd_bus_error_set(err, name.c_str(), msg);
  // A name sd-bus does not know maps to EIO; the error set above is what is sent.
  return -EIO;
}

HRESULT HrOfError(const sd_bus_error* err, int r, HRESULT fallback) {
  if (err != nullptr && sd_bus_error_is_set(err)) {
    if (std::strncmp(err->name, kErrorPrefix, std::strlen(kErrorPrefix)) == 0 && err->message != nullptr &&
        std::strncmp(err->message, "0x", 2) == 0) {
      char* end = nullptr;
      unsigned long v = std::strtoul(err->message + 2, &end, 16);
      if (end != err->message + 2) return static_cast<HRESULT>(static_cast<uint32_t>(v));
    }
    for (const BusErrorRow& row : rgBusErrors)
      if (std::strcmp(err->name, row.name) == 0) return row.hr;
    if (std::strncmp(err->name, kSpawnErrorPrefix, std::strlen(kSpawnErrorPrefix)) == 0)
      return CO_E_SERVER_EXEC_FAILURE;
    return fallback;
  }
  switch (-r) {
    case ENOMEM: return E_OUTOFMEMORY;
    case ENOTCONN:
    case ECONNRESET:
    case EPIPE: return RPC_E_DISCONNECTED;
    case ETIMEDOUT: return RPC_E_TIMEOUT;  // the server is there but did not answer in time
    default: return fallback;
  }
}

}  // namespace bus

bool OleFailureReported() { return bus::g_reported; }
