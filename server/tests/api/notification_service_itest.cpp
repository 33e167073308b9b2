// The notification service on real storage and a real server loop, with
// independent WebSocket clients on loopback: de-duplication, resolution,
// live pushes and their exact bodies, failing sockets, the hand-over from
// other threads, the camera notices and the periodic task.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <thread>

#include "api/alert_service.h"
#include "api/api_probe.h"
#include "api/notices_fixture.h"
#include "support/database_probe.h"
#include "support/web_support.h"

namespace korvane {
namespace {

using Json = nlohmann::ordered_json;
using korvane::testing::LogCapture;
using korvane::testing::eventually;
using korvane::testing::local_time;
using korvane::testing::NoticesTest;
using korvane::testing::run_ws_client;
using korvane::testing::TestServer;

std::vector<std::string> keys(const Json& object) {
  std::vector<std::string> out;
  for (const auto& [k, _] : object.items()) out.push_back(k);
  return out;
}

// A stand-in for the server core's channel: registers on open, and leaves
// the list on close unless ?stay=1 (a socket that died unnoticed).
web::App notices_app(NotificationService& notices, std::atomic<int>& unnoticed_closes,
                     std::vector<web::Lifespan> lifespans = {}) {
  web::App app("Test", "0");
  web::Router r;
  r.websocket("/ws/notifications", {.query = web::Model().field("stay", web::Type::integer(), 0)},
              [&notices, &unnoticed_closes](web::Request& req) -> std::optional<web::WebSocketHandlers> {
                const bool stay = req.query.get<int64_t>("stay") != 0;
                return web::WebSocketHandlers{
                    .on_open = [&notices](const auto& ws) { notices.add_connection(ws); },
                    .on_close =
                        [&notices, &unnoticed_closes, stay](const auto& ws) {
                          if (stay)
                            ++unnoticed_closes;
                          else
                            notices.remove_connection(ws);
                        },
                };
              });
  app.include(r);
  for (auto& l : lifespans) app.add_lifespan(std::move(l));
  return app;
}

class NotificationServiceTest : public NoticesTest {
 protected:
  void serve(std::vector<web::Lifespan> lifespans = {}) {
    server = std::make_unique<TestServer>(notices_app(*notices, unnoticed_closes, std::move(lifespans)));
  }

  // start() as the lifespan calls it: on the loop thread.
  void start_service() {
    auto loop = server->server().loop();
    std::promise<void> done;
    loop->post([&] {
      notices->start(*loop);
      done.set_value();
    });
    done.get_future().wait();
  }

  // A Python client that prints the next n messages; returns once it is registered.
  std::future<std::vector<Json>> listen(int n, bool stay = false) {
    const size_t before = notices->connection_count();
    const std::string url = server->url(std::string("/ws/notifications?stay=") + (stay ? "1" : "0"), "ws");
    auto result = std::async(std::launch::async, [url, n] {
      std::vector<Json> out;
      for (const auto& line : run_ws_client({"recv", url, std::to_string(n)}).lines()) out.push_back(Json::parse(line));
      return out;
    });
    EXPECT_TRUE(eventually([&] { return notices->connection_count() == before + 1; }));
    return result;
  }

  // Runs f on a thread of its own, as a camera thread would.
  template <typename F>
  void from_camera_thread(F f) {
    std::thread t(f);
    t.join();
  }

