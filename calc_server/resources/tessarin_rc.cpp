// Tessarin's resource script: the calculator dialog and the program icon.
#include <strings.h>

#include <cstdint>
#include <iterator>

#include "win_resources.h"

namespace res {
namespace {

#include "tessarin_icon.xpm"

constexpr uint32_t kKey = 0x50010000;      // WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON
constexpr uint32_t kReadout = 0x50810886;  // + WS_BORDER, ES_READONLY | ES_AUTOHSCROLL | ES_MULTILINE | ES_RIGHT

// TESSARIN DIALOG 0, 0, 92, 114, in the order the dialog manager creates them.
constexpr DialogItem kCalcItems[] = {
    {1000, "button", "0", 9, 90, 14, 15, kKey},
    {1001, "button", "1", 9, 70, 15, 16, kKey},
    {1002, "button", "2", 29, 70, 16, 15, kKey},
    {1003, "button", "3", 49, 70, 15, 15, kKey},
    {1004, "button", "4", 9, 50, 15, 14, kKey},
    {1005, "button", "5", 29, 50, 15, 15, kKey},
    {1006, "button", "6", 49, 50, 15, 15, kKey},
    {1007, "button", "7", 9, 30, 15, 15, kKey},
    {1008, "button", "8", 29, 30, 15, 15, kKey},
    {1009, "button", "9", 49, 30, 15, 15, kKey},
    {1020, "button", "=", 49, 90, 14, 15, kKey},
    {1010, "button", "+", 69, 30, 15, 15, kKey},
    {1011, "button", "-", 69, 50, 14, 15, kKey},
    {1012, "button", "*", 69, 70, 15, 15, kKey},
    {1013, "button", "/", 69, 90, 15, 15, kKey},
    {1021, "button", "C", 29, 90, 16, 15, kKey},
    {1030, "edit", "", 9, 6, 76, 15, kReadout},
};

constexpr DialogTemplate kDialogs[] = {
    {"TESSARIN", 0x00CA0040,  // WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | DS_SETFONT
     0, 0, 92, 114, nullptr, "Tessarin", "Tessarin", 8, "MS Sans Serif", kCalcItems,
     static_cast<uint16_t>(std::size(kCalcItems))},
};

constexpr IconImage kTessarinIcon[] = {{1, tessarin_icon_xpm}};
constexpr IconGroup kIcons[] = {
    {"TESSARIN", kTessarinIcon, static_cast<uint16_t>(std::size(kTessarinIcon))},
};

// Integer resource ids (MAKEINTRESOURCE) have no name here.
bool IsIntResource(const char* name) { return (reinterpret_cast<uintptr_t>(name) >> 16) == 0; }

template <typename T, size_t N>
const T* FindByName(const T (&table)[N], const char* name) {
  if (IsIntResource(name)) return nullptr;
  for (const T& entry : table)
    if (strcasecmp(entry.name, name) == 0) return &entry;
  return nullptr;
}

}  // namespace

const DialogTemplate* FindDialog(const char* name) { return FindByName(kDialogs, name); }
const IconGroup* FindIcon(const char* name) { return FindByName(kIcons, name); }

}  // namespace res
