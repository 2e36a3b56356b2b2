// Code page 1251 at the edges where texts leave the harvest code (database, window).
#pragma once

#include <string>
#include <string_view>

namespace harvest {

// Lossless for all 256 byte values (0x98, which has no letter, maps to U+0098 and back).
std::string Cp1251ToUtf8(std::string_view cp1251);
// A character with no CP1251 byte, or a malformed UTF-8 sequence, becomes "?".
std::string Utf8ToCp1251(std::string_view utf8);

}  // namespace harvest
