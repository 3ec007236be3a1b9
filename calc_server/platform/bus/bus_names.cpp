// Bus names, object paths and interface names of the OLE layer, and the text
// form of identifiers.
//
// A class is reached by its identifier: the bus name and the paths carry the
// identifier's 32 hex digits after a "C", since a name element may not begin
// with a digit (the D-Bus standard, "Valid Bus Names").
#include <cctype>
#include <cstdio>

#include "bus_internal.h"
#include "bus_report.h"

namespace bus {

const char kIfaceClass[] = "org.tessarin.ole.Class";
const char kIfaceUnknown[] = "org.tessarin.ole.Unknown";
const char kIfaceDispatch[] = "org.tessarin.ole.Dispatch";
const char kIfaceTyped[] = "org.tessarin.ole.Automation";
const char kIfaceConnectionPoint[] = "org.tessarin.ole.ConnectionPoint";
const char kErrorPrefix[] = "org.tessarin.ole.Error.";

namespace {
std::string ClassTag(const CLSID& clsid) {
  char hex[33];
  GuidToHex(clsid, hex);
  return std::string("C") + hex;
}
}  // namespace

std::string ClassBusName(const CLSID& clsid) { return "org.tessarin.ole." + ClassTag(clsid); }
std::string ClassPath(const CLSID& clsid) { return "/org/tessarin/ole/" + ClassTag(clsid); }
std::string RunningObjectPath(const CLSID& clsid) { return ClassPath(clsid) + "/RunningObject"; }
std::string ObjectPath(unsigned serial) { return "/org/tessarin/ole/object/" + std::to_string(serial); }

std::string GuidToText(const GUID& g) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2],
                g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

bool GuidFromText(const char* text, GUID* guid) {
  if (text == nullptr) return false;
  // Collect exactly 32 hex digits; dashes may stand only where the written
  // form has them, braces only around the whole.
  std::string s(text);
  if (s.size() >= 2 && s.front() == '{' && s.back() == '}') s = s.substr(1, s.size() - 2);
  std::string hex;
  if (s.size() == 36) {
    for (size_t i = 0; i < s.size(); ++i) {
      bool dash = i == 8 || i == 13 || i == 18 || i == 23;
      if (dash != (s[i] == '-')) return false;
      if (!dash) hex += s[i];
    }
  } else if (s.size() == 32) {
    hex = s;
  } else {
    return false;
  }
  uint8_t b[16];
  for (int i = 0; i < 16; ++i) {
    int v = 0;
    for (int k = 0; k < 2; ++k) {
      char c = hex[2 * i + k];
      if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
      v = v * 16 + (std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::toupper(c) - 'A' + 10);
    }
    b[i] = static_cast<uint8_t>(v);
  }
  guid->Data1 = static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
                static_cast<uint32_t>(b[2]) << 8 | b[3];
  guid->Data2 = static_cast<uint16_t>(b[4] << 8 | b[5]);
  guid->Data3 = static_cast<uint16_t>(b[6] << 8 | b[7]);
  for (int i = 0; i < 8; ++i) guid->Data4[i] = b[8 + i];
  return true;
}

}  // namespace bus

std::string OleClassBusName(const CLSID& clsid) { return bus::ClassBusName(clsid); }
std::string OleRunningObjectPath(const CLSID& clsid) { return bus::RunningObjectPath(clsid); }
const char* OleTypedInterface() { return bus::kIfaceTyped; }
std::string OleClassPath(const CLSID& clsid) { return bus::ClassPath(clsid); }
const char* OleClassInterface() { return bus::kIfaceClass; }
