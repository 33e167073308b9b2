// The recognition loop and the capture jobs on drawn frames with the
// generated models and a real database: cadence, crossing, frozen crop,
// capture-job budget and queue, the sweep, liveness, plate reading, crop
// files, and the failures the loop survives or stops on.
#include <opencv2/imgcodecs.hpp>

#include "cv_engine/recognition_fixture.h"
#include "cv_engine/test_pictures.h"

using namespace korvane;
using namespace korvane::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr int kCarX = 520, kCarW = 240, kCarH = 160;

// A 1280 x 720 road with the red car's top edge at `top` (none for a negative
// top) and, unless `plate` is null, its white plate with these characters.
cv::Mat road(int top, const char* plate = "AB12CD34") {
  cv::Mat frame(720, 1280, CV_8UC3, kBackground);
  if (top < 0) return frame;
  fill(frame, cv::Rect(kCarX, top, kCarW, kCarH), kCarRed);
  if (plate) draw_plate(frame, cv::Rect(kCarX + 56, top + 110, 128, 32), plate);
  return frame;
}

// A vehicle crop as the loop would freeze it: the car and 10 px of road.
cv::Mat car_crop(const char* plate) {
  cv::Mat frame = road(100, plate);
  return frame(cv::Rect(kCarX - 10, 90, kCarW + 20, kCarH + 20)).clone();
}

}  // namespace

class RecognitionSteps : public RecognitionTest {
 protected:
  RecognitionSteps() { options.sleep = [](std::chrono::milliseconds) {}; }

  // A camera with its models and line, driven by hand (no threads).
  std::shared_ptr<RizadaDEZAInstance> ready_camera(const std::optional<nlohmann::ordered_json>& config = std::nullopt) {
    auto cam = camera(std::string("in"), fixture_path("models"), config);
    EXPECT_TRUE(probe(cam)._load_models());
    probe(cam)._begin_recognition();
    return cam;
  }

  void feed(RizadaDEZAInstance& cam, const cv::Mat& frame) {
    advance(kFrameTime);
    probe(cam)._process_frame(frame, ++_sequence);
  }

  static std::shared_ptr<VehicleTracker> only_vehicle(RizadaDEZAInstance& cam) {
    std::lock_guard guard(probe(cam).vehicles_lock());
    return probe(cam).active_vehicles().size() == 1 ? probe(cam).active_vehicles().entries()[0].second : nullptr;
  }

  static std::vector<CaptureJob> take_jobs(RizadaDEZAInstance& cam) {
    std::vector<CaptureJob> jobs;
    CaptureJob job;
    while (probe(cam).capture_queue().take(job, 0ms) == BoundedQueue<CaptureJob>::Take::Item) jobs.push_back(job);
    return jobs;
  }

  // Holds the car above the line until it is tracked, then drives it down
  // 6 px a frame until it has crossed; the frame of the crossing.
  cv::Mat drive_across(RizadaDEZAInstance& cam, const char* plate = "AB12CD34") {
    int& top = _top;
    top = 150;  // reference point at y = 309, above the line at 360
    for (int i = 0; i < 9; ++i) feed(cam, road(top, plate));
    auto vehicle = only_vehicle(cam);
    EXPECT_TRUE(vehicle);
    if (!vehicle) return {};
    EXPECT_FALSE(vehicle->start_state);
    for (int i = 0; i < 60 && !vehicle->crossed; ++i) {
      top += 6;
      cv::Mat frame = road(top, plate);
      feed(cam, frame);
      if (vehicle->crossed) return frame;
    }
    ADD_FAILURE() << "the car never crossed";
    return {};
  }

  int64_t _sequence = -1;
  int _top = 150;  // where drive_across left the car
};

