/*
 * Resolves libarchive's functions by name at run time and gives callers one shared table of
 * pointers to them. The first successful call fills the table, and later calls return the same
 * address without touching the loader. Loading is all or nothing: if it fails, the caller gets
 * nullptr and a reason, and the shared table stays unfilled.
 */
#include "shell/archive_library.h"

#include <initializer_list>
#include <string>

#include "outputs/run_time_library.h"

namespace {

// The library by its versioned name, as the runtime package installs it.
constexpr std::initializer_list<const char*> kLibraryNames = {"libarchive.so.13", "libarchive.so"};

}  // namespace

const ArchiveCalls* LoadArchiveLibrary(std::string* err) {
  // Loaded once per process; the library stays for its lifetime.
  static ArchiveCalls calls{};
  // Set only after a success, so a failed load is tried again at the next call and `err` is filled
  // anew.
  static bool loaded = false;
  if (loaded) return &calls;

  // Filled apart from `calls`, so a load that stops halfway leaves no partial set in the shared
  // table.
  ArchiveCalls found{};
  std::string why;
  // The casts hide the types from the compiler, so a name paired with the wrong field would still
  // build and then call the wrong function. A new call needs a field in ArchiveCalls and a row
  // here.
  if (!LoadRunTimeLibrary(kLibraryNames,
                          {{"archive_read_new", reinterpret_cast<void**>(&found.read_new)},
                           {"archive_read_support_filter_all", reinterpret_cast<void**>(&found.support_filter_all)},
                           {"archive_read_support_format_all", reinterpret_cast<void**>(&found.support_format_all)},
                           {"archive_read_open_filename", reinterpret_cast<void**>(&found.open_filename)},
                           {"archive_read_next_header", reinterpret_cast<void**>(&found.next_header)},
                           {"archive_read_data", reinterpret_cast<void**>(&found.read_data)},
                           {"archive_read_free", reinterpret_cast<void**>(&found.read_free)},
                           {"archive_error_string", reinterpret_cast<void**>(&found.error_string)},
                           {"archive_entry_pathname", reinterpret_cast<void**>(&found.entry_pathname)},
                           {"archive_entry_pathname_utf8", reinterpret_cast<void**>(&found.entry_pathname_utf8)},
                           {"archive_entry_filetype", reinterpret_cast<void**>(&found.entry_filetype)},
                           {"archive_entry_hardlink", reinterpret_cast<void**>(&found.entry_hardlink)},
                           {"archive_entry_size_is_set", reinterpret_cast<void**>(&found.entry_size_is_set)},
                           {"archive_entry_size", reinterpret_cast<void**>(&found.entry_size)},
                           {"archive_entry_is_encrypted", reinterpret_cast<void**>(&found.entry_is_encrypted)}},
                          &why)) {
    *err = "archives cannot be read: libarchive " + why;
    return nullptr;
  }
  calls = found;
  loaded = true;
  return &calls;
}
