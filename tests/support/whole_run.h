// Whole runs over the sample site, for the whole-run and fault tests: the program's long-lived
// parts and a press of the start button, the product database in the current folder, the
// files a run saved, and what a run cut short by a failure must leave behind.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "harvest/firm_table.h"
#include "harvest/http_client.h"
#include "harvest/run_window.h"
#include "harvest/sql_query.h"
#include "tests/support/sample_site.h"
#include "tests/support/scripted_window.h"

namespace testing_support {

extern const char kDbFile[];  // Tarnwick_Data.mdb
extern const std::string kDone;
extern const std::string kQuestion;

// What the window owns for the program's life, and one press of the start button.
struct Program {
  explicit Program(int read_timeout_ms = 3000, int busy_timeout_ms = 5000);

  harvest::HttpClient http;
  harvest::SqlQuery query;
  harvest::FirmTable firms;
  ScriptedWindow window;
  harvest::RunWindow* run_window = nullptr;  // in place of `window` when set

  void Run(const SampleSite& site);
  // A run that must fail with a HarvestError; returns its message.
  std::string Failing(const SampleSite& site);
};

// The small sample site of the fault tests: six firms, every kind of request among them.
SampleSiteOptions SmallSite();

// The product database in the current folder, made from the project's schema (or `sql`).
void MakeProductDb(const std::string& sql = "");
std::string ProductSchema();
// Every row of TW_Data in append order, CP1251 values; each opens the file anew.
std::vector<ProductRow> StoredRows();
void StoreRows(const std::vector<ProductRow>& rows);
// Sets one column of the last row of TW_Data to a CP1251 value.
void SetLastStored(const std::string& column, const std::string& value);
// The rows of firm row 0, stored as an earlier run left them; returns them.
std::vector<ProductRow> StoreFirstFirm(const SampleSite& site);
// The first `count` rows of an uninterrupted run.
std::vector<ProductRow> FirstRows(const SampleSite& site, std::size_t count);
// PRAGMA integrity_check's answer: "ok" for a sound file.
std::string IntegrityCheck();

// Row values compared one by one, so that a difference names its row and column.
void ExpectRows(const std::vector<ProductRow>& actual, const std::vector<ProductRow>& expected);

std::vector<std::string> Targets(const std::vector<ExpectedRequest>& requests);
std::vector<std::string> LoggedTargets(const SampleSite& site);
// Every file under html/ and images/ of the current folder, by its relative name; a folder
// standing there reads as "(a folder)".
std::map<std::string, std::string> SavedFiles();
// The files that `requests` save, with the bytes the site gives for each.
std::map<std::string, std::string> FilesOf(const SampleSite& site,
                                           const std::vector<ExpectedRequest>& requests);

enum class PageKind {
  kCatalog,
  kFirmPage,
  kFurtherFirmPage,
  kPricingPage,
  kFurtherPricingPage,
  kDetailsPage,
  kLogo,
  kScreenshot,
};
const char* NameOf(PageKind kind);
void PrintTo(PageKind kind, std::ostream* out);
PageKind KindOf(const ExpectedRequest& request);
bool IsImage(PageKind kind);
// The first request of `kind` from firm row 1's page on; requests.size() when there is none.
std::size_t FirstFromRow1(const std::vector<ExpectedRequest>& requests, PageKind kind);

// How many rows a run on an empty table has stored when request `index` of `requests` fails:
// every product begun before it, but the one in hand.
std::size_t RowsStoredBefore(const std::vector<ExpectedRequest>& requests, std::size_t index);

// Where a run resumes after `rows` (in append order): the last row's firm and product, and
// the numbers in the nearest stored logo and screenshot names.
ResumePoint PointOf(const std::vector<ProductRow>& rows);

// The rows a run answered No completes the table to after `stored` rows of an uninterrupted
// run: the logos from the resumed firm on numbered one higher when that firm has a logo,
// which the resumed run fetches again.
std::vector<ProductRow> CompletedRows(const SampleSite& site, std::size_t stored);
// What the site expects a run to request after `stored` rows of an uninterrupted run.
std::vector<ExpectedRequest> ResumedRequests(const SampleSite& site, std::size_t stored);

// Presses start once more after `stored` rows of an uninterrupted run and expects it to
// finish: the final message, the table completed to CompletedRows, and ResumedRequests made
// after the requests logged before it. Returns those requests.
std::vector<ExpectedRequest> ExpectResumedRun(Program& program, const SampleSite& site,
                                              std::size_t stored);

// Runs `body` in a forked child and returns what it returned. The child ends with _exit,
// so no destructor of the test's objects runs in it; `body` must not throw.
std::string InChild(const std::function<std::string()>& body);
// Puts the calling process into a mount namespace of its own, with private mounts, so that
// what it mounts is seen by no one else and goes when it ends. Empty when done, else why
// it could not be (as root a plain new namespace, otherwise a new user namespace too).
std::string PrivateMountNamespace();

}  // namespace testing_support