// Once a vehicle is tracked it is reported on the detection frames only: with
// the default cadence frames 3, 6, 9 ..., with a cadence of 1 every frame.
TEST_F(RecognitionSteps, DetectorRunsOnEveryThirdFrame) {
  for (int skip : {3, 1}) {
    SCOPED_TRACE(skip);
    auto cam = ready_camera(nlohmann::ordered_json{{"detection_skip_frames", skip}});
    std::vector<int> reported;
    for (int frame = 1; frame <= 15; ++frame) {
      feed(*cam, road(150));
      auto vehicle = only_vehicle(*cam);
      if (vehicle && vehicle->last_seen_time == probe(cam)._monotonic_now()) reported.push_back(frame);
    }
    ASSERT_GE(reported.size(), 3u);
    for (int frame : reported) EXPECT_EQ(frame % skip, 0) << frame;
    const std::vector<int> last(reported.end() - 3, reported.end());
    EXPECT_EQ(last, (std::vector<int>{15 - 2 * skip, 15 - skip, 15}));
  }
}

// The crossing gives the direction, a private frozen crop of that frame and
// the first capture job; the next two frames that report the car get the
// other two jobs, and none follow while they are pending.
TEST_F(RecognitionSteps, CrossingFreezesTheCropAndQueuesThreeJobs) {
  auto cam = ready_camera();
  cv::Mat crossing = drive_across(*cam);
  ASSERT_FALSE(crossing.empty());
  auto vehicle = only_vehicle(*cam);
  EXPECT_EQ(vehicle->direction_action, "out");  // towards the true side; camera "in" expects the other way
  ASSERT_FALSE(vehicle->snapshot.empty());
  EXPECT_NEAR(vehicle->snapshot.cols, kCarW + 20, 4);
  EXPECT_NEAR(vehicle->snapshot.rows, kCarH + 20, 4);
  // A copy: changing the frame afterwards leaves it alone.
  const cv::Mat before = vehicle->snapshot.clone();
  crossing.setTo(cv::Scalar(0, 255, 0));
  EXPECT_EQ(cv::norm(before, vehicle->snapshot, cv::NORM_INF), 0);

  for (int i = 0; i < 12; ++i) feed(*cam, road(_top));  // four more detection frames
  const auto jobs = take_jobs(*cam);
  ASSERT_EQ(jobs.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(jobs[i].vehicle_id, vehicle->vehicle_id);
    EXPECT_EQ(jobs[i].capture_index, i);
    EXPECT_EQ(jobs[i].frame.data, vehicle->snapshot.data);  // one crop shared by all jobs
  }
  EXPECT_EQ(vehicle->pending_jobs, 3);
  EXPECT_TRUE(vehicle->crossed);
}

// A full queue drops the job and leaves the pending count; the job comes on a
// later frame that reports the car, once there is room.
TEST_F(RecognitionSteps, FullQueueDropsTheJobUntilThereIsRoom) {
  auto cam = ready_camera();
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(probe(cam).capture_queue().try_put(CaptureJob{-1, cv::Mat(), i}));
  drive_across(*cam);
  auto vehicle = only_vehicle(*cam);
  ASSERT_TRUE(vehicle && vehicle->crossed);
  EXPECT_EQ(vehicle->pending_jobs, 0);
  CaptureJob dummy;
  ASSERT_EQ(probe(cam).capture_queue().take(dummy, 0ms), BoundedQueue<CaptureJob>::Take::Item);
  for (int i = 0; i < 3; ++i) feed(*cam, road(_top));
  EXPECT_EQ(vehicle->pending_jobs, 1);
  const auto jobs = take_jobs(*cam);
  ASSERT_EQ(jobs.size(), 30u);
  EXPECT_EQ(jobs.back().vehicle_id, vehicle->vehicle_id);
  EXPECT_EQ(jobs.back().capture_index, 0);
}

