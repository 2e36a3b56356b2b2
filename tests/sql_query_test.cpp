/*
 * Checks the query class and the connection string parser against real SQLite files, each in a
 * working folder of its own. A test makes the folder first, because the database is named by a
 * relative path, then creates the table and drives a query: SetSQL, then Open and the cursor
 * calls, or ExecSQL for a delete. A second, raw connection puts rows in, holds locks and reads
 * back what was really stored. Failures are compared by their full message text, which is in
 * cp1251 where it holds Russian letters.
 */
#include "harvest/sql_query.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "harvest/cp1251.h"
#include "harvest/errors.h"
#include "harvest/product_table.h"
#include "harvest/query_text.h"
#include "tests/sqlite_file.h"
#include "tests/support/temp_dir.h"

namespace {

using harvest::HarvestError;
using harvest::SqlQuery;
using harvest::Utf8ToCp1251;
using testing_support::MakeDb;
using testing_support::MakeProductDb;
using testing_support::RawDb;
using testing_support::WorkDir;

// Relative, and the same name as in the program's fixed connection string, so a file made under it
// in the working folder is the one the query opens.
const char kDb[] = "Tarnwick_Data.mdb";

// Turns a failure into its text so that one EXPECT_EQ checks both that the action failed and how.
// An action that succeeds gives "(no failure)", which matches no expected message. Exceptions of
// other types pass through and fail the test.
std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const HarvestError& e) {
    return e.what();
  }
  return "(no failure)";
}

// Messages name the database by its absolute path although the connection string gives a relative
// one.
std::string FullPath(const WorkDir& dir) { return (dir.path() / kDb).string(); }

// Numbers the values from 0: Values(11, "ours") runs from "ours0" to "ours10", so the first
// column, Firm, gets "ours0".
std::vector<std::string> Values(int count, const std::string& prefix = "v") {
  std::vector<std::string> values;
  for (int i = 0; i < count; ++i) values.push_back(prefix + std::to_string(i));
  return values;
}

// Keys and modes are read without regard to letter case, blanks around the signs are dropped and
// quotes round a value are removed, while the blank inside "sub dir" stays. A mode that is not
// known and a string without a data source are both refused.
TEST(ConnectionString, GivesTheDataSourceAndMode) {
  const harvest::ConnectionSettings fixed =
      harvest::ParseConnectionString(harvest::kConnectionString);
  EXPECT_EQ(fixed.data_source, "Tarnwick_Data.mdb");
  EXPECT_TRUE(fixed.read_write);
  const harvest::ConnectionSettings read =
      harvest::ParseConnectionString(" mode = read ; DATA SOURCE = \"sub dir/a.mdb\" ");
  EXPECT_EQ(read.data_source, "sub dir/a.mdb");
  EXPECT_FALSE(read.read_write);
  EXPECT_EQ(ErrorOf([] { harvest::ParseConnectionString("Data Source=a;Mode=Share Deny None"); }),
            "Query: unsupported Mode \"Share Deny None\"");
  EXPECT_EQ(ErrorOf([] { harvest::ParseConnectionString("Provider=Microsoft.Jet.OLEDB.4.0"); }),
            "Query: the connection string names no Data Source");
}

TEST(SqlQuery, FailsToOpenWhatIsNotAWritableDatabase) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
    const char* reason;
  };
  const Case cases[] = {
      {"missing", [](const std::filesystem::path&) {}, ": file not found"},
      {"text file",
       [](const std::filesystem::path& p) {
         testing_support::WriteFile(p, "Firm;Product\r\nnot a database at all, just text\r\n");
       },
       ": file is not a database"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkDir dir;
    c.make(dir.path() / kDb);
    // Noted before the open and compared after it. SQLite can create a missing file when it opens
    // one, and an empty database made that way would hide a wrong path.
    const bool existed = std::filesystem::exists(kDb);
    SqlQuery query(harvest::kConnectionString);
    query.SetSQL("select * from TW_Data");
    EXPECT_EQ(ErrorOf([&] { query.Open(); }),
              "Cannot open database \"" + FullPath(dir) + "\"" + c.reason);
    EXPECT_FALSE(query.Active());
    EXPECT_EQ(std::filesystem::exists(kDb), existed) << "the program never makes the file";
  }
}

