#include "harvest/page_text.h"

#include <cstdint>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "harvest/errors.h"

namespace harvest {

namespace {

constexpr std::string_view kJoinSeparator = "\n\r";

bool IsTrimmed(char c) { return static_cast<unsigned char>(c) <= 32; }

#if defined(__SSE2__)
// Pages are searched line by line and most lines are a few dozen bytes long: memmem's set-up
// outweighs such a scan, and string_view::find stops at every '<' of an HTML line. This tests
// 16 start positions at once on the marker's first and last bytes and compares the rest only
// where both match, so that a page-wide search for an absent marker runs near memory speed.
// `marker` is not empty and not longer than `text`.
size_t FindFirst(std::string_view marker, std::string_view text) {
  const char* const s = text.data();
  const char* const m = marker.data();
  const size_t last = marker.size() - 1;
  const size_t starts = text.size() - last;
  if (starts < 16) {
    for (size_t i = 0; i < starts; ++i) {
      if (s[i] == m[0] && s[i + last] == m[last] && std::memcmp(s + i, m, last) == 0) return i;
    }
    return std::string_view::npos;
  }
  const __m128i first_byte = _mm_set1_epi8(m[0]);
  const __m128i last_byte = _mm_set1_epi8(m[last]);
  // Tests starts i .. i+15; every byte read lies inside the text.
  const auto block = [&](size_t i) {
    const __m128i heads = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const __m128i tails = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + last));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_and_si128(_mm_cmpeq_epi8(heads, first_byte), _mm_cmpeq_epi8(tails, last_byte))));
    for (; mask != 0; mask &= mask - 1) {
      const size_t at = i + static_cast<size_t>(__builtin_ctz(mask));
      if (std::memcmp(s + at + 1, m + 1, last) == 0) return at;
    }
    return std::string_view::npos;
  };
  size_t i = 0;
  for (; i + 16 <= starts; i += 16) {
    if (const size_t at = block(i); at != std::string_view::npos) return at;
  }
  // The last block overlaps starts already tested; they did not match, so any hit is new.
  return i < starts ? block(starts - 16) : std::string_view::npos;
}
#else
size_t FindFirst(std::string_view marker, std::string_view text) { return text.find(marker); }
#endif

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
  const size_t at = FindFirst(marker, text);
  return at == std::string_view::npos ? 0 : static_cast<int>(at) + 1;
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
  const size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  // The earlier lines are overwritten in place and the rest dropped at the end, so that a
  // page reused for page after page keeps its lines' storage instead of reallocating it.
  size_t count = 0;
  const auto add_line = [&](std::string_view line) {
    if (count < page.size()) {
      page[count].assign(line);
    } else {
      page.emplace_back(line);
    }
    ++count;
  };
  const size_t size = text.size();
  size_t begin = 0;
  while (begin < size) {
    size_t end = begin;
    while (end < size && text[end] != '\r' && text[end] != '\n') ++end;
    add_line(text.substr(begin, end - begin));
    if (end == size) break;
    const bool crlf = text[end] == '\r' && end + 1 < size && text[end + 1] == '\n';
    begin = end + (crlf ? 2 : 1);
  }
  page.resize(count);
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