  std::atomic<int> unnoticed_closes{0};
  std::unique_ptr<TestServer> server;
};

TEST_F(NotificationServiceTest, SavesAreStoredOnceWhileUnreadAndPushedWithTheirCount) {
  serve();
  start_service();
  LogCapture log("korvane.notifications", "%l %v");
  auto client = listen(3);

  ApiProbe::save(*notices, "engine_down_7", "warning", "engine", "Camera 'Gate' Crashed", "First text");
  ApiProbe::save(*notices, "engine_down_7", "warning", "engine", "Camera 'Gate' Crashed", "Second text");
  const auto first_id = notices->get_all().at(0)["id"].get<std::string>();
  ASSERT_TRUE(notices->mark_read(first_id));
  ApiProbe::save(*notices, "engine_down_7", "warning", "engine", "Camera 'Gate' Crashed", "Third text");
  from_camera_thread([&] { notices->_save_from_thread("hardware_overload", "critical", "hardware", "Load", "Busy"); });

  const auto messages = client.get();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(keys(messages[0]), (std::vector<std::string>{"type", "data"}));
  EXPECT_EQ(keys(messages[0]["data"]),
            (std::vector<std::string>{"id", "event_type", "level", "category", "title", "message", "unread_count"}));
  EXPECT_EQ(messages[0]["type"], "notification");
  EXPECT_EQ(messages[0]["data"]["id"], first_id);
  EXPECT_EQ(messages[0]["data"]["event_type"], "engine_down_7");
  EXPECT_EQ(messages[0]["data"]["level"], "warning");
  EXPECT_EQ(messages[0]["data"]["category"], "engine");
  EXPECT_EQ(messages[0]["data"]["title"], "Camera 'Gate' Crashed");
  EXPECT_EQ(messages[0]["data"]["message"], "First text");
  EXPECT_EQ(messages[0]["data"]["unread_count"], 1);
  // After the first was read, the same event type is stored anew.
  EXPECT_EQ(messages[1]["data"]["message"], "Third text");
  EXPECT_NE(messages[1]["data"]["id"], first_id);
  EXPECT_EQ(messages[1]["data"]["unread_count"], 1);
  EXPECT_EQ(messages[2]["data"]["event_type"], "hardware_overload");
  EXPECT_EQ(messages[2]["data"]["unread_count"], 2);

  EXPECT_EQ(stored().size(), 3u);
  EXPECT_EQ(log.count("info [WARNING] engine (engine_down_7): Camera 'Gate' Crashed"), 2);
  EXPECT_EQ(log.count("info [CRITICAL] hardware (hardware_overload): Load"), 1);
}

TEST_F(NotificationServiceTest, ResolvingDeletesReadAndUnreadAndPushesOnlyWhenSomethingWent) {
  serve();
  start_service();
  LogCapture log("korvane.notifications", "%l %v");
  auto client = listen(2);

  ApiProbe::resolve(*notices, "engine_down_1");  // nothing stored: silent
  ApiProbe::save(*notices, "engine_down_2", "warning", "engine", "T", "M");
  notices->mark_all_read();
  from_camera_thread([&] { notices->_resolve_from_thread("engine_down_2"); });

  const auto messages = client.get();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1].dump(), R"({"type":"notification_resolved","data":{"event_type":"engine_down_2"}})");
  EXPECT_TRUE(stored().empty());
  EXPECT_EQ(log.count("info Resolved 1 notification(s) for event_type: engine_down_2"), 1);
  for (const auto& line : log.lines()) EXPECT_EQ(line.find("engine_down_1"), std::string::npos) << line;
}

TEST_F(NotificationServiceTest, BeforeStartSavesAreStoredAtOnceAndNotPushed) {
  serve();
  auto client = listen(1);
  from_camera_thread([&] {
    notices->_save_from_thread("camera_recovered_3", "info", "engine", "Early", "Stored before the loop is known");
    // Done in this thread: visible as soon as the call returns.
    EXPECT_TRUE(db->has_active_notification("camera_recovered_3"));
  });
  notices->_resolve_from_thread("nothing_here");
  start_service();
  notices->_save_from_thread("camera_recovered_4", "info", "engine", "Late", "After start");
  const auto messages = client.get();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["data"]["title"], "Late");
  EXPECT_EQ(messages[0]["data"]["unread_count"], 2);
}

TEST_F(NotificationServiceTest, AFailingSocketIsDroppedWhileTheOthersStillReceive) {
  serve();
  start_service();
  auto first = listen(2);
  // Registered second, then gone without its channel noticing.
  const std::string url = server->url("/ws/notifications?stay=1", "ws");
  auto gone = std::async(std::launch::async, [url] { return run_ws_client({"hold", url, "0.2"}); });
  ASSERT_TRUE(eventually([&] { return notices->connection_count() == 2; }));
  gone.get();
  ASSERT_TRUE(eventually([&] { return unnoticed_closes == 1; }));
  auto third = listen(2);
  ASSERT_EQ(notices->connection_count(), 3u);

  ApiProbe::save(*notices, "a", "info", "system", "A", "a");
  ASSERT_TRUE(eventually([&] { return notices->connection_count() == 2; }));
  // Removing a socket that is not listed changes nothing.
  notices->remove_connection(nullptr);
  EXPECT_EQ(notices->connection_count(), 2u);
  ApiProbe::save(*notices, "b", "info", "system", "B", "b");
  for (auto* client : {&first, &third}) {
    const auto messages = client->get();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0]["data"]["title"], "A");
    EXPECT_EQ(messages[1]["data"]["title"], "B");
  }
}

