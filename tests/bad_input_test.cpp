// Bad input for every step: pages that are empty, noise, one huge line, NUL bytes, markers cut
// in half or in other letter case, odd page numbers and image addresses, and values that
// look like SQL. Each step gives its result or its own failure, never a crash or a hang.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "harvest/catalog_page.h"
#include "harvest/cp1251.h"
#include "harvest/details_page.h"
#include "harvest/errors.h"
#include "harvest/firm_page.h"
#include "harvest/page_fetching.h"
#include "harvest/page_lists.h"
#include "harvest/price_table.h"
#include "harvest/pricing_page.h"
#include "harvest/product_table.h"
#include "harvest/sql_query.h"
#include "tests/sqlite_file.h"
#include "tests/support/step_run.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using harvest::Cp1251ToUtf8;
using harvest::FirmSite;
using harvest::FirmUrl;
using harvest::HarvestError;
using harvest::Utf8ToCp1251;
using testing_support::PageBody;
using testing_support::ReadFile;

// The leading slash belongs to the target as Serve and Targets use it; Prepare steps over it with
// + 1 when it builds a full address through server.url.
constexpr char kFirmTarget[] = "/author_page_all.php?id=5";
constexpr char kPricingTarget[] = "/program_page_pricing.php?id=6";
constexpr char kDetailsTarget[] = "/program_page_details.php?id=7";
// Prepare stores this as the firm's site, so an outcome that still shows it proves that the step
// left the site alone.
constexpr char kEarlierSite[] = "http://earlier.example/";

// The same seed gives the same bytes on each run, since the standard fixes the sequence of
// mt19937, so the outcomes expected for noise can be written out in full.
std::string Noise(unsigned seed, std::size_t size, bool with_nul) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) {
    byte = static_cast<char>(random() % 256);
    // A page's text ends at its first NUL byte, so without this swap the noise would soon be cut
    // short instead of being searched to its end.
    if (!with_nul && byte == '\0') byte = '\x01';
  }
  return bytes;
}

// Values are held in Windows-1251 while the expected texts here are UTF-8, hence the conversion.
// The quotes make an empty value show as ''.
std::string Quoted(const std::string& text) { return "'" + Cp1251ToUtf8(text) + "'"; }

// One real loopback site serving every page kind and the images, in a fresh work folder; the
// image host is the server itself. Pages are served as set; anything else gets 404.
struct Site : testing_support::StepRun {
  Site()
      : StepRun({}, {.images_on_server = true,
                     .read_timeout_ms = 5000,
                     .connection_string = harvest::kConnectionString}) {}

  // Firm row 0 and product 0 of it, with the links and values a step before would leave.
  void Prepare() {
    // The functions that run one step call this first, so several steps can share a Site without
    // depending on the links an earlier step left. It does not reset what the steps produce, such
    // as ProductName or the price lines.
    firms.SetCell(0, FirmUrl, server.url(kFirmTarget + 1));
    firms.SetCell(0, FirmSite, kEarlierSite);
    state.FirmRow = 0;
    state.ProductIndex = 0;
    // One link is put in the list, so an outcome of 0 links shows that the firm walk emptied it.
    state.ProductUrls = {server.url(kPricingTarget + 1)};
    state.DetailsUrl = server.url(kDetailsTarget + 1);
  }
};

// The step's failure message, or what it left, in short.
template <typename Step, typename Summary>
std::string Outcome(Step step, Summary summary) {
  // Only a HarvestError becomes text; another exception leaves this function and fails the test.
  // The message is converted because it can quote page text, as in "'три' is not a valid integer
  // value". The summary is called only after the step has returned, so it reads the finished
  // state.
  try {
    step();
  } catch (const HarvestError& e) {
    return Cp1251ToUtf8(e.what());
  }
  return summary();
}

std::string RunCatalog(Site& s, const std::string& body) {
  s.Prepare();
  s.Serve("/catalog.php", body);
  // Captured by reference in both lambdas: the first stores the step's answer, the second reads it
  // once the step has run.
  bool filled = false;
  return Outcome([&] { filled = harvest::ReadCatalog(s.run); },
                 [&] {
                   return filled ? "firms " + std::to_string(s.firms.RowCount())
                                 : std::string("no developer");
                 });
}

std::string RunFirmPage(Site& s, const std::string& body) {
  s.Prepare();
  s.Serve(kFirmTarget, body);
  // Old values on purpose: the '' expected for logo and description then shows that the step
  // clears both, even when the page holds no firm block.
  s.state.LogoFileName = s.state.FirmDesc = "stale";
  return Outcome([&] { harvest::ReadFirmPage(s.run); },
                 [&] {
                   return "logo " + Quoted(s.state.LogoFileName) + " desc " +
                          Quoted(s.state.FirmDesc) + " site " + Quoted(s.firms.Cell(0, FirmSite));
                 });
}

