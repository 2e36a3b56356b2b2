/*
 * Runs the firm-page step on small pages from a loopback server and checks the logo, description
 * and site address it cuts out. Every case builds a new run whose state and table row hold values
 * from an earlier firm, so the checks tell a cleared value from one left alone. The step fetches
 * and saves the page, then searches its lines, and a logo found there leads to a second request to
 * the same server. Pages on which a search runs past the end must fail with the line count in the
 * message.
 */
#include "harvest/firm_page.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harvest/cp1251.h"
#include "harvest/errors.h"
#include "tests/support/step_run.h"
#include "tests/support/temp_dir.h"

namespace {

using harvest::FirmSite;
using harvest::FirmUrl;
using harvest::Utf8ToCp1251;
using testing_support::PageBody;
using testing_support::ReadFile;

const std::string kFirmTarget = "/author_page_all.php?id=5";
// The logo and the paragraph are looked for from the line holding this block onward; the site link
// is looked for on the whole page.
const std::string kBlock =
    "<table cellspacing=\"0\" cellpadding=\"30\" border=\"0\" width=\"100%\">";
const std::string kSite =
    "<a href=\"http://own.example/\" target=\"_blank\" class=\"link_2\">сайт разработчика</a>";
// The length is given because a zero byte follows the six signature characters; without it the
// string would stop at 6 of its 9 bytes.
const std::string kLogoBytes = std::string("GIF89a\0\x01\x02", 9);
// Written before every run: what a cell not written by the step still shows.
const std::string kEarlierSite = "http://earlier.example/";

// One firm page (firm row 1) on a loopback server that also serves the logos. The image host
// is the server itself, so the logo addresses cut from the page can be fetched.
struct FirmPageRun : testing_support::StepRun {
  FirmPageRun() : StepRun({}, {.images_on_server = true}) {
    firms.AddRow();
    // The table stores a full address built from a path without its leading slash, hence
    // substr(1); the target in the server's log has the slash.
    firms.SetCell(1, FirmUrl, server.url(kFirmTarget.substr(1)));
    firms.SetCell(1, FirmSite, kEarlierSite);
    state.FirmRow = 1;
    // What the firm before left behind.
    state.LogoCounter = 6;
    // Must be emptied when the page has no logo, while the counter then stays at 6. With a logo
    // the counter goes to 7 and the name to "ic_00007.gif".
    state.LogoFileName = "ic_00006.gif";
    state.FirmDesc = "earlier description";
    // Both logos have the same bytes, so the saved file cannot show which was fetched; the request
    // log and LogoUrl do.
    Serve("/Screens/vendors/a.gif", kLogoBytes);
    Serve("/Screens/vendors/x.gif", kLogoBytes);
  }

