// The desktop's scale: which setting gives it, read from text, checked
// against the range a screen can have.
#include "win_fltk_scale.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

// From a quarter of 96 dpi to ten times it; outside is no screen's.
constexpr double kMinDpi = 24, kMaxDpi = 960;

bool InRange(double dpi) { return dpi >= kMinDpi && dpi <= kMaxDpi; }

// A decimal number: digits, with an optional fraction after one point; no
// sign, exponent or hex (strtod would take them), no blanks.
bool ParseNumber(std::string_view text, double* out) {
  if (text.empty() || text.size() > 32 || text[0] < '0' || text[0] > '9') return false;
  int points = 0;
  for (char ch : text)
    if (ch == '.') {
      if (++points > 1) return false;
    } else if (ch < '0' || ch > '9') {
      return false;
    }
  std::string s(text);
  *out = std::strtod(s.c_str(), nullptr);
  return std::isfinite(*out);
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The value of "Xft.dpi: N" in the resource manager's text, one resource a
// line; the last line that names it wins, as xrdb -merge leaves it.
bool XftDpi(const char* resources, double* dpi) {
  if (resources == nullptr) return false;
  bool found = false;
  std::string_view text(resources);
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || Trim(line.substr(0, colon)) != "Xft.dpi") continue;
    double v;
    if (ParseNumber(Trim(line.substr(colon + 1)), &v) && InRange(v)) *dpi = v, found = true;
  }
  return found;
}

// How each environment variable gives dots per inch: a dpi, a whole-number
// factor (GDK scales windows only by whole numbers), any factor.
enum class EnvKind { Dpi, WholeFactor, Factor };

bool FromEnv(const char* value, EnvKind kind, double* dpi) {
  double v;
  if (value == nullptr || !ParseNumber(Trim(value), &v)) return false;
  if (kind == EnvKind::WholeFactor && v != std::floor(v)) return false;
  double d = kind == EnvKind::Dpi ? v : v * kWinBaseDpi;
  if (!InRange(d)) return false;
  *dpi = d;
  return true;
}

struct EnvSource {
  const char* name;
  EnvKind kind;
  WinScaleSource source;
};
constexpr EnvSource kDesktopEnv[] = {
    {"GDK_SCALE", EnvKind::WholeFactor, WinScaleSource::GdkScale},
    {"QT_SCALE_FACTOR", EnvKind::Factor, WinScaleSource::QtScaleFactor},
};

struct SourceName {
  WinScaleSource source;
  const char* name;
};
constexpr SourceName kSourceNames[] = {
    {WinScaleSource::Override, "TESSARIN_DPI"}, {WinScaleSource::XftDpi, "Xft.dpi"},
    {WinScaleSource::GdkScale, "GDK_SCALE"},    {WinScaleSource::QtScaleFactor, "QT_SCALE_FACTOR"},
    {WinScaleSource::Default, "default"},
};

}  // namespace

WinDesktopScale WinFindDesktopScale(const char* resources, const char* (*env)(const char*)) {
  WinDesktopScale out{kWinBaseDpi, WinScaleSource::Default, {}};
  const char* override = env("TESSARIN_DPI");
  if (override != nullptr && *override != '\0') {
    if (FromEnv(override, EnvKind::Dpi, &out.dpi)) {
      out.source = WinScaleSource::Override;
      return out;
    }
    out.badOverride = override;
  }
  if (XftDpi(resources, &out.dpi)) {
    out.source = WinScaleSource::XftDpi;
    return out;
  }
  for (const EnvSource& e : kDesktopEnv)
    if (FromEnv(env(e.name), e.kind, &out.dpi)) {
      out.source = e.source;
      return out;
    }
  return out;
}

const char* WinScaleSourceName(WinScaleSource source) {
  for (const SourceName& row : kSourceNames)
    if (row.source == source) return row.name;
  return "?";
}

int32_t WinPointsToPixels(double points, double dpi) {
  return std::max<int32_t>(1, static_cast<int32_t>(std::lround(points * dpi / 72)));
}

int32_t WinScalePixels(int32_t pixels, double dpi) {
  return std::max<int32_t>(1, static_cast<int32_t>(std::lround(pixels * dpi / kWinBaseDpi)));
}
