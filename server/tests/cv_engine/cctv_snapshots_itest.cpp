// Snapshots: the schedule on the monotonic clock, file names in local time,
// the writer with its pruning, and the newest snapshot.
#include <ctime>
#include <fstream>

#include <opencv2/imgcodecs.hpp>

#include "cv_engine/cctv_fixture.h"

namespace fs = std::filesystem;
using namespace korvane;
using namespace std::chrono_literals;
using korvane::testing::PipelineTest;
using korvane::testing::ScopedEnv;

namespace {

// 2025-01-31 14:20:05 UTC.
constexpr int64_t kWallEpoch = 1738333205;

// OpenCV takes rows before columns, so the frame is 128 wide and 72 high. Channels run blue,
// green, red.
cv::Mat coloured_frame(cv::Scalar bgr) { return cv::Mat(72, 128, CV_8UC3, bgr); }

// Local time is UTC while the object lives.
class UtcZone {
 public:
  UtcZone() : _env(std::in_place, "TZ", "UTC") { tzset(); }
  // Members are destroyed after the destructor body, so a plain ScopedEnv would end too late for
  // tzset. The optional lets it end first; tzset then makes the C library read TZ again.
  ~UtcZone() {
    _env.reset();
    tzset();
  }

 private:
  std::optional<ScopedEnv> _env;
};

}  // namespace

// Fixture that puts both clocks in the test's hands. drain() runs the writer on the test's own
// thread, so its results are complete on return, and the queue length shows whether an offered
// frame was accepted.
class Snapshots : public PipelineTest {
 protected:
  // The lambdas read mono_now and wall_offset at each call, so a test can move time after the
  // instance exists. The cast turns fractional seconds into the clock's own duration.
  Snapshots() {
    options.monotonic_now = [this] { return RizadaDEZAInstance::Clock::time_point(
        std::chrono::duration_cast<RizadaDEZAInstance::Clock::duration>(mono_now)); };
    options.wall_now = [this] {
      return std::chrono::system_clock::time_point(std::chrono::seconds(kWallEpoch)) + wall_offset;
    };
  }
  // Runs the writer over what is queued, ending at an end marker.
  void drain(RizadaDEZAInstance& cam) {
    // The marker goes in before the worker is called, because the call blocks this thread and
    // nobody could add it later. In a full queue it would push out the oldest item.
    probe(cam).snapshot_queue().put_end_marker();
    probe(cam).running() = true;
    probe(cam)._snapshot_worker();
    probe(cam).running() = false;
  }

  // Moves the monotonic clock on, offers a frame and answers the queue's length.
  size_t offer_after(RizadaDEZAInstance& cam, double seconds) {
    mono_now += std::chrono::duration<double>(seconds);
    probe(cam)._maybe_enqueue_snapshot(coloured_frame({0, 0, 255}));
    return probe(cam).snapshot_queue().size();
  }

  std::vector<std::string> names(const RizadaDEZAInstance& cam) {
    std::vector<std::string> out;
    for (const auto& p : cam.get_snapshot_paths()) out.push_back(fs::path(p).filename().string());
    return out;
  }

  UtcZone zone;
  std::chrono::duration<double> mono_now{1000.0};
  std::chrono::milliseconds wall_offset{0};
};

// The default interval is 300 s. Offers fall at 1000.0, 1299.9 and 1300.0, and the second comes
// 0.1 s too early. Nothing takes items here, so the length counts the accepted frames.
TEST_F(Snapshots, FirstFrameAtOnceThenOnePerInterval) {
  auto cam = make_instance();
  EXPECT_EQ(offer_after(*cam, 0.0), 1u);
  EXPECT_EQ(offer_after(*cam, 299.9), 1u);
  EXPECT_EQ(offer_after(*cam, 0.1), 2u);  // exactly one interval after the first
}

