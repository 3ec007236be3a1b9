// The desktop's scale, as the FLTK window takes it: the dots per inch that
// size the dialog font (and so the dialog units) and the icon. Pure: the
// X resources and the environment are handed in.
#pragma once

#include <cstdint>
#include <string>

// Windows' logical resolution: scale 1.
inline constexpr double kWinBaseDpi = 96;

enum class WinScaleSource { Override, XftDpi, GdkScale, QtScaleFactor, Default };

struct WinDesktopScale {
  double dpi;
  WinScaleSource source;
  // A TESSARIN_DPI that was set but not taken: its text (empty: none).
  std::string badOverride;
};

// The first that holds a usable value: TESSARIN_DPI, the Xft.dpi resource in
// `resources` (the RESOURCE_MANAGER text; null: none), GDK_SCALE (a whole
// number), QT_SCALE_FACTOR; else 96. `env` looks up an environment variable.
WinDesktopScale WinFindDesktopScale(const char* resources, const char* (*env)(const char*));

// The name of a source, for messages and tests.
const char* WinScaleSourceName(WinScaleSource source);

// A size in points at that scale, in whole pixels (at least 1).
int32_t WinPointsToPixels(double points, double dpi);
// A size in pixels at 96 dpi, at that scale, in whole pixels (at least 1).
int32_t WinScalePixels(int32_t pixels, double dpi);
