// The log step: one detection-log row and one callback per track, the
// logged-track memory, and what happens when storage or the callback fails.
#include <future>
#include <thread>

#include "cv_engine/cctv_fixture.h"
#include "support/database_probe.h"

using namespace korvane;
using namespace std::chrono_literals;
using korvane::testing::PipelineTest;

namespace {

// 2025-01-31 14:20:05.123456 UTC.
constexpr int64_t kWallMicros = 1738333205123456;

}  // namespace

// Pins the wall clock and replaces the wait between storage attempts, so log ids are predictable
// and retries take no real time. Tests call the log step directly, without starting the camera's
// threads.
class DetectionLogging : public PipelineTest {
 protected:
  DetectionLogging() {
    options.wall_now = [] { return std::chrono::system_clock::time_point(std::chrono::microseconds(kWallMicros)); };
    // Returns at once and counts the wait. The optional hook lets a test change the database
    // between a failed attempt and the next one.
    options.sleep = [this](std::chrono::milliseconds) {
      ++sleeps;
      if (on_sleep) on_sleep();
    };
  }

  std::shared_ptr<RizadaDEZAInstance> logging_instance() {
    auto cam = make_instance();
    // Detections are copied under a lock because the callback runs on whichever thread logs, and
    // one test logs from two threads.
    cam->set_on_detection([this](const Detection& d) {
      std::lock_guard guard(received_lock);
      received.push_back(d);
    });
    return cam;
  }

  // Builds a vehicle in the state it has once it is due for logging: crossed, with a direction and
  // marked as logged. Plate reads go through add_plate_read so that the plate and confidence come
  // from the tracker's own vote.
  static std::shared_ptr<VehicleTracker> crossed_vehicle(int64_t tid, std::vector<std::string> reads,
                                                         std::vector<std::string> paths = {},
                                                         std::optional<std::string> plate_path = std::nullopt) {
    auto v = std::make_shared<VehicleTracker>(tid, true);
    v->crossed = true;
    v->direction_action = "out";
    for (const auto& r : reads) v->add_plate_read(r);
    v->image_paths = std::move(paths);
    v->plate_img_path = std::move(plate_path);
    v->logged = true;
    return v;
  }

  // Ids are compared as text. With the clock pinned they differ only after the underscore, so the
  // order says nothing about which row was written first.
  std::vector<Record> rows() {
    return DatabaseProbe(*db).run(
        [](sqlite::Connection& c) { return c.query("SELECT * FROM plate_logs ORDER BY log_id"); });
  }

  std::mutex received_lock;
  std::vector<Detection> received;
  int sleeps = 0;
  std::function<void()> on_sleep;
};

// Two of three reads agree on AB1234, so it wins with confidence 2/3. The id is the wall time in
// milliseconds plus the track id: 1738333205123456 / 1000 = 1738333205123, then "_42".
TEST_F(DetectionLogging, ReadablePassageIsStoredAndReported) {
  auto cam = logging_instance();
  auto v = crossed_vehicle(42, {"AB1234", "AB1234", "AB1284"}, {"/s/AB1234_42_0.jpg", "/s/AB1284_42_1.jpg"},
                           "/s/plate_AB1234_42_0.jpg");
  ASSERT_TRUE(probe(cam)._claim_track(42));
  probe(cam)._log_detection(v);

  auto stored = rows();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]["log_id"], "1738333205123_42");
  EXPECT_EQ(stored[0]["camera_id"], camera_id);
  EXPECT_EQ(stored[0]["plate_number"], "AB1234");
  EXPECT_DOUBLE_EQ(stored[0]["confidence"].get<double>(), 2.0 / 3.0);
  EXPECT_EQ(stored[0]["direction"], "out");
  // The column holds the paths as JSON text, so it is parsed before comparing and spacing does not
  // matter.
  EXPECT_EQ(nlohmann::json::parse(stored[0]["image_paths"].get<std::string>()),
            nlohmann::json({"/s/AB1234_42_0.jpg", "/s/AB1284_42_1.jpg"}));
  EXPECT_EQ(stored[0]["plate_image_path"], "/s/plate_AB1234_42_0.jpg");
  EXPECT_EQ(probe(cam).stats().total_detections, 1);

  ASSERT_EQ(received.size(), 1u);
  const Detection& d = received[0];
  EXPECT_EQ(d.log_id, "1738333205123_42");
  EXPECT_EQ(d.plate_number, "AB1234");
  EXPECT_DOUBLE_EQ(d.confidence, 2.0 / 3.0);
  EXPECT_EQ(d.image_paths, (std::vector<std::string>{"/s/AB1234_42_0.jpg", "/s/AB1284_42_1.jpg"}));
  EXPECT_EQ(d.plate_img_path, "/s/plate_AB1234_42_0.jpg");
  EXPECT_EQ(d.vehicle_id, 42);
  EXPECT_EQ(d.direction_action, "out");
  // The record keeps the full microseconds, while the id stops at milliseconds.
  EXPECT_EQ(d.timestamp.microsecond, 123456);
  EXPECT_FALSE(d.timestamp.offset_minutes);

  // The record keeps its own paths.
  v->image_paths.push_back("/s/later.jpg");
  EXPECT_EQ(received[0].image_paths.size(), 2u);
  EXPECT_TRUE(lines.all().empty());
}

