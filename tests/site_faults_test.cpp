// The site failing under a whole run: every kind of page and image answering 404, 500 or
// 302, closing in mid-body or never answering. The run ends with the failure's message,
// keeps the rows and files made before it, and a new run answered No completes the table.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "tests/support/sample_site.h"
#include "tests/support/temp_dir.h"
#include "tests/support/whole_run.h"

namespace {

using testing_support::ExpectedRequest;
using testing_support::PageKind;
using testing_support::Program;
using testing_support::SampleSite;
using testing_support::WorkDir;

constexpr int kReadTimeoutMs = 400;

struct Fault {
  const char* kind;  // as the sample site's failure rules name it
  const char* message;
};

void PrintTo(const Fault& fault, std::ostream* out) { *out << fault.kind; }

const Fault kFaults[] = {
    {"404", "HTTP/1.1 404 Not Found"}, {"500", "HTTP/1.1 500 Internal Server Error"},
    {"302", "HTTP/1.1 302 Found"},     {"close", "Connection Closed Gracefully."},
    {"stall", "Read Timeout"},
};

const PageKind kKinds[] = {
    PageKind::kCatalog,     PageKind::kFirmPage,           PageKind::kFurtherFirmPage,
    PageKind::kPricingPage, PageKind::kFurtherPricingPage, PageKind::kDetailsPage,
    PageKind::kLogo,        PageKind::kScreenshot,
};

// The request that fails: the catalog, or the first of its kind from firm row 1's page on,
// with rows stored before it.
std::size_t FailingIndex(const std::vector<ExpectedRequest>& requests, PageKind kind) {
  if (kind == PageKind::kCatalog) return 0;
  const std::size_t i = testing_support::FirstFromRow1(requests, kind);
  if (i < requests.size()) return i;
  ADD_FAILURE() << "the sample site has no " << testing_support::NameOf(kind) << " to fail";
  return 0;
}

class SiteFaults : public testing::TestWithParam<std::tuple<PageKind, Fault>> {};

TEST_P(SiteFaults, EndTheRunKeepingRowsAndFilesAndANewRunCompletes) {
  const auto& [kind, fault] = GetParam();
  SampleSite site(testing_support::SmallSite());
  WorkDir work;
  testing_support::MakeProductDb();
  Program program(kReadTimeoutMs);
  const std::vector<ExpectedRequest> all = site.ExpectedRequests();
  const std::size_t failing = FailingIndex(all, kind);
  ASSERT_FALSE(HasFailure());
  const ExpectedRequest& request = all[failing];
  site.SetFailures({request.target + "=" + fault.kind + ":once"});

  EXPECT_EQ(program.Failing(site), fault.message);
  EXPECT_TRUE(program.window.messages.empty());
  const std::vector<ExpectedRequest> made(all.begin(), all.begin() + failing + 1);
  EXPECT_EQ(testing_support::LoggedTargets(site), testing_support::Targets(made));
  const std::size_t stored = testing_support::RowsStoredBefore(all, failing);
  testing_support::ExpectRows(testing_support::StoredRows(),
                              testing_support::FirstRows(site, stored));
  // A failed page is not saved; a failed image keeps what was received of a 2xx answer.
  auto files = testing_support::FilesOf(site, {made.begin(), made.end() - 1});
  if (testing_support::IsImage(kind)) {
    const std::string served = site.SavedBytes(request.target);
    files[request.saved_as] =
        std::string(fault.kind) == "close" ? served.substr(0, served.size() / 2) : "";
  }
  EXPECT_EQ(testing_support::SavedFiles(), files);

  const auto resumed = testing_support::ExpectResumedRun(program, site, stored);
  EXPECT_EQ(program.window.questions.size(), stored == 0 ? 0u : 1u);
  for (auto& [name, bytes] : testing_support::FilesOf(site, resumed)) files[name] = bytes;
  EXPECT_EQ(testing_support::SavedFiles(), files);
  EXPECT_EQ(testing_support::IntegrityCheck(), "ok");
}

std::string CaseName(const testing::TestParamInfo<std::tuple<PageKind, Fault>>& info) {
  std::string kind = std::get<1>(info.param).kind;
  kind[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(kind[0])));
  if (kind[0] >= '0' && kind[0] <= '9') kind = "Status" + kind;
  return std::string(testing_support::NameOf(std::get<0>(info.param))) + kind;
}

INSTANTIATE_TEST_SUITE_P(PageKindsByFault, SiteFaults,
                         testing::Combine(testing::ValuesIn(kKinds), testing::ValuesIn(kFaults)),
                         CaseName);

}  // namespace
