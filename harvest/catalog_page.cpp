#include "harvest/catalog_page.h"

#include <string>

#include "harvest/cp1251.h"
#include "harvest/page_fetching.h"
#include "harvest/page_text.h"

namespace harvest {

namespace {

const std::string kFirmListMarker = Utf8ToCp1251("Все разработчики программного обеспечения");
const std::string kFirmLinkMarker = "author_page_all.php?id=";
const std::string kFirmListEnd = "</table>";
const std::string kNoDeveloperMessage = Utf8ToCp1251("Ошибка: Нет ни одного разработчика!");

// The first double quote of the line opens the address and the second closes it; the name
// runs from the next ">" to the next "<". Which attribute that quote belongs to is not checked.
void TakeFirm(RunContext& run, const std::string& line) {
  FirmTable& firms = run.firms;
  int row = 0;
  if (!firms.Cell(0, FirmUrl).empty()) {
    firms.AddRow();
    row = firms.RowCount() - 1;
  }
  std::string work = line;
  DeleteThrough(work, "\"");
  firms.SetCell(row, FirmUrl, run.site.SiteAddress + TextBefore(work, "\""));
  DeleteThrough(work, ">");
  firms.SetCell(row, FirmName, TextBefore(work, "<"));
}

}  // namespace

bool ReadCatalog(RunContext& run) {
  HarvestState& state = run.state;
  FetchPage(state, run.http, run.site.CatalogAddress);
  SavePage(state, CatalogFileName());
  const Page& page = state.PageLines;

  // A heading on the last line counts as none: no firm line could follow it.
  const SearchStop heading = SearchToEnd(page, 0, kFirmListMarker);
  if (!heading.found || heading.line >= static_cast<int>(page.size()) - 1) {
    run.window.ShowMessage(kNoDeveloperMessage);
    run.window.CloseWindow();
    return false;
  }

  run.firms.Reset();
  const int first_firm = SearchUnbounded(page, heading.line, LineTest::Holds(kFirmLinkMarker));
  // The first firm line is acted on even when it also holds the list end.
  WalkUntil(page, first_firm, LineTest::Holds(kFirmListEnd), [&run](const std::string& line) {
    if (Pos(kFirmLinkMarker, line) > 0) TakeFirm(run, line);
  });
  return true;
}

}  // namespace harvest
