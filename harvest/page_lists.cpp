#include "harvest/page_lists.h"

#include <cstdint>
#include <functional>
#include <string>

#include "harvest/cp1251.h"
#include "harvest/page_fetching.h"
#include "harvest/price_table.h"
#include "harvest/str_to_int.h"

namespace harvest {

namespace {

const std::string kPagesMarker = Utf8ToCp1251("<td>страницы:</td>");
const std::string kPageCellMarker = "<td class=\"sear1\"";
const std::string kLinkedCellMarker = "<td class=\"sear1\">";
const std::string kProductLinkMarker =
    "<td class=\"pad2\" valign=\"top\"><a href=\"program_page_pricing.php?id=";

// Walks pages 0 to LastPageNo of one list: page 0 is the page in hand, page P is fetched from
// `address` + "&page=" + P and saved under `file_name(P)`; `page_step` runs on each page.
void WalkPages(RunContext& run, std::string address,
               const std::function<std::string(int32_t)>& file_name,
               const std::function<void()>& page_step) {
  HarvestState& state = run.state;
  // 64-bit, so that a last page of INT32_MAX ends the loop instead of overflowing.
  const int64_t last = state.LastPageNo;
  for (int64_t page = 0; page <= last; ++page) {
    state.PageNo = static_cast<int32_t>(page);
    if (page > 0) {
      FetchPage(state, run.http, address + "&page=" + std::to_string(page));
      SavePage(state, file_name(state.PageNo));
    }
    page_step();
  }
}

}  // namespace

// The examined line is the last of the cell lines right below the list's line (the page's
// last line never counts among them); neither search's verdict matters, only where it stops.
int32_t ReadLastPageNo(const Page& page, PageListVariant variant) {
  const SearchStop list = SearchShortOfLast(page, 0, LineTest::Holds(kPagesMarker));
  const SearchStop cells = SearchShortOfLast(page, list.line + 1, LineTest::Lacks(kPageCellMarker));
  const std::string& examined = LineAt(page, cells.line - 1);
  if (Pos(kLinkedCellMarker, examined) == 0) return 0;
  if (variant == PageListVariant::kLinkText) {
    return StrToInt(TextBetween(examined, "link_11\">", "</a>"));
  }
  return StrToInt(TextBetween(examined, "&page=", "\" class=\"link_11\""));
}

// One address per product-link line, cut from the line's first "<a href=" past its opening
// quote up to the line's first "\" class="; repeats are kept.
void GatherProductLinks(RunContext& run) {
  HarvestState& state = run.state;
  const Page& page = state.PageLines;
  const int count = static_cast<int>(page.size());
  for (int i = 0; i < count; ++i) {
    const std::string& line = page[i];
    if (Pos(kProductLinkMarker, line) == 0) continue;
    const int a = Pos("<a href=", line);
    const int b = Pos("\" class=", line);
    state.ProductUrls.push_back(run.site.SiteAddress + Copy(line, a + 9, b - a - 9));
  }
}

void WalkFirmPages(RunContext& run) {
  HarvestState& state = run.state;
  state.LastPageNo = ReadLastPageNo(state.PageLines, PageListVariant::kLinkText);
  state.ProductUrls.clear();
  const int32_t firm = state.FirmRow;
  WalkPages(
      run, run.firms.Cell(firm, FirmUrl),
      [firm](int32_t page) { return FirmPageFileName(firm, page); },
      [&run] { GatherProductLinks(run); });
}

void WalkPricingPages(RunContext& run) {
  HarvestState& state = run.state;
  state.LastPageNo = ReadLastPageNo(state.PageLines, PageListVariant::kPageNumber);
  state.PriceTableLines.clear();
  const int32_t firm = state.FirmRow;
  const int32_t product = state.ProductIndex;
  WalkPages(
      run, LineAt(state.ProductUrls, product),
      [firm, product](int32_t page) { return FurtherPricingPageFileName(firm, product, page); },
      [&state] { GatherPriceTable(state); });
}

}  // namespace harvest