// The folder exists and only the file is missing. The path goes in as cp1251 and the expected
// message is converted as a whole, so the path must come back in the same encoding as the rest of
// the text.
TEST(SqlQuery, PathInTheMessageIsConvertedToCp1251) {
  WorkDir dir;
  std::filesystem::create_directory("Каталог");
  SqlQuery query("Data Source=" + Utf8ToCp1251("Каталог/База.mdb") + ";Mode=ReadWrite");
  query.SetSQL("select * from TW_Data");
  EXPECT_EQ(ErrorOf([&] { query.Open(); }),
            Utf8ToCp1251("Cannot open database \"" + dir.path().string() +
                         "/Каталог/База.mdb\": file not found"));
}

// Root writes through file modes, so the read-only file lies on a read-only bind mount in a
// mount namespace of a child process.
TEST(SqlQuery, FailsOnAFileThatOpensReadOnly) {
  WorkDir dir;
  std::filesystem::create_directory("ro");
  // Made before the mount below, since nothing can be written into the folder through it
  // afterwards.
  MakeProductDb(dir.path() / "ro" / kDb);
  const std::string ro = (dir.path() / "ro").string();
  // The child's query message has to travel through this pipe, because a check that failed in the
  // child would not be counted by the parent.
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipe_fds[0]);
    // The new namespace keeps the mounts inside the child, and making the tree private stops them
    // from spreading back. The folder is bound onto itself first and then remounted, as the
    // read-only flag takes effect on the remount. Without the rights for this the child leaves
    // with 77, which the parent turns into a skipped test.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) ||
        mount(ro.c_str(), ro.c_str(), nullptr, MS_BIND, nullptr) ||
        mount(nullptr, ro.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr)) {
      _exit(77);
    }
    SqlQuery query("Data Source=ro/Tarnwick_Data.mdb;Mode=ReadWrite");
    query.SetSQL("select * from TW_Data");
    const std::string message = ErrorOf([&] { query.Open(); });
    (void)!write(pipe_fds[1], message.data(), message.size());
    // Leaves at once, without running the destructors of objects copied by the fork, such as
    // `dir`, and without going on into the rest of the tests.
    _exit(0);
  }
  // The parent must give up its own writing end, or the read loop below would never see the end of
  // the data and would hang.
  close(pipe_fds[1]);
  std::string message;
  char buffer[512];
  ssize_t n;
  while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0) message.append(buffer, n);
  close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot make a read-only mount here";
  EXPECT_EQ(message, "Cannot open database \"" + ro +
                         "/Tarnwick_Data.mdb\" for writing: the file is read-only");
}

// Another program holds a write transaction: the open waits the busy time-out and fails;
// its rows and ours stay as they were.
TEST(SqlQuery, LockedDatabaseFailsAfterWaitingAndLosesNothing) {
  WorkDir dir;
  MakeProductDb(kDb);
  const std::string locked = "Database \"" + FullPath(dir) + "\" is locked by another program";
  // A busy time-out of 100 ms keeps the test short. The check further down asks for at least 90
  // ms, which leaves a little room for timer differences.
  SqlQuery query(harvest::kConnectionString, 100);
  query.SetSQL("select * from TW_Data");
  query.Open();
  query.AppendRecord(Values(11, "ours"));

  RawDb other(kDb);
  // An immediate transaction takes the write lock at once, so the append below meets a lock that
  // is held until the commit.
  other.Run("begin immediate");
  other.Run("insert into TW_Data (Firm) values ('theirs')");
  EXPECT_EQ(ErrorOf([&] { query.AppendRecord(Values(11, "lost")); }), locked);
  query.SetSQL("select * from TW_Data");
  const auto started = std::chrono::steady_clock::now();
  // Opening fails under the lock as well, not just appending, and it must use up the waiting time
  // before it gives up.
  EXPECT_EQ(ErrorOf([&] { query.Open(); }), locked);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(90));
  other.Run("commit");

  // The same query object opens normally once the lock is gone. Two records remain, "ours" from
  // before the lock and "theirs"; the refused append left nothing behind.
  query.Open();
  EXPECT_EQ(query.RecordCount(), 2);
  query.Last();
  EXPECT_EQ(query.FieldByName("Firm"), "theirs");
  query.Prior();
  EXPECT_EQ(query.FieldByName("Firm"), "ours0");
}