  // Serves the firm page made of `lines` (UTF-8, HOST standing for the server) and returns
  // its body.
  std::string ServeFirmPage(const std::vector<std::string>& lines) {
    // HOST is filled in before serving, so the returned body can be compared byte for byte with
    // the saved file.
    const std::string body = WithHost(PageBody(lines));
    Serve(kFirmTarget, body);
    return body;
  }
};

// One page and what the step should take from it. An empty logo_target means no logo request. In
// firm_site, kEarlierSite means the cell was not written, while an empty string means it was
// written with an empty address.
struct FirmPageCase {
  const char* name;
  std::vector<std::string> lines;  // the image host is written as HOST
  std::string logo_target;         // the logo requested, if any
  std::string desc;                // UTF-8
  std::string firm_site;
};

// The alt attribute matters: the address runs from the line's first double quote to the quote
// before " alt".
const std::string kLogo = "<td><img src=\"http://HOST/Screens/vendors/a.gif\" alt=\"logo\"></td>";

TEST(ReadFirmPage, TakesLogoDescriptionAndSite) {
  // Paragraph lines are joined with "\n\r", in that order, and a break left at the very end is
  // dropped: "<p>Alpha", "</p>" gives "Alpha", but "<p>", "Alpha", "</p>" keeps its leading break.
  // A logo on the last line is not taken, whereas a site link there is. In the "9th character"
  // case "<span>ab" is eight characters long, so the address starts right after it.
  const FirmPageCase cases[] = {
      {"everything",
       {"<html>", kBlock, kLogo, "<p>Alpha", "beta</p> tail", kSite, "</html>"},
       "/Screens/vendors/a.gif",
       "Alpha\n\rbeta",
       "http://own.example/"},
      {"block only on the last line",
       {kSite, "<p>x</p>", kLogo, kBlock},
       "",
       "",
       "http://own.example/"},
      {"no block",
       {"<html>", kLogo, "<p>Alpha", "beta</p>", kSite, "</html>"},
       "",
       "",
       "http://own.example/"},
      {"block without a logo",
       {kBlock, "<p>", "Alpha", "</p>", "</html>"},
       "",
       "\n\rAlpha",
       kEarlierSite},
      // The line's first double quote would otherwise be the block's own.
      {"logo marker on the block line",
       {"<td title=\"http://HOST/Screens/vendors/x.gif\" alt=\"\">" + kBlock + kLogo, "<p>Alpha",
        "</p>", "</html>"},
       "/Screens/vendors/x.gif",
       "Alpha",
       kEarlierSite},
      {"logo marker only above the block line",
       {kLogo, kBlock, "<p>Alpha", "</p>", "</html>"},
       "",
       "Alpha",
       kEarlierSite},
      {"logo marker only on the last line",
       {kBlock, "<p>Alpha", "</p>", kLogo},
       "",
       "Alpha",
       kEarlierSite},
      {"logo address from the line's first double quote",
       {kBlock,
        "<td title=\"http://HOST/Screens/vendors/x.gif\" alt=\"t\">"
        "<img src=\"http://HOST/Screens/vendors/a.gif\" alt=\"logo\"></td>",
        "<p>Alpha", "</p>", "</html>"},
       "/Screens/vendors/x.gif",
       "Alpha",
       kEarlierSite},
      {"paragraph between the block line and the logo is the one taken",
       {kBlock, "<p>first", "end</p>", kLogo, "<p>second", "</p>", "</html>"},
       "/Screens/vendors/a.gif",
       "first\n\rend",
       kEarlierSite},
      {"\"<p>\" alone and \"</p>\" alone",
       {kBlock, "<p>", "</p>", "</html>"},
       "",
       "",
       kEarlierSite},
      {"one-line paragraph, even before a longer one",
       {kBlock, "<p>short</p>", "<p>long", "text</p>", "</html>"},
       "",
       "",
       kEarlierSite},
      {"blanks and tabs before \"<p>\", indentation kept, text after \"</p>\" dropped",
       {kBlock, " \t<p>Alpha", "   beta", "gamma</p>tail", "</html>"},
       "",
       "Alpha\n\r   beta\n\rgamma",
       kEarlierSite},
      {"another tag before \"<p>\", or capitals, is no paragraph line",
       {kBlock, "<div><p>no</p></div>", "<P>Caps", "x</P>", "<p>Да", "</p>", "</html>"},
       "",
       "Да",
       kEarlierSite},
      {"a blank at the end stays with the break before it",
       {kBlock, "<p>Alpha", " </p>", "</html>"},
       "",
       "Alpha\n\r ",
       kEarlierSite},
      {"site link above the block, first one counts",
       {kSite, "<a href=\"http://second/\" target=\"_blank\" class=\"link_2\">сайт разработчика",
        kBlock, "<p>Alpha", "</p>", "</html>"},
       "",
       "Alpha",
       "http://own.example/"},
      {"site link on the last line", {"<html>", kSite}, "", "", "http://own.example/"},
      {"site line without \"\\\" target\"",
       {"<a href=\"http://own.example/\" class=\"link_2\">сайт разработчика</a>", "</html>"},
       "",
       "",
       ""},
      {"site line without \"<a href=\\\"\": from the 9th character",
       {"<span>abhttp://s.example/\" target=\"_blank\" class=\"link_2\">сайт разработчика",
        "</html>"},
       "",
       "",
       "http://s.example/"},
  };
  for (const FirmPageCase& c : cases) {
    SCOPED_TRACE(c.name);
    FirmPageRun firm;
    const std::string body = firm.ServeFirmPage(c.lines);

    // A throw here ends the whole test, so the cases after it do not run.
    ASSERT_NO_THROW(harvest::ReadFirmPage(firm.run));

    std::vector<std::string> targets{kFirmTarget};
    if (!c.logo_target.empty()) targets.push_back(c.logo_target);
    // The page is requested first, then the logo if there is one.
    EXPECT_EQ(firm.Targets(), targets);
    EXPECT_EQ(ReadFile("html/firm1_0.htm"), body);
    EXPECT_EQ(firm.state.PageLines.size(), c.lines.size());
    if (c.logo_target.empty()) {
      EXPECT_EQ(firm.state.LogoFileName, "");
      EXPECT_EQ(firm.state.LogoCounter, 6);
    } else {
      EXPECT_EQ(firm.state.LogoUrl, "http://" + firm.server.host() + c.logo_target);
      EXPECT_EQ(firm.state.LogoFileName, "ic_00007.gif");
      EXPECT_EQ(firm.state.LogoCounter, 7);
      EXPECT_EQ(ReadFile("images/ic_00007.gif"), kLogoBytes);
    }
    // The expected text is written in UTF-8 and converted, since the state holds the description
    // in CP1251.
    EXPECT_EQ(firm.state.FirmDesc, Utf8ToCp1251(c.desc));
    EXPECT_EQ(firm.firms.Cell(1, FirmSite), c.firm_site);
    // Row 0 must stay empty: the site belongs in the row that FirmRow points to.
    EXPECT_EQ(firm.firms.Cell(0, FirmSite), "");
  }
}

// The line counts as a logo line by its image address, but without " alt" the end of that address
// is not found and an empty one is cut.
TEST(ReadFirmPage, ALogoLineWithoutAltHandsAnEmptyAddressToTheDownload) {
  FirmPageRun firm;
  firm.ServeFirmPage(
      {kBlock, "<img src=\"http://HOST/Screens/vendors/a.gif\">", "<p>A", "</p>", "x"});
  // What the client makes of an empty address is its own affair; the logo is named and its
  // file made before any request, and the site's logo is not fetched.
  try {
    harvest::ReadFirmPage(firm.run);
  } catch (const harvest::HarvestError&) {
  }
  EXPECT_EQ(firm.state.LogoUrl, "");
  EXPECT_EQ(firm.state.LogoCounter, 7);
  // The extension comes from the address, so an empty address leaves just the dot. The counter has
  // moved on regardless.
  EXPECT_EQ(firm.state.LogoFileName, "ic_00007.");
  EXPECT_TRUE(std::filesystem::exists("images/ic_00007."));
  EXPECT_EQ(firm.Targets(), std::vector<std::string>{kFirmTarget});
}

// The reported index is the first one past the page: four lines, numbered 0 to 3, fail at 4. In
// the first case neither "<P>" in capitals nor "<p>" after other text opens a paragraph, so the
// search goes on to the end. A page whose block is missing or on its last line does not fail this
// way; it gives an empty description.
TEST(ReadFirmPage, AParagraphOrSiteSearchPastThePageFailsAtTheLineCount) {
  const struct {
    const char* name;
    std::vector<std::string> lines;
    const char* message;
  } cases[] = {
      {"block without a paragraph line",
       {kBlock, "<P>x</P>", "x <p>y", "</html>"},
       "List index out of bounds (4)"},
      {"paragraph that never closes",
       {"<html>", kBlock, "<p>Alpha", "beta", "</html>"},
       "List index out of bounds (5)"},
      {"unclosed paragraph on the last line",
       {kBlock, "x", "<p>Alpha"},
       "List index out of bounds (3)"},
      {"page without lines", {}, "List index out of bounds (0)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FirmPageRun firm;
    const std::string body = firm.ServeFirmPage(c.lines);
    try {
      harvest::ReadFirmPage(firm.run);
      ADD_FAILURE() << "no failure";
    } catch (const harvest::HarvestError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    // The page was saved before the search failed, so it is complete on disk, and the firm's site
    // cell keeps its earlier value.
    EXPECT_EQ(ReadFile("html/firm1_0.htm"), body);
    EXPECT_EQ(firm.firms.Cell(1, FirmSite), kEarlierSite);
  }
}

}  // namespace
