// The product table's two costs that a run feels: the open with its resume read-back on a
// large table (time, and SQLite memory that must not grow with the table), and one durable
// row append.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "harvest/cp1251.h"
#include "harvest/product_table.h"
#include "tests/support/scripted_window.h"
#include "tests/support/temp_dir.h"

namespace {

// Runs the script through the shell and waits for it; a non-zero status throws. The path stands
// between single quotes, so it must hold none itself.
void MakeProductDb(const std::filesystem::path& path) {
  const std::string command =
      std::string(TARNWICK_SOURCE_DIR "/scripts/make-db '") + path.string() + "'";
  if (std::system(command.c_str()) != 0) throw std::runtime_error(command + " failed");
}

// Takes SQLITE_DONE as well, so one check serves opens, binds and the step of an insert;
// SQLITE_ROW would throw. The text comes from `db`'s latest error, so call it right after the step
// it checks.
void Check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
}

std::string Repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Rows as a harvest stores them: a full description of about 1,500 letters, a price
// table and both file names; the last row holds both, as after a normal run.
void Fill(const std::filesystem::path& path, int rows) {
  sqlite3* db = nullptr;
  Check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), db);
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> owner(db, sqlite3_close);
  // 43 characters a line, 36 times, gives 1,548.
  const std::string full = Repeat("Полное описание программы, строка текста.\r\n", 36);
  const std::string price = Repeat("<tr><td>Лицензия</td><td>1 000 руб.</td></tr>\r\n", 6);
  const std::string desc = Repeat("Описание фирмы. ", 12);
  // One transaction around all the inserts, so that filling 200,000 rows does not pay for a commit
  // per row.
  Check(sqlite3_exec(db, "begin", nullptr, nullptr, nullptr), db);
  sqlite3_stmt* stmt = nullptr;
  Check(sqlite3_prepare_v2(db, "insert into TW_Data values (?,?,?,?,?,?,?,?,?,?,?)", -1, &stmt,
                           nullptr),
        db);
  // Declared after the connection's owner and so destroyed before it: sqlite3_close refuses to
  // close while a statement is still open.
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt_owner(stmt, sqlite3_finalize);
  for (int n = 1; n <= rows; ++n) {
    char logo[32], shot[32];
    // Twenty rows share a firm and its logo: rows 20 to 39 have firm 1 and ic_00001.gif. The
    // remainder keeps the number within five digits.
    std::snprintf(logo, sizeof logo, "ic_%05d.gif", n / 20 % 100000);
    std::snprintf(shot, sizeof shot, "%08d.jpg", n);
    const std::string firm = "Фирма " + std::to_string(n / 20);
    const std::string product = "Программа " + std::to_string(n);
    const std::string values[] = {firm,     "http://firm.example/", desc, logo,  product, "Офис",
                                  "Тексты", "Короткое описание.",   full, price, shot};
    for (int i = 0; i < 11; ++i) {
      // Parameters count from 1, the array from 0. SQLITE_TRANSIENT makes SQLite copy the text,
      // since `values` dies with each pass while the bindings outlive the reset.
      Check(sqlite3_bind_text(stmt, i + 1, values[i].data(), static_cast<int>(values[i].size()),
                              SQLITE_TRANSIENT),
            db);
    }
    Check(sqlite3_step(stmt), db);
    Check(sqlite3_reset(stmt), db);
  }
  Check(sqlite3_exec(db, "commit", nullptr, nullptr, nullptr), db);
}

// One database of each size for the process's life, made on first use.
class Tables {
 public:
  static const std::filesystem::path& Of(int rows) {
    // The library may call a benchmark function several times while it settles the iteration
    // count; the static object keeps those calls from filling the table again.
    static Tables tables;
    auto [it, added] = tables.paths_.try_emplace(rows);
    if (added) {
      // The database has the same file name at every size, so each size gets a folder of its own,
      // which the benchmark makes current.
      it->second = tables.dir_.path() / ("rows" + std::to_string(rows));
      std::filesystem::create_directory(it->second);
      MakeProductDb(it->second / "Tarnwick_Data.mdb");
      Fill(it->second / "Tarnwick_Data.mdb", rows);
    }
    return it->second;
  }

 private:
  testing_support::TempDir dir_;
  std::map<int, std::filesystem::path> paths_;
};

void BM_OpenWithResume(benchmark::State& bench) {
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(Tables::Of(static_cast<int>(bench.range(0))));
  testing_support::ScriptedWindow window;  // answers No: resume
  harvest::SqlQuery query(harvest::kConnectionString);
  harvest::HarvestState state;
  sqlite3_int64 peak = 0;
  for (auto _ : bench) {
    // Lowers the high-water mark to what is in use now, so the reading after the open belongs to
    // this iteration alone.
    sqlite3_memory_highwater(1);
    harvest::OpenProductTable(state, query, window);
    peak = std::max(peak, sqlite3_memory_highwater(0));
    benchmark::DoNotOptimize(state.ImageCounter);
  }
  // Rows are numbered from 1, so the resume point must equal the row count: 1000 for the table of
  // 1,000.
  if (state.ImageCounter != bench.range(0)) bench.SkipWithError("wrong resume point");
  bench.counters["sqlite_peak_KiB"] = static_cast<double>(peak) / 1024;
  std::filesystem::current_path(previous);
}
BENCHMARK(BM_OpenWithResume)->Arg(1000)->Arg(200000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DurableAppend(benchmark::State& bench) {
  testing_support::WorkDir dir(false);
  MakeProductDb("Tarnwick_Data.mdb");
  testing_support::ScriptedWindow window;
  harvest::SqlQuery query(harvest::kConnectionString);
  harvest::HarvestState state;
  // Opened once before the loop, so that only the append is timed.
  harvest::OpenProductTable(state, query, window);
  harvest::FirmTable firms;
  firms.SetCell(0, harvest::FirmName, harvest::Utf8ToCp1251("Фирма"));
  state.ProductName = harvest::Utf8ToCp1251("Программа");
  state.ScreenshotFileName = "00000001.jpg";
  for (int i = 0; i < 36; ++i) {
    state.FullDescLines.push_back(harvest::Utf8ToCp1251("Полное описание программы, строка."));
  }
  for (auto _ : bench) harvest::AppendProductRow(state, firms, query);
  bench.SetItemsProcessed(bench.iterations());
}
BENCHMARK(BM_DurableAppend)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