// The row and the callback show a missing plate differently: the row says "UNREADABLE" and has
// NULL for the paths, while the record has no plate and an empty list. No claim is made first,
// since the log step does not demand one.
TEST_F(DetectionLogging, UnreadPassageHasNoPlateAndZeroConfidence) {
  auto cam = logging_instance();
  auto v = crossed_vehicle(5, {});
  v->confidence = 0.7;  // whatever the vehicle holds, an unread plate reports 0.0
  probe(cam)._log_detection(v);

  auto stored = rows();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]["plate_number"], "UNREADABLE");
  EXPECT_EQ(stored[0]["confidence"], 0.0);
  EXPECT_TRUE(stored[0]["image_paths"].is_null());  // no crop saved
  EXPECT_TRUE(stored[0]["plate_image_path"].is_null());
  ASSERT_EQ(received.size(), 1u);
  EXPECT_FALSE(received[0].plate_number);
  EXPECT_EQ(received[0].confidence, 0.0);
  EXPECT_TRUE(received[0].image_paths.empty());
  EXPECT_FALSE(received[0].plate_img_path);
}

TEST_F(DetectionLogging, WithoutCallbackTheRowIsStillStoredAndCounted) {
  auto cam = make_instance();
  probe(cam)._log_detection(crossed_vehicle(6, {"XYZ987"}));
  EXPECT_EQ(rows().size(), 1u);
  EXPECT_EQ(probe(cam).stats().total_detections, 1);
}

TEST_F(DetectionLogging, CompetingClaimsLogATrackOnce) {
  auto cam = logging_instance();
  auto v = crossed_vehicle(9, {"AB1234"});
  // The capture-job thread and the recognition thread race for the same track.
  auto claim_and_log = [&] {
    // Two threads make 100 claims in all and just one may succeed. Claiming must therefore check
    // and mark the id in one step; otherwise both threads could find it free and write twice.
    for (int i = 0; i < 50; ++i)
      if (probe(cam)._claim_track(9)) probe(cam)._log_detection(v);
  };
  std::thread worker(claim_and_log), sweep(claim_and_log);
  worker.join();
  sweep.join();
  // Both threads are joined by now, so the received list can be read without its lock.
  EXPECT_EQ(rows().size(), 1u);
  EXPECT_EQ(received.size(), 1u);
  EXPECT_EQ(probe(cam).stats().total_detections, 1);
}

TEST_F(DetectionLogging, MemoryForgetsTheOldestBeyondItsCapacity) {
  auto cam = make_instance();
  // Held for the whole test because _mark_logged and _is_logged rely on the caller for locking.
  std::lock_guard guard(probe(cam).logged_ids_lock());
  probe(cam)._mark_logged(1);
  EXPECT_TRUE(probe(cam)._is_logged(1));
  // Ids 1 to 10000 fill the memory exactly, so nothing is forgotten yet. Adding 10001 then pushes
  // out id 1 and leaves id 2.
  for (int64_t tid = 2; tid <= 10000; ++tid) probe(cam)._mark_logged(tid);
  EXPECT_TRUE(probe(cam)._is_logged(1));
  EXPECT_EQ(probe(cam).logged_ids().size(), 10000u);
  probe(cam)._mark_logged(10001);  // exactly one old id goes
  EXPECT_FALSE(probe(cam)._is_logged(1));
  EXPECT_TRUE(probe(cam)._is_logged(2));
  EXPECT_EQ(probe(cam).logged_ids().size(), 10000u);
  // The set and the age order must shrink together, or the order would keep growing on a camera
  // that runs for long.
  EXPECT_EQ(probe(cam).logged_ids_order().size(), 10000u);
}

TEST_F(DetectionLogging, BusyStorageIsRetriedAndThePassageKept) {
  // The first write fails (no camera row yet); while the step waits to try
  // again the row appears, as when a busy database frees up.
  int64_t missing_camera = camera_id + 100;
  // The row's camera id must exist in cameras, so the foreign key makes the first insert fail.
  auto cam = make_instance("Gate", std::nullopt, missing_camera);
  cam->set_on_detection([this](const Detection& d) { received.push_back(d); });
  on_sleep = [&] {
    DatabaseProbe(*db).run([&](sqlite::Connection& c) {
      c.execute("INSERT OR IGNORE INTO cameras(camera_id, user_id, name, rtsp_url) VALUES (?, 1, 'Late', 'rtsp://late')",
                {missing_camera});
    });
  };
  probe(cam)._log_detection(crossed_vehicle(11, {"AB1234"}));
  // One failed attempt, one wait, then a successful second attempt. A recovered failure prints no
  // line.
  EXPECT_EQ(sleeps, 1);
  ASSERT_EQ(rows().size(), 1u);
  EXPECT_EQ(rows()[0]["camera_id"], missing_camera);
  EXPECT_EQ(received.size(), 1u);
  EXPECT_EQ(probe(cam).stats().total_detections, 1);
  EXPECT_TRUE(lines.all().empty());
}

