// The table TW_Data: the erase-or-resume question, the resume point, and one row per product.
#pragma once

#include <cstdint>
#include <string>

#include "harvest/firm_table.h"
#include "harvest/harvest_state.h"
#include "harvest/run_window.h"
#include "harvest/sql_query.h"

namespace harvest {

extern const char kConnectionString[];

void OpenProductTable(HarvestState& state, SqlQuery& query, RunWindow& window);
void ReadResumePoint(HarvestState& state, SqlQuery& query);
// The number in characters [first, first + count) of the nearest non-empty value of
// `column`, walking back from the last record; 0 when no record has one.
int32_t LastStoredNumber(SqlQuery& query, const std::string& column, int first, int count);
void AppendProductRow(const HarvestState& state, const FirmTable& firms, SqlQuery& query);

}  // namespace harvest
