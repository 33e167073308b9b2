// A camera end to end: clips drawn by the real ffmpeg run through a camera
// instance with the generated models, to one detection-log row with its crop
// files and one callback per passage.
#include <opencv2/imgcodecs.hpp>

#include "cv_engine/recognition_fixture.h"
#include "utils/child_process.h"

using namespace korvane;
using namespace std::chrono_literals;
using korvane::testing::clip_path;
using korvane::testing::RecognitionTest;
namespace fs = std::filesystem;

namespace {

constexpr const char* kPlate = "AB12CD34";

struct Passage {
  const char* clip;
  std::optional<std::string> entrance;
  // Expected: no row at all, or one with this plate (null: unread) and direction.
  bool logged;
  std::optional<std::string> plate;
  const char* direction;
};

std::ostream& operator<<(std::ostream& os, const Passage& p) { return os << p.clip; }

// Mean colour (BGR) of the middle of an image file.
cv::Scalar centre_colour(const std::string& path, cv::Size* size = nullptr) {
  cv::Mat img = cv::imread(path, cv::IMREAD_COLOR);
  if (img.empty()) return {};
  if (size) *size = img.size();
  return cv::mean(img(cv::Rect(img.cols / 4, img.rows / 4, img.cols / 2, img.rows / 2)));
}

}  // namespace

class StepwiseRun : public RecognitionTest, public ::testing::WithParamInterface<Passage> {};

