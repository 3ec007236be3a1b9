// The libarchive reader behind the collection (its calls loaded at run
// time, archive_library.h): every format and filter it knows (never the raw format: a file that is no archive is no pack), entries
// checked before their data is touched, data read in blocks against a cap.
#include "shell/archive_entries.h"

#include <string_view>

#include "shell/archive_library.h"

namespace {

constexpr size_t kBlock = 64 * 1024;

std::string ErrorOf(const ArchiveCalls& lib, struct archive* a) {
  const char* e = lib.error_string(a);
  return e != nullptr ? e : "damaged, or not an archive";
}

}  // namespace

ArchiveReader::~ArchiveReader() {
  if (a_ != nullptr) lib_->read_free(a_);
}

bool ArchiveReader::Open(const std::string& path, std::string* err) {
  lib_ = LoadArchiveLibrary(err);
  if (lib_ == nullptr) return false;
  a_ = lib_->read_new();
  if (a_ == nullptr) {
    *err = "out of memory";
    return false;
  }
  lib_->support_filter_all(a_);
  lib_->support_format_all(a_);
  if (lib_->open_filename(a_, path.c_str(), kBlock) != ARCHIVE_OK) {
    *err = ErrorOf(*lib_, a_);
    return false;
  }
  return true;
}

std::string UnsafeNameReason(const std::string& name) {
  if (name.empty()) return "an empty name";
  if (name[0] == '/' || name[0] == '\\') return "an absolute name";
  if (name.size() >= 2 && name[1] == ':') return "a name with a drive letter";
  std::string_view rest = name;
  while (!rest.empty()) {
    const size_t cut = rest.find_first_of("/\\");
    const std::string_view part = rest.substr(0, cut);
    if (part == "..") return "a name that climbs out of the pack (\"..\")";
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  return "";
}

NextEntry ArchiveReader::Next(uint64_t max_bytes, ArchiveEntry* entry, std::string* err) {
  struct archive_entry* e = nullptr;
  const int r = lib_->next_header(a_, &e);
  if (r == ARCHIVE_EOF) return NextEntry::kEnd;
  if (r < ARCHIVE_WARN || e == nullptr) {
    *err = ErrorOf(*lib_, a_);
    return NextEntry::kBroken;
  }
  // A warning (a name that does not convert to this locale, say) still
  // gives the entry, its name as stored.
  *entry = ArchiveEntry{};
  entry->index = next_index_++;
  const char* name = lib_->entry_pathname(e);
  if (name == nullptr) name = lib_->entry_pathname_utf8(e);
  if (name == nullptr) {
    entry->problem = "its name cannot be read";
    return NextEntry::kEntry;
  }
  entry->name = name;
  // "./art.ans", as tar and 7z tools store a folder's files: "art.ans".
  while (entry->name.size() > 2 && entry->name.compare(0, 2, "./") == 0) entry->name.erase(0, 2);
  const mode_t type = lib_->entry_filetype(e);
  entry->folder = type == AE_IFDIR;
  entry->regular = type == AE_IFREG && lib_->entry_hardlink(e) == nullptr;
  if (lib_->entry_size_is_set(e) && lib_->entry_size(e) > 0) entry->size = uint64_t(lib_->entry_size(e));

  if (std::string why = UnsafeNameReason(entry->name); !why.empty()) {
    entry->problem = why;
  } else if (entry->folder) {
  } else if (type == AE_IFLNK || lib_->entry_hardlink(e) != nullptr) {
    entry->problem = "a link: links are not followed";
  } else if (!entry->regular) {
    entry->problem = "not a regular file";
  } else if (lib_->entry_is_encrypted(e)) {
    entry->problem = "encrypted: it cannot be read without its password";
  } else if (entry->size > max_bytes) {
    entry->problem = "claims " + std::to_string(entry->size) + " bytes, more than the " +
                     std::to_string(max_bytes) + " one entry may expand to";
  }
  return NextEntry::kEntry;
}

bool ArchiveReader::ReadData(uint64_t max_bytes, std::vector<uint8_t>* bytes, std::string* err, bool* fatal) {
  bytes->clear();
  *fatal = false;
  uint8_t block[kBlock];
  for (;;) {
    const la_ssize_t n = lib_->read_data(a_, block, sizeof block);
    if (n == 0) return true;
    if (n < 0) {
      *err = ErrorOf(*lib_, a_);
      *fatal = n == ARCHIVE_FATAL;
      return false;
    }
    if (bytes->size() + uint64_t(n) > max_bytes) {
      *err = "expands past the " + std::to_string(max_bytes) + " bytes one entry may expand to";
      bytes->clear();
      return false;
    }
    bytes->insert(bytes->end(), block, block + n);
  }
}
