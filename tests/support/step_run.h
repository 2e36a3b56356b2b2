// What one walk step works on, for the step tests: a fresh work folder, a real loopback server
// serving the pages a test sets, and the run state, HTTP client, database connection, firm
// table, scripted window and site markers, tied together by `run`.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "harvest/firm_table.h"
#include "harvest/harvest_state.h"
#include "harvest/http_client.h"
#include "harvest/run_context.h"
#include "harvest/site_settings.h"
#include "harvest/sql_query.h"
#include "tests/support/loopback_server.h"
#include "tests/support/scripted_window.h"
#include "tests/support/temp_dir.h"

namespace testing_support {

// A page body from UTF-8 lines: each line in CP1251 followed by CR LF, or, without
// `final_break`, the lines joined with CR LF and no break after the last.
std::string PageBody(const std::vector<std::string>& utf8_lines, bool final_break = true);

struct StepRunSettings {
  // The image host is the server itself, so that image addresses cut from a page can be
  // fetched; otherwise "img.test", which no request reaches.
  bool images_on_server = false;
  int read_timeout_ms = 2000;
  std::string connection_string = "Data Source=unused.mdb;Mode=ReadWrite";
};

class StepRun {
  // First, so that they outlast the server that reads them.
  std::mutex mutex_;
  std::map<std::string, std::string> pages_;

 public:
  // Serves `pages` (request target -> body) with 200 and anything else with 404.
  explicit StepRun(std::map<std::string, std::string> pages = {}, StepRunSettings settings = {});

  // Serves `body` at `target` from now on; HOST in it stands for the server's host and port.
  void Serve(const std::string& target, const std::string& body);
  void ClearPages();
  // `text` with every HOST replaced by the server's host and port.
  std::string WithHost(std::string text) const;
  // The target of every request the server has read, in order.
  std::vector<std::string> Targets() const;

  WorkDir dir;
  LoopbackServer server;
  harvest::HarvestState state;
  harvest::HttpClient http;
  harvest::SqlQuery query;
  harvest::FirmTable firms;
  ScriptedWindow window;
  harvest::SiteMarkers site;
  harvest::RunContext run{state, http, query, firms, window, site};
};

}  // namespace testing_support
