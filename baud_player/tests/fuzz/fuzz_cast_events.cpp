// Arbitrary bytes as changes of a text screen that a recorder watches: each
// three bytes one change (a glyph, a run of them, a cursor move or shape, a
// scroll of any window, time going on). The recording must be an asciicast:
// a header line, then events whose times never go back, each a JSON array of
// a time, "o" and a string of valid UTF-8; an event never starts less than
// the window after the one before, save the last (the end). A recorder that
// hands its events to a sink gets the same events.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "outputs/cast_recorder.h"
#include "dos_bios/text_screen.h"
#include "fuzz_utf8.h"

namespace {

void Apply(TextScreen& screen, uint64_t& now, const uint8_t* op) {
  const uint8_t rows = screen.Rows();
  switch (op[0] & 7) {
    case 0:
    case 1: screen.WriteCharAttr(op[1], op[2], 1); break;
    case 2: screen.WriteCharAttr(op[1], op[2], uint16_t(1 + (op[0] >> 3) * 8)); break;
    case 3: screen.SetCursorPos(uint8_t(op[1] % (rows + 2)), uint8_t(op[2] % 82)); break;
    case 4: screen.SetCursorShape(uint16_t(op[1] << 8 | op[2])); break;
    case 5: {
      const uint8_t top = uint8_t(op[1] % rows), left = uint8_t(op[2] % 80);
      screen.ScrollUp(uint8_t(op[0] >> 3), op[2], top, left, uint8_t(top + (op[1] >> 4) % (rows - top)),
                      uint8_t(left + (op[2] >> 1) % (80 - left)));
      break;
    }
    default: now += uint64_t(op[1] << 8 | op[2]) * 1000; break;  // up to 65 ms
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t rows = (data[0] & 3) == 0 ? 50 : (data[0] & 3) == 1 ? 43 : 25;
  const TermStyle style{ColourDepth::kTrue24, (data[0] & 4) != 0, (data[0] & 8) != 0};
  TextScreen screen(rows, (data[0] & 4) != 0 ? 7 : 3);
  uint64_t now = 0;
  std::vector<CastRecorder::Event> sunk;
  CastRecorder kept(screen, style, [&now] { return now; });
  CastRecorder streamed(screen, style, [&now] { return now; },
                        [&sunk](uint64_t ns, const std::string& bytes) { sunk.push_back({ns, bytes}); });
  for (size_t i = 1; i + 3 <= size; i += 3) Apply(screen, now, data + i);
  now += 1000;
  kept.Finish();
  streamed.Finish();

  const std::vector<CastRecorder::Event>& events = kept.Events();
  if (events.empty() || events.size() != sunk.size()) std::abort();
  for (size_t i = 0; i < events.size(); ++i) {
    if (events[i].ns != sunk[i].ns || events[i].data != sunk[i].data) std::abort();
    if (!ValidUtf8(events[i].data)) std::abort();
    if (i > 0 && events[i].ns < events[i - 1].ns) std::abort();
    if (i > 0 && i + 1 < events.size() && events[i].ns - events[i - 1].ns < CastRecorder::kCoalesceNs) {
      std::abort();
    }
  }
  // The file's text: a header line, then one line an event, each well formed.
  const std::string text = kept.Text(CastHeader{});
  if (!ValidUtf8(text)) std::abort();
  size_t at = text.find('\n');
  if (at == std::string::npos) std::abort();
  size_t lines = 0;
  for (size_t start = at + 1; start < text.size(); start = at + 1, ++lines) {
    at = text.find('\n', start);
    if (at == std::string::npos) std::abort();
    const std::string line = text.substr(start, at - start);
    const size_t quote = line.find(", \"o\", \"");
    if (line.front() != '[' || quote == std::string::npos || line.substr(line.size() - 2) != "\"]") {
      std::abort();
    }
    std::string back;
    if (!UnescapeJson(std::string_view(line).substr(quote + 8, line.size() - quote - 10), &back)) std::abort();
    if (back != events[lines].data) std::abort();
  }
  if (lines != events.size()) std::abort();
  return 0;
}