TEST(SqlQuery, CursorWalksBackInAppendOrderAndStopsAtTheFirstRecord) {
  WorkDir dir;
  MakeProductDb(kDb);
  {
    RawDb raw(kDb);
    // Rowids out of the order of the texts: the cursor follows the appends, not the values.
    for (const char* firm : {"c", "a", "b"})
      raw.Run("insert into TW_Data (Firm) values (?)", {firm});
  }
  SqlQuery query(harvest::kConnectionString);
  query.SetSQL("select * from TW_Data");
  query.Open();
  EXPECT_FALSE(query.IsEmpty());
  EXPECT_EQ(query.RecordCount(), 3);
  EXPECT_TRUE(query.IsFirst());
  EXPECT_EQ(query.FieldByName("Firm"), "c");
  query.Last();
  std::string walked;
  // Last stands on "b", then Prior moves to "a" and "c". The fourth turn finds "c" again, because
  // Prior on the first record stays there; the two bars mark the turns on which IsFirst was true.
  for (int i = 0; i < 4; ++i, query.Prior())
    walked += query.FieldByName("Firm") + (query.IsFirst() ? "|" : ",");
  EXPECT_EQ(walked, "b,a,c|c|");
}

TEST(SqlQuery, FieldByNameIgnoresLetterCaseAndReadsNullAsEmpty) {
  WorkDir dir;
  MakeDb(kDb, "create table TW_Data (Firm text, \"Цена\" text, Other integer)");
  RawDb(kDb).Run("insert into TW_Data values ('x', 'y', null)");
  SqlQuery query(harvest::kConnectionString);
  query.SetSQL("select * from TW_Data");
  query.Open();
  EXPECT_EQ(query.FieldByName("FIRM"), "x");
  EXPECT_EQ(query.FieldByName("firm"), "x");
  // Folding letter case has to work on the Russian letters of cp1251 too, not only on ASCII, and
  // the column name is kept as UTF-8 in the file.
  EXPECT_EQ(query.FieldByName(Utf8ToCp1251("цЕНА")), "y");
  // A null in an integer column reads as an empty text, while a name that matches no column is a
  // failure.
  EXPECT_EQ(query.FieldByName("other"), "");
  EXPECT_EQ(ErrorOf([&] { query.FieldByName("Product"); }), "Query: Field 'Product' not found");
}

TEST(SqlQuery, AppendRecordBindsValuesByPositionAndReadsThemBackByteEqual) {
  WorkDir dir;
  // Column names that would break a statement if they were pasted in unquoted.
  MakeDb(kDb, "create table TW_Data (\"Fi\"\"rm\" text, \"select\" text, c3 text, c4 text)");
  // Byte 0 is left out; all others are in, even those that stand for no letter in cp1251, so the
  // conversion to UTF-8 and back must lose nothing.
  std::string every_byte;
  for (int b = 1; b < 256; ++b) every_byte += static_cast<char>(b);
  const std::vector<std::string> values = {
      "O'Brien\"; drop table TW_Data; --",
      Utf8ToCp1251("Строка 1\n\rСтрока 2\r\nСтрока 3\r\n"),
      every_byte,
      "",
  };
  SqlQuery query(harvest::kConnectionString);
  query.SetSQL("select * from TW_Data");
  query.Open();
  query.AppendRecord(values);
  // One value for four columns is allowed: the first column gets it and the others stay NULL,
  // unlike the empty text given on purpose in the first record.
  query.AppendRecord({"second"});

  // Setting the text closes the query, so the records checked next come from a new open. Last
  // stands on "second" and Prior goes back to the full record.
  query.SetSQL("select * from TW_Data");
  query.Open();
  query.Last();
  query.Prior();
  EXPECT_EQ(query.FieldByName("Fi\"rm"), values[0]);
  EXPECT_EQ(query.FieldByName("select"), values[1]);
  EXPECT_EQ(query.FieldByName("c3"), values[2]);
  EXPECT_EQ(query.FieldByName("c4"), "");
  const auto stored = RawDb(kDb).Run("select * from TW_Data order by rowid");
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0][1], "Строка 1\n\rСтрока 2\r\nСтрока 3\r\n") << "letters stored as UTF-8";
  EXPECT_EQ(stored[0][3], "") << "an empty text, not NULL";
  EXPECT_EQ(stored[1][0], "second");
  EXPECT_EQ(stored[1][1], std::nullopt);
}

