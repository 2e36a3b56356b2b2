// Text to a signed 32-bit integer, as settings, page numbers and stored file numbers are read.
#pragma once

#include <cstdint>
#include <string_view>

namespace harvest {

// Optional leading blanks, an optional sign, then decimal digits in the signed 32-bit range,
// or "$", "x" or "0x" and at most 8 significant hexadecimal digits taken as a 32-bit pattern.
// Anything else throws HarvestError "'text' is not a valid integer value".
int32_t StrToInt(std::string_view text);

}  // namespace harvest