TEST_F(NotificationServiceTest, QueuedFailuresAreLoggedAndDirectOnesReachTheCaller) {
  serve();
  // Before start the caller gets the storage refusal (an unknown level).
  EXPECT_ANY_THROW(notices->_save_from_thread("bad_level", "loud", "system", "T", "M"));
  start_service();
  LogCapture log("korvane.notifications", "%l %v");
  from_camera_thread([&] { notices->_save_from_thread("bad_level", "loud", "system", "T", "M"); });
  {
    auto c = DatabaseProbe(*db).connection();
    c.execute("DROP TABLE notifications");
    c.commit();
  }
  notices->_resolve_from_thread("engine_down_1");
  ASSERT_TRUE(eventually([&] {
    int errors = 0;
    for (const auto& line : log.lines()) {
      if (line.starts_with("error Queued save of a notice failed for event_type bad_level: ")) ++errors;
      if (line.starts_with("error Queued resolution of notices failed for event_type engine_down_1: ")) ++errors;
    }
    return errors == 2;
  }));
}

// Another process holds the database's write lock: notices handed over from
// camera threads wait for it on the worker pool, in order, while the event
// loop goes on serving.
TEST_F(NotificationServiceTest, HandedOverSavesWaitForStorageOffTheLoopAndKeepTheirOrder) {
  serve();
  start_service();
  auto client = listen(3);
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open((tmp / "data" / "korvane.db").c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

  from_camera_thread([&] {
    notices->_save_from_thread("engine_down_1", "warning", "engine", "First", "m");
    notices->_resolve_from_thread("engine_down_1");
    notices->_save_from_thread("engine_down_2", "warning", "engine", "Second", "m");
  });
  // The storage wait is far longer than this: a loop stuck in it would not answer.
  std::promise<void> answered;
  server->server().loop()->post([&] { answered.set_value(); });
  EXPECT_EQ(answered.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_TRUE(stored().empty());

  sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  const auto messages = client.get();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0]["data"]["title"], "First");
  EXPECT_EQ(messages[1]["type"], "notification_resolved");
  EXPECT_EQ(messages[2]["data"]["title"], "Second");
  EXPECT_EQ(stored(), std::vector<std::string>{"engine_down_2|warning|engine|Second|m|0"});
}

TEST_F(NotificationServiceTest, AlertFromACameraThreadIsStoredAndPushed) {
  db->add_to_watchlist("AB12CDE", "Stolen van");
  serve();
  start_service();
  auto client = listen(1);
  AlertService rule(*notices);
  LogCapture alerts("korvane.alerts", "%l %v");
  from_camera_thread([&] {
    rule.on_detection("Gate West", 2, "AB12CDE", 0.914, "in", "1_1", local_time(2025, 3, 1, 8, 15, 2));
    // The hand-over returns at once; the log line is written either way.
    EXPECT_EQ(alerts.count("warning [BLACKLIST HIT] AB12CDE on camera 'Gate West'"), 1);
  });
  const auto messages = client.get();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["data"]["event_type"], "alert_blacklist_AB12CDE");
  EXPECT_EQ(messages[0]["data"]["message"],
            "Plate AB12CDE (Stolen van) detected on camera 'Gate West' at 2025-03-01 08:15:02. Direction: in. "
            "Confidence: 91%.");
  EXPECT_EQ(notices->unread_count(), 1);
}

TEST_F(NotificationServiceTest, CameraRecoveryPushesResolutionsThenTheNotice) {
  serve();
  start_service();
  auto client = listen(3);
  const Camera camera{.camera_id = 7, .name = "Gate"};
  from_camera_thread([&] {
    notices->notify_camera_crashed(camera);
    notices->notify_camera_recovered(camera);
  });
  const auto messages = client.get();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0]["data"]["event_type"], "engine_down_7");
  EXPECT_EQ(messages[1].dump(), R"({"type":"notification_resolved","data":{"event_type":"engine_down_7"}})");
  EXPECT_EQ(messages[2]["data"]["event_type"], "camera_recovered_7");
  EXPECT_EQ(messages[2]["data"]["level"], "info");
}

