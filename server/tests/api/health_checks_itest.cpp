// The periodic checks of the notification service on real storage and the
// real application state: the capacity notices from the active cameras and
// the processor count, and the pruning of old notices.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "api/api_probe.h"
#include "api/core_fixture.h"
#include "api/notices_fixture.h"
#include "api/notification_service.h"
#include "support/database_probe.h"

namespace korvane {
namespace {

using korvane::testing::LogCapture;
using korvane::testing::eventually;

const std::string kNear = "hardware_near_limit|info|hardware|Approaching Camera Capacity";
const std::string kOver = "hardware_overload|warning|hardware|High Camera Load Detected";

std::string near_message(int active, int limit) {
  return "You have " + std::to_string(active) + " active cameras. Recommended maximum for this hardware is " +
         std::to_string(limit) + ". Monitor system performance.";
}

std::string over_message(int active, int cores, int limit) {
  return "You have " + std::to_string(active) + " active cameras but this machine has " + std::to_string(cores) +
         " CPU core(s). Recommended maximum is " + std::to_string(limit) +
         " cameras. Performance may degrade \u2014 consider reducing active cameras or upgrading hardware.";
}

class HealthChecksTest : public korvane::testing::CoreTest {
 protected:
  HealthChecksTest() {
    make_state();
    DatabaseProbe(*state->db).run([](sqlite::Connection& c) {
      c.execute("INSERT INTO users(username, password_hash) VALUES ('second', 'x')");
    });
  }

  // The camera service as start-up builds it (no stored camera to resume).
  void camera_service_up() {
    ApiProbe::init_camera_service(*state);
    ASSERT_NE(state->cameras(), nullptr);
  }

  // The service under test, with its own schedule, on the state's storage
  // and counting the state's cameras.
  void make_service(NotificationSchedule schedule = {}) {
    schedule.processor_count = [this] { return cores.load(); };
    notices = std::make_unique<NotificationService>(std::move(schedule));
    notices->set_database(state->db);
    notices->set_active_camera_count([this] { return state->active_camera_count(); });
  }

  int64_t active_cameras() { return state->active_camera_count().value(); }

  // A camera of the given owner with a status and, optionally, a running state.
  int64_t camera(const std::string& status, int64_t owner = 1, const char* running_state = nullptr) {
    const std::string seq = std::to_string(++camera_seq);
    const int64_t id = state->db->add_camera(owner, "cam" + seq, std::nullopt, "rtsp://127.0.0.1/" + seq);
    state->db->update_camera(id, {.status = status});
    if (running_state) state->db->set_camera_state(id, running_state);
    return id;
  }

  // Exactly `n` of the stored cameras active, the others inactive.
  void set_active(int n) {
    while (static_cast<int>(state->db->get_all_system_cameras().size()) < n) camera("inactive");
    int seen = 0;
    for (const auto& row : state->db->get_all_system_cameras())
      state->db->update_camera(row.at("camera_id").get<int64_t>(),
                               {.status = std::string(seen++ < n ? "active" : "inactive")});
  }

  // The stored capacity-related notices, oldest first, as
  // "event_type|level|category|title" with "|message" when asked.
  std::vector<std::string> notices_stored(bool with_message = false, bool with_read = false) {
    const auto rows = DatabaseProbe(*state->db).connection().query("SELECT * FROM notifications ORDER BY rowid");
    std::vector<std::string> out;
    for (const auto& r : rows) {
      std::string line = r["event_type"].get<std::string>() + "|" + r["level"].get<std::string>() + "|" +
                         r["category"].get<std::string>() + "|" + r["title"].get<std::string>();
      if (with_message) line += "|" + r["message"].get<std::string>();
      if (with_read) line += "|" + std::to_string(r["read"].get<int64_t>());
      out.push_back(line);
    }
    return out;
  }

  int64_t notice_count() {
    return DatabaseProbe(*state->db).connection().query_value("SELECT COUNT(*) FROM notifications").get<int64_t>();
  }

  // `n` notices created one second apart, the oldest first, in one transaction.
  void add_dated_notices(int n) {
    DatabaseProbe(*state->db).run([n](sqlite::Connection& c) {
      for (int i = 0; i < n; ++i)
        c.execute(
            "INSERT INTO notifications(id, event_type, level, category, title, message, created_at) "
            "VALUES (?, ?, 'info', 'system', 'T', 'M', datetime('2026-01-01 00:00:00', ? || ' seconds'))",
            {"n-" + std::to_string(i), "old_" + std::to_string(i), std::to_string(i)});
    });
  }