std::string RunFirmWalk(Site& s, const std::string& body) {
  s.Prepare();
  // The walk starts from the page already in hand, so this page is not served and does not appear
  // among the requested targets.
  harvest::PageFromText(s.state.PageLines, s.WithHost(body));
  return Outcome([&] { harvest::WalkFirmPages(s.run); },
                 [&] {
                   return "last page " + std::to_string(s.state.LastPageNo) + " links " +
                          std::to_string(s.state.ProductUrls.size());
                 });
}

std::string RunPricingPage(Site& s, const std::string& body) {
  s.Prepare();
  s.Serve(kPricingTarget, body);
  return Outcome([&] { harvest::ReadPricingPage(s.run); },
                 [&] {
                   const harvest::HarvestState& st = s.state;
                   std::string details = st.DetailsUrl;
                   // rfind with position 0 matches only at the start of the text. The site address
                   // is swapped for SITE/ so that an expected outcome need not spell it out.
                   if (details.rfind(s.site.SiteAddress, 0) == 0) {
                     details = "SITE/" + details.substr(s.site.SiteAddress.size());
                   }
                   return "name " + Quoted(st.ProductName) + " category " + Quoted(st.Category) +
                          " sub " + Quoted(st.Subcategory) + " short " + Quoted(st.ShortDesc) +
                          " details " + Quoted(details);
                 });
}

std::string RunPricingWalk(Site& s, const std::string& body) {
  s.Prepare();
  harvest::PageFromText(s.state.PageLines, s.WithHost(body));
  return Outcome([&] { harvest::WalkPricingPages(s.run); },
                 [&] {
                   return "last page " + std::to_string(s.state.LastPageNo) + " price lines " +
                          std::to_string(s.state.PriceTableLines.size());
                 });
}

std::string RunPriceTable(Site& s, const std::string& body) {
  s.Prepare();
  harvest::PageFromText(s.state.PageLines, s.WithHost(body));
  return Outcome([&] { harvest::GatherPriceTable(s.state); },
                 [&] { return "price lines " + std::to_string(s.state.PriceTableLines.size()); });
}

std::string RunDetails(Site& s, const std::string& body) {
  s.Prepare();
  s.Serve(kDetailsTarget, body);
  return Outcome(
      [&] {
        // Two calls make one step: if reading the details fails, the download is skipped and the
        // outcome is that failure, even when the page holds a screenshot.
        harvest::ReadDetailsPage(s.run);
        harvest::DownloadScreenshot(s.run);
      },
      [&] {
        return "full lines " + std::to_string(s.state.FullDescLines.size()) + " screenshot " +
               Quoted(s.state.ScreenshotFileName);
      });
}

// The outcome when no firm marker is found: logo and description are emptied of "stale", and the
// site is still the one from Prepare.
const std::string kNoFirmBits = "logo '' desc '' site 'http://earlier.example/'";
// Here details is '' although Prepare sets DetailsUrl, so the pricing step must drop the old link
// itself. A link left over would belong to another product.
const std::string kNoPricingBits = "name '' category '' sub '' short '' details ''";

