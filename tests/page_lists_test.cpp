/*
 * Checks how the last page number is read from a page's list of page links, and the two walks that
 * rely on it. WalkFirmPages and WalkPricingPages start from the page already in state.PageLines,
 * read the number from it, then fetch, save and gather each further page in turn. Product links
 * collect in ProductUrls and price table lines in PriceTableLines; both lose their old content
 * when a walk runs. Test text is written in UTF-8 and converted, because pages are held in CP1251.
 */
#include "harvest/page_lists.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "harvest/cp1251.h"
#include "harvest/errors.h"
#include "tests/support/step_run.h"
#include "tests/support/temp_dir.h"

namespace {

using harvest::PageListVariant;
using harvest::Utf8ToCp1251;
using testing_support::PageBody;
using testing_support::ReadFile;

harvest::Page Lines(const std::vector<std::string>& utf8_lines) {
  harvest::Page page;
  for (const std::string& line : utf8_lines) page.push_back(Utf8ToCp1251(line));
  return page;
}

// Marks the line where the page list begins; the Cyrillic word matches only after conversion to
// CP1251.
const std::string kPages = "<tr><td>страницы:</td>";

// A linked page cell whose link text and address number may differ.
std::string Cell(const std::string& text, const std::string& number) {
  // The address number is cut between "page=" and the quote and class that follow it. Without that
  // closing text the cut is empty, as a failure case below shows.
  return "<td class=\"sear1\"><a href=\"author_page_all.php?id=5&page=" + number +
         "\" class=\"link_11\">" + text + "</a></td>";
}
std::string Cell(const std::string& page) { return Cell(page, page); }
// A cell without a link, which reads as 0 when it is the line examined.
const std::string kCurrentCell = "<td class=\"sear1\" id=\"current\">1</td>";

TEST(ReadLastPageNo, ReadsTheLastCellBelowThePageList) {
  // The first line with kPages starts a search that moves down while the next line is a cell and
  // is not the page's last line. So kPages, 1, 2, 3 with nothing after them gives 2, while a
  // closing "</tr>" makes it 3. If it cannot move down, the list's own line is examined; without a
  // page list, the last line is. A line without a link yields 0, not an error.
  const struct {
    const char* name;
    std::vector<std::string> lines;
    int32_t link_text;
    int32_t page_number;
  } cases[] = {
      {"no page list, plain last line", {"<html>", Cell("2"), "</html>"}, 0, 0},
      {"no page list, linked last line", {"<html>", Cell("4"), Cell("2", "3")}, 2, 3},
      {"page list only on the last line", {Cell("7"), "x", kPages + Cell("2")}, 2, 2},
      {"page list followed by a non-cell line, the list's line examined",
       {kPages + Cell("6"), "</tr>", Cell("9"), "</table>"},
       6,
       6},
      {"page list followed by a non-cell line, plain list line",
       {kPages, "</tr>", Cell("9"), "</table>"},
       0,
       0},
      {"page list followed by the last line", {"<html>", kPages + Cell("5"), Cell("9")}, 5, 5},
      {"cells down to the last line, which does not count",
       {kPages, Cell("1"), Cell("2"), Cell("3")},
       2,
       2},
      {"unlinked last cell", {kPages, Cell("1"), Cell("2"), kCurrentCell, "</tr>"}, 0, 0},
      {"unlinked first cell, linked last",
       {kPages, kCurrentCell, Cell("2"), Cell("3"), "</tr>"},
       3,
       3},
      {"link text and address number differ", {kPages, Cell("1"), Cell("4", "3"), "</tr>"}, 4, 3},
      {"leading blanks convert", {kPages, Cell(" 3", "  3"), "</tr>"}, 3, 3},
      {"negative", {kPages, Cell("-1"), "</tr>"}, -1, -1},
      {"hexadecimal", {kPages, Cell("$10", "0x10"), "</tr>"}, 16, 16},
      {"only the first page list counts",
       {kPages, Cell("2"), "</tr>", kPages, Cell("8"), "</tr>"},
       2,
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const harvest::Page page = Lines(c.lines);
    // Both variants examine the same line and differ only in which text becomes the number.
    EXPECT_EQ(harvest::ReadLastPageNo(page, PageListVariant::kLinkText), c.link_text);
    EXPECT_EQ(harvest::ReadLastPageNo(page, PageListVariant::kPageNumber), c.page_number);
  }
}

TEST(ReadLastPageNo, FailsOnANumberTextThatIsNotWholeAndOnAnEmptyPage) {
  // A missing link counts as 0, but a link whose number text does not convert as a whole is an
  // error that quotes the text. Leading blanks are accepted, a trailing one is not. A page without
  // lines fails because there is no line to examine.
  const struct {
    const char* name;
    std::vector<std::string> lines;
    PageListVariant variant;
    const char* message;
  } cases[] = {
      {"trailing blank",
       {kPages, Cell("3 ", "3"), "</tr>"},
       PageListVariant::kLinkText,
       "'3 ' is not a valid integer value"},
      {"a word",
       {kPages, Cell("3", "next"), "</tr>"},
       PageListVariant::kPageNumber,
       "'next' is not a valid integer value"},
      {"empty link text",
       {kPages, Cell("", "3"), "</tr>"},
       PageListVariant::kLinkText,
       "'' is not a valid integer value"},
      {"page-number cut without its closing text",
       {kPages, "<td class=\"sear1\"><a href=\"x&page=2\">2</a></td>", "</tr>"},
       PageListVariant::kPageNumber,
       "'' is not a valid integer value"},
      {"page without lines", {}, PageListVariant::kLinkText, "List index out of bounds (0)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      harvest::ReadLastPageNo(Lines(c.lines), c.variant);
      // Reached only when nothing was thrown. An exception of another type is not caught below and
      // fails the test through GoogleTest.
      ADD_FAILURE() << "no failure";
    } catch (const harvest::HarvestError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

// The walk cuts the address out of such a line and puts the site address in front. The quote and
// class after the address end the cut, so their exact form matters.
std::string ProductLine(const std::string& id) {
  return "<tr><td class=\"pad2\" valign=\"top\"><a href=\"program_page_pricing.php?id=" + id +
         "\" class=\"link_3\">Product " + id + "</a></td></tr>";
}

// A firm (row 1) or product walk against a loopback server serving the further pages.
struct WalkRun : testing_support::StepRun {
  // page0 is put in hand and not served, since the walks expect it to be fetched already. The map
  // holds the further pages, keyed by path and query.
  WalkRun(std::map<std::string, std::string> pages, const std::vector<std::string>& page0)
      : StepRun(std::move(pages)) {
    firms.AddRow();
    firms.SetCell(1, harvest::FirmUrl, server.url("author_page_all.php?id=5"));
    state.FirmRow = 1;
    state.PageLines = Lines(page0);
  }

  std::string Product(const std::string& link) const { return site.SiteAddress + link; }
};

TEST(WalkFirmPages, GathersTheProductLinksOfEveryPage) {
  const std::vector<std::string> page1 = {
      ProductLine("3"),
      // Two links on one line give the first one.
      ProductLine("4") + ProductLine("5"),
      // No "\" class=", or one before the link: the site address alone.
      "<td class=\"pad2\" valign=\"top\"><a href=\"program_page_pricing.php?id=6\">P</a></td>",
      "<td id=\"x\" class=\"y\"></td><td class=\"pad2\" valign=\"top\">"
      "<a href=\"program_page_pricing.php?id=7\">P</a></td>",
      ProductLine("1")};
  const std::vector<std::string> page2 = {"<html>", ProductLine("8"), ProductLine("8")};
  // Page 3 is served empty: it is saved as an empty file and adds no links, but it is not an
  // error.
  WalkRun walk({{"/author_page_all.php?id=5&page=1", PageBody(page1)},
                {"/author_page_all.php?id=5&page=2", PageBody(page2)},
                {"/author_page_all.php?id=5&page=3", ""}},
               {"<html>", ProductLine("1"), "<p>not a product link</p>", ProductLine("2"), kPages,
                Cell("1"), Cell("2"), Cell("3"), "</tr>"});
  walk.state.ProductUrls = {"http://stale/"};

  harvest::WalkFirmPages(walk.run);

  EXPECT_EQ(walk.state.LastPageNo, 3);
  EXPECT_EQ(walk.Targets(), (std::vector<std::string>{"/author_page_all.php?id=5&page=1",
                                                      "/author_page_all.php?id=5&page=2",
                                                      "/author_page_all.php?id=5&page=3"}));
  EXPECT_EQ(ReadFile("html/firm1_1.htm"), PageBody(page1));
  EXPECT_EQ(ReadFile("html/firm1_2.htm"), PageBody(page2));
  EXPECT_EQ(ReadFile("html/firm1_3.htm"), "");
  // A walk saves only the pages it fetches, and page 0 was already in hand.
  EXPECT_FALSE(std::filesystem::exists("html/firm1_0.htm"));
  const std::string product = walk.site.SiteAddress + "program_page_pricing.php?id=";
  // Two entries come from page 0, five from page 1 and two from page 2. Order follows the pages,
  // and repeats are kept: product 1 appears on two pages and product 8 twice on one.
  EXPECT_EQ(walk.state.ProductUrls,
            (std::vector<std::string>{product + "1", product + "2", product + "3", product + "4",
                                      walk.site.SiteAddress, walk.site.SiteAddress, product + "1",
                                      product + "8", product + "8"}));
  EXPECT_TRUE(walk.state.PageLines.empty());  // the last page walked
}

const std::string kPriceTable =
    "<table cellspacing=\"0\" cellpadding=\"0\" border=\"0\" width=\"100%\"><tr><td "
    "class=\"info\"><b>описание</b>";

// Gathering runs from the kPriceTable line up to, but not including, "</table>", so each such page
// adds two lines.
std::vector<std::string> PricingPage(const std::string& row, const std::string& page_list) {
  return {"<html>", kPriceTable, "<tr><td>" + row + "</td></tr>", "</table>", page_list, "</html>"};
}

TEST(WalkPricingPages, GathersThePriceTableOfEveryPage) {
  // The link text says 7 and the address says 2. This walk goes by the address, so it fetches
  // pages 1 and 2 and stops.
  WalkRun walk({{"/program_page_pricing.php?id=9&page=1", PageBody(PricingPage("one", ""))},
                {"/program_page_pricing.php?id=9&page=2", PageBody(PricingPage("two", ""))}},
               PricingPage("zero", kPages + Cell("7", "2")));
  // ProductIndex picks the second address and is also the product number in the saved names, as in
  // firm1_product1_page1.htm.
  walk.state.ProductUrls = {"unused", walk.server.url("program_page_pricing.php?id=9")};
  walk.state.ProductIndex = 1;
  walk.state.PriceTableLines = {"stale"};

  harvest::WalkPricingPages(walk.run);

  EXPECT_EQ(walk.state.LastPageNo, 2);
  EXPECT_EQ(walk.Targets(), (std::vector<std::string>{"/program_page_pricing.php?id=9&page=1",
                                                      "/program_page_pricing.php?id=9&page=2"}));
  EXPECT_EQ(ReadFile("html/firm1_product1_page1.htm"), PageBody(PricingPage("one", "")));
  EXPECT_EQ(ReadFile("html/firm1_product1_page2.htm"), PageBody(PricingPage("two", "")));
  EXPECT_EQ(walk.state.PriceTableLines,
            Lines({kPriceTable, "<tr><td>zero</td></tr>", kPriceTable, "<tr><td>one</td></tr>",
                   kPriceTable, "<tr><td>two</td></tr>"}));
  EXPECT_EQ(walk.state.PageLines, Lines(PricingPage("two", "")));
}

TEST(PageWalks, ANegativeLastPageWalksNoPageAtAll) {
  // The page has both a product link and a price table, so empty results mean that page 0 itself
  // was passed over, not that it had nothing to give.
  const std::vector<std::string> page0 = {ProductLine("1"), kPriceTable, "</table>",
                                          kPages,           Cell("-1"),  "</tr>"};
  // Nothing is served, so a request would fail as well as show up in Targets().
  WalkRun walk({}, page0);
  walk.state.ProductUrls = {"http://stale/"};
  harvest::WalkFirmPages(walk.run);
  EXPECT_TRUE(walk.state.ProductUrls.empty());

  // The first walk left page 0 in hand, so the second starts from the same lines.
  walk.state.ProductUrls = {walk.server.url("program_page_pricing.php?id=9")};
  walk.state.ProductIndex = 0;
  walk.state.PriceTableLines = {"stale"};
  harvest::WalkPricingPages(walk.run);
  EXPECT_TRUE(walk.state.PriceTableLines.empty());

  EXPECT_TRUE(walk.Targets().empty());
  EXPECT_EQ(walk.state.PageLines, Lines(page0));
}

TEST(PageWalks, TheVariantPicksLinkTextOrAddressNumber) {
  // One cell line with link text 4 and address number 3.
  const std::vector<std::string> page0 = {"<html>", ProductLine("1"), kPriceTable, "</table>",
                                          kPages,   Cell("4", "3"),   "</tr>"};
  // Pages 1 to 4 are served for both walks, so where each one stops comes from the number it read,
  // not from a missing page: 4 by link text for the firm, 3 by address for pricing.
  std::map<std::string, std::string> pages;
  for (const char* page : {"1", "2", "3", "4"}) {
    pages[std::string("/author_page_all.php?id=5&page=") + page] = PageBody({"<html>"});
    pages[std::string("/program_page_pricing.php?id=9&page=") + page] = PageBody({"<html>"});
  }
  {
    WalkRun walk(pages, page0);
    harvest::WalkFirmPages(walk.run);
    EXPECT_EQ(walk.Targets(),
              (std::vector<std::string>{
                  "/author_page_all.php?id=5&page=1", "/author_page_all.php?id=5&page=2",
                  "/author_page_all.php?id=5&page=3", "/author_page_all.php?id=5&page=4"}));
    EXPECT_TRUE(std::filesystem::exists("html/firm1_4.htm"));
  }
  {
    WalkRun walk(pages, page0);
    walk.state.ProductUrls = {walk.server.url("program_page_pricing.php?id=9")};
    harvest::WalkPricingPages(walk.run);
    EXPECT_EQ(walk.Targets(), (std::vector<std::string>{"/program_page_pricing.php?id=9&page=1",
                                                        "/program_page_pricing.php?id=9&page=2",
                                                        "/program_page_pricing.php?id=9&page=3"}));
    EXPECT_TRUE(std::filesystem::exists("html/firm1_product0_page3.htm"));
  }
}

TEST(PageWalks, AFurtherPageThatCannotBeFetchedEndsTheWalkKeepingTheSavedPages) {
  // The page list names page 2 as the last, but only page 1 is served, so the second fetch gets a
  // 404.
  WalkRun walk({{"/author_page_all.php?id=5&page=1", PageBody({ProductLine("2")})}},
               {ProductLine("1"), kPages, Cell("1"), Cell("2"), "</tr>"});
  try {
    harvest::WalkFirmPages(walk.run);
    ADD_FAILURE() << "no failure";
  } catch (const harvest::HarvestError& e) {
    EXPECT_STREQ(e.what(), "HTTP/1.1 404 Not Found");
  }
  // Page 1 was saved before page 2 was requested. The failed fetch creates no file and leaves page
  // 1 in hand.
  EXPECT_EQ(ReadFile("html/firm1_1.htm"), PageBody({ProductLine("2")}));
  EXPECT_FALSE(std::filesystem::exists("html/firm1_2.htm"));
  EXPECT_EQ(walk.state.PageLines, Lines({ProductLine("2")}));
}

}  // namespace
