/*
 * Checks the row on both paths: reading a missing row yields one shared empty string, while
 * writing to it throws, so AddRow must come first.
 */
#include "harvest/firm_table.h"

#include "harvest/page_text.h"

namespace harvest {

const std::string& FirmTable::Cell(int row, FirmColumn column) const {
  static const std::string kEmpty;
  if (row < 0 || row >= RowCount()) return kEmpty;
  return rows_[row][column];
}

void FirmTable::SetCell(int row, FirmColumn column, std::string value) {
  if (row < 0 || row >= RowCount()) ThrowListIndexOutOfBounds(row);
  rows_[row][column] = std::move(value);
}

}  // namespace harvest
