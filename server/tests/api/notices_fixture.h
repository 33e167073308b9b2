#pragma once
// Shared by the notification and alert tests: a fresh database, a service on
// it, and a capture of one log channel.
#include <spdlog/sinks/ringbuffer_sink.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "DB/database.h"
#include "api/notification_service.h"
#include "support/test_support.h"
#include "utils/logging.h"

namespace korvane::testing {

// What one channel logs while the object lives, as "LEVEL message".
class ChannelLog {
 public:
  explicit ChannelLog(const std::string& channel)
      : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256)), logger_(get_logger(channel)) {
    sink_->set_pattern("%l %v");
    logger_->sinks().push_back(sink_);
  }
  ~ChannelLog() { std::erase(logger_->sinks(), sink_); }
  ChannelLog(const ChannelLog&) = delete;
  ChannelLog& operator=(const ChannelLog&) = delete;

  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (auto l : sink_->last_formatted()) {
      while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
      out.push_back(l);
    }
    return out;
  }
  long count(const std::string& line) const {
    const auto all = lines();
    return std::count(all.begin(), all.end(), line);
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
  std::shared_ptr<spdlog::logger> logger_;
};

class NoticesTest : public TempDirTest {
 protected:
  NoticesTest() { notices->set_database(db); }

  // The stored notices, oldest first, as "event_type|level|category|title|message|read".
  std::vector<std::string> stored() const {
    std::vector<std::string> out;
    const auto rows = db->_get_connection().query("SELECT * FROM notifications ORDER BY rowid");
    for (const auto& r : rows)
      out.push_back(r["event_type"].get<std::string>() + "|" + r["level"].get<std::string>() + "|" +
                    r["category"].get<std::string>() + "|" + r["title"].get<std::string>() + "|" +
                    r["message"].get<std::string>() + "|" + std::to_string(r["read"].get<int64_t>()));
    return out;
  }

  std::shared_ptr<ALPRDatabase> db = std::make_shared<ALPRDatabase>((tmp / "data" / "korvane.db").string());
  std::unique_ptr<NotificationService> notices = std::make_unique<NotificationService>();
};

// A local wall time as the detection callback passes it.
inline std::chrono::system_clock::time_point local_time(int year, int month, int day, int hour, int minute,
                                                         int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

}  // namespace korvane::testing