// Three attempts have two waits between them, with none after the last. When all fail, the passage
// is neither counted nor reported to the callback, so listeners do not hear of a passage that has
// no row.
TEST_F(DetectionLogging, StorageThatKeepsFailingIsGivenUpWithAnErrorLine) {
  auto cam = make_instance("Gate 1", std::nullopt, camera_id + 100);  // no such camera row
  cam->set_on_detection([this](const Detection& d) { received.push_back(d); });
  ASSERT_TRUE(probe(cam)._claim_track(12));
  probe(cam)._log_detection(crossed_vehicle(12, {"AB1234"}));
  EXPECT_EQ(sleeps, 2);  // three attempts in all
  EXPECT_TRUE(rows().empty());
  EXPECT_TRUE(received.empty());
  EXPECT_EQ(probe(cam).stats().total_detections, 0);
  auto printed = lines.all();
  ASSERT_EQ(printed.size(), 1u);
  // rfind with position 0 matches only at the start, so this is a prefix check.
  EXPECT_EQ(printed[0].rfind("[Gate 1] Logging error: ", 0), 0u) << printed[0];
  EXPECT_NE(printed[0].find("FOREIGN KEY"), std::string::npos) << printed[0];
  // A second claim is refused even though nothing was stored, so the same track is not tried
  // again.
  EXPECT_FALSE(probe(cam)._claim_track(12));  // the claim stays
}

// Storing and counting come before the callback, so its exception cannot undo them. It is caught
// inside the log step and reported on a line of its own that names the stored row.
TEST_F(DetectionLogging, FailingCallbackLeavesTheRowStoredAndCounted) {
  auto cam = make_instance();
  cam->set_on_detection([](const Detection&) { throw std::runtime_error("broadcaster gone"); });
  probe(cam)._log_detection(crossed_vehicle(13, {"AB1234"}));
  EXPECT_EQ(rows().size(), 1u);
  EXPECT_EQ(probe(cam).stats().total_detections, 1);
  // The row was written: the failure is the callback's, not the log step's.
  const std::string log_id = rows()[0]["log_id"];
  EXPECT_EQ(lines.all(),
            std::vector<std::string>{"[Gate] Passage " + log_id + " stored; detection callback failed: broadcaster gone"});
  EXPECT_EQ(sleeps, 0);  // only the storage call is retried
}

// The callback runs after the log lock is released: while it is still busy,
// another thread of the same camera logs its own passage, and a write that
// waits to be tried again does not hold that lock either.
TEST_F(DetectionLogging, NeitherTheCallbackNorARetryWaitHoldsTheLogLock) {
  auto cam = make_instance();
  std::promise<void> second_logged;
  auto second = second_logged.get_future();
  std::thread other;
  bool seen_inside_callback = false;
  cam->set_on_detection([&](const Detection& d) {
    // Track 22's callback only signals that its passage got through; track 21's goes on to start
    // that second logger.
    if (d.vehicle_id != 21) return second_logged.set_value();
    other = std::thread([&] { probe(cam)._log_detection(crossed_vehicle(22, {"CD5678"})); });
    // If the callback ran under the log lock, track 22 would block until this wait timed out, and
    // the flag would be false. The limit makes such a mistake fail the test instead of hanging it.
    seen_inside_callback = second.wait_for(5s) == std::future_status::ready;
  });
  probe(cam)._log_detection(crossed_vehicle(21, {"AB1234"}));
  other.join();
  EXPECT_TRUE(seen_inside_callback);
  EXPECT_EQ(rows().size(), 2u);

  // A write that fails once (no camera row yet) waits; meanwhile a passage
  // of the same instance is logged, and then the retry succeeds.
  int64_t late_camera = camera_id + 100;
  auto retrying = make_instance("Yard", std::nullopt, late_camera);
  bool logged_during_wait = false;
  std::thread during_wait;
  std::promise<void> wait_logged;
  // Must run just once: a second call would assign over a thread not yet joined, which ends the
  // program, and would ask the promise for its future twice. One wait is enough because the camera
  // row is added during it.
  on_sleep = [&] {
    during_wait = std::thread([&] {
      // The row goes in before track 24 is logged; otherwise that write would fail too and enter
      // this hook again.
      DatabaseProbe(*db).run([&](sqlite::Connection& c) {
        c.execute("INSERT INTO cameras(camera_id, user_id, name, rtsp_url) VALUES (?, 1, 'Yard', 'rtsp://yard')",
                  {late_camera});
      });
      probe(retrying)._log_detection(crossed_vehicle(24, {"GH3456"}));
      wait_logged.set_value();
    });
    logged_during_wait = wait_logged.get_future().wait_for(5s) == std::future_status::ready;
  };
  probe(retrying)._log_detection(crossed_vehicle(23, {"EF9012"}));
  during_wait.join();
  EXPECT_TRUE(logged_during_wait);
  // Two rows from each instance, tracks 21 to 24. The detection counter belongs to one instance,
  // so the retrying one counts only 23 and 24.
  EXPECT_EQ(rows().size(), 4u);
  EXPECT_EQ(probe(retrying).stats().total_detections, 2);
}
