// The desktop's scale: which setting gives the dpi, and what is refused
// (a table of cases, with the X resources and environment of each).
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "win_fltk_scale.h"

namespace {

// Runs a desktop-scale lookup over a table of cases, then checks the arithmetic that turns points
// and 96-dpi sizes into pixels. Each case's variables are copied into g_env, which the lookup
// reads through the Env callback it is handed, so g_env has to be replaced before each call. The
// dpi, the source it came from and the refused override are then compared with the row.
std::map<std::string, std::string> g_env;
// A missing name gives null and a variable set to nothing gives "", so the two stay distinct for
// the lookup. The pointer is into g_env's own string and goes stale when the next case replaces
// the map.
const char* Env(const char* name) {
  auto it = g_env.find(name);
  return it == g_env.end() ? nullptr : it->second.c_str();
}

struct Case {
  const char* what;
  const char* resources;  // null: no RESOURCE_MANAGER
  std::map<std::string, std::string> env;
  // Scale factors count from 96: a GDK_SCALE of 2 expects 192 and a QT_SCALE_FACTOR of 1.25
  // expects 120.
  double dpi;
  WinScaleSource source;
  // The text of a refused TESSARIN_DPI. Bad values of the other settings are passed over silently,
  // so their rows have "" here.
  const char* badOverride;
};

// The order of precedence the rows pin down is TESSARIN_DPI, Xft.dpi, GDK_SCALE, QT_SCALE_FACTOR,
// and then 96.
const Case kCases[] = {
    {"nothing set", nullptr, {}, 96, WinScaleSource::Default, ""},
    {"Xft.dpi", "Xft.antialias:\t1\nXft.dpi:\t144\nXft.hinting:\t1\n", {}, 144, WinScaleSource::XftDpi, ""},
    {"Xft.dpi with blanks, no newline", "  Xft.dpi :  192  ", {}, 192, WinScaleSource::XftDpi, ""},
    {"Xft.dpi with a fraction", "Xft.dpi: 120.5\n", {}, 120.5, WinScaleSource::XftDpi, ""},
    {"the last Xft.dpi wins", "Xft.dpi: 120\nXft.dpi: 168\n", {}, 168, WinScaleSource::XftDpi, ""},
    {"another resource's dpi", "Xft.dpix: 200\nfoo.Xft.dpi: 200\n", {}, 96, WinScaleSource::Default, ""},
    {"Xft.dpi before GDK_SCALE", "Xft.dpi: 144\n", {{"GDK_SCALE", "2"}}, 144, WinScaleSource::XftDpi, ""},
    {"GDK_SCALE", nullptr, {{"GDK_SCALE", "2"}}, 192, WinScaleSource::GdkScale, ""},
    {"GDK_SCALE before QT_SCALE_FACTOR", nullptr, {{"GDK_SCALE", "3"}, {"QT_SCALE_FACTOR", "1.5"}}, 288,
     WinScaleSource::GdkScale, ""},
    {"GDK_SCALE not whole", nullptr, {{"GDK_SCALE", "1.5"}, {"QT_SCALE_FACTOR", "1.25"}}, 120,
     WinScaleSource::QtScaleFactor, ""},
    {"QT_SCALE_FACTOR", nullptr, {{"QT_SCALE_FACTOR", "1.5"}}, 144, WinScaleSource::QtScaleFactor, ""},
    {"TESSARIN_DPI before all", "Xft.dpi: 192\n", {{"TESSARIN_DPI", "110"}, {"GDK_SCALE", "2"}}, 110,
     WinScaleSource::Override, ""},
    {"TESSARIN_DPI empty: not set", "Xft.dpi: 144\n", {{"TESSARIN_DPI", ""}}, 144, WinScaleSource::XftDpi, ""},
    {"TESSARIN_DPI bad: said, the next taken", "Xft.dpi: 144\n", {{"TESSARIN_DPI", "big"}}, 144,
     WinScaleSource::XftDpi, "big"},
    {"TESSARIN_DPI too large", nullptr, {{"TESSARIN_DPI", "5000"}}, 96, WinScaleSource::Default, "5000"},
    {"TESSARIN_DPI negative", nullptr, {{"TESSARIN_DPI", "-96"}}, 96, WinScaleSource::Default, "-96"},
    // Values no screen has, or no number: the next source.
    {"Xft.dpi 0", "Xft.dpi: 0\n", {{"QT_SCALE_FACTOR", "2"}}, 192, WinScaleSource::QtScaleFactor, ""},
    {"Xft.dpi not a number", "Xft.dpi: 144dpi\n", {}, 96, WinScaleSource::Default, ""},
    {"Xft.dpi huge", "Xft.dpi: 1e300\n", {}, 96, WinScaleSource::Default, ""},
    {"Xft.dpi nan", "Xft.dpi: nan\n", {}, 96, WinScaleSource::Default, ""},
    {"GDK_SCALE 0", nullptr, {{"GDK_SCALE", "0"}}, 96, WinScaleSource::Default, ""},
    {"GDK_SCALE 20", nullptr, {{"GDK_SCALE", "20"}}, 96, WinScaleSource::Default, ""},
    {"QT_SCALE_FACTOR inf", nullptr, {{"QT_SCALE_FACTOR", "inf"}}, 96, WinScaleSource::Default, ""},
    {"QT_SCALE_FACTOR hex", nullptr, {{"QT_SCALE_FACTOR", "0x2"}}, 96, WinScaleSource::Default, ""},
};

TEST(WinScale, TheFirstUsableSettingGivesTheDpi) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    g_env = c.env;
    WinDesktopScale s = WinFindDesktopScale(c.resources, Env);
    EXPECT_DOUBLE_EQ(s.dpi, c.dpi);
    EXPECT_EQ(s.source, c.source) << WinScaleSourceName(s.source);
    EXPECT_EQ(s.badOverride, c.badOverride);
  }
}

TEST(WinScale, SizesInPixelsFollowTheDpi) {
  // The dialog font: 8 points at 96, 144 and 192 dpi.
  EXPECT_EQ(WinPointsToPixels(8, 96), 11);
  // A point is 1/72 inch, so this is 8 * 144 / 72 = 16 exactly; at 96 dpi 10.67 goes up to 11, and
  // at 192 dpi 21.33 goes down to 21.
  EXPECT_EQ(WinPointsToPixels(8, 144), 16);
  EXPECT_EQ(WinPointsToPixels(8, 192), 21);
  EXPECT_EQ(WinPointsToPixels(0, 96), 1);  // never nothing
  // The icon and the base units.
  EXPECT_EQ(WinScalePixels(32, 96), 32);
  EXPECT_EQ(WinScalePixels(32, 144), 48);
  EXPECT_EQ(WinScalePixels(32, 192), 64);
  EXPECT_EQ(WinScalePixels(7, 144), 11);  // 10.5 rounds up
  // 14 * 120 / 96 is 17.5, another half that goes up.
  EXPECT_EQ(WinScalePixels(14, 120), 18);
}

}  // namespace
