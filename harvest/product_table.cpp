/*
 * Opens the product table, decides between starting over and resuming, and appends the finished
 * rows. Opening resets the resume fields and counters first; a table with rows then leads either
 * to erasing it or to ReadResumePoint, which refills them from the stored rows.
 */
#include "harvest/product_table.h"

#include <vector>

#include "harvest/cp1251.h"
#include "harvest/page_text.h"
#include "harvest/str_to_int.h"

namespace harvest {

const char kConnectionString[] =
    "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=Tarnwick_Data.mdb;Mode=ReadWrite;"
    "Persist Security Info=False";

namespace {

const char kSelectAll[] = "select * from TW_Data";
const char kDeleteAll[] = "delete * from TW_Data";

// Three lines joined with LF followed by CR, as the confirmation box shows them.
const std::string& EraseQuestion() {
  static const std::string kText = Utf8ToCp1251(
      "В базе уже есть данные. Стереть?\n\r"
      "(при ответе \"Нет\" закачка продолжится с того продукта,\n\r"
      "на котором была остановлена)");
  return kText;
}

}  // namespace

void OpenProductTable(HarvestState& state, SqlQuery& query, RunWindow& window) {
  query.SetSQL(kSelectAll);
  query.Open();
  state.LastFirm.clear();
  state.LastProduct.clear();
  state.ResumeMode = false;
  state.LogoCounter = 0;
  state.ImageCounter = 0;
  // Emptiness rather than RecordCount: an exact count would read the whole table.
  if (query.IsEmpty()) return;
  // Only Yes erases; No and a closed box both resume.
  if (window.Confirm(EraseQuestion()) == ConfirmAnswer::kYes) {
    query.SetSQL(kDeleteAll);
    query.ExecSQL();
    // SetSQL closes the query, so the select must be set and opened again before rows can be
    // appended.
    query.SetSQL(kSelectAll);
    query.Open();
    return;
  }
  ReadResumePoint(state, query);
}

void ReadResumePoint(HarvestState& state, SqlQuery& query) {
  query.Last();
  // Firm and product are read before LastStoredNumber, which may move the cursor back from the
  // last record.
  state.LastFirm = query.FieldByName("Firm");
  state.LastProduct = query.FieldByName("Product");
  state.ImageCounter = LastStoredNumber(query, "ImageFilename", 1, 8);
  state.LogoCounter = LastStoredNumber(query, "Firm_Logo_Filename", 4, 5);
  state.ResumeMode = true;
}

int32_t LastStoredNumber(SqlQuery& query, const std::string& column, int first, int count) {
  query.Last();
  std::string value = query.FieldByName(column);
  while (value.empty()) {
    // Prior stays put on the first record, so without this test a column with no values would loop
    // forever.
    if (query.IsFirst()) return 0;
    query.Prior();
    value = query.FieldByName(column);
  }
  // Positions count from 1: first 1 and count 8 turn "00000042.jpg" into 42.
  return StrToInt(Copy(value, first, count));
}

void AppendProductRow(const HarvestState& state, const FirmTable& firms, SqlQuery& query) {
  // Values go in by position, so their order must match the table's column order.
  query.AppendRecord({
      firms.Cell(state.FirmRow, FirmName),
      firms.Cell(state.FirmRow, FirmSite),
      state.FirmDesc,
      state.LogoFileName,
      state.ProductName,
      state.Category,
      state.Subcategory,
      state.ShortDesc,
      TextOfPage(state.FullDescLines),
      TextOfPage(state.PriceTableLines),
      state.ScreenshotFileName,
  });
}

}  // namespace harvest