// A vehicle with a job pending is never swept; once its jobs are done (the
// first read the plate and logged it) it is swept on the first frame more
// than 2 s after its last report, without a second row.
TEST_F(RecognitionSteps, PendingJobsKeepTheRecordAndTheSweepNeverLogsTwice) {
  auto cam = ready_camera();
  drive_across(*cam);
  for (int i = 0; i < 6; ++i) feed(*cam, road(_top));
  auto vehicle = only_vehicle(*cam);
  ASSERT_EQ(vehicle->pending_jobs, 3);
  for (int i = 0; i < 100; ++i) feed(*cam, road(-1));  // 4 s without the car
  EXPECT_EQ(only_vehicle(*cam), vehicle);

  for (const auto& job : take_jobs(*cam)) probe(cam)._process_capture_job(job);
  EXPECT_EQ(vehicle->pending_jobs, 0);
  EXPECT_EQ(vehicle->images_captured, 3);
  ASSERT_EQ(received().size(), 1u);
  EXPECT_EQ(received()[0].plate_number, "AB12CD34");
  EXPECT_EQ(received()[0].image_paths.size(), 1u);  // logged by the first job
  feed(*cam, road(-1));
  EXPECT_EQ(probe(cam).active_vehicles().size(), 0u);
  EXPECT_EQ(cam->get_stats()["active_vehicles"], 0);
  EXPECT_EQ(rows().size(), 1u);
  EXPECT_EQ(received().size(), 1u);
}

// A crossed vehicle without jobs is logged by the sweep on the first frame
// strictly more than 2 s after its last report; one that never crossed is
// dropped without a row.
TEST_F(RecognitionSteps, SweepLogsCrossedVehiclesAfterTheirTimeToLive) {
  auto cam = ready_camera(nlohmann::ordered_json{{"max_images_per_vehicle", 0}});
  drive_across(*cam);
  auto vehicle = only_vehicle(*cam);
  ASSERT_TRUE(vehicle);
  EXPECT_TRUE(take_jobs(*cam).empty());
  // The last report comes with the next detection frame.
  for (int i = 0; i < 3; ++i) feed(*cam, road(_top));
  const auto last_seen = vehicle->last_seen_time;
  advance(2000ms - kFrameTime);
  feed(*cam, road(-1));  // exactly 2 s later
  ASSERT_EQ(probe(cam).active_vehicles().size(), 1u);
  EXPECT_EQ(probe(cam)._monotonic_now() - last_seen, 2000ms);
  EXPECT_TRUE(rows().empty());
  advance(1ms - kFrameTime);
  feed(*cam, road(-1));
  EXPECT_EQ(probe(cam).active_vehicles().size(), 0u);
  const auto logged = rows();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0]["plate_number"], "UNREADABLE");
  EXPECT_EQ(logged[0]["direction"], "out");
  EXPECT_TRUE(logged[0]["image_paths"].is_null());

  // A car that stays above the line leaves no row.
  for (int i = 0; i < 12; ++i) feed(*cam, road(150));
  ASSERT_EQ(probe(cam).active_vehicles().size(), 1u);
  for (int i = 0; i < 60; ++i) feed(*cam, road(-1));
  EXPECT_EQ(probe(cam).active_vehicles().size(), 0u);
  EXPECT_EQ(rows().size(), 1u);
  EXPECT_EQ(cam->get_stats()["total_vehicles"], 2);
}

// Before its first frame the camera stays as its start stored it
// ("inactive"), however long that takes; the first frame turns it "active";
// then more than 10 s without a frame turns it "inactive" once, and the next
// frame "active" again.
TEST_F(RecognitionSteps, StatusFollowsTheStream) {
  auto cam = ready_camera();
  probe(cam).engine().start();
  using Writes = std::vector<std::pair<std::string, std::string>>;
  for (auto wait : {10000ms, 1ms, 60000ms}) {
    advance(wait);
    probe(cam)._recognition_pass();
  }
  EXPECT_TRUE(camera_writes(camera_id).empty());
  engine->push(road(150));
  probe(cam)._recognition_pass();
  engine->push(road(150));
  probe(cam)._recognition_pass();
  EXPECT_EQ(camera_writes(camera_id), (Writes{{"active", ""}}));
  EXPECT_EQ(probe(cam).last_sequence(), 1);
  advance(10000ms);
  probe(cam)._recognition_pass();
  advance(1ms);
  probe(cam)._recognition_pass();
  advance(60000ms);
  probe(cam)._recognition_pass();
  EXPECT_EQ(camera_writes(camera_id), (Writes{{"active", ""}, {"inactive", ""}}));
  engine->push(road(150));
  probe(cam)._recognition_pass();
  EXPECT_EQ(camera_writes(camera_id), (Writes{{"active", ""}, {"inactive", ""}, {"active", ""}}));
}