TEST_F(Snapshots, ItemCarriesItsOwnCopyAndALocalTimeName) {
  auto cam = make_instance();
  cv::Mat frame = coloured_frame({0, 0, 255});
  probe(cam)._maybe_enqueue_snapshot(frame);
  frame.setTo(cv::Scalar(0, 255, 0));  // the engine reuses its buffer

  SnapshotItem item;
  ASSERT_EQ(probe(cam).snapshot_queue().take(item, 0ms), BoundedQueue<SnapshotItem>::Take::Item);
  EXPECT_EQ(item.path, probe(cam).snapshots_dir() / "snap_20250131_142005.jpg");
  // A shared buffer would show green by now; the separate data pointer and the red pixel both
  // prove a deep copy.
  EXPECT_NE(item.frame.data, frame.data);
  EXPECT_EQ(item.frame.at<cv::Vec3b>(0, 0), cv::Vec3b(0, 0, 255));
}

// Offers at 1010, 1020, 1030 and 1040 fill the four places and the one at 1050 is dropped. Taking
// an item leaves three, so at 1059.9 there is room and only the schedule can refuse the frame.
TEST_F(Snapshots, DroppedItemStillStartsANewInterval) {
  auto cam = make_instance("Gate", nlohmann::ordered_json{{"snapshot_interval_seconds", 10}});
  for (int i = 0; i < 4; ++i) offer_after(*cam, 10.0);
  EXPECT_EQ(offer_after(*cam, 10.0), 4u);  // due, but the queue is full: dropped
  SnapshotItem item;
  probe(cam).snapshot_queue().take(item, 0ms);
  EXPECT_EQ(offer_after(*cam, 9.9), 3u);  // the drop restarted the interval
  EXPECT_EQ(offer_after(*cam, 0.1), 4u);
}

TEST_F(Snapshots, WallClockSetBackDoesNotStopSnapshots) {
  auto cam = make_instance();
  offer_after(*cam, 0.0);
  wall_offset = -std::chrono::hours(2);
  EXPECT_EQ(offer_after(*cam, 300.0), 2u);
}

TEST_F(Snapshots, WriterStoresTheWholeFrameInTrueColours) {
  auto cam = make_instance();
  cv::Mat frame = coloured_frame({255, 0, 0});
  frame(cv::Rect(64, 0, 64, 72)).setTo(cv::Scalar(0, 0, 255));
  probe(cam)._maybe_enqueue_snapshot(frame);
  drain(*cam);

  auto latest = cam->get_latest_snapshot_path();
  ASSERT_TRUE(latest);
  EXPECT_EQ(*latest, (probe(cam).snapshots_dir() / "snap_20250131_142005.jpg").string());
  cv::Mat back = cv::imread(*latest, cv::IMREAD_COLOR);
  ASSERT_EQ(back.size(), frame.size());
  // JPEG is lossy, so the pixels are compared with a threshold and sampled well away from the
  // colour edge at column 64. Swapped channels would fail both checks.
  EXPECT_GT(back.at<cv::Vec3b>(36, 20)[0], 200);   // blue half
  EXPECT_GT(back.at<cv::Vec3b>(36, 100)[2], 200);  // red half
  // Nothing but the snapshot is left in the folder (no temporary file).
  EXPECT_EQ(std::distance(fs::directory_iterator(probe(cam).snapshots_dir()), fs::directory_iterator()), 1);
}

