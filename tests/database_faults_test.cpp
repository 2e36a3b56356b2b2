// The product database failing under a whole run: missing, not a database, read-only,
// locked by another process (before the run and in the middle of it), and a table with
// fewer than 11 columns. A database that cannot be used stops the run with its message
// before anything is erased or fetched; no failure leaves part of a row; the next run
// works once the fault is gone.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "harvest/harvest_run.h"
#include "tests/support/sample_site.h"
#include "tests/support/scripted_window.h"
#include "tests/support/temp_dir.h"
#include "tests/support/whole_run.h"

namespace {

namespace fs = std::filesystem;
using harvest::ConfirmAnswer;
using testing_support::ExpectedRequest;
using testing_support::PageKind;
using testing_support::ProductRow;
using testing_support::Program;
using testing_support::SampleSite;
using testing_support::WorkDir;

constexpr int kBusyTimeoutMs = 300;

std::string DbPath() { return (fs::current_path() / testing_support::kDbFile).string(); }

// The end of the product whose first pricing page is request `pricing`: the next product's
// first pricing page or the next firm's page.
std::size_t EndOfProduct(const std::vector<ExpectedRequest>& requests, std::size_t pricing) {
  std::size_t end = pricing + 1;
  while (end < requests.size() &&
         testing_support::KindOf(requests[end]) != PageKind::kPricingPage &&
         testing_support::KindOf(requests[end]) != PageKind::kFirmPage) {
    ++end;
  }
  return end;
}

std::size_t IndexOf(const std::vector<ExpectedRequest>& requests, const std::string& saved_as) {
  std::size_t i = 0;
  while (i < requests.size() && requests[i].saved_as != saved_as) ++i;
  return i;
}

// Another process holding the database's write lock until Release.
class Locker {
 public:
  Locker() {
    int ready[2];
    int release[2];
    if (pipe(ready) != 0 || pipe(release) != 0) throw std::runtime_error("pipe failed");
    const std::string path = DbPath();
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      close(ready[0]);
      close(release[1]);
      sqlite3* db = nullptr;
      char answer = 'L';
      if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
          sqlite3_exec(db, "begin immediate", nullptr, nullptr, nullptr) != SQLITE_OK) {
        answer = 'E';
      }
      if (write(ready[1], &answer, 1) != 1) _exit(1);
      char ignored;
      while (read(release[0], &ignored, 1) < 0 && errno == EINTR) {
      }
      sqlite3_exec(db, "rollback", nullptr, nullptr, nullptr);
      sqlite3_close(db);
      _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    release_ = release[1];
    char answer = 0;
    while (read(ready[0], &answer, 1) < 0 && errno == EINTR) {
    }
    close(ready[0]);
    if (answer != 'L') {
      Release();
      throw std::runtime_error("the other process could not lock the database");
    }
  }
  ~Locker() { Release(); }
  Locker(const Locker&) = delete;
  Locker& operator=(const Locker&) = delete;

  void Release() {
    if (pid_ <= 0) return;
    close(release_);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
};

enum class DbFault { kMissing, kNotADatabase, kReadOnly, kLocked };

struct UnusableCase {
  const char* what;
  DbFault fault;
  std::string (*message)(const std::string& path);
};

void PrintTo(const UnusableCase& c, std::ostream* out) { *out << c.what; }

class UnusableDatabase : public testing::TestWithParam<UnusableCase> {};

// With rows stored and the question to be answered Yes: the run stops at its first step,
// asks nothing, erases nothing, fetches nothing. Once the fault is gone a run answered No
// completes the table.
TEST_P(UnusableDatabase, StopsTheRunBeforeAnythingIsErasedOrFetched) {
  const UnusableCase& c = GetParam();
  SampleSite site(testing_support::SmallSite());
  WorkDir work;
  const std::string not_a_database(4096, 'x');
  std::vector<ProductRow> stored;
  if (c.fault != DbFault::kMissing) {
    testing_support::MakeProductDb();
    stored = testing_support::StoreFirstFirm(site);
  }
  if (c.fault == DbFault::kNotADatabase) testing_support::WriteFile(DbPath(), not_a_database);

  Program program(3000, kBusyTimeoutMs);
  program.window.answer = ConfirmAnswer::kYes;
  std::string message;
  std::size_t questions = 0;
  if (c.fault == DbFault::kReadOnly) {
    // Root writes to any file, so the folder is mounted read-only in a child.
    const std::string folder = fs::current_path().string();
    const std::string report = testing_support::InChild([&]() -> std::string {
      std::string why = testing_support::PrivateMountNamespace();
      if (why.empty() && (mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
                          mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY,
                                nullptr) != 0)) {
        why = "a read-only bind mount: " + std::string(std::strerror(errno));
      }
      if (!why.empty()) return "skip\n" + why;
      try {
        program.Run(site);
        return std::string("ran\nthe run did not fail");
      } catch (const std::exception& e) {
        return "ran\n" + std::string(e.what()) + "\n" +
               std::to_string(program.window.questions.size());
      }
    });
    const std::size_t first = report.find('\n');
    if (report.substr(0, first) == "skip") {
      GTEST_SKIP() << "no read-only mount can be made here: " << report.substr(first + 1);
    }
    const std::size_t second = report.find('\n', first + 1);
    message = report.substr(first + 1, second - first - 1);
    if (second != std::string::npos) questions = std::stoul(report.substr(second + 1));
  } else {
    std::unique_ptr<Locker> locker;
    if (c.fault == DbFault::kLocked) locker = std::make_unique<Locker>();
    message = program.Failing(site);
    questions = program.window.questions.size();
  }

