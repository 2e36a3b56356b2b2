// Whole harvest runs in a child process, killed with SIGKILL at seeded random moments spread
// over a run's length, each kill followed by a resumed run (answered No) that is killed in
// turn; a last run goes through to the end. After every kill the database is sound and holds
// only complete rows, and the last run leaves exactly the rows of an uninterrupted run.
//
// The logo rule: a run that resumes after firm R (the firm of the last stored row) starts
// its logo counter at c, the number in the nearest stored logo name, and downloads R's logo
// again, so a row it appends for firm f carries the number c + (the firms from R to f that
// have a logo), where an uninterrupted run gives f the firms from 0 to f that have a logo.
// Rows keep the number of the run that appended them. Every other column, screenshot names
// included, equals the uninterrupted run's: a screenshot taken but not stored before the
// kill is taken again under the same number.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "harvest/cp1251.h"
#include "harvest/firm_table.h"
#include "harvest/harvest_run.h"
#include "harvest/http_client.h"
#include "harvest/product_table.h"
#include "harvest/sql_query.h"
#include "tests/sqlite_file.h"
#include "tests/support/sample_site.h"
#include "tests/support/scripted_window.h"
#include "tests/support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using testing_support::ProductRow;
using testing_support::RawDb;
using testing_support::SampleSite;

constexpr char kDbFile[] = "Tarnwick_Data.mdb";
constexpr int kKills = 10;
constexpr int kLogoColumn = 3;
// Only a stuck run should meet it: a run here takes seconds, but under a full parallel test
// load one was seen to take a minute. CTest's own limit for the test is 300 s.
constexpr auto kRunLimit = std::chrono::seconds(240);

// The child's exit codes.
constexpr int kCompleted = 0;
constexpr int kFailed = 1;
constexpr int kNoFinalMessage = 2;

// The empty product database, made from the project's schema.
void MakeDb() {
  const std::string schema = testing_support::ReadFile(TARNWICK_SOURCE_DIR "/db/schema.sql");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(kDbFile, &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, schema.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

// One press of the start button in a new process, with objects of its own: nothing of the
// parent's state but the working folder and the server's address.
pid_t StartRun(const harvest::SiteSettings& settings) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  int code = kCompleted;
  try {
    harvest::HttpClient http{harvest::HttpSettings{.read_timeout_ms = 10000}};
    harvest::SqlQuery query{harvest::kConnectionString};
    harvest::FirmTable firms;
    testing_support::ScriptedWindow window;  // pause off; the question answered No
    harvest::HarvestRun(http, query, firms, window, settings);
    if (window.messages.size() != 1) code = kNoFinalMessage;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "run failed: %s\n", e.what());
    code = kFailed;
  }
  _exit(code);
}

// Waits for the child; kills it when it outlives the limit. Returns its wait status.
int Wait(pid_t pid) {
  const auto deadline = Clock::now() + kRunLimit;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << "a run did not end within " << kRunLimit.count() << " s";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return status;
}

bool Completed(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == kCompleted; }

