#include "harvest/sql_query.h"

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string_view>

#include "harvest/cp1251.h"
#include "harvest/errors.h"
#include "harvest/query_text.h"

namespace harvest {
namespace {

struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Db = std::unique_ptr<sqlite3, DbCloser>;

struct StmtFinalizer {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;

// Resets a statement when a step is done with it, failed or not: a select left unreset
// would hold its read transaction open.
class ResetOnExit {
 public:
  explicit ResetOnExit(sqlite3_stmt* stmt) : stmt_(stmt) {}
  ~ResetOnExit() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  ResetOnExit(const ResetOnExit&) = delete;
  ResetOnExit& operator=(const ResetOnExit&) = delete;

 private:
  sqlite3_stmt* stmt_;
};

const char kClosedDataset[] = "Query: Cannot perform this operation on a closed dataset";

[[noreturn]] void FailUtf8(const std::string& utf8) { throw HarvestError(Utf8ToCp1251(utf8)); }

std::string Quoted(std::string_view text, char quote) {
  std::string out(1, quote);
  for (char c : text) {
    out += c;
    if (c == quote) out += c;
  }
  out += quote;
  return out;
}

}  // namespace

struct SqlQuery::Impl {
  std::string connection_string;
  int busy_timeout_ms;
  std::string sql;

  std::string path;            // absolute, UTF-8, of the open connection
  std::string failure_prefix;  // what a failing statement's message starts with
  Db db;

  // The open select: its table, its columns and a cursor that is a rowid, so that no
  // operation reads more than the current record.
  bool active = false;
  std::string table;                 // quoted for SQL
  std::vector<std::string> columns;  // CP1251, table order
  std::vector<std::string> quoted_columns;
  std::optional<int64_t> current;
  Stmt row_stmt;
  Stmt prior_stmt;
  Stmt last_stmt;
  std::map<size_t, Stmt> insert_stmts;  // by value count

  [[noreturn]] void FailStatement(int rc) const {
    if ((rc & 0xff) == SQLITE_BUSY)
      FailUtf8("Database \"" + path + "\" is locked by another program");
    FailUtf8(failure_prefix + sqlite3_errmsg(db.get()));
  }

  Stmt Prepare(const std::string& text) const {
    sqlite3_stmt* raw = nullptr;
    const int rc =
        sqlite3_prepare_v2(db.get(), text.c_str(), static_cast<int>(text.size()), &raw, nullptr);
    Stmt stmt(raw);
    if (rc != SQLITE_OK) FailStatement(rc);
    return stmt;
  }

  // SQLITE_ROW or SQLITE_DONE; any other outcome throws.
  int Step(sqlite3_stmt* stmt) const {
    const int rc = sqlite3_step(stmt);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) FailStatement(rc);
    return rc;
  }

  // Runs a statement to its end; the first column of its first row, if any.
  std::string Exec(const std::string& text) const {
    Stmt stmt = Prepare(text);
    std::string first;
    bool seen = false;
    while (Step(stmt.get()) == SQLITE_ROW) {
      if (!seen && sqlite3_column_count(stmt.get()) > 0) {
        const auto* value = sqlite3_column_text(stmt.get(), 0);
        if (value != nullptr) first = reinterpret_cast<const char*>(value);
      }
      seen = true;
    }
    return first;
  }

  // A one-value query of a rowid, or none when it yields NULL.
  std::optional<int64_t> RowidOf(sqlite3_stmt* stmt, std::optional<int64_t> bound) const {
    ResetOnExit reset(stmt);
    if (bound && sqlite3_bind_int64(stmt, 1, *bound) != SQLITE_OK) FailStatement(SQLITE_ERROR);
    if (Step(stmt) != SQLITE_ROW || sqlite3_column_type(stmt, 0) == SQLITE_NULL)
      return std::nullopt;
    return sqlite3_column_int64(stmt, 0);
  }

