// Notification routes on a loopback server over real storage: the newest 100
// listed while the unread count covers every notice, mark one or all read,
// clear, and the token guard and body checks in front of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "api/notification_service.h"
#include "api/routes_fixture.h"
#include "support/database_probe.h"

namespace korvane {
namespace {

using korvane::testing::RoutesTest;
using web::Json;

class NotificationRoutesTest : public RoutesTest {
 protected:
  // Notices "n000".."n<count-1>", one second apart, the last the newest;
  // every fourth one (n000, n004, ...) read.
  void seed(int count) {
    DatabaseProbe(*db).write(
        "WITH RECURSIVE seq(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM seq WHERE i + 1 < ?) "
        "INSERT INTO notifications (id, event_type, level, category, title, message, read, created_at) "
        "SELECT printf('n%03d', i), 'event_' || i, 'info', 'system', 'Title ' || i, 'Message ' || i, "
        "CASE WHEN i % 4 = 0 THEN 1 ELSE 0 END, datetime('2025-01-01 00:00:00', '+' || i || ' seconds') FROM seq",
        {int64_t{count}});
  }

  static std::vector<std::string> ids(const Json& list) {
    std::vector<std::string> out;
    for (const auto& n : list) out.push_back(n["id"].get<std::string>());
    return out;
  }
  static std::string id_of(int i) {
    std::string digits = std::to_string(i);
    return "n" + std::string(3 - std::min<size_t>(3, digits.size()), '0') + digits;
  }
  int64_t read_flag(const std::string& id) {
    for (const auto& n : db->get_notifications(false, 1000))
      if (n["id"] == id) return n["read"].get<int64_t>();
    return -1;
  }
  static Json success(const std::string& message) {
    return Json({{"success", true}, {"content", {{"message", message}}}, {"error_msg", nullptr}});
  }
};

TEST_F(NotificationRoutesTest, EveryRouteWantsTheServiceToken) {
  seed(3);
  const std::pair<const char*, const char*> routes[] = {
      {"GET", "/api/notifications"},
      {"POST", "/api/notifications/read"},
      {"POST", "/api/notifications/read-all"},
      {"DELETE", "/api/notifications"},
  };
  const std::pair<std::string, std::string> refusals[] = {
      {"", "Not authenticated"},
      {"Token " + token, "Not authenticated"},
      {"Bearer unknown", "Invalid token"},
  };
  for (const auto& [method, target] : routes)
    for (const auto& [authorization, detail] : refusals) {
      SCOPED_TRACE(std::string(method) + " " + target + " / " + authorization);
      auto r = call_as(authorization, method, target, R"({"notification_id":"n001"})");
      EXPECT_EQ(r.status, 401u);
      EXPECT_EQ(r.json(), Json({{"detail", detail}}));
    }
  EXPECT_EQ(db->get_notifications(false, 1000).size(), 3u);
  EXPECT_EQ(db->get_unread_notification_count(), 2);
}

TEST_F(NotificationRoutesTest, ListHoldsTheNewest100WhileTheUnreadCountCoversAll) {
  seed(180);  // 45 read, 135 unread
  std::vector<std::string> newest_all, newest_unread;
  for (int i = 179; newest_all.size() < 100; --i) newest_all.push_back(id_of(i));
  for (int i = 179; newest_unread.size() < 100; --i)
    if (i % 4 != 0) newest_unread.push_back(id_of(i));

  struct Case {
    std::string query;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"", newest_all},
      {"?unread_only=false", newest_all},
      {"?unread_only=true", newest_unread},
      {"?unread_only=1", newest_unread},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto r = call("GET", "/api/notifications" + c.query);
    ASSERT_EQ(r.status, 200u) << r.body;
    const Json body = r.json();
    EXPECT_EQ(body["success"], true);
    EXPECT_EQ(ids(body["content"]["notifications"]), c.expected);
    EXPECT_EQ(body["content"]["unread_count"], 135);
  }

  const Json first = call("GET", "/api/notifications").json()["content"]["notifications"][0];
  EXPECT_EQ(first, Json::parse(R"({"id":"n179","event_type":"event_179","level":"info","category":"system",
                                   "title":"Title 179","message":"Message 179","read":0,
                                   "created_at":"2025-01-01 00:02:59"})"));
  EXPECT_EQ(call("GET", "/api/notifications?unread_only=perhaps").status, 422u);
}

TEST_F(NotificationRoutesTest, MarkReadAnswersByWhetherTheNoticeExists) {
  seed(3);  // n000 read; n001, n002 unread
  struct Case {
    std::string id;
    Json answer;
  };
  const Json missing = Json({{"success", false}, {"content", nullptr}, {"error_msg", "Notification not found"}});
  const Case cases[] = {
      {"n001", success("Marked as read")},
      {"n001", success("Marked as read")},  // already read: it still exists
      {"n000", success("Marked as read")},
      {"nope", missing},
      {"", missing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto r = call("POST", "/api/notifications/read", Json({{"notification_id", c.id}}).dump());
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(r.json(), c.answer);
  }
  EXPECT_EQ(read_flag("n001"), 1);
  EXPECT_EQ(read_flag("n002"), 0);
  EXPECT_EQ(db->get_unread_notification_count(), 1);
}

TEST_F(NotificationRoutesTest, MarkReadBodiesWithoutATextIdAre422) {
  seed(2);
  for (const std::string body : {"", "{}", "[]", R"({"notification_id":null})", R"({"notification_id":1})",
                                 R"({"id":"n001"})", "not json"}) {
    SCOPED_TRACE(body);
    auto r = call("POST", "/api/notifications/read", body);
    EXPECT_EQ(r.status, 422u);
    EXPECT_TRUE(r.json()["detail"].is_array()) << r.body;
  }
  EXPECT_EQ(db->get_unread_notification_count(), 1);
}

TEST_F(NotificationRoutesTest, MarkAllReadAndClearAnswerTheirMessagesAlsoWithNothingToDo) {
  seed(6);
  const std::tuple<const char*, const char*, const char*, int64_t, size_t> steps[] = {
      {"POST", "/api/notifications/read-all", "All notifications marked as read", 0, 6},
      {"POST", "/api/notifications/read-all", "All notifications marked as read", 0, 6},
      {"DELETE", "/api/notifications", "Notifications cleared", 0, 0},
      {"DELETE", "/api/notifications", "Notifications cleared", 0, 0},
  };
  for (const auto& [method, target, message, unread, stored] : steps) {
    SCOPED_TRACE(std::string(method) + " " + target);
    auto r = call(method, target);
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(r.json(), success(message));
    EXPECT_EQ(db->get_unread_notification_count(), unread);
    EXPECT_EQ(db->get_notifications(false, 1000).size(), stored);
  }
  EXPECT_EQ(call("GET", "/api/notifications").json(),
            Json::parse(R"({"success":true,"content":{"notifications":[],"unread_count":0},"error_msg":null})"));
}

}  // namespace
}  // namespace korvane
