#include "harvest/firm_page.h"

#include <string>

#include "harvest/cp1251.h"
#include "harvest/page_fetching.h"
#include "harvest/page_text.h"

namespace harvest {

namespace {

const std::string kFirmBlockMarker =
    "<table cellspacing=\"0\" cellpadding=\"30\" border=\"0\" width=\"100%\">";
const std::string kParagraphOpen = "<p>";
const std::string kParagraphEnd = "</p>";
const std::string kSiteMarker = Utf8ToCp1251("class=\"link_2\">сайт разработчика");

// The logo is looked for from the block line down; its address starts at the line's first
// double quote, whatever attribute that opens.
void DownloadLogo(RunContext& run, int block_line) {
  HarvestState& state = run.state;
  const Page& page = state.PageLines;
  const SearchStop logo = SearchShortOfLast(page, block_line, LineTest::Holds(run.site.LogoMarker));
  if (!logo.found) {
    state.LogoFileName.clear();
    return;
  }
  const std::string logo_url = TextBetween(LineAt(page, logo.line), "\"", "\" alt=");
  state.LogoUrl = logo_url;
  DownloadImage(state, run.http, ImageKind::kFirmLogo, logo_url);
}

// Only the first paragraph line from the block line on is considered: one that closes on
// the same line gives no description, and no later paragraph is tried.
void ReadFirmDesc(HarvestState& state, int block_line) {
  const Page& page = state.PageLines;
  const int paragraph =
      SearchUnbounded(page, block_line, LineTest::BeginsWithTrimmed(kParagraphOpen));
  if (Pos(kParagraphEnd, LineAt(page, paragraph)) > 0) {
    state.FirmDesc.clear();
    return;
  }
  std::string desc =
      TextBetween(JoinThrough(page, paragraph, kParagraphEnd), kParagraphOpen, kParagraphEnd);
  while (!desc.empty() && (desc.back() == '\n' || desc.back() == '\r')) desc.pop_back();
  state.FirmDesc = desc;
}

void ReadFirmSite(RunContext& run) {
  const Page& page = run.state.PageLines;
  const SearchStop site = SearchIncludingLast(page, 0, kSiteMarker);
  if (!site.found) return;
  run.firms.SetCell(run.state.FirmRow, FirmSite,
                    TextBetween(LineAt(page, site.line), "<a href=\"", "\" target"));
}

}  // namespace

void ReadFirmPage(RunContext& run) {
  HarvestState& state = run.state;
  const std::string firm_url = run.firms.Cell(state.FirmRow, FirmUrl);
  FetchPage(state, run.http, firm_url);
  SavePage(state, FirmPageFileName(state.FirmRow, 0));

  const SearchStop block = SearchShortOfLast(state.PageLines, 0, LineTest::Holds(kFirmBlockMarker));
  if (block.found) {
    DownloadLogo(run, block.line);
    ReadFirmDesc(state, block.line);
  } else {
    state.LogoFileName.clear();
    state.FirmDesc.clear();
  }
  ReadFirmSite(run);
}

}  // namespace harvest
