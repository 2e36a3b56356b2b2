/*
 * Runs the catalog step against a local server and checks how it turns the page's lines into firm
 * rows. Each case builds a page from lines, serves it through a new CatalogRun, calls ReadCatalog,
 * and then compares the firm table, the saved page, the window and the request log. The cases
 * cover a completed list, a page without a usable heading, a list that runs off the end of the
 * page, and a second run over a filled table. Expected texts are written in UTF-8, while the table
 * and the messages hold CP1251, so texts with Cyrillic letters are converted before comparison.
 */
#include "harvest/catalog_page.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "harvest/cp1251.h"
#include "harvest/errors.h"
#include "tests/support/step_run.h"
#include "tests/support/temp_dir.h"

namespace {

using harvest::FirmName;
using harvest::FirmUrl;
using harvest::Utf8ToCp1251;
using testing_support::PageBody;

// Marks where the list may begin: a firm link on a line above it is not taken, one on the
// heading's own line is.
const std::string kHeading = "<h1>Все разработчики программного обеспечения</h1>";

// Keeps link and name on one page line, because the list is read line by line. FirmLine("1",
// "One") should give the address "author_page_all.php?id=1" and the name "One".
std::string FirmLine(const std::string& id, const std::string& name) {
  return "<tr><td><a href=\"author_page_all.php?id=" + id + "\">" + name + "</a></td></tr>";
}

// One catalog phase against a loopback server, in a fresh working folder.
struct CatalogRun : testing_support::StepRun {
  explicit CatalogRun(const std::string& catalog) : StepRun({{"/catalog.php", catalog}}) {}

