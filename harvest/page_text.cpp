#include "harvest/page_text.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "harvest/errors.h"

namespace harvest {

namespace {

constexpr std::string_view kJoinSeparator = "\n\r";

bool IsTrimmed(char c) { return static_cast<unsigned char>(c) <= 32; }

}  // namespace

const std::string& LineAt(const Page& page, int index) {
  if (index < 0 || static_cast<size_t>(index) >= page.size()) ThrowListIndexOutOfBounds(index);
  return page[static_cast<size_t>(index)];
}

void ThrowListIndexOutOfBounds(int index) {
  throw HarvestError("List index out of bounds (" + std::to_string(index) + ")");
}

int Pos(std::string_view marker, std::string_view text) {
  if (marker.empty() || marker.size() > text.size()) return 0;
  // memmem is glibc's two-way search with a vectorised first-byte scan: the whole-page
  // searches for an absent marker run at memory speed with it.
  const void* hit = memmem(text.data(), text.size(), marker.data(), marker.size());
  if (hit == nullptr) return 0;
  return static_cast<int>(static_cast<const char*>(hit) - text.data()) + 1;
}

std::string Copy(std::string_view text, int start, int count) {
  const int64_t length = static_cast<int64_t>(text.size());
  const int64_t first = start < 1 ? 1 : start;
  if (first > length || count <= 0) return {};
  const int64_t available = length - first + 1;
  const int64_t taken = count < available ? count : available;
  return std::string(text.substr(static_cast<size_t>(first - 1), static_cast<size_t>(taken)));
}

void Delete(std::string& text, int start, int count) {
  const int64_t length = static_cast<int64_t>(text.size());
  if (start < 1 || start > length || count <= 0) return;
  text.erase(static_cast<size_t>(start - 1), static_cast<size_t>(count));
}

std::string Trim(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsTrimmed(text[begin])) ++begin;
  while (end > begin && IsTrimmed(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

bool LineTest::Passes(std::string_view line) const {
  switch (kind) {
    case Kind::kHolds:
      return Pos(marker, line) > 0;
    case Kind::kLacks:
      return Pos(marker, line) == 0;
    case Kind::kBeginsWithTrimmed:
      return Pos(marker, Trim(line)) == 1;
    case Kind::kEqualsTrimmed:
      return Trim(line) == marker;
  }
  return false;
}

SearchStop SearchToEnd(const Page& page, int start, std::string_view marker) {
  const int count = static_cast<int>(page.size());
  int i = start;
  while (i < count && Pos(marker, LineAt(page, i)) == 0) ++i;
  return {i, i < count};
}

SearchStop SearchShortOfLast(const Page& page, int start, const LineTest& test) {
  const int last = static_cast<int>(page.size()) - 1;
  int i = start;
  while (i < last && !test.Passes(LineAt(page, i))) ++i;
  return {i, i < last};
}

SearchStop SearchIncludingLast(const Page& page, int start, std::string_view marker) {
  const int last = static_cast<int>(page.size()) - 1;
  int i = start;
  while (i < last && Pos(marker, LineAt(page, i)) == 0) ++i;
  return {i, Pos(marker, LineAt(page, i)) > 0};
}

int SearchUnbounded(const Page& page, int start, const LineTest& test) {
  int i = start;
  while (!test.Passes(LineAt(page, i))) ++i;
  return i;
}

void WalkUntil(const Page& page, int start, const LineTest& end_test,
               const std::function<void(const std::string&)>& action) {
  action(LineAt(page, start));
  for (int i = start + 1;; ++i) {
    const std::string& line = LineAt(page, i);
    if (end_test.Passes(line)) return;
    action(line);
  }
}

std::string JoinThrough(const Page& page, int start, std::string_view marker) {
  std::string result = LineAt(page, start);
  // The whole result is what is tested; only its tail can hold a new occurrence, so the
  // search starts where an occurrence overlapping the newly appended text could begin.
  size_t unsearched = 0;
  for (int i = start + 1; Pos(marker, std::string_view(result).substr(unsearched)) == 0; ++i) {
    const std::string& line = LineAt(page, i);
    unsearched = result.size() >= marker.size() ? result.size() - marker.size() + 1 : 0;
    result.append(kJoinSeparator);
    result.append(line);
  }
  return result;
}

std::string TextBetween(std::string_view text, std::string_view open, std::string_view close) {
  const int open_length = static_cast<int>(open.size());
  const int open_pos = Pos(open, text);
  return Copy(text, open_pos + open_length, Pos(close, text) - open_pos - open_length);
}

void DeleteThrough(std::string& text, std::string_view marker) {
  Delete(text, 1, Pos(marker, text) + static_cast<int>(marker.size()) - 1);
}

std::string TextBefore(std::string_view text, std::string_view marker) {
  return Copy(text, 1, Pos(marker, text) - 1);
}

void PageFromText(Page& page, std::string_view text) {
  page.clear();
  if (const void* nul = std::memchr(text.data(), '\0', text.size())) {
    text = text.substr(0, static_cast<size_t>(static_cast<const char*>(nul) - text.data()));
  }
  const size_t size = text.size();
  size_t begin = 0;
  while (begin < size) {
    size_t end = begin;
    while (end < size && text[end] != '\r' && text[end] != '\n') ++end;
    page.emplace_back(text.substr(begin, end - begin));
    if (end == size) break;
    const bool crlf = text[end] == '\r' && end + 1 < size && text[end + 1] == '\n';
    begin = end + (crlf ? 2 : 1);
  }
}

std::string TextOfPage(const Page& page) {
  size_t total = 0;
  for (const std::string& line : page) total += line.size() + 2;
  std::string text;
  text.reserve(total);
  for (const std::string& line : page) {
    text.append(line);
    text.append("\r\n");
  }
  return text;
}

}  // namespace harvest
