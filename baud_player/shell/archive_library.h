// libarchive's calls, loaded at run time on the first archive: a run that
// reads no archive (every single-file playback) maps none of it or of the
// compression libraries it brings.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <string>

struct ArchiveCalls {
  decltype(&archive_read_new) read_new;
  decltype(&archive_read_support_filter_all) support_filter_all;
  decltype(&archive_read_support_format_all) support_format_all;
  decltype(&archive_read_open_filename) open_filename;
  decltype(&archive_read_next_header) next_header;
  decltype(&archive_read_data) read_data;
  decltype(&archive_read_free) read_free;
  decltype(&archive_error_string) error_string;
  decltype(&archive_entry_pathname) entry_pathname;
  decltype(&archive_entry_pathname_utf8) entry_pathname_utf8;
  decltype(&archive_entry_filetype) entry_filetype;
  decltype(&archive_entry_hardlink) entry_hardlink;
  decltype(&archive_entry_size_is_set) entry_size_is_set;
  decltype(&archive_entry_size) entry_size;
  decltype(&archive_entry_is_encrypted) entry_is_encrypted;
};

// The calls, loaded on first use and kept for the rest of the run; nullptr,
// with the reason in `err`, when the library or one of them is missing.
const ArchiveCalls* LoadArchiveLibrary(std::string* err);
