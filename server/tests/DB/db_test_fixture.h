#pragma once
// Helpers over the temp database that write rows straight through SQL where
// a test needs a fixed time or a damaged value.
#include <memory>
#include <string>
#include <vector>

#include "DB/database.h"
#include "DB/temp_database.h"
#include "support/database_probe.h"
#include "support/log_capture.h"
#include "utils/logging.h"

namespace korvane::testing {

class DbTest : public TempDatabaseTest {
 protected:
  // An account row; the account family is not needed for these tests.
  int64_t add_user(const std::string& name) {
    auto c = DatabaseProbe(db).connection();
    c.execute("INSERT INTO users (username, password_hash) VALUES (?, 'x')", {name});
    c.commit();
    return c.last_insert_rowid();
  }

  // A detection-log row with a fixed stored time.
  void add_row(const std::string& log_id, int64_t camera_id, const std::string& plate,
               const std::optional<std::string>& direction, const std::string& timestamp,
               std::optional<double> confidence = 0.9) {
    sql_exec(
        "INSERT INTO plate_logs (log_id, camera_id, plate_number, confidence, direction, timestamp) "
        "VALUES (?, ?, ?, ?, ?, ?)",
        {log_id, camera_id, plate, confidence ? sqlite::Value(*confidence) : sqlite::Value(nullptr),
         direction ? sqlite::Value(*direction) : sqlite::Value(nullptr), timestamp});
  }
};

}  // namespace korvane::testing