// One capture job on a drawn vehicle crop: what it reads, which files it
// writes and what it adds to the vehicle. Max three images, so one job logs
// only when the vote has a plate.
TEST_F(RecognitionSteps, CaptureJobReadsThePlateAndWritesItsCrops) {
  struct Case {
    const char* name;
    const char* plate;  // drawn characters; null: no plate at all
    std::string reading;
    bool plate_file;
    bool logged;
  };
  const Case cases[] = {
      {"readable", "AB12CD34", "AB12CD34", true, true},
      {"no plate", nullptr, "UNREADABLE", false, false},
      {"blank plate", "", "UNREADABLE", true, false},  // read as empty text: its picture is still kept
      {"too short", "AB1", "AB1", true, false},        // names the files, but the vote needs 4 characters
  };
  auto cam = ready_camera();
  int64_t tid = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++tid;
    auto vehicle = std::make_shared<VehicleTracker>(tid, false);
    vehicle->crossed = true;
    vehicle->direction_action = "in";
    vehicle->pending_jobs = 1;
    probe(cam).active_vehicles().put(tid, vehicle);
    const size_t rows_before = rows().size();
    probe(cam)._process_capture_job(CaptureJob{tid, car_crop(c.plate), 0});

    const std::string t = std::to_string(tid);
    EXPECT_EQ(vehicle->pending_jobs, 0);
    EXPECT_EQ(vehicle->images_captured, 1);
    ASSERT_EQ(vehicle->image_paths.size(), 1u);
    EXPECT_EQ(vehicle->image_paths[0], (probe(cam).images_dir() / (c.reading + "_" + t + "_0.jpg")).string());
    EXPECT_TRUE(fs::exists(vehicle->image_paths[0]));
    if (c.plate_file) {
      const fs::path plate = probe(cam).plates_dir() / ("plate_" + c.reading + "_" + t + "_0.jpg");
      EXPECT_EQ(vehicle->plate_img_path, plate.string());
      const cv::Mat img = cv::imread(plate.string());
      EXPECT_NEAR(img.cols, 128, 1);
      EXPECT_NEAR(img.rows, 32, 1);
    } else {
      EXPECT_FALSE(vehicle->plate_img_path);
    }
    EXPECT_EQ(vehicle->best_plate, c.logged ? c.reading : "UNREADABLE");
    EXPECT_EQ(vehicle->logged, c.logged);
    EXPECT_EQ(rows().size(), rows_before + (c.logged ? 1 : 0));
  }
  EXPECT_TRUE(lines.all().empty());
}

// Later jobs of a vehicle already logged still write and vote but log
// nothing; a vehicle that never reads is logged by its third job.
TEST_F(RecognitionSteps, ThreeJobsLogOncePerVehicle) {
  auto cam = ready_camera();
  for (const char* plate : {"AB12CD34", static_cast<const char*>(nullptr)}) {
    const int64_t tid = plate ? 201 : 202;
    auto vehicle = std::make_shared<VehicleTracker>(tid, false);
    vehicle->crossed = true;
    vehicle->direction_action = "out";
    vehicle->pending_jobs = 3;
    probe(cam).active_vehicles().put(tid, vehicle);
    const cv::Mat crop = car_crop(plate);
    for (int i = 0; i < 3; ++i) probe(cam)._process_capture_job(CaptureJob{tid, crop, i});
    EXPECT_EQ(vehicle->images_captured, 3);
    EXPECT_EQ(vehicle->image_paths.size(), 3u);
    EXPECT_EQ(vehicle->plate_reads.size(), plate ? 3u : 0u);
  }
  const auto logged = rows();
  ASSERT_EQ(logged.size(), 2u);
  const auto calls = received();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].plate_number, "AB12CD34");
  EXPECT_EQ(calls[0].image_paths.size(), 1u);
  EXPECT_FALSE(calls[1].plate_number);
  EXPECT_EQ(calls[1].image_paths.size(), 3u);
  EXPECT_EQ(calls[1].direction_action, "out");
}

