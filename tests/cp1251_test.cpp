#include "harvest/cp1251.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

namespace harvest {
namespace {

using namespace std::string_literals;

std::string AllBytes() {
  std::string bytes;
  for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
  return bytes;
}

TEST(Cp1251, RoundTripsAllByteValues) {
  const std::string bytes = AllBytes();
  EXPECT_EQ(Utf8ToCp1251(Cp1251ToUtf8(bytes)), bytes);
}

// glibc's own table is the reference for every byte it knows; it has none for 0x98.
TEST(Cp1251, AgreesWithGlibcForEveryByteButTheUnassignedOne) {
  iconv_t cd = iconv_open("UTF-8", "CP1251");
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
  for (int b = 0; b < 256; ++b) {
    if (b == 0x98) continue;
    char in = static_cast<char>(b);
    char out[8];
    char* in_ptr = &in;
    char* out_ptr = out;
    size_t in_left = 1;
    size_t out_left = sizeof out;
    ASSERT_NE(iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left), static_cast<size_t>(-1)) << b;
    EXPECT_EQ(Cp1251ToUtf8(std::string(1, in)), std::string(out, out_ptr)) << "byte " << b;
  }
  iconv_close(cd);
}

TEST(Cp1251, ConvertsLettersBothWays) {
  struct Case {
    std::string cp1251;
    std::string utf8;
  };
  const Case cases[] = {
      {"\xCD\xE0\xF7\xE0\xF2\xFC \xE7\xE0\xEA\xE0\xF7\xEA\xF3", "Начать закачку"},
      {"\xA8\xB8\xB9", "Ёё№"},
      {"\x88\x96\x97", "€–—"},
      {"\xA0", "\u00A0"},
      {"\x98", "\u0098"},
      {"plain\r\n"s, "plain\r\n"s},
      {"a\0b"s, "a\0b"s},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Cp1251ToUtf8(c.cp1251), c.utf8);
    EXPECT_EQ(Utf8ToCp1251(c.utf8), c.cp1251);
  }
}

TEST(Cp1251, MarksWhatHasNoByteWithAQuestionMark) {
  struct Case {
    std::string utf8;
    std::string cp1251;
  };
  const Case cases[] = {
      {"日本", "??"},
      {"a\U0001F600b", "a?b"},
      {"é", "?"},
      {"\u0080\u0097", "??"},  // C1 controls other than U+0098 have no byte
      {"\xFF", "?"},
      {"a\x80z", "a?z"},             // lone continuation byte
      {"\xC3", "?"},                 // truncated at the end
      {"\xE2\x82z", "?z"},           // truncated before an ASCII byte
      {"\xC0\xAF", "??"},            // overlong form
      {"\xED\xA0\x80", "???"},       // surrogate
      {"\xF4\x90\x80\x80", "????"},  // above U+10FFFF
      {"\xD0\x9F\xD0", "\xCF?"},
  };
  for (const Case& c : cases) EXPECT_EQ(Utf8ToCp1251(c.utf8), c.cp1251) << c.utf8;
}

}  // namespace
}  // namespace harvest
