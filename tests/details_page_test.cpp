/*
 * Runs the details-page step and the screenshot step against a loopback server and compares the
 * shared run state, the requests made and the files on disk with what each page should give. The
 * first step saves the page and gathers the description lines; the second searches the page then
 * in hand, which is the last pricing page when there is no details link. That dependence fixes the
 * order of the two calls. Each case gets a new harness filled with leftover values, so a result
 * that was not reset shows up.
 */
#include "harvest/details_page.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harvest/cp1251.h"
#include "harvest/errors.h"
#include "tests/support/step_run.h"
#include "tests/support/temp_dir.h"

namespace {

using harvest::Page;
using harvest::Utf8ToCp1251;
using testing_support::PageBody;
using testing_support::ReadFile;

constexpr char kDetailsTarget[] = "/program_page_details.php?id=77";
// The numbers in the name come from the state set in Harness: FirmRow 2 and ProductIndex 4.
constexpr char kSavedName[] = "html/firm2_product4_FullDescription.htm";

std::string ImageTarget(const std::string& shot) { return "/tarnwick/Screens/" + shot + ".png"; }
// The literal contains a zero byte, so its length is given: 8 signature bytes plus the zero make
// 9. Without the length the string would end before the zero. The shot name at the end makes each
// image's bytes differ, so fetching the wrong one fails the comparison.
std::string ImageBytes(const std::string& shot) {
  return std::string("\x89PNG\r\n\x1a\n\0", 9) + shot;
}

// A screenshot cell; the image host is the loopback server, so that the address cut from the
// line can be fetched.
std::string Shot(const std::string& shot) {
  return "<td width=\"160\" align=\"center\" valign=\"top\"><img src=\"http://HOST" +
         ImageTarget(shot) + "\" width=\"150\" alt=\"\"></td>";
}

// The details page (when given) and the images shot1, shot2, price1 on a real loopback server,
// in a work folder; product 4 of firm row 2, with 41 screenshots numbered before it.
struct Harness : testing_support::StepRun {
  explicit Harness(const std::string& details_body) : StepRun({}, {.images_on_server = true}) {
    Serve(kDetailsTarget, details_body);
    for (const char* shot : {"shot1", "shot2", "price1"})
      Serve(ImageTarget(shot), ImageBytes(shot));
    state.FirmRow = 2;
    state.ProductIndex = 4;
    state.ImageCounter = 41;
    // Leftovers of an earlier product. An empty description or a missing screenshot has to clear
    // them, and the expectations below would fail on "stale".
    state.FullDescLines = {"stale"};
    state.ScreenshotFileName = "stale.png";
    state.ScreenshotUrl = "stale";
  }

