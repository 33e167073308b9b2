#pragma once
// Shared by the notification and alert tests: a fresh database, a service on
// it; log channels are read through LogCapture.
#include <algorithm>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "DB/database.h"
#include "api/notification_service.h"
#include "support/database_probe.h"
#include "support/log_capture.h"
#include "support/test_support.h"
#include "utils/logging.h"

namespace korvane::testing {

class NoticesTest : public TempDirTest {
 protected:
  NoticesTest() { notices->set_database(db); }

  // The stored notices, oldest first, as "event_type|level|category|title|message|read".
  std::vector<std::string> stored() const {
    std::vector<std::string> out;
    const auto rows = DatabaseProbe(*db).connection().query("SELECT * FROM notifications ORDER BY rowid");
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
