/*
 * Runs ReadPricingPage as a whole: it requests a product's page from a loopback server, saves it
 * under html/ and cuts the product's name, category, subcategory, short description and details
 * link out of its lines. A false result means the product was read, and true means it was passed
 * over while resuming. Harness prepares the state and server for one product, and each table row
 * gets a new one. Page texts are written in UTF-8 here and compared in CP1251, where a Cyrillic
 * letter is one byte.
 */
#include "harvest/pricing_page.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harvest/cp1251.h"
#include "harvest/errors.h"
#include "tests/support/step_run.h"
#include "tests/support/temp_dir.h"

namespace {

using harvest::Utf8ToCp1251;
using testing_support::PageBody;
using testing_support::ReadFile;

constexpr char kTarget[] = "/program_page_pricing.php?id=5";
// The 3 and the 1 are the FirmRow and ProductIndex that Harness sets, so both must change
// together.
constexpr char kSavedName[] = "html/firm3_product1.htm";
const std::string kStale = "stale";

// One product link, line 1 of ProductUrls, of firm row 3, served from a real loopback server;
// every product value starts stale so that each one is seen to be set.
struct Harness : testing_support::StepRun {
  explicit Harness(const std::string& body) : StepRun({{kTarget, body}}) {
    // The address is passed without its leading slash, while the target that the server records
    // has it. The first entry is a decoy: a request for it would show up as another target.
    state.ProductUrls = {server.url("other"), server.url(kTarget + 1)};
    state.FirmRow = 3;
    state.ProductIndex = 1;
    state.ProductName = state.Category = state.Subcategory = kStale;
    state.ShortDesc = state.DetailsUrl = kStale;
  }
};

const std::string kName = "<td><h2>Тарн Редактор 2.0</h2></td>";
// The first link is the home page; the two catalog links after it give the category and the
// subcategory.
const std::string kCrumb =
    "<td><a href=\"http://home.test/\" class=\"link_2\">Главная</a> &raquo; <a "
    "href=\"catalog_search.php?id=12\" class=\"link_2\">Графика</a> &raquo; <a "
    "href=\"catalog_search.php?id=34\" class=\"link_2\">Редакторы</a></td>";
const std::string kDesc = "<td><br><p>Простой редактор для <b>всех</b>.</p></td>";
const std::string kDetails =
    "<a href=\"program_page_details.php?id=77\" class=\"link_2\">подробности</a>";

TEST(ReadPricingPage, ReadsNameBreadcrumbShortDescriptionAndDetailsLink) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    const char* product;
    const char* category;
    // Where the link class before the subcategory is missing, DeleteThrough removes 8 characters,
    // one less than the length of "link_2"> with its quotes. A category of 7 letters goes together
    // with the "<" behind it, so the subcategory starts at "/a>". One of 8 letters leaves "</a>"
    // in front, and the text before its "<" is empty. The counts hold because the cutting is done
    // on CP1251 bytes.
    const char* subcategory;
    // Lines are joined by LF CR up to the one with "</p>", so an empty line shows as two joints in
    // a row. If the opening line already has an earlier "</p>", no further line is added and the
    // cut comes out empty.
    const char* short_desc;
    const char* details;  // after the site address; nullptr: DetailsUrl empty
  };
  const char* kFullDetails = "program_page_details.php?id=77";
  // Four of these rows put one marker each on the last line, which shows that each search covers
  // that line. They also show that each value is looked for on the whole page, whatever the order
  // of the markers. A page without a name still has its other values read.
  const Case cases[] = {
      {"each marker on its own line",
       {"<html>", kName, kCrumb, kDesc, kDetails, "</html>"},
       "Тарн Редактор 2.0",
       "Графика",
       "Редакторы",
       "Простой редактор для <b>всех</b>.",
       kFullDetails},
      {"markers above the name line, name on the last line",
       {kCrumb, kDesc, kDetails, kName},
       "Тарн Редактор 2.0",
       "Графика",
       "Редакторы",
       "Простой редактор для <b>всех</b>.",
       kFullDetails},
      {"breadcrumb on the last line",
       {kName, kDesc, kDetails, kCrumb},
       "Тарн Редактор 2.0",
       "Графика",
       "Редакторы",
       "Простой редактор для <b>всех</b>.",
       kFullDetails},
      {"short description on the last line",
       {kName, kCrumb, kDetails, kDesc},
       "Тарн Редактор 2.0",
       "Графика",
       "Редакторы",
       "Простой редактор для <b>всех</b>.",
       kFullDetails},
      {"details link on the last line",
       {kName, kCrumb, kDesc, kDetails},
       "Тарн Редактор 2.0",
       "Графика",
       "Редакторы",
       "Простой редактор для <b>всех</b>.",
       kFullDetails},
      {"no marker at all", {"<html>", "</html>"}, "", "", "", "", nullptr},
      {"name without its closing text", {"<td><h2>Тарн Редактор</h2>"}, "", "", "", "", nullptr},
      {"name split over two lines",
       {"<td><h2>Тарн", "Редактор</h2></td>"},
       "",
       "",
       "",
       "",
       nullptr},
      {"breadcrumb of another home domain",
       {"<a href=\"http://other.test/\" class=\"link_2\">Главная</a> <a "
        "href=\"catalog_search.php?id=12\" class=\"link_2\">Графика</a>"},
       "",
       "",
       "",
       "",
       nullptr},
      {"no second link class: the first 8 characters go",
       {"<a href=\"http://home.test/\" class=\"link_2\">Главная</a> / <a "
        "href=\"catalog_search.php?id=12\">Графика</a> / Редакторы<br>"},
       "",
       "Графика",
       "/a> / Редакторы",
       "",
       nullptr},
      {"no second link class after an 8-character category",
       {"<a href=\"http://home.test/\" class=\"link_2\">Главная</a> / <a "
        "href=\"catalog_search.php?id=12\">Мультики</a> / Редакторы"},
       "",
       "Мультики",
       "",
       "",
       nullptr},
      {"breadcrumb without a catalog link",
       {"<a href=\"http://home.test/\" class=\"link_2\">Главная</a> / <b>Программы</b>"},
       "",
       "Главная",
       "/a> / ",
       "",
       nullptr},
      {"short description over four lines, one of them empty",
       {"<br><p>Первая", "вторая", "", "четвёртая</p> и хвост", "</p>"},
       "",
       "",
       "",
       "Первая\n\rвторая\n\r\n\rчетвёртая",
       nullptr},
      {"closing paragraph before the opening one",
       {"<p>Вступление</p><br><p>Описание", "продолжение</p>"},
       "",
       "",
       "",
       "",
       nullptr},
      {"details line without the closing quote and class",
       {"<a href=\"program_page_details.php?id=77\"  class=\"link_2\">подробности</a>"},
       "",
       "",
       "",
       "",
       ""},
      {"details line without the details address",
       {"<a href=\"details.php?id=77\" class=\"link_2\">подробности</a>"},
       "",
       "",
       "",
       "",
       "<a href=\"details.php?id=77\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string body = PageBody(c.lines, false);
    Harness h(body);

    EXPECT_FALSE(harvest::ReadPricingPage(h.run));

    EXPECT_EQ(h.state.ProductName, Utf8ToCp1251(c.product));
    EXPECT_EQ(h.state.Category, Utf8ToCp1251(c.category));
    EXPECT_EQ(h.state.Subcategory, Utf8ToCp1251(c.subcategory));
    EXPECT_EQ(h.state.ShortDesc, Utf8ToCp1251(c.short_desc));
    // nullptr stands for a page with no details line, where the field is empty. An empty text
    // stands for a line that was recognised but yielded no address, where the field holds the site
    // address alone.
    EXPECT_EQ(h.state.DetailsUrl,
              c.details ? h.site.SiteAddress + Utf8ToCp1251(c.details) : std::string());
    EXPECT_EQ(h.state.PageLines.size(), c.lines.size());
    // ASSERT, because the next line indexes the list and must not run on an empty one.
    ASSERT_EQ(h.server.requests().size(), 1u);
    EXPECT_EQ(h.server.requests()[0].target, kTarget);
    // The saved file has one CR LF more than the body served, as TextOfPage ends the last line
    // too.
    EXPECT_EQ(ReadFile(kSavedName), body + "\r\n");
  }
}