  // A page as the last pricing page in hand, its image host filled in.
  Page InHand(const std::vector<std::string>& utf8_lines) const {
    // Lines are converted to CP1251 because the steps work on page lines in that encoding, while
    // the cases are written in UTF-8.
    Page page;
    for (const std::string& line : utf8_lines) page.push_back(WithHost(Utf8ToCp1251(line)));
    return page;
  }
};

// Ends the description: the line holding it is the last one gathered, cut right after the marker.
const std::string kEnd = "</span><br /><br />";
// A gathered line holding this marker is stored from its first "<br><p>", if it has one; a line
// with just one of the two is stored whole.
const std::string kCut = "</td></tr><tr><td height=\"10\">";

TEST(DetailsPage, GathersTheFullDescriptionAndTakesTheFirstScreenshot) {
  struct Case {
    const char* name;
    bool linked;                         // the pricing page links to the details page
    std::vector<std::string> details;    // the details page
    std::vector<std::string> in_hand;    // the last pricing page, in hand on entry
    std::vector<std::string> full_desc;  // expected
    const char* shot;                    // the screenshot taken, or nullptr
  };
  const Case cases[] = {
      {"no details link: screenshot of the last pricing page",
       false,
       {},
       {"<html>", Shot("price1")},
       {},
       "price1"},
      {"screenshot of the details page, not of the pricing page",
       true,
       {"<br><p>Описание" + kEnd, Shot("shot1")},
       {Shot("price1")},
       {"<br><p>Описание" + kEnd},
       "shot1"},
      {"details page without a screenshot cell gives none",
       true,
       {"<br><p>Описание" + kEnd},
       {Shot("price1")},
       {"<br><p>Описание" + kEnd},
       nullptr},
      {"no start line: empty description, screenshot still looked for",
       true,
       {"<p>Описание</p>" + kEnd, Shot("shot1")},
       {},
       {},
       "shot1"},
      {"start line holding the end marker",
       true,
       {"<div>", "<td><br><p>Всё в одной строке" + kEnd + "<a>хвост</a>", "ещё" + kEnd},
       {},
       {"<td><br><p>Всё в одной строке" + kEnd},
       nullptr},
      {"start on line 0, end line loses what follows the marker",
       true,
       {"<br><p>Первая", "  вторая\t", "третья" + kEnd + "дальше", "после" + kEnd},
       {},
       {"<br><p>Первая", "  вторая\t", "третья" + kEnd},
       nullptr},
      {"end marker above the start line plays no part",
       true,
       {kEnd, "<br><p>Начало", "", "конец" + kEnd},
       {},
       {"<br><p>Начало", "", "конец" + kEnd},
       nullptr},
      {"cut-marker lines stored from their first opening",
       true,
       {"<table><br><p>Начало", "<td>a" + kCut + "<br><p>Раздел", "<td>b" + kCut + "без абзаца",
        "<td>c<br><p>без разреза", "<br><p>уже с начала" + kCut + kEnd},
       {},
       {"<table><br><p>Начало", "<br><p>Раздел", "<td>b" + kCut + "без абзаца",
        "<td>c<br><p>без разреза", "<br><p>уже с начала" + kCut + kEnd},
       nullptr},
      {"end test on the page line, not on the cut text",
       true,
       {"<br><p>Начало", kEnd + kCut + "<br><p>Следующий", "не собирается" + kEnd},
       {},
       {"<br><p>Начало", "<br><p>Следующий"},
       nullptr},
      {"two screenshot cells: the first only",
       true,
       {Shot("shot1"), "<br><p>x" + kEnd, Shot("shot2")},
       {},
       {"<br><p>x" + kEnd},
       "shot1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string body = PageBody(c.details, false);
    Harness h(body);
    h.state.PageLines = h.InHand(c.in_hand);
    // Adding 1 skips the leading slash, which the request target has and the path given to url()
    // does not. Without a link DetailsUrl keeps its initial value, and no details request is
    // expected.
    if (c.linked) h.state.DetailsUrl = h.server.url(kDetailsTarget + 1);

    harvest::ReadDetailsPage(h.run);
    harvest::DownloadScreenshot(h.run);

    Page full_desc;
    for (const std::string& line : c.full_desc) full_desc.push_back(Utf8ToCp1251(line));
    EXPECT_EQ(h.state.FullDescLines, full_desc);

    std::vector<std::string> targets;
    if (c.linked) targets.push_back(kDetailsTarget);
    if (c.shot) targets.push_back(ImageTarget(c.shot));
    // Compares order as well as content: the details page comes first, then at most one image.
    EXPECT_EQ(h.Targets(), targets);

    EXPECT_EQ(std::filesystem::exists(kSavedName), c.linked);
    if (c.linked) {
      // The saved copy is the served body with HOST filled in and one line break added.
      EXPECT_EQ(ReadFile(kSavedName), h.WithHost(body) + "\r\n");
    }

    // A number is used up just when a screenshot is found: 41 becomes 42, padded to eight digits
    // in the file name, with the extension taken from the address.
    EXPECT_EQ(h.state.ImageCounter, c.shot ? 42 : 41);
    EXPECT_EQ(h.state.ScreenshotFileName, c.shot ? "00000042.png" : "");
    if (c.shot) {
      EXPECT_EQ(h.state.ScreenshotUrl, "http://" + h.server.host() + ImageTarget(c.shot));
      EXPECT_EQ(ReadFile("images/00000042.png"), ImageBytes(c.shot));
    } else {
      // No image file may be created when there is no screenshot cell, not even an empty one.
      EXPECT_TRUE(std::filesystem::is_empty("images"));
    }
  }
}

// Once a start line is found, the search for the end marker runs off the page, and the index in
// the message equals the page's line count. A page that has lines but no start line does not fail;
// it gives an empty description, as tested above.
TEST(DetailsPage, FailsWhenTheDescriptionDoesNotEnd) {
  struct Case {
    const char* name;
    std::string body;
    const char* message;
  };
  const Case cases[] = {
      {"no end marker from the start line down",
       PageBody({kEnd, "<br><p>Начало", "продолжение"}, false), "List index out of bounds (3)"},
      {"start line last, without the end marker", PageBody({"<div>", "<br><p>Начало"}, false),
       "List index out of bounds (2)"},
      {"details page without lines", "", "List index out of bounds (0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h(c.body);
    h.state.DetailsUrl = h.server.url(kDetailsTarget + 1);
    try {
      harvest::ReadDetailsPage(h.run);
      ADD_FAILURE() << "no failure";
    } catch (const harvest::HarvestError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    // The page is on disk although the step failed, so saving comes before the search. An empty
    // page is saved empty, without the added line break.
    EXPECT_EQ(ReadFile(kSavedName), c.body.empty() ? "" : c.body + "\r\n");
  }
}

// Calls the screenshot step alone on a pricing page, so the empty details body is not requested.
TEST(DownloadScreenshot, HandsAnEmptyAddressOnWhenNoQuoteClosesIt) {
  Harness h("");
  h.state.PageLines =
      h.InHand({"<td width=\"160\" align=\"center\" valign=\"top\"><img "
                "src=\"http://HOST/tarnwick/Screens/shot1.png width=150>"});
  try {
    harvest::DownloadScreenshot(h.run);
  } catch (const harvest::HarvestError&) {
    // How the client answers an empty address is its own affair; the file is made first.
  }
  EXPECT_EQ(h.state.ScreenshotUrl, "");
  EXPECT_EQ(h.state.ImageCounter, 42);
  // An empty address has no extension, which leaves the name ending in its dot; the number 42 is
  // spent all the same.
  EXPECT_EQ(h.state.ScreenshotFileName, "00000042.");
  EXPECT_TRUE(std::filesystem::exists("images/00000042."));
  EXPECT_TRUE(h.server.requests().empty());
}

}  // namespace
