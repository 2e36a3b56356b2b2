/*
 * Runs a Python script as a child process that serves a sample site, and tells tests what a
 * harvest of that site should yield. The constructor starts the script and waits for its port
 * file; the destructor ends the process. The two sides talk through files in the temporary
 * directory: the request log, the failure rules, and the expected.sqlite database that most
 * getters read through Query. For a resumed run, a second script writes a separate database, which
 * is read the same way.
 */
#include "tests/support/sample_site.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "harvest/cp1251.h"

extern char** environ;

namespace testing_support {

namespace {

constexpr char kSiteScripts[] = TARNWICK_SOURCE_DIR "/tests/site/";
// Covers everything the script does before its port file appears.
constexpr auto kStartTimeout = std::chrono::seconds(120);
constexpr auto kStopTimeout = std::chrono::seconds(5);

// Gives an empty string when the file cannot be opened, so RequestLog is simply empty while there
// is no log.
std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Starts argv[0] from PATH with stdout and stderr into `output`; returns its pid.
pid_t Spawn(const std::vector<std::string>& args, const std::filesystem::path& output) {
  // The pointers lead into the strings of args, which must stay unchanged until posix_spawnp
  // returns. A null pointer ends the list.
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Descriptor 2 becomes a copy of 1, so 1 has to be redirected first.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself, so errno is not consulted.
  if (rc != 0) throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(rc));
  return pid;
}

// Runs a command to its end; throws with its output when it fails.
void RunToEnd(const std::vector<std::string>& args, const std::filesystem::path& output) {
  pid_t pid = Spawn(args, output);
  int status = 0;
  // A signal to this process can interrupt waitpid before the child has ended; the wait is then
  // taken up again.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by a signal counts as failed too. The message names args[1], the script after
  // the interpreter, so the command needs at least two entries.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(args[1] + " failed:\n" + Slurp(output));
  }
}

// The text columns of every row of `sql`, in order.
std::vector<std::vector<std::string>> Query(const std::filesystem::path& db_path,
                                            const std::string& sql) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // A failed open usually still yields a handle, which holds the message and has to be closed.
    // It is null only when there was no memory for it.
    std::string message = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    throw std::runtime_error("cannot open " + db_path.string() + ": " + message);
  }
  sqlite3_stmt* stmt = nullptr;
  std::vector<std::vector<std::string>> rows;
  int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
  // A failed prepare skips the loop and keeps its code in rc. Otherwise step sets rc, and only
  // SQLITE_DONE means that every row was read. A NULL column becomes an empty string.
  while (rc == SQLITE_OK || rc == SQLITE_ROW) {
    if ((rc = sqlite3_step(stmt)) != SQLITE_ROW) break;
    std::vector<std::string> row;
    for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
      row.emplace_back(text ? std::string(text, sqlite3_column_bytes(stmt, c)) : "");
    }
    rows.push_back(std::move(row));
  }
  // Copied before finalize and close, since the text belongs to the connection.
  std::string message = sqlite3_errmsg(db);
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  if (rc != SQLITE_DONE) throw std::runtime_error(sql + ": " + message);
  return rows;
}

// Turns the stored UTF-8 values into code page 1251. The select names no columns, so the values in
// each row follow the column order of the table.
std::vector<ProductRow> RowsOf(const std::filesystem::path& db) {
  std::vector<ProductRow> rows = Query(db, "select * from expected_rows order by rowid");
  for (ProductRow& row : rows) {
    for (std::string& value : row) value = harvest::Utf8ToCp1251(value);
  }
  return rows;
}

std::vector<ExpectedRequest> RequestsOf(const std::filesystem::path& db) {
  std::vector<ExpectedRequest> requests;
  for (auto& row : Query(db, "select target, saved_as from requests order by seq")) {
    requests.push_back({row[0], row[1]});
  }
  return requests;
}

}  // namespace

