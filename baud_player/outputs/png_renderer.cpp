#include "outputs/png_renderer.h"

#include <dlfcn.h>

#include <array>

namespace {

// The library by its versioned name, as the runtime package installs it.
constexpr const char* kLibraryNames[] = {"libansilove.so.1", "libansilove.so"};

}  // namespace

const AnsiloveCalls* LoadAnsilove(std::string* err) {
  // Loaded once per process; the library stays for its lifetime.
  static AnsiloveCalls calls{};
  static bool loaded = false;
  if (loaded) return &calls;

  void* library = nullptr;
  for (const char* name : kLibraryNames) {
    library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (library != nullptr) break;
  }
  if (library == nullptr) {
    *err = std::string("the PNG renderer is not installed (") + dlerror() + ")";
    return nullptr;
  }
  AnsiloveCalls found{};
  const std::array<std::pair<const char*, void**>, 8> table = {{
      {"ansilove_init", reinterpret_cast<void**>(&found.init)},
      {"ansilove_binary", reinterpret_cast<void**>(&found.binary)},
      {"ansilove_xbin", reinterpret_cast<void**>(&found.xbin)},
      {"ansilove_artworx", reinterpret_cast<void**>(&found.artworx)},
      {"ansilove_icedraw", reinterpret_cast<void**>(&found.icedraw)},
      {"ansilove_tundra", reinterpret_cast<void**>(&found.tundra)},
      {"ansilove_clean", reinterpret_cast<void**>(&found.clean)},
      {"ansilove_error", reinterpret_cast<void**>(&found.error)},
  }};
  for (const auto& [name, slot] : table) {
    *slot = dlsym(library, name);
    if (*slot == nullptr) {
      *err = std::string("the PNG renderer lacks ") + name;
      dlclose(library);
      return nullptr;
    }
  }
  calls = found;
  loaded = true;
  return &calls;
}
