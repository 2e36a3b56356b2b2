/*
 * Prepares, performs and checks whole runs of the harvester over the sample site. The database
 * helpers open the SQLite file by its relative name on each call, so the test must already stand
 * in its work folder. A test stores some rows of an uninterrupted run, or lets a run fail, then
 * presses start again; the expected table and requests are worked out from the site's own
 * expectations and the number of rows stored. InChild and PrivateMountNamespace let a test change
 * process-wide state without touching the test process.
 */
#include "tests/support/whole_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "harvest/cp1251.h"
#include "harvest/errors.h"
#include "harvest/harvest_run.h"
#include "harvest/product_table.h"
#include "tests/support/temp_dir.h"

namespace testing_support {

namespace fs = std::filesystem;

const char kDbFile[] = "Tarnwick_Data.mdb";
// Kept in CP1251 because it is compared byte for byte with the messages the window received.
const std::string kDone = harvest::Utf8ToCp1251("База закачана");
const std::string kQuestion = harvest::Utf8ToCp1251(
    "В базе уже есть данные. Стереть?\n\r(при ответе \"Нет\" закачка продолжится с того "
    "продукта,\n\rна котором была остановлена)");

namespace {

struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using DbHandle = std::unique_ptr<sqlite3, DbCloser>;

DbHandle OpenDb(int flags) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(kDbFile, &raw, flags, nullptr);
  // Owned before the check, because SQLite usually hands out a handle even when opening fails, and
  // that handle must be closed too. It is null only when none could be allocated, and then the
  // message comes from the code alone.
  DbHandle db(raw);
  if (rc != SQLITE_OK) {
    throw std::runtime_error(std::string("cannot open the database: ") +
                             (raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));
  }
  return db;
}

void Exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    // The message belongs to SQLite, so it is copied and freed before the throw.
    std::string message = error ? error : "?";
    sqlite3_free(error);
    throw std::runtime_error(sql + ": " + message);
  }
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// "ic_00007.gif" -> "ic_00008.gif".
std::string NextLogoName(const std::string& name) {
  // For "ic_00007.gif", substr(3, 5) is "00007", which becomes 8 and prints as "00008"; substr(8)
  // keeps ".gif". The name must hold exactly five digits after "ic_".
  char digits[12];
  std::snprintf(digits, sizeof digits, "%05d", std::stoi(name.substr(3, 5)) + 1);
  return "ic_" + std::string(digits) + name.substr(8);
}

void WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // write may take only part of the bytes, so the loop goes on from what was taken. An
    // interrupted call is repeated; any other failure ends the writing without a report to the
    // caller.
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

Program::Program(int read_timeout_ms, int busy_timeout_ms)
    : http(harvest::HttpSettings{.read_timeout_ms = read_timeout_ms}),
      query(harvest::kConnectionString, busy_timeout_ms) {}

void Program::Run(const SampleSite& site) {
  // With run_window set, the run talks to that window and the log in `window` stays as it was.
  harvest::HarvestRun(http, query, firms, run_window ? *run_window : window, site.settings());
}

std::string Program::Failing(const SampleSite& site) {
  try {
    Run(site);
  } catch (const harvest::HarvestError& e) {
    return e.what();
  }
  ADD_FAILURE() << "the run did not fail";
  return "";
}

SampleSiteOptions SmallSite() {
  SampleSiteOptions options;
  options.seed = 1;
  options.firms = 6;
  options.products = 12;
  return options;
}

std::string ProductSchema() { return ReadFile(TARNWICK_SOURCE_DIR "/db/schema.sql"); }

void MakeProductDb(const std::string& sql) {
  DbHandle db = OpenDb(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  Exec(db.get(), sql.empty() ? ProductSchema() : sql);
}

std::vector<ProductRow> StoredRows() {
  DbHandle db = OpenDb(SQLITE_OPEN_READONLY);
  sqlite3_stmt* stmt = nullptr;
  // Rowid order is append order here, which the comparisons with the site's expected rows depend
  // on.
  if (sqlite3_prepare_v2(db.get(), "select * from TW_Data order by rowid", -1, &stmt, nullptr) !=
      SQLITE_OK) {
    throw std::runtime_error(sqlite3_errmsg(db.get()));
  }
  std::vector<ProductRow> rows;
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    ProductRow row;
    for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
      // A NULL column reads as an empty string, so the two cannot be told apart in the result.
      row.push_back(harvest::Utf8ToCp1251(text ? text : ""));
    }
    rows.push_back(std::move(row));
  }
  // Finalized before the check, since sqlite3_close refuses to close a connection with an open
  // statement, and the throw below closes it.
  sqlite3_finalize(stmt);
  if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db.get()));
  return rows;
}