// A vehicle that crosses while its box lies beyond the frame has an empty
// frozen crop; it still gets its jobs, one per report while under budget,
// and the worker gives each one's count back.
TEST_F(RecognitionSteps, VehicleCrossingBeyondTheFrameStillGetsCaptureJobs) {
  auto cam = ready_camera();
  const cv::Mat frame = road(-1);
  const auto now = probe(cam)._monotonic_now();
  probe(cam)._track_vehicle({520, 100, 760, 200}, 77, frame, now);  // above the line at y = 360
  probe(cam)._track_vehicle({520, 740, 760, 900}, 77, frame, now);  // below it, 20 px past the bottom edge
  auto vehicle = only_vehicle(*cam);
  ASSERT_TRUE(vehicle);
  EXPECT_TRUE(vehicle->crossed);
  EXPECT_TRUE(vehicle->snapshot.empty());
  auto jobs = take_jobs(*cam);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].vehicle_id, 77);
  EXPECT_EQ(jobs[0].capture_index, 0);
  EXPECT_TRUE(jobs[0].frame.empty());
  EXPECT_EQ(vehicle->pending_jobs, 1);

  probe(cam)._process_capture_job(jobs[0]);
  EXPECT_EQ(vehicle->pending_jobs, 0);
  EXPECT_EQ(vehicle->images_captured, 0);
  for (int i = 0; i < 4; ++i) probe(cam)._track_vehicle({520, 740, 760, 900}, 77, frame, now);
  EXPECT_EQ(take_jobs(*cam).size(), 3u);  // the budget counts pending jobs
  EXPECT_EQ(vehicle->pending_jobs, 3);
  EXPECT_TRUE(file_names(probe(cam).images_dir()).empty());
}

// Jobs that find nothing to do, and jobs that fail.
TEST_F(RecognitionSteps, CaptureJobEdges) {
  auto cam = ready_camera();
  auto vehicle = std::make_shared<VehicleTracker>(301, false);
  vehicle->crossed = true;
  vehicle->direction_action = "in";
  vehicle->pending_jobs = 3;
  probe(cam).active_vehicles().put(301, vehicle);

  // A vehicle no longer in the map: nothing at all.
  probe(cam)._process_capture_job(CaptureJob{999, car_crop("AB12CD34"), 0});
  // An empty crop gives back its count and nothing else.
  probe(cam)._process_capture_job(CaptureJob{301, cv::Mat(), 0});
  EXPECT_EQ(vehicle->pending_jobs, 2);
  EXPECT_EQ(vehicle->images_captured, 0);
  EXPECT_TRUE(file_names(probe(cam).images_dir()).empty());

  // The plate search fails (the detector refuses a grey picture): the error
  // line, and the job goes on without a reading.
  cv::Mat grey(180, 260, CV_8UC1, cv::Scalar(90));
  probe(cam)._process_capture_job(CaptureJob{301, grey, 0});
  EXPECT_EQ(lines.all(), (std::vector<std::string>{"[Gate] OCR error: detector: image must be 8-bit with 3 channels"}));
  EXPECT_EQ(vehicle->images_captured, 1);
  EXPECT_EQ(vehicle->pending_jobs, 1);
  EXPECT_EQ(file_names(probe(cam).images_dir()), (std::vector<std::string>{"UNREADABLE_301_0.jpg"}));

  // The vehicle crop cannot be written: the job fails, gives back its count
  // and changes nothing else of the vehicle.
  fs::remove_all(probe(cam).images_dir());
  EXPECT_THROW(probe(cam)._process_capture_job(CaptureJob{301, car_crop("AB12CD34"), 1}), std::exception);
  EXPECT_EQ(vehicle->pending_jobs, 0);
  EXPECT_EQ(vehicle->images_captured, 1);
  EXPECT_EQ(vehicle->image_paths.size(), 1u);
  EXPECT_EQ(vehicle->best_plate, "UNREADABLE");
  EXPECT_TRUE(rows().empty());
}