// The clips are 1280 x 720 at 25 fps: a 240 x 160 red car, held still, moved
// across (or short of) the line at y = 360, held still, then gone for 2.5 s.
TEST_P(StepwiseRun, OnePassageOneRowOneCallback) {
  const Passage& p = GetParam();
  auto cam = camera(p.entrance);
  cam->start();
  const int frames = play(*cam, p.clip);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(frames, 163);
  // Long gone by the end of the clip: swept out of the map.
  EXPECT_EQ(cam->get_stats()["active_vehicles"], 0);
  EXPECT_EQ(cam->get_stats()["total_vehicles"], 1);
  cam->stop();

  const auto rows = this->rows();
  const auto calls = received();
  if (!p.logged) {
    EXPECT_TRUE(rows.empty());
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(file_names(probe(cam).images_dir()).empty());
    EXPECT_TRUE(file_names(probe(cam).plates_dir()).empty());
    return;
  }
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_EQ(calls.size(), 1u);
  const auto& row = rows[0];
  const Detection& d = calls[0];
  const std::string tid = std::to_string(d.vehicle_id);

  EXPECT_EQ(row["log_id"], d.log_id);
  EXPECT_TRUE(d.log_id.ends_with("_" + tid)) << d.log_id;
  EXPECT_EQ(row["camera_id"], camera_id);
  EXPECT_EQ(row["direction"], p.direction);
  EXPECT_EQ(d.direction_action, p.direction);
  EXPECT_EQ(d.plate_number, p.plate);
  EXPECT_EQ(cam->get_stats()["total_detections"], 1);
  const auto paths = nlohmann::json::parse(row["image_paths"].get<std::string>()).get<std::vector<std::string>>();
  EXPECT_EQ(paths, d.image_paths);

  // Three capture jobs ran; their crops carry the job's own reading.
  const std::string reading = p.plate.value_or("UNREADABLE");
  EXPECT_EQ(file_names(probe(cam).images_dir()),
            (std::vector<std::string>{reading + "_" + tid + "_0.jpg", reading + "_" + tid + "_1.jpg",
                                      reading + "_" + tid + "_2.jpg"}));
  cv::Size crop_size;
  const cv::Scalar car = centre_colour(paths.at(0), &crop_size);
  EXPECT_NEAR(crop_size.width, 260, 4);  // the 240 x 160 car and 10 px on every side
  EXPECT_NEAR(crop_size.height, 180, 4);
  EXPECT_GT(car[2], 150);  // a red car with its white plate in the lower half
  EXPECT_LT(car[1], 120);

  if (p.plate) {
    // The first job read the plate and logged the passage at once.
    EXPECT_EQ(row["plate_number"], *p.plate);
    EXPECT_DOUBLE_EQ(row["confidence"].get<double>(), 1.0);
    EXPECT_DOUBLE_EQ(d.confidence, 1.0);
    EXPECT_EQ(paths, (std::vector<std::string>{(probe(cam).images_dir() / (reading + "_" + tid + "_0.jpg")).string()}));
    const std::string plate_file = (probe(cam).plates_dir() / ("plate_" + reading + "_" + tid + "_0.jpg")).string();
    EXPECT_EQ(row["plate_image_path"], plate_file);
    EXPECT_EQ(d.plate_img_path, plate_file);
    cv::Size plate_size;
    const cv::Scalar plate = centre_colour(plate_file, &plate_size);
    EXPECT_NEAR(plate_size.width, 128, 2);
    EXPECT_NEAR(plate_size.height, 32, 2);
    EXPECT_GT(plate[0] + plate[1] + plate[2], 3 * 150);  // white with its patches
    EXPECT_EQ(file_names(probe(cam).plates_dir()).size(), 3u);
  } else {
    // No job read anything: the third one logged the passage.
    EXPECT_EQ(row["plate_number"], "UNREADABLE");
    EXPECT_DOUBLE_EQ(row["confidence"].get<double>(), 0.0);
    EXPECT_DOUBLE_EQ(d.confidence, 0.0);
    EXPECT_EQ(paths.size(), 3u);
    EXPECT_TRUE(row["plate_image_path"].is_null());
    EXPECT_FALSE(d.plate_img_path);
    EXPECT_TRUE(file_names(probe(cam).plates_dir()).empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Clips, StepwiseRun,
    ::testing::Values(
        // Down across a line drawn left to right: towards the side the side
        // test holds for, "entering", which a camera marked "in" does not expect.
        Passage{"vehicle_down.mov", std::string("in"), true, std::string(kPlate), "out"},
        Passage{"vehicle_up.mov", std::string("in"), true, std::string(kPlate), "in"},
        Passage{"vehicle_down.mov", std::string("Up"), true, std::string(kPlate), "in"},
        Passage{"vehicle_down_no_plate.mov", std::string("in"), true, std::nullopt, "out"},
        Passage{"vehicle_no_cross.mov", std::string("in"), false, std::nullopt, ""}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

// A models folder without the vehicle model: the camera reports the failure,
// stores "error" and stops, so the camera service sees it is not running.
TEST_F(RecognitionTest, MissingModelStoresErrorAndStopsTheCamera) {
  fs::path models = tmp / "models";
  fs::create_directories(models);
  for (const char* name : {"license_plate_detector.onnx", "cct_xs_v1_global.onnx", "cct_xs_v1_global_plate_config.yaml"})
    fs::copy_file(korvane::testing::fixture_path("models") / name, models / name);
  auto cam = camera(std::string("in"), models);
  cam->start();
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!cam->failed() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(cam->failed());
  EXPECT_FALSE(cam->is_running());
  EXPECT_FALSE(probe(cam).engine().is_running());
  {
    std::lock_guard guard(engine->mutex);
    EXPECT_EQ(engine->last_asked, -2);  // no frame was ever asked for
  }
  const auto printed = lines.all();
  ASSERT_EQ(printed.size(), 1u);
  EXPECT_TRUE(printed[0].starts_with("[Gate] Model load failed: ")) << printed[0];
  EXPECT_NE(printed[0].find("yolov8n.onnx"), std::string::npos) << printed[0];
  using Writes = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(camera_writes(camera_id), (Writes{{"inactive", ""}, {"inactive", "activated"}, {"error", "activated"}}));

  cam->stop();  // still winds down what is left
  EXPECT_EQ(camera_writes(camera_id).back(), (std::pair<std::string, std::string>{"inactive", "activated"}));
  EXPECT_TRUE(rows().empty());
  EXPECT_TRUE(received().empty());
  EXPECT_THROW(cam->start(), std::logic_error);
}

// The real capture engine reads the clip from a loopback HTTP stream that
// ffmpeg serves at the clip's own pace; the row arrives in bounded time.
TEST_F(RecognitionTest, RealTimeStreamGivesTheRow) {
  const int port = korvane::testing::free_port();
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/gate.mkv";
  auto server = ChildProcess::spawn({"ffmpeg", "-nostdin", "-loglevel", "error", "-re", "-i",
                                     clip_path("vehicle_down_stream.mkv").string(), "-c", "copy", "-f", "matroska",
                                     "-listen", "1", url});
  options = InstanceOptions{};
  options.lines = lines.sink();
  auto line = nlohmann::ordered_json::parse(R"([{"x":0.1,"y":0.5},{"x":0.9,"y":0.5}])");
  auto cam = std::make_shared<RizadaDEZAInstance>(camera_id, "Gate", url, line, db, std::string("in"),
                                                  korvane::testing::fixture_path("models"), storage_root(),
                                                  std::nullopt, options);
  std::mutex got_lock;
  std::condition_variable got_cv;
  std::vector<Detection> got;
  cam->set_on_detection([&](const Detection& d) {
    {
      std::lock_guard guard(got_lock);
      got.push_back(d);
    }
    got_cv.notify_all();
  });
  cam->start();
  {
    // The car waits 3 s, crosses about 0.7 s later; the first capture job
    // reads the plate. 25 s leaves room for a loaded machine.
    std::unique_lock guard(got_lock);
    got_cv.wait_for(guard, 25s, [&] { return !got.empty(); });
  }
  cam->stop();
  server->terminate();
  ASSERT_EQ(got.size(), 1u) << "no passage within 25 s";
  EXPECT_EQ(got[0].plate_number, kPlate);
  EXPECT_EQ(got[0].direction_action, "out");
  const auto rows = this->rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["plate_number"], kPlate);
  EXPECT_EQ(rows[0]["direction"], "out");
}