  void Connect();
  void Close() {
    active = false;
    current.reset();
    columns.clear();
    quoted_columns.clear();
    row_stmt.reset();
    prior_stmt.reset();
    last_stmt.reset();
    insert_stmts.clear();
    db.reset();
  }
  void CheckActive() const {
    if (!active) throw HarvestError(kClosedDataset);
  }
};

namespace {

// Drops a half-made connection or select when a step of making it fails.
template <typename Query>
class CloseUnlessKept {
 public:
  explicit CloseUnlessKept(Query& query) : query_(query) {}
  ~CloseUnlessKept() {
    if (!kept_) query_.Close();
  }
  CloseUnlessKept(const CloseUnlessKept&) = delete;
  CloseUnlessKept& operator=(const CloseUnlessKept&) = delete;
  void Keep() { kept_ = true; }

 private:
  Query& query_;
  bool kept_ = false;
};

}  // namespace

void SqlQuery::Impl::Connect() {
  if (db) return;
  const ConnectionSettings settings = ParseConnectionString(connection_string);
  path = std::filesystem::absolute(Cp1251ToUtf8(settings.data_source)).lexically_normal().string();
  const std::string cannot_open = "Cannot open database \"" + path + "\": ";
  failure_prefix = cannot_open;

  // Never SQLITE_OPEN_CREATE: the database is made beforehand, and a mistyped or missing
  // file must stop the run rather than leave a fresh empty one behind.
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) FailUtf8(cannot_open + "file not found");
  sqlite3* raw = nullptr;
  const int flags = settings.read_write ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  Db opened(raw);
  if (rc != SQLITE_OK) {
    FailUtf8(cannot_open + (raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));
  }
  if (sqlite3_busy_timeout(opened.get(), busy_timeout_ms) != SQLITE_OK) {
    FailUtf8(cannot_open + sqlite3_errmsg(opened.get()));
  }
  // A write-protected file opens read-only without an error.
  if (settings.read_write && sqlite3_db_readonly(opened.get(), "main") == 1) {
    FailUtf8("Cannot open database \"" + path + "\" for writing: the file is read-only");
  }
  db = std::move(opened);
  CloseUnlessKept guard(*this);
  // The first read tells a file that is not a database.
  Exec("select count(*) from sqlite_schema");
  if (settings.read_write) {
    // Every row is its own durable commit, one per product, beside page requests of
    // about 0.2 ms each. The rollback journal costs about 0.8 ms a commit (two syncs and
    // a journal file made and deleted); WAL with synchronous=FULL about 0.23 ms (one
    // sync of the appended log) and still survives a power cut, which synchronous=NORMAL
    // would not. A killed program leaves complete rows in either mode.
    if (Exec("pragma journal_mode=wal") != "wal") {
      FailUtf8(cannot_open + "cannot switch to write-ahead logging");
    }
    Exec("pragma synchronous=full");
    // Take the write lock once now, so that a database locked by another program stops
    // the run before anything is erased or fetched.
    Exec("begin immediate");
    Exec("rollback");
  }
  guard.Keep();
  failure_prefix = "Database \"" + path + "\": ";
}

SqlQuery::SqlQuery(std::string connection_string, int busy_timeout_ms)
    : impl_(std::make_unique<Impl>()) {
  impl_->connection_string = std::move(connection_string);
  impl_->busy_timeout_ms = busy_timeout_ms;
}

SqlQuery::~SqlQuery() = default;

void SqlQuery::SetSQL(const std::string& sql) {
  // Closing drops the connection too, so that every run opens the file afresh.
  impl_->Close();
  impl_->sql = sql;
}

