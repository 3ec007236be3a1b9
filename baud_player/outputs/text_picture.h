// Binary text-mode pictures (XBin, BIN, ADF, IDF, TND): files no modem
// played as a stream, drawn as a PNG in memory by libansilove.
#pragma once

#include <cstdint>
#include <string_view>
#include <string>
#include <vector>

// Whether `ending` (upper case, with its dot: ".XB") names a picture drawn here.
bool IsTextPictureEnding(std::string_view ending);

// The picture of `bytes` (a file's whole content) in the format its ending
// names; false with the reason in `err`.
bool TextPictureToPng(std::string_view ending, const std::vector<uint8_t>& bytes, std::vector<uint8_t>* png,
                      std::string* err);
