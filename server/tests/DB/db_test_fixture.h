#pragma once
// Helpers over the temp database that write rows straight through SQL where
// a test needs a fixed time or a damaged value, and a capture of the log.
#include <spdlog/sinks/ringbuffer_sink.h>

#include <memory>
#include <string>
#include <vector>

#include "DB/database.h"
#include "DB/temp_database.h"
#include "utils/logging.h"

namespace korvane::testing {

class DbTest : public TempDatabaseTest {
 protected:
  // An account row; the account family is not needed for these tests.
  int64_t add_user(const std::string& name) {
    auto c = db._get_connection();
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

// Collects what the storage channel logs during its lifetime.
class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64)), logger_(get_logger("DB.database")) {
    sink_->set_pattern("%v");
    logger_->sinks().push_back(sink_);
  }
  ~LogCapture() {
    auto& sinks = logger_->sinks();
    std::erase(sinks, sink_);
  }
  std::vector<std::string> lines() const { return sink_->last_formatted(); }
  bool has(const std::string& line) const {
    for (auto l : lines()) {
      while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
      if (l == line) return true;
    }
    return false;
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
  std::shared_ptr<spdlog::logger> logger_;
};

}  // namespace korvane::testing
