/*
 * Drives a run from start to finish: the product table is opened, the settings are read, the
 * catalog fills the firm table, and each firm from the start row on has its products worked
 * through one by one. The steps pass data through the shared RunContext, whose state holds the
 * current firm and product positions, so each step relies on what earlier ones left there.
 */
#include "harvest/harvest_run.h"

#include <cmath>

#include "harvest/catalog_page.h"
#include "harvest/cp1251.h"
#include "harvest/details_page.h"
#include "harvest/firm_page.h"
#include "harvest/harvest_state.h"
#include "harvest/page_lists.h"
#include "harvest/page_text.h"
#include "harvest/pricing_page.h"
#include "harvest/product_table.h"
#include "harvest/str_to_int.h"

namespace harvest {

namespace {

// A field whose trimmed text is empty is handed over empty; any other text unchanged.
std::string UnlessBlank(std::string text) { return Trim(text).empty() ? std::string() : text; }

}  // namespace

void ReadHarvestSettings(RunContext& run) {
  RunWindow& window = run.window;
  run.state.DelayMs = window.DelayChecked() ? StrToInt(window.DelayTimeText()) : 0;

  ProxySettings& proxy = run.http.ProxyParams;
  if (!window.ProxyChecked()) {
    // Straight to the site, whatever an earlier run set; the other values stay.
    proxy.ProxyServer.clear();
    return;
  }
  proxy.ProxyServer = window.ServerText();
  proxy.ProxyPort = StrToInt(window.PortText());
  // When both come out empty, the HTTP client sets no proxy credentials at all.
  proxy.ProxyUsername = UnlessBlank(window.ProxyUserText());
  proxy.ProxyPassword = UnlessBlank(window.ProxyPassText());
}

void FindStartRow(RunContext& run) {
  HarvestState& state = run.state;
  // Row 0 stands unless a resumed run finds LastFirm; the first of several equal names wins.
  state.FirmRow = 0;
  if (!state.ResumeMode || state.LastFirm.empty()) return;
  for (int row = 0; row < run.firms.RowCount(); ++row) {
    if (run.firms.Cell(row, FirmName) == state.LastFirm) {
      state.FirmRow = row;
      return;
    }
  }
}

bool ReportProgress(RunContext& run) {
  // The quotient first, in double, then the product; rint rounds halves to even.
  const double share = 100.0 / run.firms.RowCount();
  // With 8 firms the share is 12.5, so row 1 shows 12, row 3 shows 38 and the last row 88. The
  // table keeps at least one row, so the division is never by zero.
  run.window.SetProgress(static_cast<int>(std::rint(run.state.FirmRow * share)));
  return run.window.ProcessMessages();
}

void HarvestRun(HttpClient& http, SqlQuery& query, FirmTable& firms, RunWindow& window,
                const SiteSettings& site) {
  static const std::string kDoneMessage = Utf8ToCp1251("База закачана");

  HarvestState state;
  const SiteMarkers markers = SiteMarkers::From(site);
  RunContext run{state, http, query, firms, window, markers};

  OpenProductTable(state, query, window);
  // Must come before ReadCatalog, whose page fetch already goes through these proxy settings.
  ReadHarvestSettings(run);
  if (!ReadCatalog(run)) return;
  FindStartRow(run);

  const int firm_rows = firms.RowCount();
  for (; state.FirmRow < firm_rows; ++state.FirmRow) {
    ReadFirmPage(run);
    WalkFirmPages(run);
    const int products = static_cast<int>(state.ProductUrls.size());
    for (state.ProductIndex = 0; state.ProductIndex < products; ++state.ProductIndex) {
      const bool passed_over = ReadPricingPage(run);
      if (!passed_over) {
        WalkPricingPages(run);
        ReadDetailsPage(run);
        DownloadScreenshot(run);
        AppendProductRow(state, firms, query);
      }
      // Also reached for passed-over products, so the window still handles messages while they are
      // skipped.
      if (!ReportProgress(run)) return;  // the window is closing
    }
  }
  window.ShowMessage(kDoneMessage);
}

}  // namespace harvest
