// The window tests' own resource script: a small dialog and icon, so that the
// dialog manager is tested on a template of the tests' making, apart from the
// calculator's.
#include <strings.h>

#include <cstdint>
#include <iterator>

#include "win_resources.h"

namespace res {
namespace {

const char* const kProbeXpm[] = {"2 2 2 1", "  c None", "x c #000080", "x ", " x"};

constexpr uint32_t kKey = 0x50010000;    // WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON
constexpr uint32_t kField = 0x50810886;  // + WS_BORDER, ES_READONLY | ES_AUTOHSCROLL | ES_MULTILINE | ES_RIGHT

// In creation order, which is not the order of the ids.
constexpr DialogItem kProbeItems[] = {
    {1030, "edit", "", 4, 4, 56, 12, kField},
    {1007, "button", "7", 4, 20, 16, 14, kKey},
    {1001, "Button", "1", 24, 20, 17, 15, kKey},  // the class as written; the dialog manager lower-cases it
};

constexpr DialogTemplate kDialogs[] = {
    {"PROBE", 0x00CA0040,  // WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | DS_SETFONT
     0, 0, 64, 40, nullptr, "Probe", "A probe", 10, "Helv", kProbeItems,
     static_cast<uint16_t>(std::size(kProbeItems))},
};

constexpr IconImage kProbeIcon[] = {{1, kProbeXpm}};
constexpr IconGroup kIcons[] = {{"PROBE", kProbeIcon, static_cast<uint16_t>(std::size(kProbeIcon))}};

template <typename T, size_t N>
const T* FindByName(const T (&table)[N], const char* name) {
  if ((reinterpret_cast<uintptr_t>(name) >> 16) == 0) return nullptr;  // an integer id
  for (const T& entry : table)
    if (strcasecmp(entry.name, name) == 0) return &entry;
  return nullptr;
}

}  // namespace

const DialogTemplate* FindDialog(const char* name) { return FindByName(kDialogs, name); }
const IconGroup* FindIcon(const char* name) { return FindByName(kIcons, name); }

}  // namespace res
