// A recording's .cast file written as the playback goes: the header line
// first, then each event as the recorder completes it.
//
// The header's title ends with the rate played, which the program reads
// from its command line only after the recording has begun. The first
// header is written with room for the longest rate; Finish writes the final
// one over it, padded with blanks after its closing brace (JSON allows
// them), so the file is a valid asciicast at every length.
#pragma once

#include <cstdint>
#include <string>

#include "outputs/cast_recorder.h"
#include "outputs/file_out.h"

class CastFile {
 public:
  // Writes `first` (whose title has the longest the rate can be) into `out`.
  CastFile(Spool& out, const CastHeader& first, int width, int height);

  void Event(uint64_t ns, const std::string& data);
  // Writes the final header over the first: its line is no longer, since
  // only the rate's digits differ. False (EOVERFLOW) if it were.
  bool Finish(const CastHeader& header);

 private:
  Spool& out_;
  int width_, height_;
  size_t header_len_;  // without the line end
};
