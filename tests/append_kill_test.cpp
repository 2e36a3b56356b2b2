// A run killed outright (SIGKILL) while it appends rows leaves only complete rows and a sound
// file, and the next run resumes from them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "harvest/cp1251.h"
#include "harvest/product_table.h"
#include "tests/sqlite_file.h"
#include "tests/support/scripted_window.h"
#include "tests/support/temp_dir.h"

namespace {

using harvest::HarvestState;
using testing_support::RawDb;
using testing_support::StoredRow;

const char kDb[] = "Tarnwick_Data.mdb";

std::string Numbered(const char* format, int n) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, format, n);
  return buffer;
}

// Product n of the run; its full description spans several database pages, so that a torn
// row would show.
void FillProduct(HarvestState& state, int n) {
  state.ProductName = "Product " + std::to_string(n);
  state.ScreenshotFileName = Numbered("%08d.jpg", n);
  state.FullDescLines.clear();
  for (int line = 0; line < 150; ++line) {
    state.FullDescLines.push_back(harvest::Utf8ToCp1251("Описание ") + std::to_string(n) + "/" +
                                  std::to_string(line));
  }
}

StoredRow ExpectedRow(int n) {
  HarvestState state;
  FillProduct(state, n);
  std::string full;
  for (const std::string& line : state.FullDescLines) full += harvest::Cp1251ToUtf8(line) + "\r\n";
  return {"Firm", "", "", "", state.ProductName, "", "", "", full, "", state.ScreenshotFileName};
}

// The child: resumes the numbering from the stored rows and appends until it is killed.
// Signals on `ready` once its first row is stored.
[[noreturn]] void AppendForever(int ready) {
  try {
    harvest::SqlQuery query(harvest::kConnectionString);
    testing_support::ScriptedWindow window;  // answers No: resume
    harvest::FirmTable firms;
    firms.SetCell(0, harvest::FirmName, "Firm");
    HarvestState state;
    OpenProductTable(state, query, window);
    for (int n = state.ImageCounter + 1;; ++n) {
      FillProduct(state, n);
      AppendProductRow(state, firms, query);
      if (ready >= 0) {
        (void)!write(ready, "x", 1);
        close(ready);
        ready = -1;
      }
    }
  } catch (...) {
  }
  _exit(1);
}

TEST(AppendKill, KilledRunLeavesOnlyCompleteRows) {
  testing_support::WorkDir dir;
  testing_support::MakeProductDb(kDb);
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);

  int stored = 0;
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(ready[0]);
      AppendForever(ready[1]);
    }
    close(ready[1]);
    char byte;
    const bool appended = read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    if (appended) {
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 30000));
    }
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(appended) << "the child stored no row";
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    RawDb db(kDb);
    EXPECT_EQ(db.One("pragma integrity_check"), "ok");
    const std::vector<StoredRow> rows = db.Run("select * from TW_Data order by rowid");
    ASSERT_GT(static_cast<int>(rows.size()), stored);
    for (size_t i = 0; i < rows.size(); ++i) {
      ASSERT_EQ(rows[i], ExpectedRow(static_cast<int>(i + 1))) << "row " << i + 1;
    }
    stored = static_cast<int>(rows.size());
  }
}

}  // namespace
