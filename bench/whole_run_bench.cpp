// A whole harvest run with pause 0 over the sample site of 100 firms and 2,000 products on
// loopback, each product row committed to a fresh SQLite file, beside the curl tool fetching,
// in one process, the addresses the run requested (from the server's log). Prints both wall
// times, their ratio (target: within 1.5 times curl's), requests per second and the peak
// resident memory. The run saves every page and image in its working folder under the
// system's temporary folder (TMPDIR), so that folder's file system weighs in.
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "harvest/firm_table.h"
#include "harvest/harvest_run.h"
#include "harvest/http_client.h"
#include "harvest/product_table.h"
#include "harvest/sql_query.h"
#include "tests/support/sample_site.h"
#include "tests/support/scripted_window.h"
#include "tests/support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFirms = 100;
constexpr int kProducts = 2000;
constexpr int kRounds = 3;

double Milliseconds(Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

bool MakeDb() {
  const std::string schema = testing_support::ReadFile(TARNWICK_SOURCE_DIR "/db/schema.sql");
  sqlite3* db = nullptr;
  bool ok = sqlite3_open("Tarnwick_Data.mdb", &db) == SQLITE_OK &&
            sqlite3_exec(db, schema.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

// One run in a fresh working folder; returns its wall time, or a negative value on failure.
double TimedRun(const testing_support::SampleSite& site, std::size_t* rows) {
  testing_support::WorkDir work;
  if (!MakeDb()) return -1;
  harvest::HttpClient http;
  harvest::SqlQuery query(harvest::kConnectionString);
  harvest::FirmTable firms;
  testing_support::ScriptedWindow window;
  const auto start = Clock::now();
  try {
    harvest::HarvestRun(http, query, firms, window, site.settings());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "the run failed: %s\n", e.what());
    return -1;
  }
  const double ms = Milliseconds(Clock::now() - start);
  *rows = window.progress.size();
  return ms;
}

// The kind of page or image a target asks for.
std::string KindOf(const std::string& target) {
  for (const char* kind : {"catalog", "author_page_all", "program_page_pricing",
                           "program_page_details", "Screens/vendors", "tarnwick/Screens"}) {
    if (target.find(kind) != std::string::npos) return kind;
  }
  return "other";
}

// Mean time from one request to the next at the server, by the kind of the first: the
// client's reading, saving (and, after a product's last request, its row) and sending.
void PrintGaps(const char* who, const std::vector<testing_support::LoggedRequest>& log,
               std::size_t from, std::size_t to) {
  std::map<std::string, std::pair<double, int>> gaps;
  for (std::size_t i = from + 1; i < to; ++i) {
    auto& [sum, n] = gaps[KindOf(log[i - 1].target)];
    sum += log[i].time - log[i - 1].time;
    ++n;
  }
  std::printf("  %s, ms from a request to the next, by kind:", who);
  for (const auto& [kind, sum_n] : gaps) {
    std::printf(" %s %.3f", kind.c_str(), 1000 * sum_n.first / sum_n.second);
  }
  std::printf("\n");
}

double FetchWithCurl(const std::string& config) {
  const std::string command = "curl --silent --show-error --fail --config '" + config + "'";
  const auto start = Clock::now();
  const int status = std::system(command.c_str());
  const double ms = Milliseconds(Clock::now() - start);
  if (status != 0) {
    std::fprintf(stderr, "curl failed (status %d)\n", WEXITSTATUS(status));
    return -1;
  }
  return ms;
}

}  // namespace

int main() {
  testing_support::SampleSiteOptions options;
  options.firms = kFirms;
  options.products = kProducts;
  options.lean = true;
  testing_support::SampleSite site(options);

  double run_ms = 1e300, curl_ms = 1e300;
  std::size_t requests = 0, rows = 0;
  testing_support::TempDir temp;
  const std::string config = (temp.path() / "curl.config").string();
  for (int round = 0; round < kRounds; ++round) {
    const std::size_t logged_before = site.RequestLog().size();
    const double ms = TimedRun(site, &rows);
    if (ms < 0) return 1;
    run_ms = std::min(run_ms, ms);
    const auto log = site.RequestLog();
    requests = log.size() - logged_before;
    {
      std::ofstream out(config, std::ios::trunc);
      for (std::size_t i = logged_before; i < log.size(); ++i) {
        out << "url = \"http://" << site.host() << log[i].target << "\"\noutput = /dev/null\n";
      }
    }
    const double curl = FetchWithCurl(config);
    if (curl < 0) return 1;
    curl_ms = std::min(curl_ms, curl);
    if (round == kRounds - 1) {
      const auto both = site.RequestLog();
      PrintGaps("run", both, logged_before, log.size());
      PrintGaps("curl", both, log.size(), both.size());
    }
  }
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);

  std::printf("working folders under %s\n",
              std::filesystem::temp_directory_path().string().c_str());
  std::printf("site: %d firms, %d products; %zu requests and %zu rows per run\n", kFirms, kProducts,
              requests, rows);
  std::printf("whole run: %.1f ms (%.0f requests/s, best of %d)\n", run_ms,
              requests / (run_ms / 1000), kRounds);
  std::printf("curl:      %.1f ms (%.0f requests/s)\n", curl_ms, requests / (curl_ms / 1000));
  std::printf("ratio run / curl: %.2f (target <= 1.50)\n", run_ms / curl_ms);
  std::printf("peak resident memory: %.1f MB\n", usage.ru_maxrss / 1024.0);
  return 0;
}
