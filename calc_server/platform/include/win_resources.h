// The resource format of the window system: dialog templates and icons, kept
// as data. The program provides its resources by defining FindDialog and
// FindIcon (as it defines WinMain); the dialog manager and LoadIcon call them.
// Names compare without regard to case, as the Windows resource loader's do.
#pragma once

#include <cstdint>

namespace res {

// One control of a dialog template. Positions and sizes are dialog units.
struct DialogItem {
  uint16_t id;
  const char* cls;  // "button", "edit", ...
  const char* text;
  int16_t x, y, cx, cy;
  uint32_t style;
};

struct DialogTemplate {
  const char* name;
  uint32_t style;
  int16_t x, y, cx, cy;
  const char* menu;  // null: none
  const char* cls;   // window class of the dialog itself
  const char* caption;
  uint16_t pointSize;
  const char* face;
  const DialogItem* items;
  uint16_t count;  // items, in creation order
};

// One image of an icon group, as an XPM (16 colours and "None" for the mask).
struct IconImage {
  uint16_t id;
  const char* const* xpm;
};

struct IconGroup {
  const char* name;
  const IconImage* images;
  uint16_t count;
};

// Defined by the program: null when no resource has that name (or the name
// is an integer id).
const DialogTemplate* FindDialog(const char* name);
const IconGroup* FindIcon(const char* name);

}  // namespace res
