// A file name as an error line shows it: bytes that a terminal would act on
// cannot reach it.
#pragma once

#include <string>
#include <string_view>

// `path` with every control byte (0-31, 127), every C1 control (U+0080 to
// U+009F) and every byte that is not part of valid UTF-8 as a backslash and
// three octal digits, and a backslash as two: "x\033]0;T\007". Printable
// text, UTF-8 included, shows as it is.
std::string ShownPath(std::string_view path);