TEST(BadPages, EveryStepGivesItsResultOrItsFailure) {
  // The last line holds a product name marker. Text stops at the first NUL byte, which comes right
  // after the "before" line, so the expected name is '' and not 'after'.
  const std::string nul_lines = [] {
    std::string body = "before\r\n";
    for (int i = 0; i < 1000; ++i) body += std::string(40, '\0') + "\r\n";
    return body + PageBody({"<td><h2>after</h2></td>"});
  }();
  const struct {
    const char* name;
    std::string body;
    std::string catalog, firm, firm_walk, pricing, pricing_walk, price_table, details;
  } cases[] = {
      {"empty", "", "no developer", "List index out of bounds (0)", "List index out of bounds (0)",
       "List index out of bounds (0)", "List index out of bounds (0)",
       "List index out of bounds (0)", "List index out of bounds (0)"},
      {"only NUL bytes", std::string(4096, '\0') + "\r\n<td><h2>x</h2></td>", "no developer",
       "List index out of bounds (0)", "List index out of bounds (0)",
       "List index out of bounds (0)", "List index out of bounds (0)",
       "List index out of bounds (0)", "List index out of bounds (0)"},
      {"a line and then lines of NUL bytes", nul_lines, "no developer", kNoFirmBits,
       "last page 0 links 0", kNoPricingBits, "last page 0 price lines 0", "price lines 0",
       "full lines 0 screenshot ''"},
      {"noise with NUL bytes", Noise(1, 1 << 16, true), "no developer", kNoFirmBits,
       "last page 0 links 0", kNoPricingBits, "last page 0 price lines 0", "price lines 0",
       "full lines 0 screenshot ''"},
      {"noise without NUL bytes", Noise(2, 1 << 20, false), "no developer", kNoFirmBits,
       "last page 0 links 0", kNoPricingBits, "last page 0 price lines 0", "price lines 0",
       "full lines 0 screenshot ''"},
      {"one line of 50 MB", std::string(50 << 20, '<'), "no developer", kNoFirmBits,
       "last page 0 links 0", kNoPricingBits, "last page 0 price lines 0", "price lines 0",
       "full lines 0 screenshot ''"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Site s;
    // Pairs each runner with the outcome this case expects from it. The order matters: the list of
    // targets checked below follows it, with the two walks and the price table adding no request.
    const struct {
      const char* name;
      std::string (*run)(Site&, const std::string&);
      const std::string& outcome;
    } steps[] = {
        {"catalog page", RunCatalog, c.catalog},
        {"firm page", RunFirmPage, c.firm},
        {"firm walk", RunFirmWalk, c.firm_walk},
        {"pricing page", RunPricingPage, c.pricing},
        {"pricing walk", RunPricingWalk, c.pricing_walk},
        {"price table", RunPriceTable, c.price_table},
        {"details page", RunDetails, c.details},
    };
    for (const auto& step : steps) {
      SCOPED_TRACE(step.name);
      EXPECT_EQ(step.run(s, c.body), step.outcome);
      s.ClearPages();  // a 50 MB page served once is enough
    }
    // Each page saved, as its lines: the text up to the first NUL byte.
    harvest::Page page;
    // Passing the body through the page functions gives the text expected on disk, with the cut at
    // a NUL byte and the line ends already applied.
    harvest::PageFromText(page, c.body);
    const std::string saved = harvest::TextOfPage(page);
    for (const char* file : {"html/firms.htm", "html/firm0_0.htm", "html/firm0_product0.htm",
                             "html/firm0_product0_FullDescription.htm"}) {
      EXPECT_EQ(fs::file_size(file), saved.size()) << file;
    }
    EXPECT_EQ(ReadFile("html/firm0_0.htm"), saved);
    // No page of a list walk and no image was asked for.
    EXPECT_EQ(s.Targets(), (std::vector<std::string>{"/catalog.php", kFirmTarget, kPricingTarget,
                                                     kDetailsTarget}));
  }
}

TEST(BadPages, AFiftyMegabyteValueIsTakenWhole) {
  // 50 << 20 is 52,428,800 bytes, all of them in a single page line.
  const std::string huge(50 << 20, 'n');
  Site s;
  s.Prepare();
  s.Serve(kPricingTarget, "<html>\r\n<td><h2>" + huge + "</h2></td>");
  ASSERT_NO_THROW(harvest::ReadPricingPage(s.run));
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both 50 MB strings on a mismatch.
  EXPECT_TRUE(s.state.ProductName == huge);
  // The joined text is empty only if all four values are, and DetailsUrl was set by Prepare, so
  // this also checks that it was cleared.
  EXPECT_EQ(s.state.Category + s.state.Subcategory + s.state.ShortDesc + s.state.DetailsUrl, "");
  // The 28 bytes are 8 for "<html>" and its line end, 8 for the opening tags, 10 for the closing
  // tags and 2 for the line end that saving adds after the last line.
  EXPECT_EQ(fs::file_size("html/firm0_product0.htm"), huge.size() + 28);
}

// Whole markers, each on one line, as the steps look for them. The cases below cut or re-case one
// marker and keep the others whole, so each outcome tells what that one marker controls.
const std::string kHeading = "<h1>Все разработчики программного обеспечения</h1>";
const std::string kBlock =
    "<table cellspacing=\"0\" cellpadding=\"30\" border=\"0\" width=\"100%\">";
const std::string kPriceMarker =
    "<table cellspacing=\"0\" cellpadding=\"0\" border=\"0\" width=\"100%\"><tr><td "
    "class=\"info\"><b>описание</b>";
// The stored name takes its extension from this address and its number from a counter, so the
// first screenshot of a Site is 00000001.png.
const std::string kShot =
    "<td width=\"160\" align=\"center\" valign=\"top\"><img src=\"http://HOST/tarnwick/Screens/"
    "s.png\" alt=\"\"></td>";

struct MarkerCase {
  const char* name;
  std::vector<std::string> lines;  // UTF-8
  std::string outcome;
};

// A pointer range lets tables of different lengths share this loop. Each case gets its own Site,
// so the image counters start over and an expected file name does not depend on the cases before
// it.
void RunMarkerCases(const MarkerCase* begin, const MarkerCase* end,
                    std::string (*run)(Site&, const std::string&)) {
  for (const MarkerCase* c = begin; c != end; ++c) {
    SCOPED_TRACE(c->name);
    Site s;
    // Served for all the tables, though only the details runner has a use for it; without it the
    // screenshot request would get a 404 and the case would end in that failure.
    s.Serve("/tarnwick/Screens/s.png", "PNG");
    EXPECT_EQ(run(s, PageBody(c->lines)), c->outcome);
  }
}

TEST(BadPages, MarkersCutInHalfOrInOtherLetterCaseAreNotFound) {
  // Without the heading the step just reports no developer. Once the heading is found, a missing
  // firm link or list end sends the search past the last line, and the failure names the first
  // index that is not there: three lines give (3), four give (4). A firm link cut in two runs off
  // the page even though "</table>" stands below it.
  const MarkerCase catalog[] = {
      {"heading cut over two lines",
       {"<h1>Все разработчики", "программного обеспечения</h1>",
        "<a href=\"author_page_all.php?id=1\">One</a>", "</table>"},
       "no developer"},
      {"heading in capitals",
       {"<h1>ВСЕ РАЗРАБОТЧИКИ ПРОГРАММНОГО ОБЕСПЕЧЕНИЯ</h1>",
        "<a href=\"author_page_all.php?id=1\">One</a>", "</table>"},
       "no developer"},
      {"firm link cut over two lines",
       {kHeading, "<a href=\"author_page_", "all.php?id=1\">One</a>", "</table>"},
       "List index out of bounds (4)"},
      {"firm link in capitals",
       {kHeading, "<a href=\"AUTHOR_PAGE_ALL.PHP?ID=1\">One</a>", "</table>"},
       "List index out of bounds (3)"},
      {"list end in capitals",
       {kHeading, "<a href=\"author_page_all.php?id=1\">One</a>", "</TABLE>"},
       "List index out of bounds (3)"},
      {"list end cut over two lines",
       {kHeading, "<a href=\"author_page_all.php?id=1\">One</a>", "</tab", "le>"},
       "List index out of bounds (4)"},
  };
  RunMarkerCases(std::begin(catalog), std::end(catalog), RunCatalog);

  // Without the firm block the paragraph is not read at all, while a missing logo marker still
  // lets 'About' be taken. The paragraph itself is required once the block is found: if its start
  // or end is not recognised, the search runs off the page, so four lines give (4) and five give
  // (5).
  const MarkerCase firm[] = {
      {"firm block cut over two lines",
       {"<table cellspacing=\"0\" cellpadding=\"30\"", "border=\"0\" width=\"100%\">",
        "<p>About</p>", "end"},
       kNoFirmBits},
      {"firm block in capitals",
       {"<TABLE CELLSPACING=\"0\" CELLPADDING=\"30\" BORDER=\"0\" WIDTH=\"100%\">", "<p>About",
        "</p>", "end"},
       kNoFirmBits},
      {"logo marker cut over two lines",
       {kBlock, "<img src=\"http://HOST/Scr", "eens/vendors/a.gif\" alt=\"\">", "<p>About", "</p>",
        "end"},
       "logo '' desc 'About' site 'http://earlier.example/'"},
      {"paragraph in capitals",
       {kBlock, "<P>About", "</P>", "end"},
       "List index out of bounds (4)"},
      {"paragraph end cut over two lines",
       {kBlock, "<p>About", "</p", ">", "end"},
       "List index out of bounds (5)"},
      {"site link in capitals",
       {"<a href=\"http://own/\" target=\"_blank\" CLASS=\"LINK_2\">сайт разработчика</a>"},
       kNoFirmBits},
  };
  RunMarkerCases(std::begin(firm), std::end(firm), RunFirmPage);

  // A walk does not fail on a missing marker. An unrecognised page list or linked cell leaves the
  // last page at 0, and a product link cut in two is simply not counted.
  const MarkerCase firm_walk[] = {
      {"page list marker in capitals",
       {"<TD>СТРАНИЦЫ:</TD>", "<td class=\"sear1\"><a class=\"link_11\">3</a></td>", "</tr>"},
       "last page 0 links 0"},
      {"linked cell in capitals",
       {"<td>страницы:</td>", "<TD CLASS=\"SEAR1\"><a class=\"link_11\">3</a></td>", "</tr>"},
       "last page 0 links 0"},
      {"product link cut over two lines",
       {"<td class=\"pad2\" valign=\"top\"><a href=\"program_page_",
        "pricing.php?id=1\" class=\"x\">One</a></td>", "end"},
       "last page 0 links 0"},
  };
  RunMarkerCases(std::begin(firm_walk), std::end(firm_walk), RunFirmWalk);

  // A start marker that is not found leaves its value empty. A short description that has started
  // must also end: with "</P>" in capitals the search passes all three lines and fails at index 3.
  const MarkerCase pricing[] = {
      {"name cut over two lines", {"<td><h", "2>Name</h2></td>"}, kNoPricingBits},
      {"name in capitals", {"<TD><H2>Name</H2></TD>"}, kNoPricingBits},
      {"short description cut over two lines", {"<br>", "<p>Short</p>"}, kNoPricingBits},
      {"short description end in capitals",
       {"<br><p>Short</P>", "more", "end"},
       "List index out of bounds (3)"},
      {"details link in capitals",
       {"<a href=\"program_page_details.php?id=7\" CLASS=\"LINK_2\">подробности</a>"},
       kNoPricingBits},
  };
  RunMarkerCases(std::begin(pricing), std::end(pricing), RunPricingPage);

  // As with the other lists, a table that starts must end, while one that does not start gives 0
  // lines. The 2 lines of the last case are the marker line and the link in capitals, taken as an
  // ordinary line; the "</table>" line is not counted.
  const MarkerCase price_table[] = {
      {"table end in capitals",
       {kPriceMarker, "<tr><td>1</td></tr>", "</TABLE>"},
       "List index out of bounds (3)"},
      {"table marker cut over two lines",
       {"<table cellspacing=\"0\" cellpadding=\"0\" border=\"0\" width=\"100%\"><tr>",
        "<td class=\"info\"><b>описание</b>", "</table>"},
       "price lines 0"},
      {"basket link in capitals",
       {kPriceMarker, "<a href=\"BASKET_ADD.PHP?id=1\">", "</table>"},
       "price lines 2"},
  };
  RunMarkerCases(std::begin(price_table), std::end(price_table), RunPriceTable);

  // The first two cases find the start but not the end, so they fail at index 3 and index 2 and
  // the screenshot on the page is not reached. In the last two the description and the screenshot
  // are independent: either can be missing while the other is still taken.
  const MarkerCase details[] = {
      {"end marker cut over two lines",
       {"<br><p>Full</span><br />", "<br />", kShot},
       "List index out of bounds (3)"},
      {"end marker in capitals",
       {"<br><p>Full</SPAN><BR /><BR />", kShot},
       "List index out of bounds (2)"},
      {"start in capitals",
       {"<BR><P>Full</span><br /><br />", kShot},
       "full lines 0 screenshot '00000001.png'"},
      {"screenshot cell in capitals",
       {"<br><p>Full</span><br /><br />",
        "<TD WIDTH=\"160\" ALIGN=\"center\" VALIGN=\"top\"><img src=\"http://HOST/tarnwick/"
        "Screens/s.png\">"},
       "full lines 1 screenshot ''"},
  };
  RunMarkerCases(std::begin(details), std::end(details), RunDetails);
}

// A page list whose last linked cell carries `number`, as link text and in its address.
std::string PageList(const std::string& number) {
  // The same page serves both walks. It carries one product link, so an outcome of 0 links is not
  // due to a page without products.
  return PageBody({"<td>страницы:</td>",
                   "<td class=\"sear1\"><a href=\"x&page=" + number + "\" class=\"link_11\">" +
                       number + "</a></td>",
                   "</tr>",
                   "<td class=\"pad2\" valign=\"top\"><a href=\"program_page_pricing.php?id=1\" "
                   "class=\"x\">One</a></td>",
                   "end"});
}

TEST(BadPages, PageListsWithHugeOrNonNumericNumbers) {
  // The refused numbers each break one rule of StrToInt: 2147483648 is one above the largest
  // value, "$123456789" has nine significant digits, "0x" has none, and "+-3" has a second sign.
  // "$7FFFFFFF" and "$FFFFFFFF" are accepted as 2147483647 and -1.
  const struct {
    const char* number;
    std::string firm_walk, pricing_walk;
    int requests;  // further pages asked for by each walk
  } cases[] = {
      {"99999999999", "'99999999999' is not a valid integer value",
       "'99999999999' is not a valid integer value", 0},
      {"-99999999999", "'-99999999999' is not a valid integer value",
       "'-99999999999' is not a valid integer value", 0},
      {"2147483648", "'2147483648' is not a valid integer value",
       "'2147483648' is not a valid integer value", 0},
      {"$123456789", "'$123456789' is not a valid integer value",
       "'$123456789' is not a valid integer value", 0},
      {"1e3", "'1e3' is not a valid integer value", "'1e3' is not a valid integer value", 0},
      {"3.0", "'3.0' is not a valid integer value", "'3.0' is not a valid integer value", 0},
      {"три", "'три' is not a valid integer value", "'три' is not a valid integer value", 0},
      {"0x", "'0x' is not a valid integer value", "'0x' is not a valid integer value", 0},
      {"+-3", "'+-3' is not a valid integer value", "'+-3' is not a valid integer value", 0},
      // The largest number walks until a further page fails; the smallest walks none.
      {"2147483647", "HTTP/1.1 404 Not Found", "HTTP/1.1 404 Not Found", 1},
      {"$7FFFFFFF", "HTTP/1.1 404 Not Found", "HTTP/1.1 404 Not Found", 1},
      {"-2147483648", "last page -2147483648 links 0", "last page -2147483648 price lines 0", 0},
      {"$FFFFFFFF", "last page -1 links 0", "last page -1 price lines 0", 0},
  };
  // With a last page below 0 the expected count is 0 links, although the page in hand holds one:
  // that page is not gathered from either.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    Site s;
    EXPECT_EQ(RunFirmWalk(s, PageList(c.number)), c.firm_walk);
    EXPECT_EQ(RunPricingWalk(s, PageList(c.number)), c.pricing_walk);
    std::vector<std::string> expected;
    // The page in hand counts as page 0, so the first request is for page 1. It is not served, and
    // its 404 ends each walk after a single request, which gives one target from the firm walk and
    // one from the pricing walk.
    if (c.requests > 0)
      expected = {std::string(kFirmTarget) + "&page=1", std::string(kPricingTarget) + "&page=1"};
    EXPECT_EQ(s.Targets(), expected);
  }
}

