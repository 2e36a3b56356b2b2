// The query on the product database: a small layer on SQLite standing where the program
// expects a dataset with an SQL text, a static cursor and append-by-position. Texts cross
// into the database as UTF-8 letters and read back as the CP1251 bytes that were appended.
#pragma once

#include <memory>
#include <string>
#include <vector>

struct sqlite3;

namespace harvest {

class SqlQuery {
 public:
  // The data source and mode come from `connection_string` ("...;Data
  // Source=X;Mode=ReadWrite;..."). Nothing is opened until Open or ExecSQL. A locked database is
  // waited for `busy_timeout_ms` before the statement fails.
  explicit SqlQuery(std::string connection_string, int busy_timeout_ms = 5000);
  ~SqlQuery();
  SqlQuery(const SqlQuery&) = delete;
  SqlQuery& operator=(const SqlQuery&) = delete;

  // Sets the SQL text; closes the query when it is open.
  void SetSQL(const std::string& sql);
  // Runs the select of the SQL text ("select * from T"); the cursor stands on the first record.
  void Open();
  bool Active() const;
  int RecordCount() const;  // exact, so it reads the whole table: prefer IsEmpty
  bool IsEmpty() const;
  // Runs the SQL text as a statement; the Jet form "delete * from T" is accepted.
  void ExecSQL();
  void Last();
  void Prior();          // at the first record it stays there
  bool IsFirst() const;  // the cursor stands on the first record, or there is none
  // The current record's field, matched by name without regard to letter case; NULL reads
  // as empty. Throws "Query: Field 'name' not found".
  std::string FieldByName(const std::string& name) const;
  // Appends one record, value i into column i, committed before it returns. Throws
  // "List index out of bounds (column count)" when the table has fewer columns than values.
  void AppendRecord(const std::vector<std::string>& values);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace harvest
