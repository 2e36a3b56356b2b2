// Runs started from the window's button against a small catalog site on a loopback server,
// in a working folder with a database made from db/schema.sql; the boxes are answered by the
// test. Also the closing of the window, idle and during a run, and the end of the loop.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "harvest/cp1251.h"
#include "tests/support/loopback_server.h"
#include "tests/support/sample_site.h"
#include "tests/support/temp_dir.h"
#include "tests/window/box_answerer.h"
#include "window/Main.h"

namespace {

using testing_support::HttpRequest;
using testing_support::LoopbackServer;
using testing_support::OkReply;
using testing_support::ScriptedReply;
using testing_support::StatusReply;
using testing_support::WorkDir;
using window_testing::App;
using window_testing::BoxAnswerer;
using Rows = std::vector<std::pair<std::string, std::string>>;  // Firm, Product (UTF-8)

// Joins the lines with CR LF and converts the whole to CP1251 once, so the test sources can stay
// in UTF-8 while the server sends single-byte text.
std::string Page(const std::vector<std::string>& utf8_lines) {
  std::string text;
  for (const std::string& line : utf8_lines) text += line + "\r\n";
  return harvest::Utf8ToCp1251(text);
}

// The link text is "P11" for id 11, while the pricing page says "Продукт 11". The stored rows are
// expected to hold the latter, so a name taken from the link would be noticed.
std::string ProductLink(int id) {
  return "<td class=\"pad2\" valign=\"top\"><a href=\"program_page_pricing.php?id=" +
         std::to_string(id) + "\" class=\"link_1\">P" + std::to_string(id) + "</a></td>";
}

// Two firms: "Альфа Софт" with products 11 and 12, "Бета" with product 21.
class SmallSite {
 public:
  // Both switches are atomic because a test sets them while Answer, called by the server, may read
  // them.
  std::atomic<bool> lists_firms{true};
  // 0 matches no product of the site, so by default no pricing page fails.
  std::atomic<int> failing_product{0};  // its pricing page answers 404

  // The handler keeps a pointer to this object, so the site must stay where it was constructed for
  // as long as the server runs.
  SmallSite() : server_([this](const HttpRequest& request) { return Answer(request); }) {}

  // Only the first host is the loopback server; the other two are names under the reserved .test
  // domain.
  harvest::SiteSettings settings() const { return {server_.host(), "images.test", "home.test"}; }
  // Counts requests whose target matches exactly, query included; each comparison adds 0 or 1.
  // Tests use it to show that a page was fetched once or not at all.
  int Requests(const std::string& target) const {
    int count = 0;
    for (const HttpRequest& request : server_.requests()) count += request.target == target;
    return count;
  }

 private:
  ScriptedReply Answer(const HttpRequest& request) {
    const std::string& target = request.target;
    if (target == "/catalog.php") {
      // A valid page with neither the developers' heading nor a firm link, which leads the run to
      // its "no developer" message.
      if (!lists_firms) return OkReply(Page({"<html>", "<h1>Каталог</h1>", "</html>"}));
      return OkReply(
          Page({"<html>", "<h1>Все разработчики программного обеспечения</h1>", "<table>",
                "<tr><td><a href=\"author_page_all.php?id=1\">Альфа Софт</a></td></tr>",
                "<tr><td><a href=\"author_page_all.php?id=2\">Бета</a></td></tr>", "</table>",
                "</html>"}));
    }
    if (target == "/author_page_all.php?id=1") {
      return OkReply(Page({"<html>", ProductLink(11), ProductLink(12), "</html>"}));
    }
    if (target == "/author_page_all.php?id=2") {
      return OkReply(Page({"<html>", ProductLink(21), "</html>"}));
    }
    const std::string pricing = "/program_page_pricing.php?id=";
    // rfind with position 0 can match only at the start, so this is a prefix test. What follows
    // the prefix is the id as text: "12" for "/program_page_pricing.php?id=12".
    if (target.rfind(pricing, 0) == 0) {
      const std::string id = target.substr(pricing.size());
      if (std::to_string(failing_product.load()) == id) {
        return StatusReply("HTTP/1.1 404 Not Found");
      }
      return OkReply(Page({"<html>", "<td><h2>Продукт " + id + "</h2></td>", "</html>"}));
    }
    return StatusReply("HTTP/1.1 404 Not Found");
  }