void StoreRows(const std::vector<ProductRow>& rows) {
  DbHandle db = OpenDb(SQLITE_OPEN_READWRITE);
  for (const ProductRow& row : rows) {
    std::string sql = "insert into TW_Data values (";
    // One placeholder for each value: three values give "?, ?, ?". A row whose length differs from
    // the table's column count fails at the prepare below.
    for (std::size_t i = 0; i < row.size(); ++i) sql += i == 0 ? "?" : ", ?";
    sql += ")";
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      throw std::runtime_error(sqlite3_errmsg(db.get()));
    }
    for (std::size_t i = 0; i < row.size(); ++i) {
      const std::string utf8 = harvest::Cp1251ToUtf8(row[i]);
      // Parameters count from 1. SQLITE_TRANSIENT makes SQLite copy the text, because utf8 is gone
      // at the end of each pass, before the step.
      sqlite3_bind_text(stmt, static_cast<int>(i + 1), utf8.data(), static_cast<int>(utf8.size()),
                        SQLITE_TRANSIENT);
    }
    const int rc = sqlite3_step(stmt);
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db.get()));
  }
}

void SetLastStored(const std::string& column, const std::string& value) {
  DbHandle db = OpenDb(SQLITE_OPEN_READWRITE);
  // A column name cannot be bound as a parameter, so it goes into the text while the value is
  // bound. On an empty table max(rowid) is NULL, no row matches, and the call succeeds without
  // changing anything.
  const std::string sql =
      "update TW_Data set " + column + " = ?1 where rowid = (select max(rowid) from TW_Data)";
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    throw std::runtime_error(sqlite3_errmsg(db.get()));
  }
  const std::string utf8 = harvest::Cp1251ToUtf8(value);
  sqlite3_bind_text(stmt, 1, utf8.data(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
  const int rc = sqlite3_step(stmt);
  sqlite3_finalize(stmt);
  if (rc != SQLITE_DONE) throw std::runtime_error(sql + ": " + sqlite3_errmsg(db.get()));
}

std::vector<ProductRow> StoreFirstFirm(const SampleSite& site) {
  const std::vector<ProductRow> expected = site.ExpectedRows();
  // Counts the leading rows that bear the first row's firm name. With no expected rows it stays 0,
  // and nothing is stored.
  std::size_t n = 0;
  while (n < expected.size() && expected[n][0] == expected[0][0]) ++n;
  const std::vector<ProductRow> rows(expected.begin(), expected.begin() + n);
  StoreRows(rows);
  return rows;
}

std::vector<ProductRow> FirstRows(const SampleSite& site, std::size_t count) {
  // count must not exceed the number of expected rows, as the range is not checked.
  const std::vector<ProductRow> expected = site.ExpectedRows();
  return {expected.begin(), expected.begin() + count};
}

std::string IntegrityCheck() {
  DbHandle db = OpenDb(SQLITE_OPEN_READONLY);
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db.get(), "pragma integrity_check", -1, &stmt, nullptr) != SQLITE_OK) {
    // An error at this point is returned as the answer, so a file SQLite cannot read shows up as a
    // text other than "ok".
    return sqlite3_errmsg(db.get());
  }
  std::string answer;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    answer += answer.empty() ? "" : "\n";
    answer += text ? text : "";
  }
  sqlite3_finalize(stmt);
  return answer;
}

void ExpectRows(const std::vector<ProductRow>& actual, const std::vector<ProductRow>& expected) {
  // The size checks are ASSERTs because the loops index both sides by the actual size. They leave
  // only this function; the calling test goes on.
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t r = 0; r < actual.size(); ++r) {
    ASSERT_EQ(actual[r].size(), expected[r].size()) << "row " << r;
    for (std::size_t c = 0; c < actual[r].size(); ++c) {
      EXPECT_EQ(actual[r][c], expected[r][c]) << "row " << r << ", column " << c;
    }
  }
}

std::vector<std::string> Targets(const std::vector<ExpectedRequest>& requests) {
  std::vector<std::string> targets;
  for (const ExpectedRequest& r : requests) targets.push_back(r.target);
  return targets;
}

std::vector<std::string> LoggedTargets(const SampleSite& site) {
  std::vector<std::string> targets;
  for (const auto& r : site.RequestLog()) targets.push_back(r.target);
  return targets;
}

