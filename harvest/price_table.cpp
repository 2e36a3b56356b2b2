/*
 * Copies the price table of the current page into state.PriceTableLines, from the marker line on,
 * leaving out lines that mention the basket script. A page without the marker adds nothing.
 */
#include "harvest/price_table.h"

#include <string>
#include <string_view>

#include "harvest/cp1251.h"
#include "harvest/page_text.h"

namespace harvest {

namespace {

const std::string kPriceTableMarker = Utf8ToCp1251(
    "<table cellspacing=\"0\" cellpadding=\"0\" border=\"0\" width=\"100%\"><tr><td "
    "class=\"info\"><b>описание</b>");
constexpr std::string_view kBasketMarker = "basket_add.php";
constexpr std::string_view kTableEnd = "</table>";

}  // namespace

void GatherPriceTable(HarvestState& state) {
  const SearchStop table = SearchIncludingLast(state.PageLines, 0, kPriceTableMarker);
  if (!table.found) return;
  WalkUntil(state.PageLines, table.line, LineTest::EqualsTrimmed(std::string(kTableEnd)),
            [&state](const std::string& line) {
              // Pos counts from 1, so 0 means absent. Lines are appended behind those already
              // stored.
              if (Pos(kBasketMarker, line) == 0) state.PriceTableLines.push_back(line);
            });
}

}  // namespace harvest
