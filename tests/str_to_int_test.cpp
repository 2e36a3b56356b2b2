/*
 * Checks which texts StrToInt accepts and what it says when it refuses one. One table pairs texts
 * with their 32-bit results, another lists texts that must throw HarvestError, and a last test
 * pins the message for a text with spaces on both sides.
 */
#include "harvest/str_to_int.h"

#include <gtest/gtest.h>

#include <string>

#include "harvest/errors.h"

namespace harvest {
namespace {

TEST(StrToInt, ReadsDecimalAndHexadecimalNumbers) {
  struct Case {
    std::string text;
    int32_t expected;
  };
  // Hexadecimal digits fill a 32-bit pattern, so $FFFFFFFF reads as -1, and negating the pattern
  // of 0x80000000 gives INT32_MIN again.
  const Case cases[] = {
      {"1500", 1500},
      {" 1500", 1500},
      {"   -42", -42},
      {"+7", 7},
      {"0", 0},
      {"-0", 0},
      {"007", 7},
      {"00000000000000000000012", 12},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"$3E8", 1000},
      {"$3e8", 1000},
      {"x1f", 31},
      {"X1F", 31},
      {"0x7FFFFFFF", 2147483647},
      {"0X10", 16},
      {" $FFFFFFFF", -1},
      {"$80000000", INT32_MIN},
      {"$000000001", 1},  // leading zeros are not significant digits
      {"0x00000000FFFFFFFF", -1},
      {"-$1", -1},  // a sign negates the pattern
      {"-0x80000000", INT32_MIN},
      {"+x10", 16},
  };
  for (const Case& c : cases) EXPECT_EQ(StrToInt(c.text), c.expected) << c.text;
}

TEST(StrToInt, RejectsEverythingElseQuotingTheWholeText) {
  // Spaces pass only in front of the sign or digits, and neither a tab nor byte A0 counts as one.
  // $0123456789 fails because nine digits remain after its leading zero.
  const std::string cases[] = {
      "",           " ",           "1500 ", "2147483648", "-2147483649", "99999999999999999999",
      "$123456789", "$0123456789", "$",     "0x",         "x",           "-",
      "+",          "12a",         "\t12",  "1 2",        "- 1",         "$ 1",
      "0x-1",       "$G",          "--1",   "+-1",        "1.5",         "00x1",
      "$FFFFFFFF ", "0b1",         "1e3",   "\xA0-1",
  };
  for (const std::string& text : cases) {
    try {
      StrToInt(text);
      ADD_FAILURE() << "accepted '" << text << "'";
    } catch (const HarvestError& e) {
      EXPECT_EQ(std::string(e.what()), "'" + text + "' is not a valid integer value");
    }
  }
}

TEST(StrToInt, MessageQuotesTheTextAsGiven) {
  try {
    StrToInt(" 1500 ");
    FAIL();
  } catch (const HarvestError& e) {
    EXPECT_STREQ(e.what(), "' 1500 ' is not a valid integer value");
  }
}

}  // namespace
}  // namespace harvest
