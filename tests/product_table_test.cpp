/*
 * Exercises opening the product table and appending to it on real database files, each in a
 * working directory of its own, and checks the outcome through a separate raw connection. Opening
 * asks whether to erase existing rows; an answer other than Yes resumes, taking the last firm and
 * product from the last record and the counters from stored file names. Appending then writes
 * eleven values through the query that opening left active. Values are CP1251 in the program and
 * UTF-8 in the file, so comparisons convert one side.
 */
#include "harvest/product_table.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "harvest/cp1251.h"
#include "harvest/errors.h"
#include "tests/sqlite_file.h"
#include "tests/support/scripted_window.h"
#include "tests/support/temp_dir.h"

namespace {

using harvest::ConfirmAnswer;
using harvest::HarvestError;
using harvest::HarvestState;
using harvest::SqlQuery;
using harvest::Utf8ToCp1251;
using testing_support::RawDb;
using testing_support::ScriptedWindow;
using testing_support::StoredRow;
using testing_support::WorkDir;

const char kDb[] = "Tarnwick_Data.mdb";

const std::string kQuestion = Utf8ToCp1251(
    "В базе уже есть данные. Стереть?\n\r"
    "(при ответе \"Нет\" закачка продолжится с того продукта,\n\r"
    "на котором была остановлена)");

// A stored product row (UTF-8, as in the file) with the four values the resume reads.
std::vector<std::string> Row(const std::string& firm, const std::string& logo,
                             const std::string& product, const std::string& image) {
  // The order is that of the table's columns. The fixed words are fillers that the resume does not
  // read.
  return {firm, "site", "desc", logo, product, "cat", "sub", "short", "full", "price", image};
}

// Stores each row into the first columns of TW_Data, whatever their names.
void Store(const std::vector<std::vector<std::string>>& rows) {
  RawDb db(kDb);
  for (const auto& row : rows) {
    std::string names, params;
    // The names are read from the table itself, so the same rows fit schemas whose columns are
    // called something else.
    const auto columns = db.Run("select name from pragma_table_info('TW_Data')");
    // Only as many columns are named as the row has values; further ones stay NULL. For two values
    // this builds two quoted names and "?, ?". A table with fewer columns than values makes at()
    // throw.
    for (size_t i = 0; i < row.size(); ++i) {
      names += (i ? ", \"" : "\"") + *columns.at(i)[0] + "\"";
      params += i ? ", ?" : "?";
    }
    db.Run("insert into TW_Data (" + names + ") values (" + params + ")", row);
  }
}

// An empty result means that nothing failed, which is why an empty error in a table row stands for
// success.
std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const HarvestError& e) {
    return e.what();
  }
  return "";
}

// Kept apart from the create statement so that tests can add columns behind the eleven.
const char kEleven[] =
    "Firm text, Firm_Site text, Firm_Description text, Firm_Logo_Filename text, Product text, "
    "Category text, Subcategory text, Short_Description text, Full_Description text, "
    "Price_List text, ImageFilename text";

struct ResumeCase {
  const char* name;
  std::string create;  // empty: the project's own schema
  std::vector<std::vector<std::string>> rows;
  ConfirmAnswer answer;
  bool asked;
  std::string last_firm;  // UTF-8
  std::string last_product;
  bool resume;
  // Read from the first 8 characters of the nearest stored screenshot name, going back from the
  // last record: "00000123.jpg" gives 123 and "123456789.jpg" gives 12345678. It is 0 if no record
  // has one.
  int image_counter;
  // Read from characters 4 to 8 of the nearest logo name: "ic_00042.gif" gives 42. Without the
  // "ic_" the same positions of "00042.gif" hold "42.gi", which is not a number and fails.
  int logo_counter;
  int rows_after;
  std::string error;  // empty: none
};

const std::vector<std::vector<std::string>> kTwoRows = {
    Row("Альфа", "ic_00001.gif", "Первый", "00000001.jpg"),
    Row("Бета", "ic_00042.gif", "Второй", "00000123.jpg"),
};