// Three columns have the positions 0 to 2, so the fourth of the eleven values is the first without
// a place, hence the 3 in the message. The values that would have fitted are not stored either,
// and both the open cursor and the file stay empty.
TEST(SqlQuery, AppendRecordOnATableWithFewerColumnsStoresNothing) {
  WorkDir dir;
  MakeDb(kDb, "create table TW_Data (a text, b text, c text)");
  SqlQuery query(harvest::kConnectionString);
  query.SetSQL("select * from TW_Data");
  query.Open();
  EXPECT_EQ(ErrorOf([&] { query.AppendRecord(Values(11)); }), "List index out of bounds (3)");
  EXPECT_TRUE(query.IsEmpty());
  EXPECT_EQ(RawDb(kDb).Count(), 0);
}

// Spacing, letter case, brackets or quotes round the table name and a closing semicolon make no
// difference. Each turn ends by emptying the table, so the next one starts with its own rows
// alone.
TEST(SqlQuery, ReadsTheSelectAndDeleteInTheirSpellings) {
  WorkDir dir;
  MakeProductDb(kDb);
  for (const char* select :
       {"select * from TW_Data", "SELECT*FROM [TW_Data];", " Select  *\r\n from \"TW_Data\" ; "}) {
    SCOPED_TRACE(select);
    RawDb(kDb).Run("insert into TW_Data (Firm) values ('a'), ('b')");
    SqlQuery query(harvest::kConnectionString);
    query.SetSQL(select);
    query.Open();
    query.Last();
    EXPECT_EQ(query.FieldByName("Firm"), "b");
    query.SetSQL("delete * from TW_Data");
    query.ExecSQL();
    EXPECT_EQ(RawDb(kDb).Count(), 0);
  }
  // SQLite itself has no `delete *`, so the spellings with a star must be recognised and run as a
  // plain delete.
  for (const char* jet : {"DELETE * FROM TW_Data", "delete *from TW_Data", "delete from TW_Data"}) {
    SCOPED_TRACE(jet);
    RawDb(kDb).Run("insert into TW_Data (Firm) values ('a')");
    SqlQuery query(harvest::kConnectionString);
    query.SetSQL(jet);
    query.ExecSQL();
    EXPECT_EQ(RawDb(kDb).Count(), 0);
  }
}

// Setting the text closes an open query even when the text is the same. From then on appending,
// moving and reading fields all fail with one message until the next Open.
TEST(SqlQuery, SetSqlClosesAndAClosedQueryRefusesTheCursor) {
  WorkDir dir;
  MakeProductDb(kDb);
  SqlQuery query(harvest::kConnectionString);
  query.SetSQL("select * from TW_Data");
  query.Open();
  EXPECT_TRUE(query.Active());
  query.SetSQL("select * from TW_Data");
  EXPECT_FALSE(query.Active());
  const std::string closed = "Query: Cannot perform this operation on a closed dataset";
  EXPECT_EQ(ErrorOf([&] { query.AppendRecord(Values(11)); }), closed);
  EXPECT_EQ(ErrorOf([&] { query.Last(); }), closed);
  EXPECT_EQ(ErrorOf([&] { query.FieldByName("Firm"); }), closed);
  // An unsupported text is accepted here and refused by Open, so the failure appears where the
  // query is run.
  query.SetSQL("select Firm from TW_Data where Firm = 'x'");
  EXPECT_EQ(ErrorOf([&] { query.Open(); }),
            "Query: unsupported SQL text \"select Firm from TW_Data where Firm = 'x'\"");
}

// The file opens as a database and only the table is missing, so the message begins with
// "Database" and not with "Cannot open database".
TEST(SqlQuery, MissingTableNamesTheDatabase) {
  WorkDir dir;
  MakeDb(kDb, "create table Other (a text)");
  SqlQuery query(harvest::kConnectionString);
  query.SetSQL("select * from TW_Data");
  EXPECT_EQ(ErrorOf([&] { query.Open(); }),
            "Database \"" + FullPath(dir) + "\": no such table: TW_Data");
}

TEST(SqlQuery, OpensTheDatabaseWithWriteAheadLogging) {
  WorkDir dir;
  MakeDb(kDb, "create table TW_Data (a text)");  // made in the default rollback mode
  SqlQuery query(harvest::kConnectionString);
  query.SetSQL("select * from TW_Data");
  query.Open();
  // The journal mode is recorded in the database file, so a separate connection sees the change
  // that the query's Open made.
  EXPECT_EQ(RawDb(kDb).One("pragma journal_mode"), "wal");
}

}  // namespace