// Returns only once the server's port is known. dir_ is built from the path of temp_, so temp_ has
// to be initialised first.
SampleSite::SampleSite(SampleSiteOptions options)
    : options_(std::move(options)), dir_(temp_.path() / "site") {
  std::vector<std::string> args = {"python3",     std::string(kSiteScripts) + "serve_site.py",
                                   "--out",       dir_.string(),
                                   "--port",      "0",
                                   "--port-file", (temp_.path() / "port").string(),
                                   "--log",       (temp_.path() / "requests.log").string(),
                                   "--fail-file", (temp_.path() / "failures").string()};
  for (const std::string& arg : SiteArguments()) args.push_back(arg);
  for (const std::string& rule : options_.failures) {
    args.push_back("--fail");
    args.push_back(rule);
  }
  const std::filesystem::path output = temp_.path() / "server.out";
  pid_ = Spawn(args, output);

  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  // The port file is taken as the sign that the server is up. Each round, 10 ms apart, also looks
  // for an early exit, so a script that fails at once is reported with its output and not after
  // 120 seconds.
  while (!std::filesystem::exists(temp_.path() / "port")) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // waitpid has reaped the child, so its number may come to mean another process.
      pid_ = -1;
      throw std::runtime_error("the sample site server ended before serving:\n" + Slurp(output));
    }
    if (std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("the sample site server did not start within " +
                               std::to_string(kStartTimeout.count()) + " s:\n" + Slurp(output));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  int port = std::stoi(Slurp(temp_.path() / "port"));
  host_ = "127.0.0.1:" + std::to_string(port);
}

