// The run's own steps: the settings taken from the window, the start row, the progress step.
#include <gtest/gtest.h>

#include <optional>

#include "harvest/errors.h"
#include "harvest/harvest_run.h"
#include "tests/support/scripted_window.h"

namespace harvest {
namespace {

using testing_support::ScriptedWindow;

// Gives each test a fresh set of the objects a run works on, with a scripted window in place of a
// real one. Tests set the window's boxes and edits, call one step of the run with `run`, and then
// look at `state`, `http` or `window` for what that step changed.
class RunFrameTest : public ::testing::Test {
 protected:
  HarvestState state;
  HttpClient http;
  SqlQuery query{"Data Source=unused.mdb"};
  FirmTable firms;
  ScriptedWindow window;
  SiteMarkers site = SiteMarkers::From({"catalog.test", "img.test", "home.test"});
  // Stands last because members are built in the order they are declared, and it is made from all
  // of those above. The steps work on the fixture's own objects through it, so a test may change
  // `state` or `window` at any time before a call.
  RunContext run{state, http, query, firms, window, site};

  // Fills the table with one row per name. Only the names after the first call AddRow, since the
  // first goes into the row that is there after Reset. Repeated and empty names are stored as they
  // are, which the start row test needs.
  void SetFirms(const std::vector<std::string>& names) {
    firms.Reset();
    for (size_t i = 0; i < names.size(); ++i) {
      if (i > 0) firms.AddRow();
      firms.SetCell(static_cast<int>(i), FirmName, names[i]);
    }
  }
};

// The pause text is converted as a whole number with an optional sign or a `$` for hexadecimal:
// $3E8 is 3*256 + 14*16 + 8 = 1000. A blank in front is accepted, one behind is not, and an empty
// text fails too. A negative pause is stored unchanged.
TEST_F(RunFrameTest, PauseTextsWithTheBoxTicked) {
  struct Case {
    std::string text;
    std::optional<int> delay;  // nullopt: the run ends with the conversion message
  } cases[] = {
      {"0", 0}, {"-500", -500}, {" 1500", 1500}, {"$3E8", 1000}, {"1500 ", {}}, {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    window.delay_checked = true;
    window.delay_text = c.text;
    // The window offers "set" as the server, so finding "untouched" after a failure shows that the
    // pause is converted first.
    http.ProxyParams.ProxyServer = "untouched";
    window.proxy_checked = true;
    window.server_text = "set";
    if (c.delay) {
      ReadHarvestSettings(run);
      EXPECT_EQ(state.DelayMs, *c.delay);
    } else {
      try {
        ReadHarvestSettings(run);
        FAIL() << "no failure";
      } catch (const HarvestError& e) {
        EXPECT_EQ(std::string(e.what()), "'" + c.text + "' is not a valid integer value");
      }
      // A bad pause ends the run before the proxy settings are touched.
      EXPECT_EQ(http.ProxyParams.ProxyServer, "untouched");
    }
  }
}

// The old 77 must be replaced by 0, or a pause from an earlier run would live on. The text would
// fail if it were converted, so the call returning at all shows that the edit is ignored.
TEST_F(RunFrameTest, UntickedPauseIsNotRead) {
  window.delay_checked = false;
  window.delay_text = "not a number";
  state.DelayMs = 77;
  ReadHarvestSettings(run);
  EXPECT_EQ(state.DelayMs, 0);
}

// An empty server name is what an unticked box leaves behind; port, user name and password keep
// their earlier values. The port text here cannot be converted, so reading it would end the test
// with an exception.
TEST_F(RunFrameTest, UntickedProxyEmptiesOnlyTheServer) {
  http.ProxyParams = {"proxy.test", 3128, "user", "secret"};
  window.proxy_checked = false;
  window.port_text = "not a number";
  ReadHarvestSettings(run);
  EXPECT_EQ(http.ProxyParams.ProxyServer, "");
  EXPECT_EQ(http.ProxyParams.ProxyPort, 3128);
  EXPECT_EQ(http.ProxyParams.ProxyUsername, "user");
  EXPECT_EQ(http.ProxyParams.ProxyPassword, "secret");
  EXPECT_EQ(window.control_reads, 2);  // the two boxes, no edit
}

TEST_F(RunFrameTest, TickedProxyTakesTheEdits) {
  struct Case {
    std::string user, pass;
    std::string want_user, want_pass;
  } cases[] = {
      {"alice", "pw", "alice", "pw"},
      {"   ", "\t", "", ""},                   // blank after trimming: handed over empty
      {" alice ", " pw ", " alice ", " pw "},  // otherwise unchanged, blanks and all
      {"", "", "", ""},
  };
  for (const Case& c : cases) {
    // The "earlier" values make an emptied name or password visible: a blank edit has to overwrite
    // the old text, not leave it standing.
    http.ProxyParams = {"", 0, "earlier", "earlier"};
    window.proxy_checked = true;
    window.server_text = " proxy.test";
    window.port_text = "8080";
    window.user_text = c.user;
    window.pass_text = c.pass;
    ReadHarvestSettings(run);
    EXPECT_EQ(http.ProxyParams.ProxyServer, " proxy.test");
    EXPECT_EQ(http.ProxyParams.ProxyPort, 8080);
    EXPECT_EQ(http.ProxyParams.ProxyUsername, c.want_user);
    EXPECT_EQ(http.ProxyParams.ProxyPassword, c.want_pass);
  }
}

// The blank after 80 makes the port conversion fail. The port stays 1 and the user name stays "u",
// so a failed conversion stores no port and ends the step before the user name is taken.
TEST_F(RunFrameTest, BadPortFailsAfterTheServerIsSet) {
  http.ProxyParams = {"", 1, "u", "p"};
  window.proxy_checked = true;
  window.server_text = "";
  window.port_text = "80 ";
  try {
    ReadHarvestSettings(run);
    FAIL() << "no failure";
  } catch (const HarvestError& e) {
    EXPECT_STREQ(e.what(), "'80 ' is not a valid integer value");
  }
  EXPECT_EQ(http.ProxyParams.ProxyServer, "");
  EXPECT_EQ(http.ProxyParams.ProxyPort, 1);
  EXPECT_EQ(http.ProxyParams.ProxyUsername, "u");
}

TEST_F(RunFrameTest, StartRow) {
  struct Case {
    bool resume;
    std::string last_firm;
    int want;
  } cases[] = {
      {true, "Delta", 3},   // found in rows 3 and 7: the first
      {true, "delta", 0},   // letter case counts
      {true, "Delta ", 0},  // so do blanks
      {true, "Gone", 0},
      {true, "", 0},  // an empty name is not looked for, although row 8 is empty
      {false, "Delta", 0},
  };
  SetFirms({"Alpha", "Beta", "Gamma", "Delta", "Eta", "Theta", "Iota", "Delta", ""});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.last_firm);
    state.ResumeMode = c.resume;
    state.LastFirm = c.last_firm;
    // Row 5 is the answer to none of the cases, so a step that left the row alone when the name is
    // not found would be noticed.
    state.FirmRow = 5;
    FindStartRow(run);
    EXPECT_EQ(state.FirmRow, c.want);
  }
}

// The position is 100 * row / rows, with exact halves going to the even neighbour. With 8 rows,
// row 1 gives 12.5 and so 12, while row 3 gives 37.5 and so 38. Rows count from 0, so the last row
// stays below 100: 88 of 8 rows, 67 of 3.
TEST_F(RunFrameTest, ProgressPositionsRoundHalvesToEven) {
  struct Case {
    int rows;
    std::vector<int> want;  // position for each row
  } cases[] = {
      {8, {0, 12, 25, 38, 50, 62, 75, 88}},
      {3, {0, 33, 67}},
      {1, {0}},
  };
  for (const Case& c : cases) {
    SetFirms(std::vector<std::string>(c.rows, "F"));
    window.progress.clear();
    for (int row = 0; row < c.rows; ++row) {
      state.FirmRow = row;
      EXPECT_TRUE(ReportProgress(run));
    }
    EXPECT_EQ(window.progress, c.want) << c.rows << " rows";
  }
}

// Steps count from 0 here, so closing at step 1 lets the first call return true and makes the
// second return false. Both calls let the window process its messages, the refused one included.
TEST_F(RunFrameTest, ProgressStepStopsWhenTheWindowCloses) {
  window.close_at_progress_step = 1;
  EXPECT_TRUE(ReportProgress(run));
  EXPECT_FALSE(ReportProgress(run));
  EXPECT_EQ(window.process_calls, 2);
}

}  // namespace
}  // namespace harvest
