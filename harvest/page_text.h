// Text routines, line searches, walks and cuts over pages of CP1251 byte strings.
// Positions are 1-based and count bytes; line numbers count from 0; every comparison is
// byte-exact and case-sensitive. Only the reading of a line outside the page fails, with
// "List index out of bounds (%d)"; every other operation here never fails.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace harvest {

using Page = std::vector<std::string>;

// Line `index` of `page`; throws HarvestError "List index out of bounds (index)" outside it.
const std::string& LineAt(const Page& page, int index);
[[noreturn]] void ThrowListIndexOutOfBounds(int index);

int Pos(std::string_view marker, std::string_view text);  // 0 when absent or either is empty
std::string Copy(std::string_view text, int start, int count);
void Delete(std::string& text, int start, int count);
std::string Trim(std::string_view text);  // drops codes 0..32 at both ends

// A test a line passes or fails.
struct LineTest {
  enum class Kind { kHolds, kLacks, kBeginsWithTrimmed, kEqualsTrimmed };
  Kind kind;
  std::string marker;

  static LineTest Holds(std::string marker) { return {Kind::kHolds, std::move(marker)}; }
  static LineTest Lacks(std::string marker) { return {Kind::kLacks, std::move(marker)}; }
  static LineTest BeginsWithTrimmed(std::string m) {
    return {Kind::kBeginsWithTrimmed, std::move(m)};
  }
  static LineTest EqualsTrimmed(std::string m) { return {Kind::kEqualsTrimmed, std::move(m)}; }
  bool Passes(std::string_view line) const;
};

// Where a search stopped, and whether its line passed.
struct SearchStop {
  int line;
  bool found;
};

SearchStop SearchToEnd(const Page& page, int start, std::string_view marker);
SearchStop SearchShortOfLast(const Page& page, int start, const LineTest& test);
SearchStop SearchIncludingLast(const Page& page, int start, std::string_view marker);
// The first line from `start` on that passes; throws when the page ends first.
int SearchUnbounded(const Page& page, int start, const LineTest& test);

// Applies `action` to line `start` and every later line before the first one passing
// `end_test`; throws when no later line passes.
void WalkUntil(const Page& page, int start, const LineTest& end_test,
               const std::function<void(const std::string&)>& action);
// Lines `start` to the first one holding `marker`, joined with LF CR; throws when none holds it.
std::string JoinThrough(const Page& page, int start, std::string_view marker);

std::string TextBetween(std::string_view text, std::string_view open, std::string_view close);
void DeleteThrough(std::string& text, std::string_view marker);
std::string TextBefore(std::string_view text, std::string_view marker);

// Replaces the lines of `page` by those of `text` (CR, LF or CR LF end a line; NUL ends the text).
void PageFromText(Page& page, std::string_view text);
// Every line followed by CR LF.
std::string TextOfPage(const Page& page);

}  // namespace harvest
