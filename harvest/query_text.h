// What the query layer reads out of its texts: the connection string, the two shapes of SQL
// text that the program runs, and names compared without regard to letter case.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace harvest {

struct ConnectionSettings {
  std::string data_source;  // as written, CP1251
  bool read_write = true;
};

// "Key=Value;Key=Value": keys without regard to case, values optionally quoted. Throws
// HarvestError for a Mode other than Read or ReadWrite, and when no Data Source is named.
ConnectionSettings ParseConnectionString(const std::string& text);

// Equal but for the letter case of CP1251 Latin and Cyrillic letters.
bool SameIgnoringCase(std::string_view a, std::string_view b);

// The table of "select * from T" (T bare, "quoted" or [bracketed]; an optional ";" at the
// end); none for any other text.
std::optional<std::string> SelectAllTable(const std::string& sql);

// Jet writes "delete * from T"; SQLite knows only "delete from T". Other texts unchanged.
std::string WithoutJetDeleteStar(const std::string& sql);

}  // namespace harvest