  EXPECT_EQ(message, c.message(DbPath()));
  EXPECT_EQ(questions, 0u);
  EXPECT_EQ(testing_support::LoggedTargets(site), std::vector<std::string>{});
  EXPECT_EQ(testing_support::SavedFiles(), (std::map<std::string, std::string>{}));
  if (c.fault == DbFault::kMissing) {
    EXPECT_FALSE(fs::exists(testing_support::kDbFile)) << "the run made a database";
    testing_support::MakeProductDb();
  } else if (c.fault == DbFault::kNotADatabase) {
    EXPECT_EQ(testing_support::ReadFile(DbPath()), not_a_database);
    fs::remove(DbPath());
    testing_support::MakeProductDb();
    stored = testing_support::StoreFirstFirm(site);
  } else {
    testing_support::ExpectRows(testing_support::StoredRows(), stored);
    EXPECT_EQ(testing_support::IntegrityCheck(), "ok");
  }

  program.window.answer = ConfirmAnswer::kNo;
  testing_support::ExpectResumedRun(program, site, stored.size());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, UnusableDatabase,
    testing::Values(UnusableCase{"Missing", DbFault::kMissing,
                                 [](const std::string& path) {
                                   return "Cannot open database \"" + path + "\": file not found";
                                 }},
                    UnusableCase{"NotADatabase", DbFault::kNotADatabase,
                                 [](const std::string& path) {
                                   return "Cannot open database \"" + path +
                                          "\": file is not a database";
                                 }},
                    UnusableCase{"ReadOnly", DbFault::kReadOnly,
                                 [](const std::string& path) {
                                   return "Cannot open database \"" + path +
                                          "\" for writing: the file is read-only";
                                 }},
                    UnusableCase{"LockedByAnotherProcess", DbFault::kLocked,
                                 [](const std::string& path) {
                                   return "Database \"" + path + "\" is locked by another program";
                                 }}),
    [](const testing::TestParamInfo<UnusableCase>& info) { return std::string(info.param.what); });

// A window under which another process locks the database at one progress step.
class LockingWindow : public testing_support::ScriptedWindow {
 public:
  explicit LockingWindow(int step) : step_(step) {}
  bool ProcessMessages() override {
    if (process_calls == step_) locker = std::make_unique<Locker>();
    return ScriptedWindow::ProcessMessages();
  }
  std::unique_ptr<Locker> locker;

 private:
  int step_;
};

// The database locked between two products: the next append fails whole, the rows before
// stay, and a run after the lock has gone resumes and completes the table.
TEST(LockedDatabase, InTheMiddleOfARunStoresNoPartOfTheRow) {
  constexpr int kStep = 4;  // after the fifth product
  SampleSite site(testing_support::SmallSite());
  WorkDir work;
  testing_support::MakeProductDb();
  Program program(3000, kBusyTimeoutMs);
  LockingWindow window(kStep);
  program.run_window = &window;

  EXPECT_EQ(program.Failing(site), "Database \"" + DbPath() + "\" is locked by another program");
  ASSERT_TRUE(window.locker);
  window.locker->Release();
  const std::size_t stored = kStep + 1;
  testing_support::ExpectRows(testing_support::StoredRows(),
                              testing_support::FirstRows(site, stored));
  EXPECT_EQ(testing_support::IntegrityCheck(), "ok");
  // The sixth product was read to its end before its row was refused.
  const auto all = site.ExpectedRequests();
  std::size_t pricing = 0;
  for (std::size_t begun = 0; pricing < all.size(); ++pricing) {
    if (testing_support::KindOf(all[pricing]) == PageKind::kPricingPage && begun++ == stored) break;
  }
  ASSERT_LT(pricing, all.size());
  const auto log = testing_support::LoggedTargets(site);
  EXPECT_EQ(log, testing_support::Targets({all.begin(), all.begin() + EndOfProduct(all, pricing)}));

  program.run_window = nullptr;
  testing_support::ExpectResumedRun(program, site, stored);
}

// A table of 10 columns: the resume reads the four columns it needs by name, the run reads
// the next product, and its append fails whole with the column count; the stored rows stay.
TEST(ShortTable, AppendFailsWithTheColumnCountAndStoresNothingOfTheRow) {
  SampleSite site(testing_support::SmallSite());
  WorkDir work;
  std::string schema = testing_support::ProductSchema();
  const std::string column = "  Category TEXT,\n";
  ASSERT_NE(schema.find(column), std::string::npos);
  schema.erase(schema.find(column), column.size());
  testing_support::MakeProductDb(schema);
  std::vector<ProductRow> stored;
  const std::vector<ProductRow> expected = site.ExpectedRows();
  for (const ProductRow& row : expected) {
    if (row[0] != expected[0][0]) break;
    ProductRow short_row = row;
    short_row.erase(short_row.begin() + 5);
    stored.push_back(short_row);
  }
  testing_support::StoreRows(stored);
  Program program;

  EXPECT_EQ(program.Failing(site), "List index out of bounds (10)");
  EXPECT_EQ(program.window.questions, std::vector<std::string>{testing_support::kQuestion});
  testing_support::ExpectRows(testing_support::StoredRows(), stored);
  EXPECT_EQ(testing_support::IntegrityCheck(), "ok");
  // The resumed run went as far as the end of the first product it read.
  const auto resumed = testing_support::ResumedRequests(site, stored.size());
  const std::size_t first_read = IndexOf(resumed, "html/firm1_product0.htm");
  ASSERT_LT(first_read, resumed.size());
  EXPECT_EQ(testing_support::LoggedTargets(site),
            testing_support::Targets(
                {resumed.begin(), resumed.begin() + EndOfProduct(resumed, first_read)}));
}

}  // namespace