  // Declared last so that the two switches exist before the server can call Answer, and outlive it
  // on destruction.
  LoopbackServer server_;
};

// The path is relative, so a WorkDir must be in place first. A failed ASSERT leaves only this
// helper; the calling test goes on.
void MakeDatabase() {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open("Tarnwick_Data.mdb", &db), SQLITE_OK);
  const std::string schema =
      testing_support::ReadFile(std::string(TARNWICK_SOURCE_DIR) + "/db/schema.sql");
  // EXPECT and not ASSERT, so that the database is closed even when the schema fails.
  EXPECT_EQ(sqlite3_exec(db, schema.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

// Every stored row, its 11 columns as stored (UTF-8), in append order.
std::vector<std::vector<std::string>> StoredTable() {
  std::vector<std::vector<std::string>> rows;
  sqlite3* db = nullptr;
  // Opened read-only, so a missing file is reported as a failure and not created empty.
  EXPECT_EQ(sqlite3_open_v2("Tarnwick_Data.mdb", &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "select * from TW_Data order by rowid", -1, &stmt, nullptr);
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int i = 0; i < 11; ++i) {
      // The pointer is good only until the next step, hence the copy into a string. A NULL column
      // becomes "", so the two cannot be told apart in the result.
      const unsigned char* text = sqlite3_column_text(stmt, i);
      row.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
    }
    rows.push_back(std::move(row));
  }
  // The statement goes first: sqlite3_close refuses to close a connection that still has an
  // unfinalized statement.
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return rows;
}

// Keeps columns 0 and 4 of "select *", so it depends on the column order in db/schema.sql.
Rows StoredRows() {
  Rows rows;
  for (const auto& row : StoredTable()) rows.emplace_back(row[0], row[4]);
  return rows;
}

// Members are built in order: the QApplication before the form, the site before the form that
// takes its settings. The constructor body runs after them all, so the database is made inside the
// WorkDir and before a run can need it.
class MainRunTest : public ::testing::Test {
 protected:
  MainRunTest() {
    MakeDatabase();
    form.DelayTimeEdit->setText("0");  // the pause box stays ticked: 0 means no pause
    // Showing the form creates the firm table; without it Button1Click returns at once and no run
    // starts.
    form.show();
  }

  // Runs the message loop from `start` until it ends; false when it had to be stopped.
  bool LoopEnds(const std::function<void()>& start) {
    bool stopped = false;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&stopped] {
      stopped = true;
      QApplication::quit();
    });
    // Twenty seconds. A loop that ends by itself returns first, and the guard is destroyed with
    // this function, so its reference to `stopped` does not outlive it.
    guard.start(20000);
    // Deferred to the first turn of the loop, because a quit issued before exec() has started
    // would be lost and the guard would have to end the wait.
    QTimer::singleShot(0, start);
    App().exec();
    return !stopped;
  }

  QApplication& app = App();
  WorkDir work;
  SmallSite site;
  TForm1 form{site.settings()};
  const Rows all_rows{
      {"Альфа Софт", "Продукт 11"}, {"Альфа Софт", "Продукт 12"}, {"Бета", "Продукт 21"}};
};

TEST_F(MainRunTest, RunFromTheButtonHarvestsTheSite) {
  BoxAnswerer answerer;
  answerer.Then(BoxAnswerer::Click("OK"));
  // The click runs the whole harvest before it returns; the answerer's timer fires in the message
  // box's own loop. The checks below therefore see the finished state.
  form.Button1->click();

  EXPECT_EQ(StoredRows(), all_rows);
  ASSERT_EQ(answerer.seen().size(), 1u);
  EXPECT_EQ(answerer.seen()[0].text, QString::fromUtf8("База закачана"));
  // The bar shows the share of rows above the current one: 1 * 100 / 2.
  EXPECT_EQ(form.ProgressBar1->value(), 50);  // row 1 of 2, never 100
  EXPECT_TRUE(form.Button1->isEnabled());
  EXPECT_TRUE(form.isVisible());
  ASSERT_NE(form.firm_table(), nullptr);
  EXPECT_EQ(form.firm_table()->RowCount(), 2);
  EXPECT_TRUE(std::filesystem::exists("html/firms.htm"));

  // A second run asks about the stored rows with the bar where the first left it.
  int bar_when_asked = -1;
  // Reads the bar while the question is still open, then builds a Click action and applies it to
  // the same box.
  answerer.Then([&](QMessageBox* box) {
    bar_when_asked = form.ProgressBar1->value();
    BoxAnswerer::Click("&Yes")(box);
  });
  answerer.Then(BoxAnswerer::Click("OK"));
  form.Button1->click();
  // seen() adds up over both runs: the first final message, the question, the second final
  // message.
  ASSERT_EQ(answerer.seen().size(), 3u);
  EXPECT_EQ(answerer.seen()[1].title, "Confirm");
  EXPECT_EQ(bar_when_asked, 50);
  EXPECT_EQ(StoredRows(), all_rows);  // erased, then harvested again
}

