/*
 * Appends the header and events to the caller's spool, then overwrites the header in place at the
 * end.
 */
#include "outputs/cast_file.h"

#include <cerrno>

CastFile::CastFile(Spool& out, const CastHeader& first, int width, int height)
    : out_(out), width_(width), height_(height) {
  const std::string line = CastHeaderLine(first, width, height);
  header_len_ = line.size();
  out_.Write(line + "\n");
}

void CastFile::Event(uint64_t ns, const std::string& data) { out_.Write(CastEventLine(ns, data)); }

bool CastFile::Finish(const CastHeader& header) {
  std::string line = CastHeaderLine(header, width_, height_);
  if (line.size() > header_len_) {
    errno = EOVERFLOW;
    return false;
  }
  line.resize(header_len_, ' ');
  out_.WriteAt(0, line);
  // The spool keeps its first error, so this also reports an earlier failed header or event write.
  return out_.Error() == 0;
}
