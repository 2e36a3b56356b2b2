/*
 * Tables of inputs pin down the helpers that cut text and search the lines of a page, above all at
 * and past the edges. Character positions count from 1, with 0 for absent, while line indexes
 * count from 0. Calls that some rows expect to fail run through Outcome, which puts a failure's
 * message where a result would stand, and Describe does the like for a search's line and flag. The
 * last two tests cover splitting raw text into lines and writing lines back as text.
 */
#include "harvest/page_text.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "harvest/errors.h"

namespace harvest {
namespace {

using namespace std::string_literals;

// What an operation did, as one comparable text: its result, or the failure's message.
std::string Outcome(const std::function<std::string()>& run) {
  // Only HarvestError becomes text; another kind of exception leaves this function and fails the
  // running test.
  try {
    return run();
  } catch (const HarvestError& e) {
    return e.what();
  }
}

// {4, true} becomes "4 found". An absent result keeps its line number as well, because the
// searches differ in where they give up and the tests compare that too.
std::string Describe(SearchStop stop) {
  return std::to_string(stop.line) + (stop.found ? " found" : " absent");
}

TEST(LineAt, ReadsInsideThePageAndFailsOutsideIt) {
  const Page page = {"zero", "one"};
  EXPECT_EQ(LineAt(page, 1), "one");
  // Two lines make 0 and 1 the valid indexes, so 2 is the first one past the end. The message
  // repeats the index as given, so -1 must not turn up as a huge unsigned number.
  EXPECT_EQ(Outcome([&] { return LineAt(page, 2); }), "List index out of bounds (2)");
  EXPECT_EQ(Outcome([&] { return LineAt(page, -1); }), "List index out of bounds (-1)");
  EXPECT_EQ(Outcome([] { return LineAt(Page{}, 0); }), "List index out of bounds (0)");
}

TEST(Pos, FindsTheFirstOccurrenceOrGivesZero) {
  struct Case {
    std::string marker;
    std::string text;
    int expected;
  };
  // The result is a byte position counted from 1: in "<p>x</p></p>" the first "</p>" starts at
  // byte 5. An empty marker counts as absent, unlike in std::string::find, which would report a
  // match at the start. Case matters, also for \xC0 and \xE0, the capital and small form of one
  // Cyrillic letter in code page 1251.
  const Case cases[] = {
      {"b", "abc", 2},
      {"abc", "abc", 1},
      {"b", "abab", 2},
      {"abcd", "abc", 0},
      {"", "abc", 0},
      {"a", "", 0},
      {"", "", 0},
      {"x", "abc", 0},
      {"A", "abc", 0},
      {"\xE0", "\xC0\xE0", 2},
      {"</p>", "<p>x</p></p>", 5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Pos(c.marker, c.text), c.expected) << c.marker << " in " << c.text;
  }
}

// Lines short and long, with the marker's first and last bytes all over them, against the
// standard library's search.
TEST(Pos, AgreesWithAPlainSearchOnManyTexts) {
  // The seed is fixed and the generator's sequence is set by the C++ standard, so a failing round
  // comes back on the next run.
  std::mt19937 random(1251);
  // Three letters only, so that partial matches of a marker are frequent and a search that skips
  // too far after one is caught.
  const std::string alphabet = "<a>";
  const auto random_text = [&](size_t length) {
    std::string text;
    for (size_t i = 0; i < length; ++i) text += alphabet[random() % alphabet.size()];
    return text;
  };
  for (int round = 0; round < 20000; ++round) {
    const std::string text = random_text(random() % 90);
    // Lengths run from 1 to 6. A marker of length 0 is left out because find reports it at offset
    // 0, which would make the expected value 1 where Pos gives 0.
    const std::string marker = random_text(1 + random() % 6);
    const size_t at = std::string_view(text).find(marker);
    // Turns find's offset into a position counted from 1, so a match at the very start gives 1 and
    // stays distinct from 0 for absent.
    const int expected = at == std::string_view::npos ? 0 : static_cast<int>(at) + 1;
    // ASSERT ends the test at the first disagreement instead of reporting up to 20000 of them.
    ASSERT_EQ(Pos(marker, text), expected) << marker << " in " << text;
  }
}

TEST(Copy, ClampsStartAndCount) {
  struct Case {
    int start;
    int count;
    std::string expected;
  };
  // A start below 1 is moved to 1 without shortening the count, so (-5, 2) still gives "ab". A
  // count reaching past the end is cut there: (6, 5) gives "f". Sums such as 1 + INT_MAX do not
  // fit in an int, so the clamping must not depend on adding start and count as ints.
  const Case cases[] = {
      {2, 3, "bcd"},
      {1, 6, "abcdef"},
      {0, 2, "ab"},
      {-5, 2, "ab"},
      {6, 5, "f"},
      {7, 1, ""},
      {2, 0, ""},
      {2, -1, ""},
      {1, INT_MAX, "abcdef"},
      {INT_MIN, 1, "a"},
      {INT_MAX, INT_MAX, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Copy("abcdef", c.start, c.count), c.expected) << c.start << ", " << c.count;
  }
  EXPECT_EQ(Copy("", 1, 1), "");
}

TEST(Delete, RemovesOnlyInsideTheText) {
  struct Case {
    std::string text;
    int start;
    int count;
    std::string expected;
  };
  // The start is not clamped here as it is in Copy: (0, 2) removes nothing, where Copy would take
  // "ab". Too large a count still works up to the end, so (6, 5) leaves "abcde".
  const Case cases[] = {
      {"abcdef", 2, 3, "aef"},     {"abcdef", 1, 1, "bcdef"},
      {"abcdef", 6, 5, "abcde"},   {"abcdef", 0, 2, "abcdef"},
      {"abcdef", -1, 9, "abcdef"}, {"abcdef", 7, 1, "abcdef"},
      {"abcdef", 2, 0, "abcdef"},  {"abcdef", 2, -3, "abcdef"},
      {"abcdef", 1, INT_MAX, ""},  {"", 1, 1, ""},
  };
  for (const Case& c : cases) {
    // Delete changes its argument in place, so it gets a copy and the original stays available for
    // the failure message.
    std::string text = c.text;
    Delete(text, c.start, c.count);
    EXPECT_EQ(text, c.expected) << c.text << ", " << c.start << ", " << c.count;
  }
}

TEST(Trim, DropsCodesUpTo32AtBothEnds) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // The s suffix keeps the NUL bytes inside the second text; a plain literal would end at the
  // first one. Bytes from \x80 up are negative where char is signed, so the comparison with 32 has
  // to be made on unsigned values or \xA0 would be trimmed as well.
  const Case cases[] = {
      {" \t\r\nab c\r\n\t ", "ab c"},
      {"\x01\x1F\0a\0"s, "a"},
      {"\xA0x\xA0", "\xA0x\xA0"},  // the no-break space of code page 1251 stays
      {" \xA0 ", "\xA0"},
      {" \x7F!", "\x7F!"},
      {" \t\r\n ", ""},
      {"", ""},
      {"a  b", "a  b"},
  };
  for (const Case& c : cases) EXPECT_EQ(Trim(c.text), c.expected);
}

TEST(LineTest, JudgesALine) {
  struct Case {
    LineTest test;
    std::string line;
    bool passes;
  };
  // Matching is exact as to case in each kind of test. The two trimmed kinds drop the same bytes
  // as Trim, which is why a tab before "<p>" passes and \xA0 before it does not. An empty line
  // fails Holds and passes Lacks.
  const Case cases[] = {
      {LineTest::Holds("<p>"), "a<p>b", true},
      {LineTest::Holds("<p>"), "a<P>b", false},
      {LineTest::Holds("<p>"), "", false},
      {LineTest::Lacks("<p>"), "a<p>b", false},
      {LineTest::Lacks("<p>"), "", true},
      {LineTest::BeginsWithTrimmed("<p>"), " \t<p>text", true},
      {LineTest::BeginsWithTrimmed("<p>"), "x<p>", false},
      {LineTest::BeginsWithTrimmed("<p>"), "\xA0<p>", false},
      {LineTest::BeginsWithTrimmed("<p>"), " <p", false},
      {LineTest::EqualsTrimmed("</table>"), "\t </table>\r", true},
      {LineTest::EqualsTrimmed("</table>"), "</table> x", false},
      {LineTest::EqualsTrimmed("</table>"), "</TABLE>", false},
      {LineTest::EqualsTrimmed("</table>"), "</table", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.test.Passes(c.line), c.passes) << c.test.marker << " on " << c.line;
  }
}

// The four line searches side by side, each case giving what every one of them does.
TEST(LineSearches, StopWhereTheirTablesSay) {
  const Page five_without = {"<html>", "<body>", "text", "more", "</body>"};
  const Page five_on_last = {"a", "b", "c", "d", "x mark y"};
  const Page five_on_first = {"mark", "b", "c", "d", "e"};
  // Two marked lines, 2 and 4: a start at 2 must stop on its own line, and a start at 3 must
  // ignore the one above it.
  const Page five_on_two = {"a", "b", "mark", "d", "mark"};
  struct Case {
    const char* name;
    Page page;
    int start;
    // Tests the last line too. With no match it reports the number of lines, or the start itself
    // when that lies further on: 7 on a page of five stays 7.
    std::string to_end;
    std::string short_of_last;
    // Tests the last line but gives its index, not the line count, when nothing matches: "4
    // absent" for five lines. A start at or past the line count fails, and so does an empty page.
    std::string including_last;
    // Has no absent result: it runs on until a line matches or the index leaves the page, so five
    // lines without the marker fail at index 5.
    std::string unbounded;
  };
  const Case cases[] = {
      {"page without lines",
       {},
       0,
       "0 absent",
       "0 absent",
       "List index out of bounds (0)",
       "List index out of bounds (0)"},
      {"one line holding the marker", {"<mark>"}, 0, "0 found", "0 absent", "0 found", "0 found"},
      {"one line without the marker",
       {"line"},
       0,
       "1 absent",
       "0 absent",
       "0 absent",
       "List index out of bounds (1)"},
      {"marker only on the last line", five_on_last, 0, "4 found", "4 absent", "4 found",
       "4 found"},
      {"marker nowhere", five_without, 0, "5 absent", "4 absent", "4 absent",
       "List index out of bounds (5)"},
      {"marker on the first line", five_on_first, 0, "0 found", "0 found", "0 found", "0 found"},
      {"marker only above the start", five_on_first, 1, "5 absent", "4 absent", "4 absent",
       "List index out of bounds (5)"},
      {"the start line holds it", five_on_two, 2, "2 found", "2 found", "2 found", "2 found"},
      {"the next one after the start", five_on_two, 3, "4 found", "4 absent", "4 found", "4 found"},
      {"start on the last line", five_without, 4, "5 absent", "4 absent", "4 absent",
       "List index out of bounds (5)"},
      {"start at Count", five_on_last, 5, "5 absent", "5 absent", "List index out of bounds (5)",
       "List index out of bounds (5)"},
      {"start beyond Count", five_on_last, 7, "7 absent", "7 absent",
       "List index out of bounds (7)", "List index out of bounds (7)"},
  };
  const std::string marker = "mark";
  // Two of the searches take a bare marker and two take a LineTest; Holds gives both pairs the
  // same condition, which makes the columns comparable.
  const LineTest holds = LineTest::Holds(marker);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Describe(SearchToEnd(c.page, c.start, marker)), c.to_end);
    EXPECT_EQ(Describe(SearchShortOfLast(c.page, c.start, holds)), c.short_of_last);
    EXPECT_EQ(Outcome([&] { return Describe(SearchIncludingLast(c.page, c.start, marker)); }),
              c.including_last);
    EXPECT_EQ(Outcome([&] {
                // SearchUnbounded returns just an index, since returning at all means it found a
                // line. The flag is added here so that Describe can print it like the others.
                return Describe({SearchUnbounded(c.page, c.start, holds), true});
              }),
              c.unbounded);
  }
}

