/*
 * Reads text as a signed 32-bit integer by way of an unsigned 32-bit pattern. ParsePattern skips
 * blanks and one sign, picks hexadecimal or decimal by the prefix, and hands back nothing on bad
 * text. StrToInt turns that nothing into a HarvestError and reinterprets the pattern as signed.
 */
#include "harvest/str_to_int.h"

#include <optional>
#include <string>

#include "harvest/errors.h"

namespace harvest {

namespace {

constexpr int kMaxHexDigits = 8;

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Leading zeros are not significant, so "$000000001" is 1; a ninth significant digit fails.
std::optional<uint32_t> ParseHex(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  uint32_t value = 0;
  int significant = 0;
  for (char c : digits) {
    const int digit = HexDigitValue(c);
    if (digit < 0) return std::nullopt;
    if (significant > 0 || digit != 0) ++significant;
    // Checked before the shift, so no set bit is lost: eight digits of four bits fill the 32
    // exactly.
    if (significant > kMaxHexDigits) return std::nullopt;
    value = value << 4 | static_cast<uint32_t>(digit);
  }
  return value;
}

// The magnitude, up to 2^31 so that the negative limit fits.
std::optional<uint32_t> ParseDecimal(std::string_view digits, bool negative) {
  if (digits.empty()) return std::nullopt;
  const uint64_t limit = negative ? uint64_t{1} << 31 : (uint64_t{1} << 31) - 1;
  uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Tested after each digit, so value is at most about ten times 2^31 here and the 64-bit sum
    // cannot wrap, however long the text.
    if (value > limit) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

std::optional<uint32_t> ParsePattern(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  // One sign at most is taken: "+-3" leaves "-3", which ParseDecimal refuses at its minus.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  const std::string_view rest = text.substr(i);
  std::optional<uint32_t> magnitude;
  if (rest.starts_with('$') || rest.starts_with('x') || rest.starts_with('X')) {
    magnitude = ParseHex(rest.substr(1));
  } else if (rest.starts_with("0x") || rest.starts_with("0X")) {
    magnitude = ParseHex(rest.substr(2));
  } else {
    magnitude = ParseDecimal(rest, negative);
  }
  if (!magnitude) return std::nullopt;
  // A sign before a hexadecimal number negates its 32-bit pattern, wrapping: "-$1" is -1.
  return negative ? 0u - *magnitude : *magnitude;
}

}  // namespace

int32_t StrToInt(std::string_view text) {
  const std::optional<uint32_t> pattern = ParsePattern(text);
  if (!pattern) throw HarvestError("'" + std::string(text) + "' is not a valid integer value");
  // Patterns from 0x80000000 up become negative: "$FFFFFFFF" gives -1.
  return static_cast<int32_t>(*pattern);
}

}  // namespace harvest