// The two walks back are separate: in the row with three records the logo comes from the second
// and the screenshot from the first, while firm and product come from the third. Columns are found
// by name, ignoring case, so renaming one makes the resume fail even though the number of columns
// is right. In rows that expect an error, the values for firm, product, resume and counters are
// placeholders and are not compared.
const ResumeCase kResumeCases[] = {
    {"empty table", "", {}, ConfirmAnswer::kNo, false, "", "", false, 0, 0, 0, ""},
    {"Yes erases", "", kTwoRows, ConfirmAnswer::kYes, true, "", "", false, 0, 0, 0, ""},
    {"No resumes", "", kTwoRows, ConfirmAnswer::kNo, true, "Бета", "Второй", true, 123, 42, 2, ""},
    {"Escape or close box resume alike", "", kTwoRows, ConfirmAnswer::kCancel, true, "Бета",
     "Второй", true, 123, 42, 2, ""},
    {"screenshot walked back, logo nearer",
     "",
     {Row("F1", "ic_00007.png", "P1", "00000123.jpg"), Row("F2", "ic_00009.png", "P2", ""),
      Row("F3", "", "P3", "")},
     ConfirmAnswer::kNo,
     true,
     "F3",
     "P3",
     true,
     123,
     9,
     3,
     ""},
    {"no screenshot stored; the logo walk still starts at the last record",
     "",
     {Row("F1", "ic_00003.gif", "P1", ""), Row("F2", "ic_00004.gif", "P2", "")},
     ConfirmAnswer::kNo,
     true,
     "F2",
     "P2",
     true,
     0,
     4,
     2,
     ""},
    {"single record with empty names",
     "",
     {Row("Фирма", "", "Продукт", "")},
     ConfirmAnswer::kNo,
     true,
     "Фирма",
     "Продукт",
     true,
     0,
     0,
     1,
     ""},
    {"empty Firm",
     "",
     {Row("", "ic_00002.gif", "P", "00000005.jpg")},
     ConfirmAnswer::kNo,
     true,
     "",
     "P",
     true,
     5,
     2,
     1,
     ""},
    {"numbers wider than their positions",
     "",
     {Row("F", "ic_123456.gif", "P", "123456789.jpg")},
     ConfirmAnswer::kNo,
     true,
     "F",
     "P",
     true,
     12345678,
     12345,
     1,
     ""},
    {"column names in another case",
     "create table TW_Data (FIRM text, firm_site text, firm_description text, "
     "FIRM_LOGO_FILENAME text, product text, category text, subcategory text, "
     "short_description text, full_description text, price_list text, imagefilename text)",
     kTwoRows, ConfirmAnswer::kNo, true, "Бета", "Второй", true, 123, 42, 2, ""},
    {"more than 11 columns",
     std::string("create table TW_Data (") + kEleven + ", Extra text, N int)", kTwoRows,
     ConfirmAnswer::kNo, true, "Бета", "Второй", true, 123, 42, 2, ""},
    {"logo name without ic_",
     "",
     {Row("F", "00042.gif", "P", "00000001.jpg")},
     ConfirmAnswer::kNo,
     true,
     "",
     "",
     false,
     0,
     0,
     1,
     "'42.gi' is not a valid integer value"},
    {"empty selection",
     "",
     {Row("F", "ic", "P", "00000001.jpg")},
     ConfirmAnswer::kNo,
     true,
     "",
     "",
     false,
     0,
     0,
     1,
     "'' is not a valid integer value"},
    {"screenshot name not a number",
     "",
     {Row("F", "ic_00001.gif", "P", "shot.jpg")},
     ConfirmAnswer::kNo,
     true,
     "",
     "",
     false,
     0,
     0,
     1,
     "'shot.jpg' is not a valid integer value"},
    {"table lacking Product",
     "create table TW_Data (Firm text, a text, b text, Firm_Logo_Filename text, c text, d text, "
     "e text, f text, g text, h text, ImageFilename text)",
     kTwoRows, ConfirmAnswer::kNo, true, "", "", false, 0, 0, 2,
     "Query: Field 'Product' not found"},
    {"table lacking both file name columns: the screenshot is read first",
     "create table TW_Data (Firm text, a text, b text, c text, Product text, d text, e text, "
     "f text, g text, h text, i text)",
     kTwoRows, ConfirmAnswer::kNo, true, "", "", false, 0, 0, 2,
     "Query: Field 'ImageFilename' not found"},
};

