// A library loaded when it is first needed, not linked: linking would load it
// (and what it needs) at every start. The first of its names that loads is
// taken, then every call the table names is found in it.
#pragma once

#include <dlfcn.h>

#include <initializer_list>
#include <string>
#include <utility>

// `calls`: each call's name and where its address goes. On failure `err`
// ends a sentence about the library: "is not installed (why)" or "lacks
// NAME"; nothing is kept loaded.
inline bool LoadRunTimeLibrary(std::initializer_list<const char*> names,
                               std::initializer_list<std::pair<const char*, void**>> calls, std::string* err) {
  void* library = nullptr;
  for (const char* name : names) {
    library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (library != nullptr) break;
  }
  if (library == nullptr) {
    *err = std::string("is not installed (") + dlerror() + ")";
    return false;
  }
  for (const auto& [name, slot] : calls) {
    *slot = dlsym(library, name);
    if (*slot == nullptr) {
      *err = std::string("lacks ") + name;
      dlclose(library);
      return false;
    }
  }
  return true;
}
