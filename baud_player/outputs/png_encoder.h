// A PNG of palette colours written row by row with zlib: 4 bits a pixel (16
// colours), no filter, zlib's fastest level. Pictures of text cells are long
// runs of a few colours, which the fast level packs well enough.
#pragma once

#include <zlib.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class PngEncoder {
 public:
  // `rgb`: colour number to 0xRRGGBB. The PNG goes to `out` as it is made.
  PngEncoder(uint32_t width, uint32_t height, const std::array<uint32_t, 16>& rgb, std::vector<uint8_t>* out);
  ~PngEncoder();
  PngEncoder(const PngEncoder&) = delete;
  PngEncoder& operator=(const PngEncoder&) = delete;

  // One row of `width` colour numbers (0..15), top to bottom.
  bool AddRow(const uint8_t* colours, std::string* err);
  // After the last row: the data's end and the closing chunk.
  bool Finish(std::string* err);

 private:
  bool Deflate(int flush, std::string* err);
  void Chunk(const char* type, const uint8_t* data, size_t len);

  uint32_t width_;
  std::vector<uint8_t>* out_;
  z_stream zs_{};
  bool started_ = false;
  std::vector<uint8_t> line_;   // the filter byte, then the packed pixels
  std::vector<uint8_t> chunk_;  // compressed bytes not yet in a chunk
};