TEST(OpenProductTable, ErasesOrResumesAsAnswered) {
  for (const ResumeCase& c : kResumeCases) {
    SCOPED_TRACE(c.name);
    WorkDir dir;
    if (c.create.empty()) {
      testing_support::MakeProductDb(kDb);
    } else {
      testing_support::MakeDb(kDb, c.create);
    }
    Store(c.rows);
    SqlQuery query(harvest::kConnectionString);
    ScriptedWindow window;
    window.answer = c.answer;
    HarvestState state;
    state.LastFirm = "stale";  // from an earlier run: always reset
    // Values that no row expects, so a counter that is left alone instead of being reset shows up.
    state.LogoCounter = state.ImageCounter = 77;
    state.ResumeMode = true;

    // The unqualified call compiles because the arguments are of types from namespace harvest,
    // which is then searched for the function.
    EXPECT_EQ(ErrorOf([&] { OpenProductTable(state, query, window); }), c.error);
    EXPECT_EQ(window.questions,
              c.asked ? std::vector<std::string>{kQuestion} : std::vector<std::string>{});
    // Counted through a new connection, so an erasure must have reached the file by now, and a
    // failed resume must have left the rows in place.
    EXPECT_EQ(RawDb(kDb).Count(), c.rows_after);
    // After a failure only the message, the question and the row count are compared.
    if (!c.error.empty()) continue;
    EXPECT_EQ(state.LastFirm, Utf8ToCp1251(c.last_firm));
    EXPECT_EQ(state.LastProduct, Utf8ToCp1251(c.last_product));
    EXPECT_EQ(state.ResumeMode, c.resume);
    EXPECT_EQ(state.ImageCounter, c.image_counter);
    EXPECT_EQ(state.LogoCounter, c.logo_counter);
    EXPECT_TRUE(query.Active()) << "the table stays open for the run's appends";
  }
}

TEST(OpenProductTable, MissingDatabaseFailsBeforeTheQuestionAndIsNotMade) {
  WorkDir dir;
  SqlQuery query(harvest::kConnectionString);
  ScriptedWindow window;
  HarvestState state;
  EXPECT_EQ(ErrorOf([&] { OpenProductTable(state, query, window); }),
            "Cannot open database \"" + (dir.path() / kDb).string() + "\": file not found");
  EXPECT_TRUE(window.questions.empty());
  // SQLite creates a missing file by default when opening it, so the check for the file has to
  // come before that.
  EXPECT_FALSE(std::filesystem::exists(kDb));
}

class AppendProductRowTest : public testing::Test {
 protected:
  void SetUp() override {
    state.FirmRow = 1;
    firms.AddRow();
    // A different firm in row 0 exposes an append that does not use FirmRow.
    firms.SetCell(0, harvest::FirmName, "wrong firm");
    // Quotes, a semicolon and a comment sign would change the meaning of a statement pasted
    // together from text; bound as a value, the name comes back unchanged.
    firms.SetCell(1, harvest::FirmName, "O'Brien\"; drop table TW_Data; --");
    firms.SetCell(1, harvest::FirmSite, "http://obrien.example/");
    state.FirmDesc = Utf8ToCp1251("Первая строка\n\rвторая строка");
    state.LogoFileName = "ic_00012.gif";
    state.ProductName = Utf8ToCp1251("Редактор \"Плюс\"");
    state.Category = Utf8ToCp1251("Офис");
    state.Subcategory = Utf8ToCp1251("Тексты");
    state.ShortDesc = "a\r\nb";
    state.FullDescLines = {"line 1", "", Utf8ToCp1251("строка 3")};
    state.PriceTableLines = {"<tr><td>1</td></tr>"};
    state.ScreenshotFileName = "00000345.png";
  }

  // Opens the table as a run does, on a database made by `create` (the schema when empty).
  void OpenTable(const std::string& create = "") {
    if (create.empty()) {
      testing_support::MakeProductDb(kDb);
    } else {
      testing_support::MakeDb(kDb, create);
    }
    // The table has just been made and is empty, so no question is asked. The resets made by
    // opening go to a separate state and leave the one filled in SetUp alone.
    OpenProductTable(opened, query, window);
  }

