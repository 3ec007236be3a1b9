// Arbitrary bytes as a file read through the file view: the trailer parse and
// the LF translation. The first byte chooses the options; what the view hands
// out in blocks, reading ahead, must equal the same cut and translation done
// on the whole file at once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "dos_bios/file_view.h"
#include "dos_bios/sim_pc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const FileViewOptions options{(data[0] & 1) != 0, (data[0] & 2) != 0};
  const std::vector<uint8_t> file(data + 1, data + size);
  SimPc pc;
  pc.AddFile("FUZZ", file);
  FileView view(pc, options);
  uint16_t h;
  if (!view.DosOpen("FUZZ", &h)) std::abort();
  std::vector<uint8_t> got;
  uint8_t buf[8192];
  uint16_t n = 0;
  do {
    if (!view.DosRead(h, buf, sizeof buf, &n)) std::abort();
    got.insert(got.end(), buf, buf + n);
  } while (n == sizeof buf);
  view.DosClose(h);
  // The same, computed plainly from the whole file at once.
  size_t end = file.size();
  if (!options.all_bytes) {
    if (const auto trailer = FindSauce(file.data(), file.size())) end -= trailer->length;
  }
  std::vector<uint8_t> want;
  for (size_t i = 0; i < end; ++i) {
    if (options.crlf && file[i] == 0x0A && (i == 0 || file[i - 1] != 0x0D)) want.push_back(0x0D);
    want.push_back(file[i]);
  }
  if (got != want) std::abort();
  return 0;
}
