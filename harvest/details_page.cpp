#include "harvest/details_page.h"

#include <string>
#include <string_view>

#include "harvest/page_fetching.h"
#include "harvest/page_text.h"

namespace harvest {

namespace {

// The opening text of ShortDescMarker starts the full description on the details page too.
constexpr std::string_view kShortDescOpen = "<br><p>";
constexpr std::string_view kFullDescCutMarker = "</td></tr><tr><td height=\"10\">";
constexpr std::string_view kFullDescEndMarker = "</span><br /><br />";

// In the image part of ScreenshotMarker, `<img src="http://`, the src value's opening quote.
constexpr int kSrcQuoteOffset = 10;
constexpr std::string_view kSrcQuote = "\"";

// One full-description line as it is stored: from its first "<br><p>" when it holds the cut
// marker, and through the end marker when it holds one.
std::string FullDescLine(const std::string& page_line) {
  std::string text = page_line;
  if (Pos(kFullDescCutMarker, text) > 0) Delete(text, 1, Pos(kShortDescOpen, text) - 1);
  const int end = Pos(kFullDescEndMarker, text);
  if (end > 0) text = Copy(text, 1, end + static_cast<int>(kFullDescEndMarker.size()) - 1);
  return text;
}

}  // namespace

void ReadDetailsPage(RunContext& run) {
  HarvestState& state = run.state;
  state.FullDescLines.clear();
  if (state.DetailsUrl.empty()) return;

  FetchPage(state, run.http, state.DetailsUrl);
  SavePage(state, DetailsPageFileName(state.FirmRow, state.ProductIndex));

  const SearchStop start = SearchIncludingLast(state.PageLines, 0, kShortDescOpen);
  if (!start.found) return;
  // No bound: a page that ends before an end line fails on reading the line past its last.
  for (int i = start.line;; ++i) {
    const std::string& page_line = LineAt(state.PageLines, i);
    state.FullDescLines.push_back(FullDescLine(page_line));
    // The end test looks at the page line: the cut may have dropped the marker.
    if (Pos(kFullDescEndMarker, page_line) > 0) break;
  }
}

void DownloadScreenshot(RunContext& run) {
  HarvestState& state = run.state;
  state.ScreenshotFileName.clear();

  const SearchStop cell = SearchIncludingLast(state.PageLines, 0, run.site.ScreenshotMarker);
  if (!cell.found) return;
  std::string text = LineAt(state.PageLines, cell.line);
  Delete(text, 1, Pos(run.site.ScreenshotImagePart, text) + kSrcQuoteOffset - 1);
  state.ScreenshotUrl = TextBefore(text, kSrcQuote);
  DownloadImage(state, run.http, ImageKind::kProductScreenshot, state.ScreenshotUrl);
}

}  // namespace harvest
