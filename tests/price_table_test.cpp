/*
 * Feeds pages to GatherPriceTable through a HarvestState and compares the lines it adds to
 * PriceTableLines. On each page the gathering starts at the first line holding the marker and
 * stops before the next line that is just "</table>" once trimmed, leaving out lines with
 * "basket_add.php". The state carries the result from one page to the next, so the order of the
 * calls is the order of the lines. Failures are checked by the index at which the reading ran off
 * the page.
 */
#include "harvest/price_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harvest/cp1251.h"
#include "harvest/errors.h"
#include "harvest/harvest_state.h"

namespace {

using harvest::GatherPriceTable;
using harvest::HarvestState;
using harvest::Page;
using harvest::Utf8ToCp1251;

// UTF-8 here; pages and expectations are converted to CP1251 as a whole.
const std::string kMarker =
    "<table cellspacing=\"0\" cellpadding=\"0\" border=\"0\" width=\"100%\"><tr><td "
    "class=\"info\"><b>описание</b>";

// Converts line by line, so indexes are the same before and after.
Page Cp1251Page(const std::vector<std::string>& utf8_lines) {
  Page page;
  for (const std::string& line : utf8_lines) page.push_back(Utf8ToCp1251(line));
  return page;
}

// Runs the gathering over the pages in order, as the pricing-page walk does.
Page Gather(const std::vector<Page>& pages) {
  // One state serves all the pages: PageLines is replaced for each, while PriceTableLines keeps
  // growing.
  HarvestState state;
  for (const Page& page : pages) {
    state.PageLines = page;
    GatherPriceTable(state);
  }
  return state.PriceTableLines;
}

TEST(GatherPriceTable, GathersTheFirstTableLessBasketLines) {
  const std::string row = "<tr><td>Лицензия на 1 ПК</td><td>900 руб.</td></tr>";
  const std::string basket = "<tr><td><a href=\"basket_add.php?id=5\">купить</a></td></tr>";
  struct Case {
    const char* name;
    std::vector<Page> pages;
    Page expected;
  };
  // The closing line must equal "</table>" after trimming, in lower case; "</table>x" is gathered
  // as an ordinary row. A marker line that also has a basket link still opens the table but is
  // itself left out, so that case yields only the row below it. After the first closing line the
  // rest of the page is ignored, a second marker included.
  const Case cases[] = {
      {"no marker adds nothing", {Cp1251Page({"<html>", "<table>", row, "</table>"})}, {}},
      {"marker line first, end line left out",
       {Cp1251Page({"<html>", "<div>" + kMarker + "</td></tr>", row, "</table>", "</html>"})},
       {"<div>" + kMarker + "</td></tr>", row}},
      {"pages yielding 3, 0 and 2 lines",
       {Cp1251Page({kMarker, "a1", "a2", "</table>"}), Cp1251Page({"<p>no table</p>"}),
        Cp1251Page({"x", kMarker, "c1", "</table>", "after"})},
       {kMarker, "a1", "a2", kMarker, "c1"}},
      {"end line between blanks and tabs ends the table",
       {Cp1251Page({kMarker, "a1", " \t</table>\t ", "a2", "</table>"})},
       {kMarker, "a1"}},
      {"other text around the end tag, or capitals, do not end it",
       {Cp1251Page({kMarker, "</table> </tr>", "x</table>", "</table>x", "</TABLE>", "</table>"})},
       {kMarker, "</table> </tr>", "x</table>", "</table>x", "</TABLE>"}},
      {"basket lines skipped, the marker line included",
       {Cp1251Page(
           {kMarker + "<a href=\"basket_add.php\">", row, basket, "  basket_add.php", "</table>"})},
       {row}},
      {"leading blanks, tabs and markup kept",
       {Cp1251Page({"\t" + kMarker, "    <tr>\t<td> 1 </td>", "</table>"})},
       {"\t" + kMarker, "    <tr>\t<td> 1 </td>"}},
      {"second table on the page not gathered",
       {Cp1251Page({kMarker, "first", "</table>", kMarker, "second", "</table>"})},
       {kMarker, "first"}},
      {"marker on a line below an end line",
       {Cp1251Page({"</table>", "<p>", kMarker, "a1", "</table>"})},
       {kMarker, "a1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Gather(c.pages), Cp1251Page(c.expected));
  }
}

TEST(GatherPriceTable, AppendsToTheLinesOfEarlierPages) {
  HarvestState state;
  state.PriceTableLines = {"earlier"};
  state.PageLines = Cp1251Page({kMarker, "row", "</table>"});
  GatherPriceTable(state);
  EXPECT_EQ(state.PriceTableLines, Cp1251Page({"earlier", kMarker, "row"}));
}

TEST(GatherPriceTable, FailsWhenThePageEndsFirst) {
  struct Case {
    const char* name;
    Page page;
    const char* message;
  };
  // A closing line is looked for below the marker only. With the marker at index 2 of three lines
  // the walk fails at 3, and "</table >" does not close because of its inner blank. A page without
  // lines fails at index 0, whereas a page that has lines but no marker passes quietly.
  const Case cases[] = {
      {"marker on the last line", {"<html>", "<p>", kMarker}, "List index out of bounds (3)"},
      {"end line missing",
       {kMarker, "row", "</table >", "</tbody>"},
       "List index out of bounds (4)"},
      {"page without lines", {}, "List index out of bounds (0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HarvestState state;
    state.PageLines = Cp1251Page(c.page);
    try {
      GatherPriceTable(state);
      // Reached when the call returns without throwing, which would otherwise let the case pass
      // unnoticed.
      ADD_FAILURE() << "no failure";
    } catch (const harvest::HarvestError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

}  // namespace