TEST_F(MainRunTest, FailureShowsInTheErrorBoxAndANewPressResumes) {
  site.failing_product = 12;
  BoxAnswerer answerer;
  answerer.Then(BoxAnswerer::Click("OK"));
  form.Button1->click();

  ASSERT_EQ(answerer.seen().size(), 1u);
  const window_testing::SeenBox& error = answerer.seen()[0];
  EXPECT_EQ(error.title, "TarnwickParser");
  EXPECT_EQ(error.icon, QMessageBox::Critical);
  // The status line ends in 'd', so ErrorBoxText adds the full stop.
  EXPECT_EQ(error.text, "HTTP/1.1 404 Not Found.");
  EXPECT_EQ(error.buttons, QStringList({"OK"}));
  // Product 11 was stored before product 12 failed, and an error does not take stored rows back.
  EXPECT_EQ(StoredRows(), Rows({{"Альфа Софт", "Продукт 11"}}));
  EXPECT_TRUE(form.isVisible());
  EXPECT_TRUE(form.Button1->isEnabled());
  EXPECT_FALSE(form.running());

  site.failing_product = 0;
  answerer.Then(BoxAnswerer::Click("&No"));  // resume after the last stored product
  answerer.Then(BoxAnswerer::Click("OK"));
  form.Button1->click();
  ASSERT_EQ(answerer.seen().size(), 3u);
  EXPECT_EQ(answerer.seen()[2].text, QString::fromUtf8("База закачана"));
  // Equality also rules out a second copy of product 11 after the resume.
  EXPECT_EQ(StoredRows(), all_rows);
}

TEST_F(MainRunTest, BadSettingFailsTheRunBeforeAnyRequest) {
  form.DelayTimeEdit->setText("1500 ");
  BoxAnswerer answerer;
  answerer.Then(BoxAnswerer::Click("OK"));
  form.Button1->click();
  ASSERT_EQ(answerer.seen().size(), 1u);
  // The quotes show the trailing space, so the setting reaches the number check untrimmed.
  EXPECT_EQ(answerer.seen()[0].text, "'1500 ' is not a valid integer value.");
  EXPECT_EQ(site.Requests("/catalog.php"), 0);
}

TEST_F(MainRunTest, SecondPressDuringARunDoesNothing) {
  // Starts as true so that the check below fails if the timer's function is never called.
  bool enabled_during_run = true;
  // Runs at the run's first progress step, where pending messages are processed.
  QTimer::singleShot(0, [&] {
    enabled_during_run = form.Button1->isEnabled();
    // click() on a disabled button does nothing. The direct call after it gets past the button, so
    // it tests the running_ check inside Button1Click.
    form.Button1->click();
    form.Button1Click();
  });
  BoxAnswerer answerer;
  answerer.Then(BoxAnswerer::Click("OK"));
  form.Button1->click();

  EXPECT_FALSE(enabled_during_run);
  EXPECT_EQ(site.Requests("/catalog.php"), 1);
  ASSERT_EQ(answerer.seen().size(), 1u);  // one final message, no question of a nested run
  EXPECT_EQ(StoredRows(), all_rows);
}

TEST_F(MainRunTest, KeysDuringARunDoNotReachTheSettings) {
  form.activateWindow();
  // Button1Click moves the focus away, and later back, only if the button had it, so the test has
  // to give it the focus first.
  form.Button1->setFocus();
  QWidget* focus_during_run = nullptr;
  QTimer::singleShot(0, [&] {
    focus_during_run = form.focusWidget();
    // A second Space meant for the start button, handled at the progress step.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, " ");
    if (QWidget* target = form.focusWidget()) {
      QApplication::sendEvent(target, &press);
      QApplication::sendEvent(target, &release);
    }
  });
  BoxAnswerer answerer;
  answerer.Then(BoxAnswerer::Click("OK"));
  form.Button1->click();

  EXPECT_NE(focus_during_run, static_cast<QWidget*>(form.ProxyCheckBox));
  EXPECT_FALSE(form.ProxyCheckBox->isChecked());
  // The focus comes back to the button once it is enabled again.
  EXPECT_EQ(form.focusWidget(), static_cast<QWidget*>(form.Button1));
  EXPECT_EQ(site.Requests("/catalog.php"), 1);
}

