/*
 * Interprets the short texts that drive the query layer. SelectAllTable and WithoutJetDeleteStar
 * step through an SQL text with SqlScanner, one word or name at a time, and give up at the first
 * mismatch. ParseConnectionString splits its text at semicolons instead. Keywords, setting keys
 * and Mode values are all compared through SameIgnoringCase, which folds CP1251 letters byte by
 * byte.
 */
#include "harvest/query_text.h"

#include <cctype>

#include "harvest/errors.h"

namespace harvest {
namespace {

std::string TrimBlanks(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return std::string(text.substr(first, last - first + 1));
}

// Letter case folding of CP1251: Latin and Cyrillic capitals to small letters.
char FoldCase(char c) {
  const auto b = static_cast<unsigned char>(c);
  // In both ranges the small letter lies 0x20 higher, so 0xC0 becomes 0xE0. The pair 0xA8 and 0xB8
  // lies outside them and is handled on its own.
  if ((b >= 'A' && b <= 'Z') || (b >= 0xC0 && b <= 0xDF)) return static_cast<char>(b + 0x20);
  if (b == 0xA8) return static_cast<char>(0xB8);
  return c;
}

// Reads the few SQL shapes the layer understands, word by word. (std::regex would do, but
// GCC 12 warns inside it under the sanitizers, and warnings are errors.)
class SqlScanner {
 public:
  // Keeps only a view, so the SQL text must outlive the scanner.
  explicit SqlScanner(std::string_view sql) : sql_(sql) {}

  size_t position() const { return at_; }
  bool AtEnd() {
    SkipBlanks();
    return at_ == sql_.size();
  }
  // A keyword, or "*", without regard to letter case.
  bool Word(std::string_view word) {
    SkipBlanks();
    // A failed match consumes no more than leading blanks, so the caller can try something else at
    // the same place.
    if (sql_.size() - at_ < word.size() || !SameIgnoringCase(sql_.substr(at_, word.size()), word)) {
      return false;
    }
    // A keyword must end where the name characters end: "selection" does not match "select". The
    // star is exempt, so "*from" still reads as two words.
    if (word != "*" && at_ + word.size() < sql_.size() && IsNamePart(sql_[at_ + word.size()])) {
      return false;
    }
    at_ += word.size();
    return true;
  }
  // A bare, "quoted" or [bracketed] name.
  std::optional<std::string> Name() {
    SkipBlanks();
    if (at_ == sql_.size()) return std::nullopt;
    std::string name;
    if (sql_[at_] == '"') {
      for (++at_; at_ < sql_.size(); ++at_) {
        if (sql_[at_] != '"') {
          name += sql_[at_];
        } else if (at_ + 1 < sql_.size() && sql_[at_ + 1] == '"') {
          // A doubled quote stands for one quote inside the name: "a""b" in the text gives a"b.
          name += sql_[++at_];
        } else {
          ++at_;
          return name.empty() ? std::nullopt : std::optional(name);
        }
      }
      return std::nullopt;
    }
    if (sql_[at_] == '[') {
      const size_t close = sql_.find(']', at_);
      if (close == std::string_view::npos || close == at_ + 1) return std::nullopt;
      name = sql_.substr(at_ + 1, close - at_ - 1);
      at_ = close + 1;
      return name;
    }
    // A bare name may contain digits but not start with one.
    if (IsNamePart(sql_[at_]) && !IsDigit(sql_[at_])) {
      while (at_ < sql_.size() && IsNamePart(sql_[at_])) name += sql_[at_++];
      return name;
    }
    return std::nullopt;
  }

 private:
  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
  static bool IsNamePart(char c) {
    return IsDigit(c) || c == '_' || c == '$' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  }
  void SkipBlanks() {
    while (at_ < sql_.size() && std::isspace(static_cast<unsigned char>(sql_[at_]))) ++at_;
  }

  std::string_view sql_;
  size_t at_ = 0;
};

}  // namespace

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  }
  return true;
}

// "Key=Value;Key=Value": keys without regard to case, values optionally quoted.
ConnectionSettings ParseConnectionString(const std::string& text) {
  ConnectionSettings settings;
  bool has_source = false;
  size_t start = 0;
  // The last item sets start to size + 1, which ends the loop; an empty item after a trailing
  // semicolon has no "=" and is skipped.
  while (start <= text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view item(text.data() + start, end - start);
    start = end + 1;
    const size_t eq = item.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string key = TrimBlanks(item.substr(0, eq));
    std::string value = TrimBlanks(item.substr(eq + 1));
    // Two characters are required so that a lone quote is not taken for both the opening and the
    // closing one.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    // Other keys, such as Provider, are ignored. If a key is repeated, the last value wins.
    if (SameIgnoringCase(key, "Data Source")) {
      settings.data_source = value;
      has_source = true;
    } else if (SameIgnoringCase(key, "Mode")) {
      if (SameIgnoringCase(value, "ReadWrite")) {
        settings.read_write = true;
      } else if (SameIgnoringCase(value, "Read")) {
        settings.read_write = false;
      } else {
        throw HarvestError("Query: unsupported Mode \"" + value + "\"");
      }
    }
  }
  // An empty Data Source counts as a missing one.
  if (!has_source || settings.data_source.empty()) {
    throw HarvestError("Query: the connection string names no Data Source");
  }
  return settings;
}

std::optional<std::string> SelectAllTable(const std::string& sql) {
  SqlScanner scan(sql);
  if (!scan.Word("select") || !scan.Word("*") || !scan.Word("from")) return std::nullopt;
  std::optional<std::string> table = scan.Name();
  // The result is dropped because the semicolon is optional; AtEnd then rejects whatever follows
  // it, such as a where clause.
  scan.Word(";");
  if (!table || !scan.AtEnd()) return std::nullopt;
  return table;
}

std::string WithoutJetDeleteStar(const std::string& sql) {
  SqlScanner scan(sql);
  if (!scan.Word("delete") || !scan.Word("*")) return sql;
  const size_t star_end = scan.position();
  if (!scan.Word("from")) return sql;
  // For "delete * from T" the star ends at position 8, so " from T" is kept behind "delete ". The
  // doubled blank does no harm in SQL, and a where clause would be kept too.
  return "delete " + sql.substr(star_end);
}

}  // namespace harvest
