// Raw SQLite access for the product table tests: databases made beside the program's own
// connection, statements run by "another program", rows read back as stored (UTF-8).
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace testing_support {

using StoredRow = std::vector<std::optional<std::string>>;  // nullopt for NULL

class RawDb {
 public:
  explicit RawDb(const std::filesystem::path& path, bool create = false) {
    const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) Fail("open");
  }
  ~RawDb() { sqlite3_close_v2(db_); }
  RawDb(const RawDb&) = delete;
  RawDb& operator=(const RawDb&) = delete;

  // Runs one statement with its values bound as texts; returns its rows.
  std::vector<StoredRow> Run(const std::string& sql, const std::vector<std::string>& values = {}) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) Fail(sql);
    for (size_t i = 0; i < values.size(); ++i) {
      sqlite3_bind_text(stmt, static_cast<int>(i + 1), values[i].data(),
                        static_cast<int>(values[i].size()), SQLITE_TRANSIENT);
    }
    std::vector<StoredRow> rows;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      StoredRow row;
      for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
        if (text == nullptr) {
          row.emplace_back();
        } else {
          row.emplace_back(std::string(text, sqlite3_column_bytes(stmt, c)));
        }
      }
      rows.push_back(std::move(row));
    }
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) Fail(sql);
    return rows;
  }

  std::string One(const std::string& sql) { return Run(sql).at(0).at(0).value_or("NULL"); }
  int Count(const std::string& table = "TW_Data") {
    return std::stoi(One("select count(*) from " + table));
  }

 private:
  [[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error(what + ": " + sqlite3_errmsg(db_));
  }
  sqlite3* db_ = nullptr;
};

// The program's empty database, made by the project's own command.
inline void MakeProductDb(const std::filesystem::path& path) {
  const std::string command =
      std::string(TARNWICK_SOURCE_DIR "/scripts/make-db '") + path.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// A database holding one table made by `create`.
inline void MakeDb(const std::filesystem::path& path, const std::string& create) {
  RawDb db(path, true);
  db.Run(create);
}

}  // namespace testing_support
