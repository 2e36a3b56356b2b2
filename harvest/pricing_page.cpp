/*
 * Fetches and saves a product's pricing page, then cuts single fields out of state.PageLines by
 * searching for fixed pieces of HTML. The name is read first because it decides whether the
 * product is passed over on resume; only then are breadcrumb, short description and details link
 * read. A field whose marker is missing becomes empty, so nothing from the previous product is
 * carried over.
 */
#include "harvest/pricing_page.h"

#include <string>
#include <string_view>

#include "harvest/cp1251.h"
#include "harvest/page_fetching.h"
#include "harvest/page_text.h"

namespace harvest {

namespace {

// ProductNameMarker
constexpr std::string_view kProductNameOpen = "<td><h2>";
constexpr std::string_view kProductNameClose = "</h2></td>";

// Cut texts of the breadcrumb line.
constexpr std::string_view kCatalogSearchLink = "catalog_search.php?id=";
constexpr std::string_view kTagEnd = ">";
constexpr std::string_view kTagStart = "<";
constexpr std::string_view kLinkClassEnd = "\"link_2\">";

// ShortDescMarker
constexpr std::string_view kShortDescOpen = "<br><p>";
constexpr std::string_view kShortDescClose = "</p>";

// DetailsLinkMarker and the cut texts of the details line.
const std::string kDetailsLinkMarker = Utf8ToCp1251("class=\"link_2\">подробности<");
constexpr std::string_view kDetailsLink = "program_page_details.php?id=";
// Begins with the quote that closes the href, so its position is one past the last character of
// the address.
const std::string kDetailsLinkEnd = Utf8ToCp1251("\" class=\"link_2\">подробности");

void ReadProductName(HarvestState& state) {
  const SearchStop name = SearchIncludingLast(state.PageLines, 0, kProductNameOpen);
  state.ProductName = name.found ? TextBetween(LineAt(state.PageLines, name.line), kProductNameOpen,
                                               kProductNameClose)
                                 : std::string();
}

void ReadBreadcrumb(HarvestState& state, const SiteMarkers& site) {
  const SearchStop crumb = SearchIncludingLast(state.PageLines, 0, site.BreadcrumbMarker);
  if (!crumb.found) {
    state.Category.clear();
    state.Subcategory.clear();
    return;
  }
  std::string text = LineAt(state.PageLines, crumb.line);
  // Removes the text before the first catalog link together with the link's first character,
  // so the next ">" is the end of that link's opening tag.
  Delete(text, 1, Pos(kCatalogSearchLink, text));
  // With "Games</a>" as the first link's text and "Puzzle</a>" as the second's, this leaves text
  // starting at "Games", and the cut at "<" gives the category. Deleting through the next link's
  // class then leaves "Puzzle</a>", which gives the subcategory. Each cut relies on the one before
  // it.
  DeleteThrough(text, kTagEnd);
  state.Category = TextBefore(text, kTagStart);
  DeleteThrough(text, kLinkClassEnd);
  state.Subcategory = TextBefore(text, kTagStart);
}

void ReadShortDesc(HarvestState& state) {
  const SearchStop desc = SearchIncludingLast(state.PageLines, 0, kShortDescOpen);
  if (!desc.found) {
    state.ShortDesc.clear();
    return;
  }
  // The description may run over several lines, so they are joined up to the closing tag before
  // the cut.
  const std::string text = JoinThrough(state.PageLines, desc.line, kShortDescClose);
  state.ShortDesc = TextBetween(text, kShortDescOpen, kShortDescClose);
}

void ReadDetailsUrl(HarvestState& state, const SiteMarkers& site) {
  const SearchStop details = SearchIncludingLast(state.PageLines, 0, kDetailsLinkMarker);
  if (!details.found) {
    state.DetailsUrl.clear();
    return;
  }
  const std::string& line = LineAt(state.PageLines, details.line);
  const int start = Pos(kDetailsLink, line);
  const int end = Pos(kDetailsLinkEnd, line);
  // The count is end minus start, which keeps the id and drops the quote: a link at 10 with its
  // quote at 39 gives 29 characters, "program_page_details.php?id=7".
  state.DetailsUrl = site.SiteAddress + Copy(line, start, end - start);
}

}  // namespace

bool ReadPricingPage(RunContext& run) {
  HarvestState& state = run.state;
  FetchPage(state, run.http, LineAt(state.ProductUrls, state.ProductIndex));
  SavePage(state, PricingPageFileName(state.FirmRow, state.ProductIndex));

  ReadProductName(state);
  // While resuming, the function returns before the other readers run, so breadcrumb, description
  // and details link still hold their former values. The match ends resume mode, and the next
  // product is read in full.
  if (state.ResumeMode) {
    // The product named like the last stored one is itself passed over: it is stored already.
    if (state.ProductName == state.LastProduct) state.ResumeMode = false;
    return true;
  }

  ReadBreadcrumb(state, run.site);
  ReadShortDesc(state);
  ReadDetailsUrl(state, run.site);
  return false;
}

}  // namespace harvest
