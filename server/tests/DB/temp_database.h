#pragma once
// A fresh database file in the test's temp folder, with raw SQL access for
// arranging rows and reading columns the interface does not show.
#include <string>
#include <string_view>

#include "DB/database.h"
#include "support/database_probe.h"
#include "support/test_support.h"

namespace korvane::testing {

// True when text has the shape: '9' stands for a digit, 'h' for a lower-case
// hexadecimal digit, any other character for itself.
inline bool has_shape(std::string_view text, std::string_view shape) {
  if (text.size() != shape.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool digit = c >= '0' && c <= '9';
    const bool ok = shape[i] == '9'   ? digit
                    : shape[i] == 'h' ? digit || (c >= 'a' && c <= 'f')
                                      : c == shape[i];
    if (!ok) return false;
  }
  return true;
}

// The form of every stored time stamp.
inline constexpr std::string_view kStampShape = "9999-99-99 99:99:99";

class TempDatabaseTest : public TempDirTest {
 protected:
  // No configured key unless a test sets one.
  ScopedEnv _no_key{"KORVANE_SECRET_KEY", std::nullopt};
  ALPRDatabase db{(tmp / "data" / "korvane.db").string()};

  // Runs one statement on its own connection and commits it.
  int64_t sql_exec(const std::string& sql, const sqlite::Params& params = {}) const {
    auto c = DatabaseProbe(db).connection();
    int64_t changed = c.execute(sql, params);
    c.commit();
    return changed;
  }
  sqlite::Value sql_value(const std::string& sql, const sqlite::Params& params = {}) const {
    return DatabaseProbe(db).connection().query_value(sql, params);
  }
};

}  // namespace korvane::testing