// Firm pages whose logo address, cut from the line's first double quote, is `address`.
std::string LogoPage(const std::string& address) {
  // The image with an ordinary logo address makes this a logo line, while the link in front of it
  // supplies the address under test, so an address of any shape can be tried.
  return PageBody({kBlock,
                   "<a href=\"" + address +
                       "\" alt=\"\"><img src=\"http://HOST/Screens/vendors/a.gif\" alt=\"\"></a>",
                   "<p>About</p>", "end"});
}

// Every file under the work folder, relative to it.
std::set<std::string> FilesHere() {
  // The set makes the comparison independent of the order in which the folder is read. Folders are
  // left out, so an images folder with nothing in it does not show.
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(fs::current_path())) {
    if (!entry.is_directory()) files.insert(fs::relative(entry.path()).string());
  }
  return files;
}

TEST(BadImageAddresses, OtherSchemesFailAndOddExtensionsStayInsideImages) {
  const struct {
    const char* name;
    std::string address;  // HOST stands for the server
    std::string outcome;
    std::string file;   // the image file made, empty for none
    std::string bytes;  // what it holds
    std::string request;
  } cases[] = {
      {"a local file", "file:///etc/passwd",
       "HTTP request failed: Protocol \"file\" not supported or disabled in libcurl",
       "images/ic_00001.", "", ""},
      {"a local file with an extension", "file:///etc/host.conf",
       "HTTP request failed: Protocol \"file\" not supported or disabled in libcurl",
       "images/ic_00001.conf", "", ""},
      {"ftp", "ftp://HOST/Screens/vendors/a.gif",
       "HTTP request failed: Protocol \"ftp\" not supported or disabled in libcurl",
       "images/ic_00001.gif", "", ""},
      {"https", "https://HOST/Screens/vendors/a.gif",
       "HTTP request failed: Protocol \"https\" not supported or disabled in libcurl",
       "images/ic_00001.gif", "", ""},
      {"a query", "http://HOST/Screens/vendors/a.gif?v=2",
       "logo 'ic_00001.gif?v=2' desc '' site 'http://earlier.example/'", "images/ic_00001.gif?v=2",
       "GIF", "/Screens/vendors/a.gif?v=2"},
      {"no dot", "http://localhost:PORT/logo",
       "logo 'ic_00001.' desc '' site 'http://earlier.example/'", "images/ic_00001.", "GIF",
       "/logo"},
      {"ending in ..", "http://HOST/Screens/vendors/..",
       "logo 'ic_00001.' desc '' site 'http://earlier.example/'", "images/ic_00001.", "GIF",
       "/Screens/vendors/.."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Site s;
    std::string address = c.address;
    // The case without a dot names localhost and a port, since a dot anywhere in the address, the
    // host included, would count as the start of an extension.
    if (size_t at = address.find("PORT"); at != std::string::npos)
      address.replace(at, 4, std::to_string(s.server.port()));
    s.Serve("/Screens/vendors/a.gif?v=2", "GIF");
    s.Serve("/logo", "GIF");
    // Served under the literal "..": the request is expected to arrive with the path exactly as
    // the page gives it, not shortened to "/Screens/".
    s.Serve("/Screens/vendors/..", "GIF");
    EXPECT_EQ(RunFirmPage(s, LogoPage(address)), c.outcome);
    // The number is used up by failed downloads too, as the counter is 1 in each case whatever the
    // outcome.
    EXPECT_EQ(s.state.LogoCounter, 1);
    EXPECT_EQ(FilesHere(), (std::set<std::string>{"html/firm0_0.htm", c.file}));
    EXPECT_EQ(ReadFile(c.file), c.bytes);
    std::vector<std::string> targets{kFirmTarget};
    // An empty request means that the server saw nothing but the firm page, which holds for the
    // refused schemes.
    if (!c.request.empty()) targets.push_back(c.request);
    EXPECT_EQ(s.Targets(), targets);
  }
}

// A name with "/" after the last "." names a file in a folder that is not there, and the
// extension never holds "..": no image name can climb out of images/.
TEST(BadImageAddresses, ANameTheFileSystemRefusesEndsTheRunBeforeTheRequest) {
  // The names follow from the text after the last dot. In "a.gif/../../../../x" that dot is the
  // second one of the last "..", which leaves "/x" and so "ic_00001./x", in a folder that does not
  // exist. A name ending in "/" is refused as a directory, and the long one has 9 + 300 = 309
  // bytes, above the usual limit of 255.
  const struct {
    const char* name;
    std::string page;  // HOST stands for the server
    std::string file;  // the name refused, under images/
    const char* reason;
  } cases[] = {
      {"logo with \"/\" after the last dot", LogoPage("http://HOST/Screens/vendors/a.gif/x"),
       "ic_00001.gif/x", "No such file or directory"},
      {"logo with \"../\" after the last dot",
       LogoPage("http://HOST/Screens/vendors/a.gif/../../../../x"), "ic_00001./x",
       "No such file or directory"},
      {"logo with \"/\" as the last character", LogoPage("http://HOST/Screens/vendors/a.gif/"),
       "ic_00001.gif/", "Is a directory"},
      {"logo with a 300-byte extension",
       LogoPage("http://HOST/Screens/vendors/a." + std::string(300, 'g')),
       "ic_00001." + std::string(300, 'g'), "File name too long"},
      {"screenshot climbing out",
       PageBody(
           {"<td width=\"160\" align=\"center\" valign=\"top\"><img src=\"http://HOST/tarnwick/"
            "Screens/a.png/../../../../etc/passwd\" alt=\"\">"}),
       "00000001./etc/passwd", "No such file or directory"},
      {"screenshot with \"..\" at the end",
       PageBody(
           {"<td width=\"160\" align=\"center\" valign=\"top\"><img src=\"http://HOST/tarnwick/"
            "Screens/a.png/../\" alt=\"\">"}),
       "00000001./", "Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Site s;
    // Logo names start with "ic_" and screenshot names with the bare number, so the expected name
    // also tells which step to run.
    const bool logo = c.file.starts_with("ic_");
    std::string outcome;
    if (logo) {
      outcome = RunFirmPage(s, c.page);
    } else {
      // No details page: the screenshot is looked for on the page in hand.
      s.state.DetailsUrl.clear();
      harvest::PageFromText(s.state.PageLines, s.WithHost(c.page));
      // If the download went through, "no failure" would stand in the comparison below and show
      // plainly what happened.
      outcome = Outcome([&] { harvest::DownloadScreenshot(s.run); }, [] { return "no failure"; });
    }
    // The failure names the absolute path, so the expected text is built from the current work
    // folder.
    EXPECT_EQ(outcome, "Cannot create file \"" + (fs::current_path() / "images" / c.file).string() +
                           "\". " + c.reason);
    // Nothing was written anywhere, and the image was not asked for.
    std::set<std::string> files;
    // The firm page is saved before its logo is tried, so its file remains after the failure. The
    // screenshot case starts from a page in hand and saves none.
    if (logo) files.insert("html/firm0_0.htm");
    EXPECT_EQ(FilesHere(), files);
    EXPECT_EQ(s.Targets(),
              logo ? std::vector<std::string>{kFirmTarget} : std::vector<std::string>{});
  }
}

TEST(BadImageAddresses, ImageNamesNeverHoldAFolderAboveImages) {
  // The name is asked for directly, with no server and no file made, so these addresses need not
  // be ones that could be fetched.
  for (const char* address : {"http://h/a.b/../../x", "http://h/..", "http://h/a./../", "../..",
                              "./../../x", "http://h/a.gif/../../../../etc/passwd", ".", "", "x"}) {
    SCOPED_TRACE(address);
    for (harvest::ImageKind kind :
         {harvest::ImageKind::kFirmLogo, harvest::ImageKind::kProductScreenshot}) {
      const fs::path name = harvest::ImageFileName(kind, 1, address);
      // Walking a path yields its parts one by one, so ".." is caught as a whole folder name,
      // while two dots inside a longer name would pass.
      for (const fs::path& part : name) EXPECT_NE(part, "..") << name;
      // Joining a folder with an absolute path drops the folder, so an absolute name would land
      // outside images whatever its parts were.
      EXPECT_FALSE(name.is_absolute()) << name;
    }
  }
}

// Values cut from pages that look like SQL, are full of quotes or span several lines.
TEST(BadValues, SqlLookingQuotedAndMultiLineValuesAreStoredAsTheyStand) {
  // The last value contains U+0098, written as \xc2\x98, which stands for byte 0x98, the one
  // Windows-1251 gives no letter. It has to survive the conversion both ways like the rest.
  const struct {
    const char* name;
    std::string value;  // UTF-8, one page line
  } cases[] = {
      {"a statement", "x'); DROP TABLE TW_Data; --"},
      {"a deletion", "' or '1'='1'; delete from TW_Data where ''='"},
      {"quotes", "\"'\"''\"\"`'` \\' \\\" \\\\"},
      {"parameters", "? ?1 :name @name $name %s %d %n"},
      {"comments and semicolons", "/* ; */ -- ;; select * from TW_Data"},
      {"letters and the byte without one", "Ёлка «ель» — \xc2\x98 №"},
  };
  // One Site and one database serve all the cases, so a value that ran as a statement would also
  // damage the rows stored before it.
  Site s;
  testing_support::MakeProductDb("Tarnwick_Data.mdb");
  // Opened once ahead of the loop, because AppendProductRow adds its rows through this query.
  s.query.SetSQL("select * from TW_Data");
  s.query.Open();
  std::vector<testing_support::StoredRow> expected;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string& v = c.value;
    // Puts the links and the site back before each case, since the steps of the case before have
    // replaced them.
    s.Prepare();
    // Stored in Windows-1251, like the values the steps cut from pages, so that the name reads
    // back as the same UTF-8 text.
    s.firms.SetCell(0, harvest::FirmName, Utf8ToCp1251(v));
    s.Serve(kFirmTarget,
            PageBody({kBlock, "<p>" + v, v + "</p>",
                      "<a href=\"" + v +
                          "\" target=\"_blank\" class=\"link_2\">сайт разработчика</a>"}));
    s.Serve(
        kPricingTarget,
        PageBody({"<td><h2>" + v + "</h2></td>",
                  "<a href=\"http://home.test/\" class=\"link_2\">Главная</a> <a "
                  "href=\"catalog_search.php?id=1\">" +
                      v + "</a> <a class=\"link_2\">" + v + "</a>",
                  "<br><p>" + v, "", v + "</p>", kPriceMarker, v, "</table>",
                  "<a href=\"program_page_details.php?id=7\" class=\"link_2\">подробности</a>"}));
    s.Serve(kDetailsTarget, PageBody({"<br><p>" + v, v + "</span><br /><br />"}));
    // The calls depend on their order: each walk uses the page the read before it left in hand,
    // and the screenshot is looked for on the details page. ProductUrls is set only after the firm
    // walk, which empties the list and finds no product link on this page.
    ASSERT_NO_THROW({
      harvest::ReadFirmPage(s.run);
      harvest::WalkFirmPages(s.run);
      s.state.ProductUrls = {s.server.url(kPricingTarget + 1)};
      ASSERT_FALSE(harvest::ReadPricingPage(s.run));
      harvest::WalkPricingPages(s.run);
      harvest::ReadDetailsPage(s.run);
      harvest::DownloadScreenshot(s.run);
      harvest::AppendProductRow(s.state, s.firms, s.query);
    });
    // The fields keep different line ends. The firm and short descriptions are joined with "\n\r",
    // and the blank line in the short one doubles it. The full description and the price table end
    // each line with "\r\n" and keep their markup. The empty fields are the images, which these
    // pages do not have.
    expected.push_back({v, v, v + "\n\r" + v, "", v, v, v, v + "\n\r\n\r" + v,
                        "<br><p>" + v + "\r\n" + v + "</span><br /><br />\r\n",
                        kPriceMarker + "\r\n" + v + "\r\n", ""});
  }
  // Rows are read back through a separate connection in order of rowid, which is the order of
  // insertion here. A dropped table, a deleted row or a changed character would all show as a
  // difference.
  testing_support::RawDb db("Tarnwick_Data.mdb");
  EXPECT_EQ(db.Run("select * from TW_Data order by rowid"), expected);
}

}  // namespace
