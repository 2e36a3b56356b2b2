// The firm table: rows of three texts, filled by a run's catalog phase, never displayed.
// The window creates it when shown and frees it when closed.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace harvest {

enum FirmColumn { FirmUrl = 0, FirmName = 1, FirmSite = 2 };

class FirmTable {
 public:
  FirmTable() { Reset(); }

  int RowCount() const { return static_cast<int>(rows_.size()); }
  // A cell outside the table reads as the empty text.
  const std::string& Cell(int row, FirmColumn column) const;
  // Throws HarvestError "List index out of bounds (row)" for a row outside the table.
  void SetCell(int row, FirmColumn column, std::string value);
  void AddRow() { rows_.emplace_back(); }
  // Back to one row of three empty cells.
  void Reset() { rows_.assign(1, {}); }

 private:
  std::vector<std::array<std::string, 3>> rows_;
};

}  // namespace harvest