  std::atomic<unsigned> cores{4};
  int camera_seq = 0;
  std::unique_ptr<NotificationService> notices;
};

TEST_F(HealthChecksTest, CapacityNoticesByCoresAndActiveCameras) {
  camera_service_up();
  make_service();
  struct Case {
    unsigned cores;
    int active;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {1, 0, {}},      {1, 1, {}},      {1, 2, {kNear}},  {1, 3, {kOver}},  {2, 3, {}},
      {2, 4, {kNear}}, {2, 5, {kOver}}, {4, 6, {}},       {4, 7, {kNear}},  {4, 8, {kNear}},
      {4, 9, {kOver}}, {5, 8, {}},      {5, 9, {kNear}},  {5, 10, {kNear}}, {5, 11, {kOver}},
      {8, 12, {}},     {8, 13, {kNear}}, {8, 16, {kNear}}, {8, 17, {kOver}}, {0, 2, {kNear}},
      {0, 3, {kOver}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("cores " + std::to_string(c.cores) + ", active " + std::to_string(c.active));
    notices->clear();
    cores = c.cores;
    set_active(c.active);
    ApiProbe::check_hardware_capacity(*notices, active_cameras());
    EXPECT_EQ(notices_stored(), c.expected);
  }
}

TEST_F(HealthChecksTest, NoticesReplaceEachOtherAndStayWhileUnread) {
  camera_service_up();
  make_service();
  LogCapture log("korvane.notifications", "%l %v");
  cores = 4;
  const auto pass = [&](int active) {
    set_active(active);
    ApiProbe::check_hardware_capacity(*notices, active_cameras());
    return notices_stored(true, true);
  };

  EXPECT_EQ(pass(7), std::vector<std::string>{kNear + "|" + near_message(7, 8) + "|0"});
  // An unread notice keeps the counts of the pass that stored it.
  EXPECT_EQ(pass(8), std::vector<std::string>{kNear + "|" + near_message(7, 8) + "|0"});
  EXPECT_EQ(pass(9), std::vector<std::string>{kOver + "|" + over_message(9, 4, 8) + "|0"});
  EXPECT_EQ(pass(12), std::vector<std::string>{kOver + "|" + over_message(9, 4, 8) + "|0"});
  EXPECT_EQ(log.count("info [WARNING] hardware (hardware_overload): High Camera Load Detected"), 1);
  EXPECT_EQ(log.count("info Resolved 1 notification(s) for event_type: hardware_near_limit"), 1);

  // Once read, the next overload stores a new notice beside it.
  notices->mark_all_read();
  EXPECT_EQ(pass(10), (std::vector<std::string>{kOver + "|" + over_message(9, 4, 8) + "|1",
                                                kOver + "|" + over_message(10, 4, 8) + "|0"}));
  // Back over four fifths: both overload notices go, read or not.
  EXPECT_EQ(pass(8), std::vector<std::string>{kNear + "|" + near_message(8, 8) + "|0"});
  EXPECT_EQ(pass(6), std::vector<std::string>{});
}

TEST_F(HealthChecksTest, OnlyStoredStatusActiveCountsAcrossEveryOwner) {
  camera_service_up();
  make_service();
  cores = 1;  // limit 2
  camera("active");
  camera("error", 1, "activated");
  camera("inactive", 1, "activated");
  camera("error", 2, "activated");
  ApiProbe::check_hardware_capacity(*notices, active_cameras());
  EXPECT_EQ(notices_stored(), std::vector<std::string>{});

  // Another user's active camera counts.
  camera("active", 2);
  ApiProbe::check_hardware_capacity(*notices, active_cameras());
  EXPECT_EQ(notices_stored(true), std::vector<std::string>{kNear + "|" + near_message(2, 2)});
}

TEST_F(HealthChecksTest, UnknownProcessorCountIsTakenAsOneCore) {
  camera_service_up();
  make_service();
  cores = 0;
  set_active(3);
  ApiProbe::check_hardware_capacity(*notices, active_cameras());
  EXPECT_EQ(notices_stored(true), std::vector<std::string>{kOver + "|" + over_message(3, 1, 2)});
}

TEST_F(HealthChecksTest, PassPrunesToTheNewestTwoHundredReadOrUnread) {
  camera_service_up();
  make_service();
  add_dated_notices(250);
  DatabaseProbe(*state->db).run([](sqlite::Connection& c) {
    c.execute("UPDATE notifications SET read = 1 WHERE event_type IN ('old_0', 'old_60', 'old_249')");
  });
  ApiProbe::run_polling_checks(*notices);
  const auto rows =
      DatabaseProbe(*state->db).connection().query("SELECT event_type FROM notifications ORDER BY created_at");
  ASSERT_EQ(rows.size(), 200u);
  EXPECT_EQ(rows.front()["event_type"], "old_50");
  EXPECT_EQ(rows.back()["event_type"], "old_249");
}

TEST_F(HealthChecksTest, WithoutCameraServiceCapacityNoticesStayAndPruningRuns) {
  make_service();
  ASSERT_EQ(state->cameras(), nullptr);
  cores = 1;
  add_dated_notices(205);
  ApiProbe::save(*notices, "hardware_overload", "warning", "hardware", "High Camera Load Detected", "earlier");
  ApiProbe::save(*notices, "hardware_near_limit", "info", "hardware", "Approaching Camera Capacity", "earlier");
  set_active(0);  // with the service up, both would be resolved
  ApiProbe::run_polling_checks(*notices);
  EXPECT_EQ(notice_count(), 200);
  const auto kept = notices_stored(true);
  EXPECT_EQ(std::vector<std::string>(kept.end() - 2, kept.end()),
            (std::vector<std::string>{kOver + "|earlier", kNear + "|earlier"}));

  set_active(5);  // nor is an overload raised
  ApiProbe::run_polling_checks(*notices);
  EXPECT_EQ(notices_stored(true).back(), kNear + "|earlier");
  EXPECT_EQ(notice_count(), 200);
}

TEST_F(HealthChecksTest, TheStatesOwnServicePrunesAndCountsItsActiveCameras) {
  set_active(2);
  EXPECT_EQ(state->active_camera_count(), std::nullopt);  // no camera service yet
  add_dated_notices(203);
  ApiProbe::run_polling_checks(state->notices);
  EXPECT_EQ(notice_count(), 200);
  camera_service_up();
  EXPECT_EQ(state->active_camera_count(), 2);
}

// A notification pass counts the cameras on its worker thread while the
// loop builds the camera service again and again: each count sees either no
// service or the stored count (ThreadSanitizer reports the unguarded read).
TEST_F(HealthChecksTest, CountingWhileTheCameraServiceStartsSeesNoneOrTheCount) {
  set_active(1);
  std::atomic<bool> done{false};
  std::atomic<int> counted{0};
  std::thread pass([&] {
    do {
      if (const auto active = state->active_camera_count()) {
        EXPECT_EQ(*active, 1);
        ++counted;
      }
    } while (!done);
  });
  for (int i = 0; i < 10; ++i) {
    ApiProbe::init_camera_service(*state);
    state->shutdown();
  }
  done = true;
  pass.join();
  EXPECT_GT(counted.load(), 0);
}

TEST_F(HealthChecksTest, PeriodicTaskRaisesNoticesAndAStorageErrorEndsIt) {
  start_server();  // camera service up on the server's loop
  ASSERT_NE(state->cameras(), nullptr);
  make_service({std::chrono::milliseconds(1), std::chrono::milliseconds(5)});
  cores = 1;
  set_active(3);
  add_dated_notices(201);
  LogCapture log("korvane.notifications", "%l %v");
  on_loop([&] { notices->start(*server->server().loop()); });
  ASSERT_TRUE(eventually([&] { return notice_count() == 200 && notices_stored().back() == kOver; }));
  EXPECT_TRUE(notices->running());

  // A pass that meets a storage error ends the checks.
  DatabaseProbe(*state->db).run([](sqlite::Connection& c) { c.exec("DROP TABLE notifications"); });
  ASSERT_TRUE(eventually([&] { return !notices->running(); }));
  const auto lines = log.lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) {
                            return l.starts_with("error NotificationService polling ended by an error: ");
                          }),
            1);
}

}  // namespace
}  // namespace korvane