// The stored rows as CP1251 texts, a NULL as a text no page gives.
std::vector<ProductRow> StoredRows() {
  RawDb db(kDbFile);
  std::vector<ProductRow> rows;
  for (const auto& stored : db.Run("select * from TW_Data order by rowid")) {
    ProductRow row;
    for (const auto& value : stored) {
      row.push_back(value ? harvest::Utf8ToCp1251(*value) : std::string("\x01NULL"));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string IntegrityCheck() {
  RawDb db(kDbFile);
  return db.One("PRAGMA integrity_check");
}

int LogoNumber(const std::string& name) { return std::stoi(name.substr(3, 5)); }

std::string LogoName(int number, const std::string& like) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%05d", number);
  return "ic_" + std::string(digits) + like.substr(8);
}

// The uninterrupted run's rows, with for each the firm row it belongs to.
struct Reference {
  std::vector<ProductRow> rows;
  std::vector<int> firm_of_row;
  std::vector<bool> firm_has_logo;
  std::vector<std::string> firm_names;
};

// A run that began with `first` rows stored: its start firm and logo counter.
struct RunStart {
  std::size_t first = 0;
  int firm = 0;
  int logo_counter = 0;
};

RunStart StartOf(const Reference& ref, const std::vector<ProductRow>& stored) {
  RunStart start{stored.size(), 0, 0};
  if (stored.empty()) return start;
  for (std::size_t f = 0; f < ref.firm_names.size(); ++f) {
    if (ref.firm_names[f] == stored.back()[0]) {
      start.firm = static_cast<int>(f);
      break;
    }
  }
  for (auto row = stored.rbegin(); row != stored.rend(); ++row) {
    if (!(*row)[kLogoColumn].empty()) {
      start.logo_counter = LogoNumber((*row)[kLogoColumn]);
      break;
    }
  }
  return start;
}

// The row `i` as the run that began at `start` appends it.
ProductRow ExpectedRow(const Reference& ref, const RunStart& start, std::size_t i) {
  ProductRow row = ref.rows[i];
  if (row[kLogoColumn].empty()) return row;
  int number = start.logo_counter;
  for (int f = start.firm; f <= ref.firm_of_row[i]; ++f) number += ref.firm_has_logo[f] ? 1 : 0;
  row[kLogoColumn] = LogoName(number, row[kLogoColumn]);
  return row;
}

// Checks the stored rows against the runs that appended them; `runs` in order.
void ExpectRows(const Reference& ref, const std::vector<RunStart>& runs,
                const std::vector<ProductRow>& stored, const std::string& when) {
  ASSERT_LE(stored.size(), ref.rows.size()) << when;
  std::size_t run = 0;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    while (run + 1 < runs.size() && runs[run + 1].first <= i) ++run;
    const ProductRow expected = ExpectedRow(ref, runs[run], i);
    ASSERT_EQ(stored[i].size(), 11u) << when << ", row " << i;
    for (std::size_t c = 0; c < 11; ++c) {
      EXPECT_EQ(stored[i][c], expected[c]) << when << ", row " << i << ", column " << c;
    }
  }
}

TEST(CrashResume, KilledRunsLeaveCompleteRowsAndTheLastRunCompletesTheCatalog) {
  testing_support::SampleSiteOptions options;
  options.seed = 17;
  options.firms = 30;
  options.products = 150;
  options.lean = true;  // the server needs no files of the site
  SampleSite site(options);
  const harvest::SiteSettings settings = site.settings();

  Reference ref;
  for (const auto& firm : site.Firms()) {
    ref.firm_names.push_back(firm.name);
    ref.firm_has_logo.push_back(!firm.logo_target.empty());
  }
  for (const auto& product : site.Products()) ref.firm_of_row.push_back(product.firm_row);

  // The uninterrupted run, timed: the kills are spread over its length.
  double run_seconds = 0;
  {
    testing_support::WorkDir work;
    MakeDb();
    const auto start = Clock::now();
    ASSERT_TRUE(Completed(Wait(StartRun(settings))));
    run_seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ref.rows = StoredRows();
    EXPECT_EQ(ref.rows, site.ExpectedRows());
  }
  ASSERT_EQ(ref.rows.size(), ref.firm_of_row.size());
  ASSERT_GT(ref.rows.size(), 100u);

  testing_support::WorkDir work;
  MakeDb();
  std::vector<RunStart> runs;
  std::vector<std::size_t> rows_at_kill;
  std::mt19937 random(20240611);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  int completed_early = 0;
  for (int attempt = 0; static_cast<int>(rows_at_kill.size()) < kKills && attempt < 3 * kKills;
       ++attempt) {
    const std::vector<ProductRow> before = StoredRows();
    runs.push_back(StartOf(ref, before));
    // Kill k aims at a point in the k-th tenth of the catalog, less what is stored already;
    // a point already passed gets a short random delay, which lands in the resume itself.
    const double aim = 0.95 * (static_cast<double>(rows_at_kill.size()) + unit(random)) / kKills;
    const double done = static_cast<double>(before.size()) / ref.rows.size();
    double delay = run_seconds * (aim - done);
    if (delay < run_seconds * 0.01) delay = run_seconds * 0.05 * unit(random);

    const pid_t pid = StartRun(settings);
    std::this_thread::sleep_for(std::chrono::duration<double>(delay));
    kill(pid, SIGKILL);
    const int status = Wait(pid);
    const std::string when = "after kill " + std::to_string(rows_at_kill.size() + 1);
    ASSERT_EQ(IntegrityCheck(), "ok") << when;
    const std::vector<ProductRow> after = StoredRows();
    ASSERT_GE(after.size(), before.size()) << when;
    ExpectRows(ref, runs, after, when);
    if (HasFatalFailure() || HasNonfatalFailure()) return;

    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) {
      rows_at_kill.push_back(after.size());
      continue;
    }
    // The run ended before the kill reached it: it must have completed the catalog. Begin
    // again on an empty table, so that every kill falls inside a run.
    ASSERT_TRUE(Completed(status)) << when;
    ASSERT_EQ(after.size(), ref.rows.size()) << when;
    ++completed_early;
    RawDb(kDbFile).Run("delete from TW_Data");
    runs.clear();
  }
  ASSERT_EQ(static_cast<int>(rows_at_kill.size()), kKills);

  runs.push_back(StartOf(ref, StoredRows()));
  ASSERT_TRUE(Completed(Wait(StartRun(settings))));
  ASSERT_EQ(IntegrityCheck(), "ok");
  const std::vector<ProductRow> final_rows = StoredRows();
  ASSERT_EQ(final_rows.size(), ref.rows.size());
  ExpectRows(ref, runs, final_rows, "after the last run");

  std::string kills;
  for (std::size_t n : rows_at_kill) kills += " " + std::to_string(n);
  std::printf(
      "uninterrupted run %.2f s, %zu rows; rows stored at each kill:%s; runs that ended "
      "before their kill: %d\n",
      run_seconds, ref.rows.size(), kills.c_str(), completed_early);
}

}  // namespace
