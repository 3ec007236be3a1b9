// An archive read entry by entry through libarchive, each entry's bytes
// into memory up to a cap. Nothing is written anywhere. The names are the
// bytes as stored; the checks say which entries must not be read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct archive;
struct ArchiveCalls;

struct ArchiveEntry {
  uint32_t index = 0;   // its place in the archive, from 0
  std::string name;     // as stored
  bool regular = false; // a file's data (not a folder, link or device)
  bool folder = false;
  uint64_t size = 0;    // as its header claims, 0 when it does not say
  std::string problem;  // why it must not be read ("" when it may)
};

enum class NextEntry : uint8_t { kEntry, kEnd, kBroken };

class ArchiveReader {
 public:
  ArchiveReader() = default;
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;
  ~ArchiveReader();

  // False when `path` is no archive libarchive reads (its reason in *err).
  bool Open(const std::string& path, std::string* err);
  // kBroken: the archive cannot be read on from here (the reason in *err).
  NextEntry Next(uint64_t max_bytes, ArchiveEntry* entry, std::string* err);
  // The current entry's data; false with the reason when it cannot be read
  // or expands past `max_bytes`. *fatal: nothing more can be read after it.
  bool ReadData(uint64_t max_bytes, std::vector<uint8_t>* bytes, std::string* err, bool* fatal);

 private:
  const ArchiveCalls* lib_ = nullptr;
  struct archive* a_ = nullptr;
  uint32_t next_index_ = 0;
};

// Why a name must not be used inside a pack: absolute, climbing out with
// "..", empty; "" when it is fine.
std::string UnsafeNameReason(const std::string& name);
