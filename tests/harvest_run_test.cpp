// Whole runs against the sample catalog site on a real loopback server, with a real SQLite
// file and a real working folder: the requests in order, every saved file, every stored row,
// progress, pause, cookies, and failed and resumed runs.
#include "harvest/harvest_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "harvest/cp1251.h"
#include "tests/support/sample_site.h"
#include "tests/support/temp_dir.h"
#include "tests/support/whole_run.h"

namespace {

using harvest::ConfirmAnswer;
using testing_support::ExpectedRequest;
using testing_support::ExpectRows;
using testing_support::FilesOf;
using testing_support::kDone;
using testing_support::kQuestion;
using testing_support::LoggedTargets;
using testing_support::PointOf;
using testing_support::ProductRow;
using testing_support::Program;
using testing_support::SampleSite;
using testing_support::SampleSiteOptions;
using testing_support::SavedFiles;
using testing_support::StoredRows;
using testing_support::Targets;
using testing_support::WorkDir;

SampleSiteOptions Options(int seed, int firms, int products) {
  SampleSiteOptions options;
  options.seed = seed;
  options.firms = firms;
  options.products = products;
  return options;
}

// The progress position of a firm row: the share of the rows above it, in percent.
int Position(int firm_row, int rows) {
  return static_cast<int>(std::rint(firm_row * (100.0 / rows)));
}

std::vector<ExpectedRequest> Prefix(const std::vector<ExpectedRequest>& requests,
                                    const std::string& through) {
  auto end = std::find_if(requests.begin(), requests.end(),
                          [&](const ExpectedRequest& r) { return r.target == through; });
  EXPECT_NE(end, requests.end()) << through;
  return {requests.begin(), end == requests.end() ? end : end + 1};
}

// The sample site's product `index` of firm `row`.
testing_support::SampleProduct ProductOf(const SampleSite& site, int row, int index) {
  for (const auto& product : site.Products()) {
    if (product.firm_row == row && product.index == index) return product;
  }
  ADD_FAILURE() << "no product " << index << " in firm row " << row;
  return {};
}

// How many rows an uninterrupted run stores before product `index` of firm `row`.
std::size_t RowsBefore(const SampleSite& site, int row, int index) {
  std::size_t n = 0;
  for (const auto& product : site.Products()) {
    if (product.firm_row < row || (product.firm_row == row && product.index < index)) ++n;
  }
  return n;
}

// An uninterrupted run: every request, saved file and row the site holds, in order.
void ExpectTheWholeSite(const SampleSite& site) {
  EXPECT_EQ(LoggedTargets(site), Targets(site.ExpectedRequests()));
  EXPECT_EQ(SavedFiles(), FilesOf(site, site.ExpectedRequests()));
  ExpectRows(StoredRows(), site.ExpectedRows());
}

TEST(HarvestRun, UninterruptedRunRequestsSavesAndStoresWhatTheSiteHolds) {
  SampleSite site;
  WorkDir work;
  testing_support::MakeProductDb();
  Program program;
  program.Run(site);

  ExpectTheWholeSite(site);
  EXPECT_TRUE(program.window.questions.empty());
  EXPECT_EQ(program.window.messages, std::vector<std::string>{kDone});
  EXPECT_FALSE(program.window.closed);
}

// One progress step per product, at the share of the firm rows above it, and pending
// messages processed at each; a firm without product links (row 3 of the sample) sets no
// position and lets no message through.
TEST(HarvestRun, ProgressOfEightFirms) {
  const int kPositions[8] = {0, 12, 25, 38, 50, 62, 75, 88};
  for (const bool every_firm_products : {false, true}) {
    SCOPED_TRACE(every_firm_products ? "every firm lists products" : "row 3 lists none");
    SampleSiteOptions options;
    options.every_firm_products = every_firm_products;
    SampleSite site(options);
    WorkDir work;
    testing_support::MakeProductDb();
    Program program;
    program.Run(site);

    const auto firms = site.Firms();
    ASSERT_EQ(firms.size(), 8u);
    EXPECT_EQ(firms[3].products == 0, !every_firm_products);
    std::vector<int> expected;
    for (const auto& firm : firms) {
      expected.insert(expected.end(), firm.products, kPositions[firm.row]);
    }
    EXPECT_EQ(program.window.progress, expected);
    EXPECT_EQ(program.window.process_calls, static_cast<int>(expected.size()));
    EXPECT_EQ(LoggedTargets(site), Targets(site.ExpectedRequests()));
    ExpectRows(StoredRows(), site.ExpectedRows());
  }
}

struct SiteCase {
  int seed, firms, products;
  std::vector<int> positions;  // by firm row; empty: not checked
};

void PrintTo(const SiteCase& c, std::ostream* out) {
  *out << "seed " << c.seed << ", " << c.firms << " firms, " << c.products << " products";
}

class SampleSites : public testing::TestWithParam<SiteCase> {};

TEST_P(SampleSites, RunStoresTheExpectedRows) {
  const SiteCase& c = GetParam();
  SampleSite site(Options(c.seed, c.firms, c.products));
  WorkDir work;
  testing_support::MakeProductDb();
  Program program;
  program.Run(site);

  ExpectTheWholeSite(site);
  EXPECT_EQ(program.window.messages, std::vector<std::string>{kDone});
  if (!c.positions.empty()) {
    std::vector<int> expected;
    for (const auto& firm : site.Firms()) {
      expected.insert(expected.end(), firm.products, c.positions.at(firm.row));
    }
    EXPECT_EQ(program.window.progress, expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Seeds, SampleSites,
    testing::Values(SiteCase{2, 3, 7, {0, 33, 67}}, SiteCase{3, 1, 4, {0}},
                    SiteCase{5, 13, 40, {0, 8, 15, 23, 31, 38, 46, 54, 62, 69, 77, 85, 92}},
                    SiteCase{6, 40, 200, {}}, SiteCase{9, 8, 8, {}}));

TEST(HarvestRun, PausesBeforeEveryRequest) {
  constexpr double kPause = 0.050;
  SampleSite site(Options(4, 3, 5));
  WorkDir work;
  testing_support::MakeProductDb();
  Program program;
  program.window.delay_checked = true;
  program.window.delay_text = "50";
  const double start =
      std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  program.Run(site);

  const auto log = site.RequestLog();
  ASSERT_EQ(log.size(), site.ExpectedRequests().size());
  EXPECT_GE(log[0].time - start, kPause) << "before the catalog page";
  for (std::size_t i = 1; i < log.size(); ++i) {
    EXPECT_GE(log[i].time - log[i - 1].time, kPause) << "before " << log[i].target;
  }
  ExpectRows(StoredRows(), site.ExpectedRows());
}

// The catalog answer sets a cookie: every later request carries it, the next run's too.
TEST(HarvestRun, SendsBackTheCookieAndErasesOnYes) {
  SampleSite site(Options(4, 3, 5));
  WorkDir work;
  testing_support::MakeProductDb();
  Program program;
  program.Run(site);
  const std::size_t first_run = site.RequestLog().size();
  program.window.answer = ConfirmAnswer::kYes;
  program.Run(site);

  const auto log = site.RequestLog();
  ASSERT_EQ(log.size(), 2 * first_run);
  EXPECT_EQ(log[0].cookie, "");
  for (std::size_t i = 1; i < log.size(); ++i) {
    EXPECT_EQ(log[i].cookie, "tarnwick_session=s4x7") << i << " " << log[i].target;
  }
  // Yes erased the first run's rows, so the counters began again at 1.
  EXPECT_EQ(program.window.questions, std::vector<std::string>{kQuestion});
  ExpectRows(StoredRows(), site.ExpectedRows());
  EXPECT_EQ(SavedFiles(), FilesOf(site, site.ExpectedRequests()));
}

// A run that fails at the second product of firm row 4 keeps the rows before it; the next
// run, answered No, starts at row 4, passes over its first product and ends with the rows of
// an uninterrupted run, the logos from row 4 on numbered one higher (row 4's is fetched again).
TEST(HarvestRun, FailedRunResumesAtTheFirmOfTheLastRow) {
  SampleSite site;
  WorkDir work;
  testing_support::MakeProductDb();
  Program program;
  const auto failing = ProductOf(site, 4, 1);
  site.SetFailures({failing.target + "=404:once"});

  EXPECT_EQ(program.Failing(site), "HTTP/1.1 404 Not Found");
  const auto all = site.ExpectedRequests();
  const auto first_requests = Prefix(all, failing.target);
  EXPECT_EQ(LoggedTargets(site), Targets(first_requests));
  const std::vector<ProductRow> expected = site.ExpectedRows();
  const std::size_t kept = RowsBefore(site, 4, 1);
  const std::vector<ProductRow> stored(expected.begin(), expected.begin() + kept);
  ExpectRows(StoredRows(), stored);
  const std::vector<ExpectedRequest> saved_before(first_requests.begin(), first_requests.end() - 1);
  EXPECT_EQ(SavedFiles(), FilesOf(site, saved_before));
  EXPECT_TRUE(program.window.messages.empty());
  EXPECT_EQ(program.window.progress.back(), 50);

  program.window.progress.clear();
  program.Run(site);
  EXPECT_EQ(program.window.questions, std::vector<std::string>{kQuestion});
  EXPECT_EQ(program.window.messages, std::vector<std::string>{kDone});

  ExpectRows(StoredRows(), testing_support::CompletedRows(site, kept));

  // The second run: the catalog, then row 4 on, its first product's first pricing page only.
  const auto resumed = site.ExpectedResume(PointOf(stored));
  const auto log = LoggedTargets(site);
  EXPECT_EQ(std::vector<std::string>(log.begin() + first_requests.size(), log.end()),
            Targets(resumed.requests));
  ASSERT_GE(resumed.requests.size(), 4u);
  const auto firms = site.Firms();
  EXPECT_EQ(resumed.requests[1].target, firms[4].target);
  EXPECT_EQ(resumed.requests[2].target, firms[4].logo_target);
  auto files = FilesOf(site, saved_before);
  for (auto& [name, bytes] : FilesOf(site, resumed.requests)) files[name] = bytes;
  EXPECT_EQ(SavedFiles(), files);
  std::vector<int> positions;
  for (const auto& firm : firms) {
    if (firm.row >= 4) positions.insert(positions.end(), firm.products, Position(firm.row, 8));
  }
  EXPECT_EQ(program.window.progress, positions);
}

enum class LeftFile { kNone, kEmpty, kFirstHalf };

struct FailureCase {
  const char* what;
  std::string (*target)(const SampleSite&);
  const char* kind;
  const char* message;
  LeftFile image_left;  // what a failed image download leaves in its file
};

std::string FurtherFirmPage(const SampleSite& site) {
  for (const auto& r : site.ExpectedRequests()) {
    if (r.target.find("author_page_all.php") != std::string::npos &&
        r.target.find("&page=") != std::string::npos) {
      return r.target;
    }
  }
  return "";
}

std::string DetailsPage(const SampleSite& site) {
  for (const auto& p : site.Products()) {
    if (p.firm_row >= 1 && !p.details_target.empty()) return p.details_target;
  }
  return "";
}

std::string Screenshot(const SampleSite& site) {
  for (const auto& p : site.Products()) {
    if (p.firm_row >= 2 && !p.screenshot_target.empty()) return p.screenshot_target;
  }
  return "";
}

std::string Logo(const SampleSite& site) { return site.Firms().at(6).logo_target; }

std::string FurtherPricingPage(const SampleSite& site) {
  for (const auto& p : site.Products()) {
    if (p.firm_row >= 4 && p.pages > 1) return p.target + "&page=1";
  }
  return "";
}

std::string Catalog(const SampleSite&) { return "/catalog.php"; }

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.what; }

class FailedRuns : public testing::TestWithParam<FailureCase> {};

// A failure ends the run with its message and keeps the rows and files made before it; a
// new run, answered No, resumes and completes the table.
TEST_P(FailedRuns, KeepWhatWasDoneAndANewRunCompletes) {
  const FailureCase& c = GetParam();
  SampleSite site;
  WorkDir work;
  testing_support::MakeProductDb();
  Program program;
  const std::string target = c.target(site);
  ASSERT_FALSE(target.empty()) << c.what;
  site.SetFailures({target + "=" + c.kind + ":once"});

  EXPECT_EQ(program.Failing(site), c.message);
  const auto all = site.ExpectedRequests();
  const auto first = Prefix(all, target);
  EXPECT_EQ(LoggedTargets(site), Targets(first));
  const std::vector<ProductRow> expected = site.ExpectedRows();
  const std::vector<ProductRow> stored(
      expected.begin(),
      expected.begin() + testing_support::RowsStoredBefore(all, first.size() - 1));
  ExpectRows(StoredRows(), stored);
  auto files = FilesOf(site, {first.begin(), first.end() - 1});
  const std::string served = site.SavedBytes(target);
  if (c.image_left == LeftFile::kEmpty) files[first.back().saved_as] = "";
  if (c.image_left == LeftFile::kFirstHalf) {
    files[first.back().saved_as] = served.substr(0, served.size() / 2);
  }
  EXPECT_EQ(SavedFiles(), files);
  EXPECT_TRUE(program.window.messages.empty());

  const std::size_t first_run = site.RequestLog().size();
  program.Run(site);
  EXPECT_EQ(program.window.messages, std::vector<std::string>{kDone});
  EXPECT_EQ(program.window.questions.size(), stored.empty() ? 0u : 1u);
  testing_support::ExpectedRun resumed{all, expected};
  if (!stored.empty()) resumed = site.ExpectedResume(PointOf(stored));
  std::vector<ProductRow> rows = stored;
  if (!stored.empty()) rows.insert(rows.end(), resumed.rows.begin(), resumed.rows.end());
  ExpectRows(StoredRows(), stored.empty() ? expected : rows);
  const auto log = LoggedTargets(site);
  EXPECT_EQ(std::vector<std::string>(log.begin() + first_run, log.end()),
            Targets(resumed.requests));
  for (auto& [name, bytes] : FilesOf(site, resumed.requests)) files[name] = bytes;
  EXPECT_EQ(SavedFiles(), files);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, FailedRuns,
    testing::Values(FailureCase{"catalog page closed in mid-body", Catalog, "close",
                                "Connection Closed Gracefully.", LeftFile::kNone},
                    FailureCase{"further firm page not found", FurtherFirmPage, "404",
                                "HTTP/1.1 404 Not Found", LeftFile::kNone},
                    FailureCase{"details page server error", DetailsPage, "500",
                                "HTTP/1.1 500 Internal Server Error", LeftFile::kNone},
                    FailureCase{"screenshot redirected", Screenshot, "302", "HTTP/1.1 302 Found",
                                LeftFile::kEmpty},
                    FailureCase{"logo closed in mid-body", Logo, "close",
                                "Connection Closed Gracefully.", LeftFile::kFirstHalf},
                    FailureCase{"further pricing page never answered", FurtherPricingPage, "stall",
                                "Read Timeout", LeftFile::kNone}));

// Stores rows up to the first product of firm row 4, as a failure at its second would.
std::vector<ProductRow> StoreThroughRow4First(const SampleSite& site, Program& program) {
  site.SetFailures({ProductOf(site, 4, 1).target + "=404:once"});
  program.Failing(site);
  return StoredRows();
}

// A last stored firm that no row bears: the run starts at row 0 and passes products over,
// firm after firm, until the last stored product has gone by.
TEST(HarvestRun, LastFirmNotFoundPassesOverFromRowZero) {
  SampleSite site;
  WorkDir work;
  testing_support::MakeProductDb();
  Program program;
  std::vector<ProductRow> stored = StoreThroughRow4First(site, program);
  ASSERT_EQ(stored.size(), RowsBefore(site, 4, 1));
  const std::string gone = harvest::Utf8ToCp1251("ООО «Ушедшая фирма»");
  testing_support::SetLastStored("Firm", gone);
  stored.back()[0] = gone;
  const std::size_t first_run = site.RequestLog().size();
  program.window.progress.clear();
  program.Run(site);

  const auto resumed = site.ExpectedResume(PointOf(stored));
  const auto log = LoggedTargets(site);
  EXPECT_EQ(std::vector<std::string>(log.begin() + first_run, log.end()),
            Targets(resumed.requests));
  EXPECT_EQ(resumed.requests.at(1).target, site.Firms().at(0).target);
  std::vector<ProductRow> rows = stored;
  rows.insert(rows.end(), resumed.rows.begin(), resumed.rows.end());
  ExpectRows(StoredRows(), rows);
  ASSERT_EQ(resumed.rows.size(), site.ExpectedRows().size() - stored.size());
  // Passed over or read, every product from row 0 on has its progress step.
  std::vector<int> positions;
  for (const auto& firm : site.Firms()) {
    positions.insert(positions.end(), firm.products, Position(firm.row, 8));
  }
  EXPECT_EQ(program.window.progress, positions);
  EXPECT_EQ(program.window.messages, std::vector<std::string>{kDone});
}

// A last stored product that the catalog no longer holds: every product from the last
// firm's row on is passed over, nothing is stored, and the run ends with its message.
TEST(HarvestRun, LastProductNeverMetStoresNothing) {
  SampleSite site;
  WorkDir work;
  testing_support::MakeProductDb();
  Program program;
  program.Run(site);
  testing_support::SetLastStored("Product",
                                 harvest::Utf8ToCp1251("Снятая с продажи программа 1.0"));
  const std::vector<ProductRow> stored = StoredRows();
  const std::size_t first_run = site.RequestLog().size();
  program.window.messages.clear();
  program.Run(site);

  ExpectRows(StoredRows(), stored);
  EXPECT_EQ(program.window.messages, std::vector<std::string>{kDone});
  // The catalog, the last firm's pages and logo, and each product's first pricing page.
  const auto resumed = site.ExpectedResume(PointOf(stored));
  EXPECT_TRUE(resumed.rows.empty());
  const auto log = LoggedTargets(site);
  EXPECT_EQ(std::vector<std::string>(log.begin() + first_run, log.end()),
            Targets(resumed.requests));
  // That is the uninterrupted run's requests from the last firm's page on, less every
  // product's further pricing pages, details page and screenshot.
  const auto last = site.Firms().back();
  const std::string prefix = "html/firm" + std::to_string(last.row) + "_";
  std::vector<std::string> expected = {"/catalog.php"};
  for (const auto& r : site.ExpectedRequests()) {
    const bool page = r.saved_as.rfind(prefix, 0) == 0 &&
                      r.saved_as.find("_page") == std::string::npos &&
                      r.saved_as.find("_FullDescription") == std::string::npos;
    if (page || (r.target == last.logo_target && !r.target.empty())) expected.push_back(r.target);
  }
  EXPECT_EQ(Targets(resumed.requests), expected);
}

// Two products named like the last stored one: the first of them ends the pass-over, and
// every product after it, the second one included, is read and stored.
TEST(HarvestRun, TwoProductsNamedLikeTheLastStored) {
  SampleSiteOptions options;
  const int first_of_row4 = 11;  // 5 + 5 + 1 + 0 products in rows 0 to 3 of the sample
  options.same_name = std::to_string(first_of_row4) + ",21";
  SampleSite site(options);
  ASSERT_EQ(RowsBefore(site, 4, 0), static_cast<std::size_t>(first_of_row4));
  const auto products = site.Products();
  ASSERT_EQ(products.at(21).name, products.at(first_of_row4).name);
  ASSERT_GE(products.at(21).firm_row, 5);
  WorkDir work;
  testing_support::MakeProductDb();
  Program program;
  std::vector<ProductRow> stored = StoreThroughRow4First(site, program);
  ASSERT_EQ(stored.back()[4], products.at(first_of_row4).name);
  program.Run(site);

  ExpectRows(StoredRows(), testing_support::CompletedRows(site, stored.size()));
  EXPECT_EQ(StoredRows().at(21)[4], products.at(first_of_row4).name);
}

}  // namespace
