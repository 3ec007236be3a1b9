// The PNG file: its chunks, and the rows deflated into data chunks as they come.
#include "outputs/png_encoder.h"

#include <cstring>

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr size_t kChunkBytes = 1 << 16;  // compressed bytes a data chunk
constexpr uint8_t kBitDepth = 4;
constexpr uint8_t kPaletteType = 3;

// Most significant byte first, as PNG stores its numbers: 640 becomes 00 00 02 80.
void PutBe32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}

}  // namespace

// A row is one filter byte and half a byte a pixel, rounded up: width 5 takes 1 + 3 bytes. The
// first byte stays 0, meaning no filter.
PngEncoder::PngEncoder(uint32_t width, uint32_t height, const std::array<uint32_t, 16>& rgb,
                       std::vector<uint8_t>* out)
    : width_(width), out_(out), line_(1 + (size_t(width) + 1) / 2, 0) {
  out_->insert(out_->end(), kSignature, kSignature + sizeof kSignature);
  std::vector<uint8_t> header;
  PutBe32(header, width);
  PutBe32(header, height);
  header.insert(header.end(), {kBitDepth, kPaletteType, 0, 0, 0});  // deflate, no filter, no interlace
  Chunk("IHDR", header.data(), header.size());
  std::vector<uint8_t> palette;
  for (uint32_t c : rgb) palette.insert(palette.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
  Chunk("PLTE", palette.data(), palette.size());
  // A constructor cannot return the failure, so it is kept for Deflate to report.
  started_ = deflateInit(&zs_, Z_BEST_SPEED) == Z_OK;
}

PngEncoder::~PngEncoder() {
  if (started_) deflateEnd(&zs_);
}

// The length counts the data alone, while the checksum covers type and data; `at` marks where the
// type begins.
void PngEncoder::Chunk(const char* type, const uint8_t* data, size_t len) {
  PutBe32(*out_, uint32_t(len));
  const size_t at = out_->size();
  out_->insert(out_->end(), type, type + 4);
  out_->insert(out_->end(), data, data + len);
  PutBe32(*out_, uint32_t(crc32(0, out_->data() + at, uInt(out_->size() - at))));
}

bool PngEncoder::Deflate(int flush, std::string* err) {
  if (!started_) {
    *err = "cannot start the PNG's compression";
    return false;
  }
  uint8_t buf[1 << 14];
  int rc;
  do {
    zs_.next_out = buf;
    zs_.avail_out = sizeof buf;
    rc = deflate(&zs_, flush);
    if (rc == Z_STREAM_ERROR) {
      *err = "the PNG's compression failed";
      return false;
    }
    // A full buffer may mean more output is waiting, so the loop goes round again. If nothing was
    // left, zlib returns Z_BUF_ERROR, which is harmless here and ends the loop.
    chunk_.insert(chunk_.end(), buf, buf + (sizeof buf - zs_.avail_out));
  } while (zs_.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
  // Finishing writes a data chunk whatever its size, so a small picture gets its data too.
  if (chunk_.size() >= kChunkBytes || flush == Z_FINISH) {
    Chunk("IDAT", chunk_.data(), chunk_.size());
    chunk_.clear();
  }
  return true;
}

bool PngEncoder::AddRow(const uint8_t* colours, std::string* err) {
  for (uint32_t x = 0; x < width_; x += 2) {
    const uint8_t right = x + 1 < width_ ? colours[x + 1] & 0x0F : 0;
    // The left pixel takes the high half: colours 1, 2, 3 become 0x12 0x30, the odd end padded
    // with 0.
    line_[1 + x / 2] = uint8_t((colours[x] & 0x0F) << 4 | right);
  }
  zs_.next_in = line_.data();
  zs_.avail_in = uInt(line_.size());
  return Deflate(Z_NO_FLUSH, err);
}

// Ends the zlib stream with no new input; rows cannot be added afterwards.
bool PngEncoder::Finish(std::string* err) {
  zs_.next_in = nullptr;
  zs_.avail_in = 0;
  if (!Deflate(Z_FINISH, err)) return false;
  Chunk("IEND", nullptr, 0);
  return true;
}