TEST_F(Snapshots, WriterPrunesEarlierRunsFilesToTheNewest) {
  auto cam = make_instance();
  auto old_time = fs::file_time_type::clock::now() - 10h;
  // Twelve old files and the new one make 13; keeping ten removes numbers 0, 1 and 2.
  for (int i = 0; i < 12; ++i) {
    fs::path p = probe(cam).snapshots_dir() /
                 ("snap_20240101_0000" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".jpg");
    // The temporary stream closes at the end of this statement. The time must be set after that,
    // or the write would replace it.
    std::ofstream(p) << i;
    fs::last_write_time(p, old_time + std::chrono::minutes(i));
  }
  std::ofstream(probe(cam).snapshots_dir() / "keep.png") << "other";
  probe(cam)._maybe_enqueue_snapshot(coloured_frame({0, 255, 0}));
  drain(*cam);

  auto left = names(*cam);
  ASSERT_EQ(left.size(), 10u);
  EXPECT_EQ(left.front(), "snap_20250131_142005.jpg");  // newest first
  EXPECT_EQ(left.back(), "snap_20240101_000003.jpg");   // the three oldest went
  EXPECT_TRUE(fs::exists(probe(cam).snapshots_dir() / "keep.png"));
  EXPECT_EQ(cam->get_stats()["snapshot_count"], 10);
}

// Six files exist after the write. A maximum of 2 would leave two, but the minimum of 3 keeps the
// new one and the two youngest old ones.
TEST_F(Snapshots, MinimumCountWinsOverASmallerMaximum) {
  auto cam = make_instance("Gate", nlohmann::ordered_json{{"snapshot_max_count", 2}, {"snapshot_min_count", 3}});
  auto old_time = fs::file_time_type::clock::now() - 10h;
  for (int i = 0; i < 5; ++i) {
    fs::path p = probe(cam).snapshots_dir() / ("snap_old" + std::to_string(i) + ".jpg");
    std::ofstream(p) << i;
    fs::last_write_time(p, old_time + std::chrono::minutes(i));
  }
  probe(cam)._maybe_enqueue_snapshot(coloured_frame({0, 255, 0}));
  drain(*cam);
  EXPECT_EQ(names(*cam), (std::vector<std::string>{"snap_20250131_142005.jpg", "snap_old4.jpg", "snap_old3.jpg"}));
}

// Name order and time order are opposed here: the name that sorts last is an hour older.
TEST_F(Snapshots, NewestMeansNewestModificationTime) {
  auto cam = make_instance();
  EXPECT_FALSE(cam->get_latest_snapshot_path());
  auto now = fs::file_time_type::clock::now();
  std::ofstream(probe(cam).snapshots_dir() / "snap_99999999_999999.jpg") << "a";
  fs::last_write_time(probe(cam).snapshots_dir() / "snap_99999999_999999.jpg", now - 1h);
  std::ofstream(probe(cam).snapshots_dir() / "snap_00000000_000000.jpg") << "b";
  fs::last_write_time(probe(cam).snapshots_dir() / "snap_00000000_000000.jpg", now);
  EXPECT_EQ(cam->get_latest_snapshot_path(), (probe(cam).snapshots_dir() / "snap_00000000_000000.jpg").string());
}

TEST_F(Snapshots, FailedWriteIsSilentAndTheWriterGoesOn) {
  auto cam = make_instance();
  // The folder goes only after the instance is made, so the write has no place to go; the writer
  // must not create it again either.
  fs::remove_all(probe(cam).snapshots_dir());
  probe(cam)._maybe_enqueue_snapshot(coloured_frame({0, 255, 0}));
  ::testing::internal::CaptureStdout();
  drain(*cam);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(lines.all().empty());
  EXPECT_FALSE(fs::exists(probe(cam).snapshots_dir()));
  // Listing a missing folder is the caller's error.
  EXPECT_THROW(cam->get_snapshot_paths(), fs::filesystem_error);
}

TEST_F(Snapshots, RunningInstanceSnapshotsItsFrames) {
  auto cam = make_instance();
  engine->push(coloured_frame({0, 0, 255}));
  cam->start();
  // Polls for up to 500 x 5 ms, about 2.5 s. The monotonic clock stands still, so the schedule
  // allows one snapshot however many frames the instance handles.
  for (int i = 0; i < 500 && !cam->get_latest_snapshot_path(); ++i) std::this_thread::sleep_for(5ms);
  cam->stop();
  EXPECT_EQ(names(*cam), std::vector<std::string>{"snap_20250131_142005.jpg"});
}