TEST(ReadPricingPage, PassesOverProductsWhileResuming) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    const char* last_product;
    const char* product;
    // Resuming ends at the product whose name equals LastProduct byte for byte, so a trailing
    // blank is enough to miss it. That product is passed over as well, having been stored already,
    // and reading starts with the one after it. An empty LastProduct matches a page on which no
    // name is found.
    bool still_resuming;
  };
  const Case cases[] = {
      {"name equal to the last product",
       {kName, kCrumb, kDesc, kDetails},
       "Тарн Редактор 2.0",
       "Тарн Редактор 2.0",
       false},
      {"another name",
       {kName, kCrumb, kDesc, kDetails},
       "Тарн Редактор 2.1",
       "Тарн Редактор 2.0",
       true},
      {"name differing by a trailing blank",
       {kName, kCrumb, kDesc, kDetails},
       "Тарн Редактор 2.0 ",
       "Тарн Редактор 2.0",
       true},
      {"empty last product, page without a name", {kCrumb, kDesc, kDetails}, "", "", false},
      {"empty last product, named page",
       {kName, kCrumb, kDesc, kDetails},
       "",
       "Тарн Редактор 2.0",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string body = PageBody(c.lines, false);
    Harness h(body);
    h.state.ResumeMode = true;
    h.state.LastProduct = Utf8ToCp1251(c.last_product);

    // True in each row, including the one that ends the resuming: the flag affects the next
    // product, not this one.
    EXPECT_TRUE(harvest::ReadPricingPage(h.run));

    EXPECT_EQ(h.state.ResumeMode, c.still_resuming);
    EXPECT_EQ(h.state.ProductName, Utf8ToCp1251(c.product));
    EXPECT_EQ(h.state.PageLines.size(), c.lines.size());
    // Nothing past the name is read for a product passed over.
    EXPECT_EQ(h.state.Category, kStale);
    EXPECT_EQ(h.state.Subcategory, kStale);
    EXPECT_EQ(h.state.ShortDesc, kStale);
    EXPECT_EQ(h.state.DetailsUrl, kStale);
    EXPECT_EQ(h.server.requests().size(), 1u);
    EXPECT_EQ(ReadFile(kSavedName), body + "\r\n");
  }
}

TEST(ReadPricingPage, FailsOnAnUnclosedShortDescriptionOrAnEmptyPage) {
  struct Case {
    const char* name;
    std::string body;
    const char* message;
  };
  const Case cases[] = {
      {"paragraph left open", PageBody({kName, "<br><p>Начало", "середина"}, false),
       "List index out of bounds (3)"},
      {"paragraph opened on the last line", PageBody({kName, kCrumb, "<br><p>Начало"}, false),
       "List index out of bounds (3)"},
      {"page without lines", "", "List index out of bounds (0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h(c.body);
    try {
      harvest::ReadPricingPage(h.run);
      ADD_FAILURE() << "no failure";
    } catch (const harvest::HarvestError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    // The page is saved before anything is read from it.
    EXPECT_TRUE(std::filesystem::exists(kSavedName));
  }
}

}  // namespace