std::map<std::string, std::string> SavedFiles() {
  std::map<std::string, std::string> files;
  for (const char* folder : {"html", "images"}) {
    // directory_iterator throws on a missing folder, so one that does not exist counts as having
    // no files.
    if (!fs::is_directory(folder)) continue;
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string name = std::string(folder) + "/" + entry.path().filename().string();
      files[name] = entry.is_directory() ? "(a folder)" : ReadFile(entry.path());
    }
  }
  return files;
}

std::map<std::string, std::string> FilesOf(const SampleSite& site,
                                           const std::vector<ExpectedRequest>& requests) {
  std::map<std::string, std::string> files;
  // When two requests save under the same name, the later one's bytes stay, as with a file written
  // twice. The site must not be lean, since SavedBytes is then unavailable.
  for (const ExpectedRequest& r : requests) files[r.saved_as] = site.SavedBytes(r.target);
  return files;
}

const char* NameOf(PageKind kind) {
  switch (kind) {
    case PageKind::kCatalog:
      return "Catalog";
    case PageKind::kFirmPage:
      return "FirmPage";
    case PageKind::kFurtherFirmPage:
      return "FurtherFirmPage";
    case PageKind::kPricingPage:
      return "PricingPage";
    case PageKind::kFurtherPricingPage:
      return "FurtherPricingPage";
    case PageKind::kDetailsPage:
      return "DetailsPage";
    case PageKind::kLogo:
      return "Logo";
    case PageKind::kScreenshot:
      return "Screenshot";
  }
  return "?";
}

// GoogleTest finds this by argument lookup and prints the kind's name in failure messages.
void PrintTo(PageKind kind, std::ostream* out) { *out << NameOf(kind); }

// By the name the request is saved as: html/firms.htm, html/firm<F>_<P>.htm,
// html/firm<F>_product<N>[_page<P>|_FullDescription].htm, images/ic_*, images/<digits>.*
PageKind KindOf(const ExpectedRequest& request) {
  const std::string& name = request.saved_as;
  if (name == "html/firms.htm") return PageKind::kCatalog;
  if (StartsWith(name, "images/ic_")) return PageKind::kLogo;
  if (StartsWith(name, "images/")) return PageKind::kScreenshot;
  // Tested before "_product", because a details page's name contains that too.
  if (EndsWith(name, "_FullDescription.htm")) return PageKind::kDetailsPage;
  if (name.find("_product") != std::string::npos) {
    return name.find("_page") != std::string::npos ? PageKind::kFurtherPricingPage
                                                   : PageKind::kPricingPage;
  }
  // The underscore matters: "firm1_0.htm" is a first page, while "firm1_10.htm" is a further one.
  return EndsWith(name, "_0.htm") ? PageKind::kFirmPage : PageKind::kFurtherFirmPage;
}

bool IsImage(PageKind kind) { return kind == PageKind::kLogo || kind == PageKind::kScreenshot; }

std::size_t FirstFromRow1(const std::vector<ExpectedRequest>& requests, PageKind kind) {
  // One index serves both scans, so the second starts at row 1's page itself: asking for kFirmPage
  // returns that page. The match may also belong to a later firm.
  std::size_t i = 0;
  while (i < requests.size() && requests[i].saved_as != "html/firm1_0.htm") ++i;
  while (i < requests.size() && KindOf(requests[i]) != kind) ++i;
  return i;
}

std::size_t RowsStoredBefore(const std::vector<ExpectedRequest>& requests, std::size_t index) {
  std::size_t begun = 0;
  for (std::size_t i = 0; i < index; ++i) {
    // A product begins with its first pricing page, so counting those counts the products begun.
    // The failing request itself is left out.
    if (KindOf(requests[i]) == PageKind::kPricingPage) ++begun;
  }
  const PageKind kind = KindOf(requests.at(index));
  // These kinds belong to a product whose row is not stored yet. If two pricing pages came before
  // and the second product's details page fails, begun is 2 and the result 1. A failing catalog,
  // firm, logo or first pricing page leaves every begun product stored.
  const bool in_hand = kind == PageKind::kFurtherPricingPage || kind == PageKind::kDetailsPage ||
                       kind == PageKind::kScreenshot;
  return in_hand ? begun - 1 : begun;
}

ResumePoint PointOf(const std::vector<ProductRow>& rows) {
  // Columns 0 and 4 hold the firm and product names; rows must not be empty. The counters stay 0
  // when no row holds a logo or screenshot name.
  ResumePoint point{rows.back()[0], rows.back()[4]};
  for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
    if (!(*row)[3].empty()) {
      // Column 3 holds a logo name: "ic_00007.gif" gives 7. The nearest filled row is taken, since
      // the last one may have no logo.
      point.logo_counter = std::stoi((*row)[3].substr(3, 5));
      break;
    }
  }
  for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
    if (!(*row)[10].empty()) {
      // Column 10 holds a screenshot name that begins with its number: "00000012.gif" gives 12.
      point.image_counter = std::stoi((*row)[10].substr(0, 8));
      break;
    }
  }
  return point;
}