TEST(LineSearches, UseTheirLineTest) {
  const Page page = {"<p>x", "  <p>y", "  </table>  ", "</table>"};
  EXPECT_EQ(SearchUnbounded(page, 0, LineTest::BeginsWithTrimmed("<p>")), 0);
  EXPECT_EQ(SearchUnbounded(page, 1, LineTest::BeginsWithTrimmed("<p>")), 1);
  EXPECT_EQ(SearchUnbounded(page, 0, LineTest::EqualsTrimmed("</table>")), 2);
  EXPECT_EQ(Describe(SearchShortOfLast(page, 0, LineTest::Lacks("<p>"))), "2 found");
  EXPECT_EQ(Describe(SearchShortOfLast(page, 3, LineTest::Lacks("<p>"))), "3 absent");
}

TEST(WalkUntil, ActsFromTheStartToBeforeTheFirstLaterLineThatPasses) {
  struct Case {
    const char* name;
    Page page;
    int start;
    std::vector<std::string> acted;
    std::string outcome;
  };
  const Case cases[] = {
      {"start line passes the end test too",
       {"head", "<a></table>", "b", "c", "</table>", "tail", "</table>"},
       1,
       {"<a></table>", "b", "c"},
       "ended"},
      {"end on the next line", {"a", "</table>"}, 0, {"a"}, "ended"},
      {"no later line passes",
       {"</table>", "a", "b"},
       0,
       {"</table>", "a", "b"},
       "List index out of bounds (3)"},
      {"start on the last line", {"a", "b"}, 1, {"b"}, "List index out of bounds (2)"},
      {"start at Count", {"a", "b"}, 2, {}, "List index out of bounds (2)"},
      {"start beyond Count", {"a", "b"}, 9, {}, "List index out of bounds (9)"},
      {"page without lines", {}, 0, {}, "List index out of bounds (0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> acted;
    const std::string outcome = Outcome([&] {
      WalkUntil(c.page, c.start, LineTest::Holds("</table>"),
                [&](const std::string& line) { acted.push_back(line); });
      // Reached only when WalkUntil returns normally; a failure replaces this word with its
      // message.
      return "ended"s;
    });
    EXPECT_EQ(outcome, c.outcome);
    // Checked after a failure as well, since the actions already carried out are not undone.
    EXPECT_EQ(acted, c.acted);
  }
}

TEST(JoinThrough, JoinsLinesWithLfCrThroughTheMarker) {
  struct Case {
    const char* name;
    Page page;
    int start;
    std::string outcome;
  };
  // Lines are joined by LF CR, in that order, and the line with the marker is taken whole, so "c"
  // after "</p>" stays. An empty line in between shows as two separators in a row.
  const Case cases[] = {
      {"the start line holds the marker", {"x", "<p>a</p> b", "c</p>"}, 1, "<p>a</p> b"},
      {"marker two lines on", {"<p>a", "", "b</p>c", "d</p>"}, 0, "<p>a\n\r\n\rb</p>c"},
      {"marker only above the start", {"</p>", "a", "b"}, 1, "List index out of bounds (3)"},
      {"marker nowhere", {"a", "b"}, 0, "List index out of bounds (2)"},
      {"start at Count", {"a", "b"}, 2, "List index out of bounds (2)"},
      {"start beyond Count", {"a", "b"}, 5, "List index out of bounds (5)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Outcome([&] { return JoinThrough(c.page, c.start, "</p>"); }), c.outcome);
  }
}

TEST(TextBetween, CutsByTheFirstOccurrencesFromTheStart) {
  struct Case {
    std::string text;
    std::string open;
    std::string close;
    std::string expected;
  };
  // Each value follows from one sum: the cut starts at the opening's position plus its length and
  // stops before the closing. In the first row that is 2 + 3 = 5 up to 10, giving "hello". An
  // absent opening counts as position 0, so "abc</p>" is cut from 3 up to 4 and gives "c". If the
  // stop is not after the start, the result is empty.
  const Case cases[] = {
      {"x<p>hello</p>y</p>", "<p>", "</p>", "hello"},
      {"abc</p>", "<p>", "</p>", "c"},  // opening absent: from character 3, its length
      {"<p></p>", "<p>", "</p>", ""},
      {"<p>abc", "<p>", "</p>", ""},
      {"abc", "<p>", "</p>", ""},
      {"</p>x<p>y</p>", "<p>", "</p>", ""},  // the closing marker is found before the opening
      {"a</p>", "<p>", "</p>", ""},          // opening absent, closing at or before character 3
      {"ab>c", "<", ">", "ab"},              // one-character opening absent: all before it
      {"<a href=\"x\"", "<a href=", "href", ""},  // closing inside the opening
      {"<a href=\"site\" target", "<a href=\"", "\" target", "site"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TextBetween(c.text, c.open, c.close), c.expected) << c.text;
  }
}

TEST(DeleteThrough, RemovesThroughTheFirstOccurrence) {
  struct Case {
    std::string text;
    std::string marker;
    std::string expected;
  };
  // The number of characters removed is the marker's position plus its length less 1. For the
  // nine-character marker at position 10 that is 18; if it is absent, 0 + 9 - 1 = 8 characters
  // still go. With a one-character marker the same sum gives 0, so "no bracket" is left whole.
  const Case cases[] = {
      {"<a class=\"link_2\">Name</a>", "\"link_2\">", "Name</a>"},
      {"0123456789abc", "\"link_2\">", "89abc"},  // absent: its length - 1 characters go
      {"short", "\"link_2\">", ""},
      {"no bracket", ">", "no bracket"},
      {"a>b>c", ">", "b>c"},
      {"", ">", ""},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    DeleteThrough(text, c.marker);
    EXPECT_EQ(text, c.expected) << c.text;
  }
}

TEST(TextBefore, GivesTheTextBeforeTheFirstOccurrence) {
  EXPECT_EQ(TextBefore("Name</a><b>", "<"), "Name");
  // An absent marker gives an empty text, not the whole one, so the result alone cannot tell this
  // case from a marker at the very start.
  EXPECT_EQ(TextBefore("no marker", "<"), "");
  EXPECT_EQ(TextBefore("<b>Name", "<"), "");
  EXPECT_EQ(TextBefore("", "<"), "");
}

TEST(PageFromText, SplitsAtCrLfAndCrLfAndStopsAtNul) {
  struct Case {
    const char* name;
    std::string text;
    Page expected;
  };
  // A line end closes a line and opens no further one, so "a\r\n" is one line and "\n" is one
  // empty line. LF CR counts twice, which means that text joined by JoinThrough gains an empty
  // line at each joint when it is split here.
  const Case cases[] = {
      {"empty text", "", {}},
      {"text beginning with NUL", "\0abc"s, {}},
      {"one line", "a", {"a"}},
      {"LF CR is two line ends", "a\n\rb", {"a", "", "b"}},
      {"LF LF is two line ends", "a\n\nb", {"a", "", "b"}},
      {"CR LF is one", "a\r\nb", {"a", "b"}},
      {"lone CR and lone LF", "a\rb\nc", {"a", "b", "c"}},
      {"one line ending in CR LF", "a\r\n", {"a"}},
      {"two line ends at the end", "a\r\n\r\n", {"a", ""}},
      {"CR CR at the end", "a\r\r", {"a", ""}},
      {"only a line end", "\n", {""}},
      {"NUL ends the text", "a\r\nb\0c\r\nd"s, {"a", "b"}},
      {"bytes above 127 kept", "\xC0\xFF\xA0", {"\xC0\xFF\xA0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Filled beforehand to show that the old lines are replaced, also when the new text yields
    // none.
    Page page = {"earlier", "lines"};
    PageFromText(page, c.text);
    EXPECT_EQ(page, c.expected);
  }
}

TEST(TextOfPage, EndsEveryLineWithCrLf) {
  EXPECT_EQ(TextOfPage({"a", "b"}), "a\r\nb\r\n");
  // Because the last line gets its CR LF as well, a trailing empty line is not lost: PageFromText
  // would split this text into the same three lines.
  EXPECT_EQ(TextOfPage({"", "x", ""}), "\r\nx\r\n\r\n");
  EXPECT_EQ(TextOfPage({}), "");
}

}  // namespace
}  // namespace harvest