TEST_F(NotificationServiceTest, WorkQueuedOnALoopThatEndsUnrunIsStillDone) {
  // A stop step that raises a notice after the loop has run its last task:
  // what it queued is dropped with the loop, and done then.
  serve({{.start = nullptr, .stop = [this] { notices->_save_from_thread("late", "info", "system", "T", "M"); }}});
  start_service();
  server.reset();
  EXPECT_TRUE(db->has_active_notification("late"));
  // Afterwards the ended loop takes nothing: work is done in the caller.
  notices->_resolve_from_thread("late");
  EXPECT_FALSE(db->has_active_notification("late"));
}

struct NoticeCase {
  std::string name;
  std::vector<std::string> before;  // event types stored (unread) first
  std::function<void(NotificationService&)> call;
  std::vector<std::string> after;  // "event_type|level|category|title|message|read"
};

TEST_F(NoticesTest, CameraNoticesTable) {
  const Camera cam{.camera_id = 7, .name = "Gate West", .status = "active"};
  const Camera unnamed{.camera_id = 12};
  const std::string crashed =
      "engine_down_7|warning|engine|Camera 'Gate West' Crashed|Camera 'Gate West' (ID: 7) stopped unexpectedly. The "
      "system is attempting to restart it automatically.|0";
  const std::string failed =
      "camera_restart_failed_7|critical|engine|Camera 'Gate West' Failed to Restart|Camera 'Gate West' (ID: 7) is "
      "down and automatic restart failed. Manual intervention required \u2014 check the RTSP stream and restart from "
      "the cameras panel.|0";
  const std::string recovered =
      "camera_recovered_7|info|engine|Camera 'Gate West' Recovered|Camera 'Gate West' was automatically restarted "
      "and is running again.|0";

  const std::vector<NoticeCase> cases = {
      {"crashed", {}, [&](auto& n) { n.notify_camera_crashed(cam); }, {crashed}},
      {"crashed again while unread", {"engine_down_7"}, [&](auto& n) { n.notify_camera_crashed(cam); }, {"engine_down_7"}},
      {"restart failed stays beside the crash", {"engine_down_7"},
       [&](auto& n) { n.notify_camera_restart_failed(cam); }, {"engine_down_7", failed}},
      {"restart failed with its reason, address masked", {},
       [&](auto& n) { n.notify_camera_restart_failed(cam, "cannot open rtsp://admin:s3cret@10.0.0.5:554/live"); },
       {failed.substr(0, failed.size() - 2) + " Reason: cannot open rtsp://***:***@10.0.0.5:554/live|0"}},
      {"recovered clears crash and failure, keeps other cameras", {"engine_down_7", "camera_restart_failed_7", "engine_down_8"},
       [&](auto& n) { n.notify_camera_recovered(cam); }, {"engine_down_8", recovered}},
      {"second recovery while unread adds nothing", {"camera_recovered_7"},
       [&](auto& n) { n.notify_camera_recovered(cam); }, {"camera_recovered_7"}},
      {"started clears crash and failure, keeps recovery", {"engine_down_7", "camera_restart_failed_7", "camera_recovered_7"},
       [&](auto& n) { n.notify_camera_started(cam); }, {"camera_recovered_7"}},
      {"stopped clears crash and failure, keeps recovery", {"engine_down_7", "camera_restart_failed_7", "camera_recovered_7"},
       [&](auto& n) { n.notify_camera_stopped(cam); }, {"camera_recovered_7"}},
      {"camera without a name", {}, [&](auto& n) { n.notify_camera_crashed(unnamed); },
       {"engine_down_12|warning|engine|Camera 'Unknown' Crashed|Camera 'Unknown' (ID: 12) stopped unexpectedly. The "
        "system is attempting to restart it automatically.|0"}},
      {"service init failed, address masked", {},
       [&](auto& n) {
         n.notify_camera_service_init_failed("cannot open rtsp://admin:s3cret@10.0.0.5:554/live?token=abc&ch=1 (401)");
       },
       {"camera_engine_init_failed|critical|engine|Camera Engine Failed to Start|The camera processing engine could "
        "not be initialised. Reason: cannot open rtsp://***:***@10.0.0.5:554/live?token=***&ch=*** (401)|0"}},
      {"service ready clears the failure", {"camera_engine_init_failed", "engine_down_7"},
       [&](auto& n) { n.notify_camera_service_ready(); }, {"engine_down_7"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    notices->clear();
    for (const auto& type : c.before) ApiProbe::save(*notices, type, "warning", "engine", "T", "M");
    c.call(*notices);
    std::vector<std::string> expected;
    for (const auto& a : c.after)
      expected.push_back(a.find('|') == std::string::npos ? a + "|warning|engine|T|M|0" : a);
    EXPECT_EQ(stored(), expected);
  }
}

// --- the periodic task ---

class PassCounter {
 public:
  void hit() {
    std::lock_guard lock(m_);
    ++_count;
    _cv.notify_all();
  }
  int count() {
    std::lock_guard lock(m_);
    return _count;
  }

 private:
  std::mutex m_;
  std::condition_variable _cv;
  int _count = 0;
};

class PeriodicTaskTest : public NotificationServiceTest {
 protected:
  void with_schedule(std::chrono::milliseconds delay, std::chrono::milliseconds interval, std::function<void()> pass) {
    notices = std::make_unique<NotificationService>(NotificationSchedule{delay, interval, std::move(pass)});
    notices->set_database(db);
    serve();
  }
};

TEST_F(PeriodicTaskTest, StartIsIdempotentPassesRepeatAndStopEndsThem) {
  auto counter = std::make_shared<PassCounter>();
  auto& passes = *counter;
  with_schedule(std::chrono::milliseconds(300), std::chrono::milliseconds(20), [counter] { counter->hit(); });
  LogCapture log("korvane.notifications", "%l %v");
  start_service();
  start_service();
  EXPECT_TRUE(notices->running());
  EXPECT_EQ(log.count("info NotificationService started"), 1);
  EXPECT_EQ(passes.count(), 0);  // nothing before the start-up delay
  ASSERT_TRUE(eventually([&] { return passes.count() >= 3; }));

  notices->stop();
  EXPECT_FALSE(notices->running());
  EXPECT_EQ(log.count("info NotificationService polling stopped"), 1);
  const int after_stop = passes.count();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_LE(passes.count(), after_stop + 1);  // at most the pass that was already running

  // An ended task starts afresh.
  start_service();
  EXPECT_EQ(log.count("info NotificationService started"), 2);
  ASSERT_TRUE(eventually([&] { return passes.count() >= after_stop + 3; }));
  notices->stop();
}

TEST_F(PeriodicTaskTest, StopDuringAPassEndsTheTaskAtOnce) {
  struct Gate {
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> passes{0};
  };
  auto gate = std::make_shared<Gate>();
  with_schedule(std::chrono::milliseconds(1), std::chrono::milliseconds(1), [gate] {
    if (gate->passes++ == 0) {
      gate->entered.set_value();
      gate->released.wait();
    }
  });
  start_service();
  gate->entered.get_future().wait();
  notices->stop();
  EXPECT_FALSE(notices->running());
  gate->release.set_value();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(gate->passes.load(), 1);
}

TEST_F(PeriodicTaskTest, AFailingPassEndsTheTaskAndSaysSo) {
  auto passes = std::make_shared<std::atomic<int>>(0);
  with_schedule(std::chrono::milliseconds(1), std::chrono::milliseconds(1), [passes] {
    ++*passes;
    throw std::runtime_error("disk gone");
  });
  LogCapture log("korvane.notifications", "%l %v");
  start_service();
  ASSERT_TRUE(eventually([&] { return !notices->running(); }));
  EXPECT_EQ(log.count("error NotificationService polling ended by an error: disk gone"), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(passes->load(), 1);
}

TEST_F(PeriodicTaskTest, TheTaskEndsWithItsLoopAndStartsAgainOnTheNext) {
  auto counter = std::make_shared<PassCounter>();
  auto& passes = *counter;
  with_schedule(std::chrono::milliseconds(1), std::chrono::milliseconds(5), [counter] { counter->hit(); });
  start_service();
  ASSERT_TRUE(eventually([&] { return passes.count() >= 1; }));
  server.reset();
  EXPECT_TRUE(eventually([&] { return !notices->running(); }));

  serve();
  start_service();
  const int before = passes.count();
  ASSERT_TRUE(eventually([&] { return passes.count() >= before + 2; }));
  auto client = listen(1);
  notices->_save_from_thread("x", "info", "system", "On the new loop", "M");
  EXPECT_EQ(client.get().at(0)["data"]["title"], "On the new loop");
}

}  // namespace
}  // namespace korvane