std::vector<ProductRow> CompletedRows(const SampleSite& site, std::size_t stored) {
  std::vector<ProductRow> rows = site.ExpectedRows();
  if (stored == 0) return rows;
  bool refetched = false;
  for (const SampleFirm& firm : site.Firms()) {
    // The resumed firm is looked up by the name in the last stored row, and the first firm of that
    // name is taken.
    if (firm.name == rows.at(stored - 1)[0]) {
      refetched = !firm.logo_target.empty();
      break;
    }
  }
  if (!refetched) return rows;
  // The logo fetched again takes the next number, which moves all later ones. With ic_00002 on the
  // last stored row, further rows of that firm get ic_00003 and the next logo, ic_00003, becomes
  // ic_00004. The rows already stored keep their names.
  for (std::size_t r = stored; r < rows.size(); ++r) {
    if (!rows[r][3].empty()) rows[r][3] = NextLogoName(rows[r][3]);
  }
  return rows;
}

std::vector<ExpectedRequest> ResumedRequests(const SampleSite& site, std::size_t stored) {
  // PointOf needs at least one row, and a run on an empty table is simply an uninterrupted one.
  if (stored == 0) return site.ExpectedRequests();
  const std::vector<ProductRow> rows = site.ExpectedRows();
  return site.ExpectedResume(PointOf({rows.begin(), rows.begin() + stored})).requests;
}

std::vector<ExpectedRequest> ExpectResumedRun(Program& program, const SampleSite& site,
                                              std::size_t stored) {
  // The server's log covers its whole life, so its length is taken before the run to cut off the
  // earlier requests below.
  const std::size_t logged = site.RequestLog().size();
  program.Run(site);
  // The whole list is compared, so this window must have shown nothing before. The run must also
  // be answered No, which is the window's default.
  EXPECT_EQ(program.window.messages, std::vector<std::string>{kDone});
  ExpectRows(StoredRows(), CompletedRows(site, stored));
  const std::vector<ExpectedRequest> resumed = ResumedRequests(site, stored);
  const std::vector<std::string> log = LoggedTargets(site);
  EXPECT_EQ(std::vector<std::string>(log.begin() + logged, log.end()), Targets(resumed));
  return resumed;
}

std::string InChild(const std::function<std::string()>& body) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    close(fds[0]);
    WriteAll(fds[1], body());
    _exit(0);
  }
  // The parent must close its copy of the write end, or read would never report the end of the
  // data.
  close(fds[1]);
  std::string text;
  char buffer[65536];
  // Everything is read before waitpid: a child with more output than the pipe holds would block in
  // write and never exit.
  for (;;) {
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child that crashed or exited otherwise fails the test, but what it wrote is still returned.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  return text;
}

std::string PrivateMountNamespace() {
  if (unshare(CLONE_NEWNS) != 0) {
    // Saved now, because the second attempt overwrites errno, and the final message names both
    // reasons.
    const std::string plain = std::strerror(errno);
    // Read before the new user namespace is entered, where the ids stay unmapped until the maps
    // are written and getuid would give the overflow id.
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    // The kernel refuses a new user namespace to a process with several threads, so call this
    // while only one runs, as in a freshly forked child.
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
      return "unshare(CLONE_NEWNS): " + plain +
             "; unshare(CLONE_NEWUSER | CLONE_NEWNS): " + std::strerror(errno);
    }
    // Keep the process's own ids, so that the files it makes and finds stay its own.
    const std::pair<const char*, std::string> maps[] = {
        {"/proc/self/setgroups", "deny"},
        {"/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1"},
        {"/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"}};
    // The order counts: without privileges, the kernel accepts gid_map only after setgroups is
    // denied. For uid 1000 the map reads "1000 1000 1", one id mapped to itself.
    for (const auto& [file, text] : maps) {
      const int fd = open(file, O_WRONLY | O_CLOEXEC);
      if (fd >= 0) {
        WriteAll(fd, text);
        close(fd);
      }
    }
  }
  // A new namespace starts with copies of the current mounts, and shared ones would still pass
  // mount events on. Making the whole tree private ends that, so it must come before the caller
  // mounts anything.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return std::string("making the mounts private: ") + std::strerror(errno);
  }
  return "";
}

}  // namespace testing_support
