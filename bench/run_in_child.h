// Helpers of the whole-run benchmarks: a harvest run in a child process of its own, so that
// its peak memory is its own; the product database made from the schema; and the curl tool
// fetching a list of addresses in one process, for comparison.
#pragma once

#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "harvest/firm_table.h"
#include "harvest/harvest_run.h"
#include "harvest/http_client.h"
#include "harvest/product_table.h"
#include "harvest/site_settings.h"
#include "harvest/sql_query.h"
#include "tests/support/scripted_window.h"
#include "tests/support/temp_dir.h"

namespace bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::duration duration) {
  return std::chrono::duration<double>(duration).count();
}

// A field of /proc/self/status in kB ("VmHWM", "VmRSS"), or -1.
inline long StatusKb(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

[[noreturn]] inline void Die(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::exit(1);
}

// The empty product database in the current folder.
inline void MakeDb() {
  const std::string schema = testing_support::ReadFile(TARNWICK_SOURCE_DIR "/db/schema.sql");
  sqlite3* db = nullptr;
  if (sqlite3_open("Tarnwick_Data.mdb", &db) != SQLITE_OK ||
      sqlite3_exec(db, schema.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    Die("cannot make the database");
  }
  sqlite3_close(db);
}

struct ChildRun {
  double wall_s = 0;      // the run itself, as the child timed it
  double cpu_s = 0;       // user and system time of the child
  long start_rss_kb = 0;  // resident memory when the child began the run
  long peak_kb = 0;       // VmHWM at the run's end
};

// Runs `body` in a child process, timed there; exits the benchmark when the child fails.
inline ChildRun InChild(const std::function<void()>& body) {
  int fds[2];
  if (pipe(fds) != 0) Die("pipe failed");
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    ChildRun run;
    run.start_rss_kb = StatusKb("VmRSS");
    const auto start = Clock::now();
    try {
      body();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "run failed: %s\n", e.what());
      _exit(1);
    }
    run.wall_s = Seconds(Clock::now() - start);
    run.peak_kb = StatusKb("VmHWM");
    if (write(fds[1], &run, sizeof run) != sizeof run) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  ChildRun run;
  const bool got = read(fds[0], &run, sizeof run) == sizeof run;
  close(fds[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) Die("the child run failed");
  run.cpu_s = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
              usage.ru_stime.tv_usec / 1e6;
  return run;
}

// One press of the start button over `site`, into the current folder's database.
inline void HarvestOnce(const harvest::SiteSettings& site, const std::string& delay_text = "") {
  harvest::HttpClient http;
  harvest::SqlQuery query{harvest::kConnectionString};
  harvest::FirmTable firms;
  testing_support::ScriptedWindow window;
  window.delay_checked = !delay_text.empty();
  window.delay_text = delay_text;
  harvest::HarvestRun(http, query, firms, window, site);
  if (window.messages.size() != 1) Die("the run did not end with its final message");
}

// The curl tool fetching `addresses` in order in one process over kept-alive connections,
// each body into a file of its own under `out_dir`; returns the wall time in seconds.
inline double CurlFetch(const std::vector<std::string>& addresses,
                        const std::filesystem::path& out_dir) {
  std::filesystem::create_directories(out_dir);
  const std::filesystem::path config = out_dir / "urls.conf";
  {
    std::ofstream out(config);
    for (std::size_t i = 0; i < addresses.size(); ++i) {
      out << "url = \"" << addresses[i] << "\"\noutput = \""
          << (out_dir / std::to_string(i)).string() << "\"\n";
    }
  }
  const std::string command =
      "curl --silent --show-error --fail --config '" + config.string() + "'";
  const auto start = Clock::now();
  const int status = std::system(command.c_str());
  const double took = Seconds(Clock::now() - start);
  if (status != 0) Die("curl failed");
  return took;
}

}  // namespace bench