void SqlQuery::Open() {
  Impl& q = *impl_;
  if (q.active) return;
  const std::optional<std::string> table = SelectAllTable(q.sql);
  if (!table) throw HarvestError("Query: unsupported SQL text \"" + q.sql + "\"");
  q.Connect();
  CloseUnlessKept guard(q);
  q.table = Quoted(Cp1251ToUtf8(*table), '"');
  const Stmt select = q.Prepare("select * from " + q.table);
  const int count = sqlite3_column_count(select.get());
  for (int i = 0; i < count; ++i) {
    const std::string name = sqlite3_column_name(select.get(), i);
    q.columns.push_back(Utf8ToCp1251(name));
    q.quoted_columns.push_back(Quoted(name, '"'));
  }
  q.row_stmt = q.Prepare("select * from " + q.table + " where rowid = ?1");
  q.prior_stmt = q.Prepare("select max(rowid) from " + q.table + " where rowid < ?1");
  q.last_stmt = q.Prepare("select max(rowid) from " + q.table);
  const Stmt first = q.Prepare("select min(rowid) from " + q.table);
  q.current = q.RowidOf(first.get(), std::nullopt);
  guard.Keep();
  q.active = true;
}

bool SqlQuery::Active() const { return impl_->active; }

int SqlQuery::RecordCount() const {
  impl_->CheckActive();
  return std::stoi(impl_->Exec("select count(*) from " + impl_->table));
}

bool SqlQuery::IsEmpty() const {
  impl_->CheckActive();
  return !impl_->current.has_value();
}

void SqlQuery::ExecSQL() {
  impl_->Connect();
  impl_->Exec(WithoutJetDeleteStar(impl_->sql));
}

void SqlQuery::Last() {
  impl_->CheckActive();
  impl_->current = impl_->RowidOf(impl_->last_stmt.get(), std::nullopt);
}

void SqlQuery::Prior() {
  impl_->CheckActive();
  if (!impl_->current) return;
  const std::optional<int64_t> prior = impl_->RowidOf(impl_->prior_stmt.get(), impl_->current);
  if (prior) impl_->current = prior;
}

bool SqlQuery::IsFirst() const {
  impl_->CheckActive();
  return !impl_->current || !impl_->RowidOf(impl_->prior_stmt.get(), impl_->current);
}

std::string SqlQuery::FieldByName(const std::string& name) const {
  const Impl& q = *impl_;
  q.CheckActive();
  size_t index = 0;
  while (index < q.columns.size() && !SameIgnoringCase(q.columns[index], name)) ++index;
  if (index == q.columns.size()) throw HarvestError("Query: Field '" + name + "' not found");
  if (!q.current) return {};

  sqlite3_stmt* stmt = q.row_stmt.get();
  ResetOnExit reset(stmt);
  if (sqlite3_bind_int64(stmt, 1, *q.current) != SQLITE_OK) q.FailStatement(SQLITE_ERROR);
  if (q.Step(stmt) != SQLITE_ROW) {
    FailUtf8("Database \"" + q.path + "\": the current record is no longer there");
  }
  const int column = static_cast<int>(index);
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  if (text == nullptr) return {};
  return Utf8ToCp1251(std::string_view(text, sqlite3_column_bytes(stmt, column)));
}

void SqlQuery::AppendRecord(const std::vector<std::string>& values) {
  Impl& q = *impl_;
  q.CheckActive();
  if (values.size() > q.columns.size()) {
    throw HarvestError("List index out of bounds (" + std::to_string(q.columns.size()) + ")");
  }
  Stmt& stmt = q.insert_stmts[values.size()];
  if (!stmt) {
    std::string names;
    std::string params;
    for (size_t i = 0; i < values.size(); ++i) {
      names += (i == 0 ? "" : ", ") + q.quoted_columns[i];
      params += (i == 0 ? "?" : ", ?") + std::to_string(i + 1);
    }
    stmt = q.Prepare(values.empty()
                         ? "insert into " + q.table + " default values"
                         : "insert into " + q.table + " (" + names + ") values (" + params + ")");
  }
  ResetOnExit reset(stmt.get());
  for (size_t i = 0; i < values.size(); ++i) {
    const std::string utf8 = Cp1251ToUtf8(values[i]);
    const int rc = sqlite3_bind_text(stmt.get(), static_cast<int>(i + 1), utf8.data(),
                                     static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) q.FailStatement(rc);
  }
  // Outside a transaction the insert is its own commit: the row is on disk when it returns.
  q.Step(stmt.get());
  q.current = sqlite3_last_insert_rowid(q.db.get());
}

}  // namespace harvest