TEST_F(MainRunTest, CloseDuringARunStopsAtTheProgressStepThenCloses) {
  bool table_kept = false;
  QTimer::singleShot(0, [&] {
    // closeEvent refuses this first close and only notes the request. The next ProcessMessages
    // returns false, the run stops, and Button1Click then closes the window for real.
    form.close();
    // Taken in the middle of the run, which still uses the table; freeing it here would pull it
    // from under HarvestRun.
    table_kept = form.firm_table() != nullptr && form.isVisible();
  });
  // With no action queued, a box of whatever kind is recorded as a failure and closed.
  BoxAnswerer answerer;  // no box expected: no final message
  form.Button1->click();

  EXPECT_TRUE(table_kept);
  EXPECT_TRUE(answerer.seen().empty());
  // The stop comes after the first product is stored and before the second is requested.
  EXPECT_EQ(StoredRows(), Rows({{"Альфа Софт", "Продукт 11"}}));
  EXPECT_EQ(site.Requests("/program_page_pricing.php?id=12"), 0);
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(form.firm_table(), nullptr);
}

TEST_F(MainRunTest, NoDeveloperPathShowsItsMessageThenEndsTheLoop) {
  site.lists_firms = false;
  BoxAnswerer answerer;
  answerer.Then(BoxAnswerer::Click("OK"));
  // The message has to be answered before the loop can end: CloseWindow only sets a flag, and the
  // window closes when Button1Click finishes. Closing the last window then makes Qt quit the loop.
  EXPECT_TRUE(LoopEnds([&] { form.Button1->click(); }));

  ASSERT_EQ(answerer.seen().size(), 1u);
  EXPECT_EQ(answerer.seen()[0].text, QString::fromUtf8("Ошибка: Нет ни одного разработчика!"));
  // No icon means the text came through ShowMessage as part of the run and not through ShowError
  // as an exception.
  EXPECT_EQ(answerer.seen()[0].icon, QMessageBox::NoIcon);
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(form.firm_table(), nullptr);
  EXPECT_TRUE(std::filesystem::exists("html/firms.htm"));
  EXPECT_TRUE(StoredRows().empty());
}

TEST_F(MainRunTest, ClosingWhileIdleFreesTheTableAndEndsTheLoop) {
  ASSERT_NE(form.firm_table(), nullptr);
  // With no run in progress, closeEvent frees the table and accepts at once.
  EXPECT_TRUE(LoopEnds([&] { form.close(); }));
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(form.firm_table(), nullptr);
}

// Uses a site of its own and so repeats the fixture's order by hand: application, working folder,
// database, site, form.
TEST(MainSampleSite, RunFromTheButtonStoresWhatTheSiteHolds) {
  App();
  WorkDir work;
  MakeDatabase();
  testing_support::SampleSite site;
  TForm1 form(site.settings());
  form.DelayTimeEdit->setText("0");
  form.show();
  BoxAnswerer answerer;
  answerer.Then(BoxAnswerer::Click("OK"));
  form.Button1->click();

  ASSERT_EQ(answerer.seen().size(), 1u);
  EXPECT_EQ(answerer.seen()[0].text, QString::fromUtf8("База закачана"));
  std::vector<std::vector<std::string>> want;
  for (const auto& row : site.ExpectedRows()) {
    std::vector<std::string> letters;
    // The expected values are CP1251 and StoredTable returns UTF-8, so they are converted before
    // the comparison.
    for (const std::string& value : row) letters.push_back(harvest::Cp1251ToUtf8(value));
    want.push_back(std::move(letters));
  }
  EXPECT_EQ(StoredTable(), want);
  // The bar shows the share of the firm rows above the last firm that has products.
  int last_row = 0;
  // Later firms overwrite earlier ones, so the last firm with products in list order decides;
  // firms without products after it do not move the bar.
  for (const auto& firm : site.Firms()) {
    if (firm.products > 0) last_row = firm.row;
  }
  const int firm_rows = static_cast<int>(site.Firms().size());
  // 100.0 keeps the division from being cut to a whole number: row 2 of 3 gives 66.67, shown as
  // 67. By default rint takes an exact half to the even neighbour, so row 1 of 8, 12.5, gives 12.
  EXPECT_EQ(form.ProgressBar1->value(),
            static_cast<int>(std::rint(last_row * (100.0 / firm_rows))));
}

}  // namespace