SampleSite::~SampleSite() {
  // A pid of 0 or -1 would make kill signal a whole group of processes, so the case of no child
  // has to leave here.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  // The child has 5 seconds to act on SIGTERM. SIGKILL cannot be ignored, so the final waitpid can
  // block until the child is reaped.
  const auto deadline = std::chrono::steady_clock::now() + kStopTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

// Used for the server's command line and again in ExpectedResume, so that both scripts get the
// same description of the site. An empty same_name leaves its option out.
std::vector<std::string> SampleSite::SiteArguments() const {
  std::vector<std::string> args = {"--seed",        std::to_string(options_.seed),
                                   "--firms",       std::to_string(options_.firms),
                                   "--products",    std::to_string(options_.products),
                                   "--home-domain", options_.home_domain};
  if (!options_.same_name.empty()) {
    args.push_back("--same-name");
    args.push_back(options_.same_name);
  }
  if (options_.every_firm_products) args.push_back("--every-firm-products");
  if (options_.lean) args.push_back("--lean");
  return args;
}

harvest::SiteSettings SampleSite::settings() const {
  // The one server stands for both hosts, as it does for the catalog and image hosts in
  // ExpectedResume.
  return harvest::SiteSettings{host_, host_, options_.home_domain};
}

std::vector<LoggedRequest> SampleSite::RequestLog() const {
  std::vector<LoggedRequest> log;
  std::istringstream lines(Slurp(temp_.path() / "requests.log"));
  std::string line;
  while (std::getline(lines, line)) {
    // In a line of "1.25", tab, "/a.html", tab and a last text, the tabs are at 4 and 12, so the
    // middle field is the 7 characters from 5. Tabs after the second stay in the last field.
    std::size_t tab1 = line.find('\t');
    std::size_t tab2 = line.find('\t', tab1 + 1);
    if (tab1 == std::string::npos || tab2 == std::string::npos) continue;  // being written
    log.push_back({std::stod(line.substr(0, tab1)), line.substr(tab1 + 1, tab2 - tab1 - 1),
                   line.substr(tab2 + 1)});
  }
  return log;
}

std::vector<ProductRow> SampleSite::ExpectedRows() const {
  return RowsOf(dir_ / "expected.sqlite");
}

std::vector<ExpectedRequest> SampleSite::ExpectedRequests() const {
  return RequestsOf(dir_ / "expected.sqlite");
}

// The fields follow the column order of the select. Number columns must not be NULL: Query would
// give an empty string, on which stoi throws.
std::vector<SampleFirm> SampleSite::Firms() const {
  std::vector<SampleFirm> firms;
  for (auto& row : Query(dir_ / "expected.sqlite",
                         "select row, name, target, logo_target, products from firms order by "
                         "row")) {
    firms.push_back(
        {std::stoi(row[0]), harvest::Utf8ToCp1251(row[1]), row[2], row[3], std::stoi(row[4])});
  }
  return firms;
}

// Sorted by firm, then by index within the firm. Only the name is converted to code page 1251; the
// targets stay as stored.
std::vector<SampleProduct> SampleSite::Products() const {
  std::vector<SampleProduct> products;
  for (auto& row : Query(dir_ / "expected.sqlite",
                         "select firm_row, product_index, name, target, pages, details_target, "
                         "screenshot_target from products order by firm_row, product_index")) {
    products.push_back({std::stoi(row[0]), std::stoi(row[1]), harvest::Utf8ToCp1251(row[2]), row[3],
                        std::stoi(row[4]), row[5], row[6]});
  }
  return products;
}

std::string SampleSite::SavedBytes(const std::string& target) const {
  std::string escaped;
  // An apostrophe is doubled to stand inside the SQL quotes: /it's becomes /it''s.
  for (char c : target) escaped += c == '\'' ? std::string("''") : std::string(1, c);
  auto rows =
      Query(dir_ / "expected.sqlite", "select saved from site where target = '" + escaped + "'");
  if (rows.empty()) throw std::runtime_error("the sample site serves no " + target);
  // The saved column holds a path relative to the site's directory.
  const std::filesystem::path path = dir_ / rows[0][0];
  if (!std::filesystem::exists(path)) throw std::runtime_error("no file " + path.string());
  return Slurp(path);
}

// Replaces the whole content of the file named by --fail-file, one rule to a line; an empty list
// leaves an empty file.
void SampleSite::SetFailures(const std::vector<std::string>& rules) const {
  const std::filesystem::path path = temp_.path() / "failures";
  const std::filesystem::path partial = temp_.path() / "failures.part";
  {
    // The stream closes at the end of this block, which writes out its buffer before the rename.
    std::ofstream out(partial, std::ios::trunc);
    for (const std::string& rule : rules) out << rule << "\n";
  }
  // Renamed into place so that the server never reads half a file.
  std::filesystem::rename(partial, path);
}

// Gets the requests and rows expected of a run resumed at this point by running make_site.py to
// its end and reading the database it writes. The names are passed as UTF-8, the reverse of the
// conversion in RowsOf.
ExpectedRun SampleSite::ExpectedResume(const ResumePoint& point) const {
  // Counts over all SampleSite objects of the process, so each call names a new file:
  // scenario1.sqlite, then scenario2.sqlite.
  static int serial = 0;
  const std::filesystem::path file =
      temp_.path() / ("scenario" + std::to_string(++serial) + ".sqlite");
  std::vector<std::string> args = {"python3", std::string(kSiteScripts) + "make_site.py", "--out",
                                   dir_.string(), "--catalog-host", host_, "--image-host", host_,
                                   "--scenario", file.string(),
                                   // Joined with "=" since a name may begin with "-".
                                   "--resume-firm=" + harvest::Cp1251ToUtf8(point.last_firm),
                                   "--resume-product=" + harvest::Cp1251ToUtf8(point.last_product),
                                   "--resume-logo=" + std::to_string(point.logo_counter),
                                   "--resume-image=" + std::to_string(point.image_counter)};
  for (const std::string& arg : SiteArguments()) {
    // The --lean option goes to the serving script only.
    if (arg != "--lean") args.push_back(arg);
  }
  RunToEnd(args, temp_.path() / "scenario.out");
  return ExpectedRun{RequestsOf(file), RowsOf(file)};
}

}  // namespace testing_support