// The threads themselves, frames handed over one at a time.
class RecognitionThreads : public RecognitionTest {};

// A pass that fails is reported and the loop goes on with the next frame; the
// camera stays running and "active".
TEST_F(RecognitionThreads, AFailedPassIsReportedAndTheLoopGoesOn) {
  auto cam = camera(std::string("in"), fixture_path("models"), nlohmann::ordered_json{{"detection_skip_frames", 1}});
  cam->start();
  step(*cam, cv::Mat(720, 1280, CV_8UC1, cv::Scalar(32)));  // the detector refuses it
  for (int i = 0; i < 4; ++i) step(*cam, road(150));
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(lines.all(),
            (std::vector<std::string>{"[Gate] Recognition error: detector: image must be 8-bit with 3 channels"}));
  EXPECT_TRUE(cam->is_running());
  EXPECT_EQ(probe(cam).stats().total_vehicles, 1);  // tracked from the good frames
  cam->stop();
  using Writes = std::vector<std::pair<std::string, std::string>>;
  // "inactive" until the first frame, "active" from it on.
  EXPECT_EQ(camera_writes(camera_id), (Writes{{"inactive", ""},
                                              {"inactive", "activated"},
                                              {"active", "activated"},
                                              {"inactive", "activated"}}));
}

// Stopping logs a crossed vehicle that nobody logged yet, once.
TEST_F(RecognitionThreads, StopLogsCrossedVehiclesNotYetLogged) {
  auto cam = camera(std::string("in"), fixture_path("models"), nlohmann::ordered_json{{"max_images_per_vehicle", 5}});
  cam->start();
  auto crossed = [&] {
    std::lock_guard guard(probe(cam).vehicles_lock());
    for (const auto& [tid, vehicle] : probe(cam).active_vehicles()) {
      std::lock_guard vehicle_guard(vehicle->lock);
      if (vehicle->crossed) return true;
    }
    return false;
  };
  int top = 150;
  for (int i = 0; i < 9; ++i) step(*cam, road(top, nullptr));
  for (int i = 0; i < 60 && !crossed(); ++i) step(*cam, road(top += 6, nullptr));
  ASSERT_TRUE(crossed());
  for (int i = 0; i < 3; ++i) step(*cam, road(top, nullptr));  // one more job
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(rows().empty());
  cam->stop();
  const auto logged = rows();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0]["plate_number"], "UNREADABLE");
  EXPECT_EQ(logged[0]["direction"], "out");
  const auto calls = received();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].image_paths.size(), 2u);
  cam->stop();
  EXPECT_EQ(rows().size(), 1u);
}

// A line the loop cannot resolve: the camera stores "error" and stops.
TEST_F(RecognitionThreads, UnusableLineStoresErrorAndStopsTheCamera) {
  auto cam = std::make_shared<RizadaDEZAInstance>(camera_id, "Gate", "rtsp://cam.example/gate",
                                                  nlohmann::ordered_json::parse(R"([{"x":0.5,"y":0.5}])"), db,
                                                  std::string("in"), fixture_path("models"), storage_root(),
                                                  std::nullopt, options);
  cam->start();
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!cam->failed() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(cam->failed());
  EXPECT_FALSE(cam->is_running());
  EXPECT_FALSE(probe(cam).engine().is_running());
  ASSERT_EQ(lines.all().size(), 1u);
  EXPECT_TRUE(lines.all()[0].starts_with("[Gate] Recognition error: ")) << lines.all()[0];
  EXPECT_EQ(camera_writes(camera_id).back(), (std::pair<std::string, std::string>{"error", "activated"}));
  cam->stop();
  EXPECT_EQ(camera_writes(camera_id).back(), (std::pair<std::string, std::string>{"inactive", "activated"}));
}