  // The firm table as (address after the site address, name) pairs.
  std::vector<std::pair<std::string, std::string>> Rows() const {
    std::vector<std::pair<std::string, std::string>> rows;
    for (int row = 0; row < firms.RowCount(); ++row) {
      std::string url = firms.Cell(row, FirmUrl);
      // With a start position of 0, rfind can match only at the very beginning, so this is a
      // prefix test. It is an EXPECT because the ASSERT macros cannot be used in a function that
      // returns a value.
      EXPECT_EQ(url.rfind(site.SiteAddress, 0), 0u) << url;
      rows.emplace_back(url.substr(site.SiteAddress.size()), firms.Cell(row, FirmName));
      // The catalog step must leave the site column empty, and checking it here covers every test
      // that calls Rows().
      EXPECT_EQ(firms.Cell(row, harvest::FirmSite), "");
    }
    return rows;
  }
};

using Rows = std::vector<std::pair<std::string, std::string>>;

struct FirmListCase {
  const char* name;
  std::vector<std::string> lines;
  Rows rows;  // address after "http://host/", name; in UTF-8
};

TEST(ReadCatalog, FillsTheFirmTableFromTheLinesAfterTheHeading) {
  // The list end counts only on lines after the first firm line, and there it wins over a link on
  // the same line. For a line with quotes, the address is the text between the first two, and the
  // name runs from the next ">" to the following "<". So class="firm" before the link gives the
  // address "firm", and "x " as the name when that text precedes the link.
  const FirmListCase cases[] = {
      {"lines between firms passed over, names unchanged, a firm linked twice gives two rows",
       {"<html>", kHeading, "<table>", FirmLine("1", "Альфа Софт"), "<tr><td>-</td></tr>",
        FirmLine("2", " Beta &amp; Co "), FirmLine("1", "Альфа Софт"), "</table>", "tail"},
       {{"author_page_all.php?id=1", "Альфа Софт"},
        {"author_page_all.php?id=2", " Beta &amp; Co "},
        {"author_page_all.php?id=1", "Альфа Софт"}}},
      {"heading and first firm on one line",
       {kHeading + "<a href=\"author_page_all.php?id=7\">Seven</a>", FirmLine("8", "Eight"),
        "</table>"},
       {{"author_page_all.php?id=7", "Seven"}, {"author_page_all.php?id=8", "Eight"}}},
      {"a firm link above the heading is not taken",
       {FirmLine("0", "Zero"), kHeading, "<p>intro</p>", FirmLine("1", "One"), "</table>"},
       {{"author_page_all.php?id=1", "One"}}},
      {"the first firm line also holding the list end does not end the list",
       {kHeading, "<a href=\"author_page_all.php?id=1\">One</a></table>", FirmLine("2", "Two"),
        "</table>", FirmLine("3", "Three")},
       {{"author_page_all.php?id=1", "One"}, {"author_page_all.php?id=2", "Two"}}},
      {"a later line holding a firm link and the list end ends the list untaken",
       {kHeading, FirmLine("1", "One"), FirmLine("2", "Two") + "</table>", FirmLine("3", "Three"),
        "</table>"},
       {{"author_page_all.php?id=1", "One"}}},
      {"a quoted attribute before the link",
       {kHeading, "<td class=\"firm\"><a href=\"author_page_all.php?id=3\">Three</a></td>",
        "<td class=\"firm\">x <a href=\"author_page_all.php?id=4\">Four</a></td>", "</table>"},
       {{"firm", ""}, {"firm", "x "}}},
      {"a single double quote",
       {kHeading, "<a href=author_page_all.php?id=4\">Four</a>", "</table>"},
       {{"", "Four"}}},
      {"no double quote",
       {kHeading, "<a href=author_page_all.php?id=5>Five</a>", "</table>"},
       {{"", "Five"}}},
      {"no \"<\" after the \">\"",
       {kHeading, "<a href=\"author_page_all.php?id=6\">Six", "</table>"},
       {{"author_page_all.php?id=6", ""}}},
  };
  for (const FirmListCase& c : cases) {
    SCOPED_TRACE(c.name);
    CatalogRun catalog(PageBody(c.lines));
    // The table starts with two rows, one of them holding an old address, so cases that expect a
    // single firm also prove that earlier rows are dropped.
    catalog.firms.SetCell(0, FirmUrl, "http://stale/");
    catalog.firms.AddRow();

    bool filled = false;
    // The result is declared outside the macro so that it can be checked after the call. A throw
    // ends the whole test, leaving the later cases unrun.
    ASSERT_NO_THROW(filled = harvest::ReadCatalog(catalog.run));
    EXPECT_TRUE(filled);

    Rows expected;
    for (const auto& [url, name] : c.rows) expected.emplace_back(url, Utf8ToCp1251(name));
    EXPECT_EQ(catalog.Rows(), expected);
    EXPECT_EQ(testing_support::ReadFile("html/firms.htm"), PageBody(c.lines));
    EXPECT_TRUE(catalog.window.messages.empty());
    EXPECT_FALSE(catalog.window.closed);
    // Fatal, since the next line indexes the first request and must not do so on an empty log.
    ASSERT_EQ(catalog.server.requests().size(), 1u);
    EXPECT_EQ(catalog.server.requests()[0].target, "/catalog.php");
  }
}

TEST(ReadCatalog, WithoutAHeadingBeforeTheLastLineShowsTheMessageAndClosesTheWindow) {
  const struct {
    const char* name;
    std::string body;
  } cases[] = {
      {"no heading", PageBody({"<html>", FirmLine("1", "One"), "</table>"})},
      {"heading only on the last line", PageBody({FirmLine("1", "One"), "</table>", kHeading})},
      {"empty page", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CatalogRun catalog(c.body);
    // A recognisable old address shows below that this path keeps the table as it was, unlike a
    // completed run, which replaces it.
    catalog.firms.SetCell(0, FirmUrl, "http://earlier/");

    EXPECT_FALSE(harvest::ReadCatalog(catalog.run));

    EXPECT_EQ(catalog.window.messages,
              std::vector<std::string>{Utf8ToCp1251("Ошибка: Нет ни одного разработчика!")});
    EXPECT_TRUE(catalog.window.closed);
    // The page is saved even when no list is found in it.
    EXPECT_EQ(testing_support::ReadFile("html/firms.htm"), c.body);
    // The table is not written on this path.
    EXPECT_EQ(catalog.firms.RowCount(), 1);
    EXPECT_EQ(catalog.firms.Cell(0, FirmUrl), "http://earlier/");
    EXPECT_EQ(catalog.server.requests().size(), 1u);
  }
}

TEST(ReadCatalog, AListWithoutAnEndFailsAtThePageLineCount) {
  const struct {
    const char* name;
    std::vector<std::string> lines;
    Rows rows;
  } cases[] = {
      {"no firm link from the heading on",
       {FirmLine("1", "One"), kHeading, "<p>x</p>", "</table>"},
       {{"", ""}}},
      {"no list end after the first firm line",
       {kHeading, FirmLine("1", "One"), "<tr></tr>", FirmLine("2", "Two")},
       {{"author_page_all.php?id=1", "One"}, {"author_page_all.php?id=2", "Two"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CatalogRun catalog(PageBody(c.lines));
    catalog.firms.SetCell(0, FirmUrl, "http://stale/");
    try {
      harvest::ReadCatalog(catalog.run);
      // Not fatal, so the rows are still compared when nothing is thrown. An exception of another
      // type is not caught here and fails the test.
      ADD_FAILURE() << "no failure";
    } catch (const harvest::HarvestError& e) {
      EXPECT_STREQ(e.what(), "List index out of bounds (4)");
    }
    Rows rows;
    // Rows() cannot be used here: it expects the site address at the start of each cell, and
    // cutting that prefix from a blank address would throw.
    for (int row = 0; row < catalog.firms.RowCount(); ++row) {
      std::string url = catalog.firms.Cell(row, FirmUrl);
      if (!url.empty()) url = url.substr(catalog.site.SiteAddress.size());
      rows.emplace_back(url, catalog.firms.Cell(row, FirmName));
    }
    EXPECT_EQ(rows, c.rows);
  }
}

TEST(ReadCatalog, ASecondRunHoldsOnlyTheSecondCatalogsFirms) {
  const std::string first = PageBody(
      {kHeading, FirmLine("1", "One"), FirmLine("2", "Two"), FirmLine("3", "Three"), "</table>"});
  const std::string second = PageBody({kHeading, FirmLine("9", "Nine"), "</table>"});
  CatalogRun catalog(first);

  ASSERT_TRUE(harvest::ReadCatalog(catalog.run));
  ASSERT_EQ(catalog.firms.RowCount(), 3);
  // Fills a column the catalog step itself leaves empty. Rows() then fails if the value survives
  // the second run in row 0, which is reused for firm 9.
  catalog.firms.SetCell(0, harvest::FirmSite, "http://one.example/");
  catalog.Serve("/catalog.php", second);
  ASSERT_TRUE(harvest::ReadCatalog(catalog.run));

  EXPECT_EQ(catalog.Rows(), (Rows{{"author_page_all.php?id=9", "Nine"}}));
  // The second page replaces the saved file rather than being added to it.
  EXPECT_EQ(testing_support::ReadFile("html/firms.htm"), second);
}

}  // namespace