  // Declared before the query, so the directory is set up first and, as members are destroyed in
  // reverse order, outlives the query and its open file.
  WorkDir dir;
  harvest::FirmTable firms;
  HarvestState state;
  HarvestState opened;
  SqlQuery query{harvest::kConnectionString};
  ScriptedWindow window;
};

TEST_F(AppendProductRowTest, StoresTheElevenValuesByPositionAndCommitsAtOnce) {
  OpenTable();
  AppendProductRow(state, firms, query);
  // Another connection sees the row before anything else happens: it is committed.
  const std::vector<StoredRow> stored = RawDb(kDb).Run("select * from TW_Data");
  // The two line lists become one text each, with CR LF after each line, the last one included.
  // The LF CR inside the firm's description is stored as it is.
  const StoredRow expected = {"O'Brien\"; drop table TW_Data; --",
                              "http://obrien.example/",
                              "Первая строка\n\rвторая строка",
                              "ic_00012.gif",
                              "Редактор \"Плюс\"",
                              "Офис",
                              "Тексты",
                              "a\r\nb",
                              "line 1\r\n\r\nстрока 3\r\n",
                              "<tr><td>1</td></tr>\r\n",
                              "00000345.png"};
  EXPECT_EQ(stored, std::vector<StoredRow>{expected});
}

TEST_F(AppendProductRowTest, EmptyListsStoreEmptyTexts) {
  OpenTable();
  state.FullDescLines.clear();
  state.PriceTableLines.clear();
  AppendProductRow(state, firms, query);
  // Empty texts, not NULL: StoredRow would show a NULL as nullopt, as the Extra column does in the
  // next test.
  EXPECT_EQ(RawDb(kDb).Run("select Full_Description, Price_List from TW_Data"),
            (std::vector<StoredRow>{{"", ""}}));
}

TEST_F(AppendProductRowTest, LaterColumnsGetNothing) {
  OpenTable(std::string("create table TW_Data (") + kEleven + ", Extra text)");
  AppendProductRow(state, firms, query);
  EXPECT_EQ(RawDb(kDb).Run("select ImageFilename, Extra from TW_Data"),
            (std::vector<StoredRow>{{"00000345.png", std::nullopt}}));
}

TEST_F(AppendProductRowTest, TableWithFewerColumnsStoresNothing) {
  OpenTable(
      "create table TW_Data (Firm text, Firm_Site text, Firm_Description text, "
      "Firm_Logo_Filename text, Product text, Category text, Subcategory text, "
      "Short_Description text, Full_Description text, Price_List text)");
  // Ten columns have indexes 0 to 9, so the eleventh value fails at 10. The ten values before it
  // must not be left behind as a partial row.
  EXPECT_EQ(ErrorOf([&] { AppendProductRow(state, firms, query); }),
            "List index out of bounds (10)");
  EXPECT_EQ(RawDb(kDb).Count(), 0);
}

// What one run appends, the next run's resume reads back unchanged, from the same query
// that the window keeps for the program's life.
TEST_F(AppendProductRowTest, NextRunResumesFromTheRowsAppendedByteEqual) {
  OpenTable();
  EXPECT_TRUE(window.questions.empty());
  AppendProductRow(state, firms, query);
  // Mixed line ends and both kinds of quotes: the next run compares names byte for byte, so one
  // changed character would keep it from finding where to go on.
  state.ProductName = Utf8ToCp1251("Строка\n\rс переводом\r\nи \"кавычками\" 'тоже'");
  // The second row has no screenshot, so the resume must go back to the first row for 345. The
  // logo name is in both rows and gives 12 at once.
  state.ScreenshotFileName.clear();
  AppendProductRow(state, firms, query);

  HarvestState next;
  // Opens the table again on a query that is still active from the first run, with a fresh state.
  // This time there are rows, so the question is asked once.
  OpenProductTable(next, query, window);
  EXPECT_EQ(window.questions, std::vector<std::string>{kQuestion});
  EXPECT_EQ(next.LastFirm, firms.Cell(1, harvest::FirmName));
  EXPECT_EQ(next.LastProduct, state.ProductName);
  EXPECT_EQ(next.ImageCounter, 345);
  EXPECT_EQ(next.LogoCounter, 12);
  EXPECT_TRUE(next.ResumeMode);
}

}  // namespace
