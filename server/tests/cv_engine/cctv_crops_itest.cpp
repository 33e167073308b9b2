// Vehicle and plate crop files: names, qualities' output, colours, no
// overwriting, and how a failed write is reported.
#include <fstream>

#include <opencv2/imgcodecs.hpp>

#include "cv_engine/cctv_fixture.h"

namespace fs = std::filesystem;
using namespace korvane;
using korvane::testing::PipelineTest;

namespace {

// Upper half green, lower half red (blue-green-red order).
cv::Mat crop_image(int w = 40, int h = 30) {
  cv::Mat img(h, w, CV_8UC3, cv::Scalar(0, 255, 0));
  // The red part takes h - h / 2 rows, so with an odd height it gets the extra row and no green
  // row is left at the bottom.
  img(cv::Rect(0, h / 2, w, h - h / 2)).setTo(cv::Scalar(0, 0, 255));
  return img;
}

// Works only for crops of the default 40 x 30 size. The colours change at row 15, and the samples
// at rows 4 and 25 stay well away from that edge, where JPEG loss mixes the two. The limits of 200
// and 60 leave room for the rest of the loss. A failed ASSERT leaves only this helper, and the
// calling test goes on.
void expect_true_colours(const std::string& path) {
  cv::Mat back = cv::imread(path, cv::IMREAD_COLOR);
  ASSERT_EQ(back.size(), cv::Size(40, 30)) << path;
  cv::Vec3b top = back.at<cv::Vec3b>(4, 20), bottom = back.at<cv::Vec3b>(25, 20);
  EXPECT_GT(top[1], 200);
  EXPECT_LT(top[2], 60);
  EXPECT_GT(bottom[2], 200);
  EXPECT_LT(bottom[0], 60);
}

}  // namespace

class CropFiles : public PipelineTest {};

struct CropCase {
  std::string plate;
  int64_t track;
  int64_t index;
  std::string vehicle_name;
  std::string plate_name;
};

TEST_F(CropFiles, NamesAndColours) {
  auto cam = make_instance();
  // Spaces, dots and slashes drop out of the plate while the hyphen and the umlauts stay: "AB
  // 12-CD.E" with track 15 and index 2 gives AB12-CDE_15_2.jpg. " ./" has nothing left after that,
  // so its name falls back to UNREADABLE.
  const CropCase cases[] = {
      {"UNREADABLE", 7, 0, "UNREADABLE_7_0.jpg", "plate_UNREADABLE_7_0.jpg"},
      {"AB 12-CD.E", 15, 2, "AB12-CDE_15_2.jpg", "plate_AB12-CDE_15_2.jpg"},
      {" ./", 3, 1, "UNREADABLE_3_1.jpg", "plate_UNREADABLE_3_1.jpg"},
      {"ÄÖ 123", 4, 0, "ÄÖ123_4_0.jpg", "plate_ÄÖ123_4_0.jpg"},
  };
  for (const auto& c : cases) {
    auto vehicle = probe(cam)._save_vehicle_crop(crop_image(), c.plate, c.track, c.index);
    auto plate = probe(cam)._save_plate_crop(crop_image(), c.plate, c.track, c.index);
    ASSERT_TRUE(vehicle && plate) << c.plate;
    EXPECT_EQ(*vehicle, (probe(cam).images_dir() / c.vehicle_name).string());
    EXPECT_EQ(*plate, (probe(cam).plates_dir() / c.plate_name).string());
    EXPECT_TRUE(fs::path(*vehicle).is_absolute());
    expect_true_colours(*vehicle);
    expect_true_colours(*plate);
  }
  EXPECT_TRUE(lines.all().empty());
}

TEST_F(CropFiles, EmptyCropsWriteNothing) {
  auto cam = make_instance();
  EXPECT_FALSE(probe(cam)._save_vehicle_crop(cv::Mat(), "AB12", 1, 0));
  // This image has a type and five columns but no rows, so it counts as empty although it is not a
  // default cv::Mat.
  EXPECT_FALSE(probe(cam)._save_vehicle_crop(cv::Mat(0, 5, CV_8UC3), "AB12", 1, 0));
  EXPECT_FALSE(probe(cam)._save_plate_crop(cv::Mat(), "AB12", 1, 0));
  // is_empty throws for a folder that does not exist, so these checks also need both folders to be
  // there.
  EXPECT_TRUE(fs::is_empty(probe(cam).images_dir()));
  EXPECT_TRUE(fs::is_empty(probe(cam).plates_dir()));
  EXPECT_TRUE(lines.all().empty());
}

TEST_F(CropFiles, OnePixelCrop) {
  auto cam = make_instance();
  auto path = probe(cam)._save_vehicle_crop(cv::Mat(1, 1, CV_8UC3, cv::Scalar(0, 0, 255)), "AB12", 9, 0);
  ASSERT_TRUE(path);
  EXPECT_EQ(cv::imread(*path).size(), cv::Size(1, 1));
}

TEST_F(CropFiles, AFileOfAnEarlierRunIsNeverReplaced) {
  auto cam = make_instance();
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // crops are saved.
  std::ofstream(probe(cam).images_dir() / "AB12_1_0.jpg") << "stored row points here";
  std::ofstream(probe(cam).plates_dir() / "plate_AB12_1_0.jpg") << "and here";
  auto vehicle = probe(cam)._save_vehicle_crop(crop_image(), "AB12", 1, 0);
  auto plate = probe(cam)._save_plate_crop(crop_image(), "AB12", 1, 0);
  // The taken name gets a counter before its extension: AB12_1_0.jpg becomes AB12_1_0_1.jpg.
  EXPECT_EQ(*vehicle, (probe(cam).images_dir() / "AB12_1_0_1.jpg").string());
  EXPECT_EQ(*plate, (probe(cam).plates_dir() / "plate_AB12_1_0_1.jpg").string());
  std::ifstream kept(probe(cam).images_dir() / "AB12_1_0.jpg");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "stored row points here");
}

TEST_F(CropFiles, MissingPlatesFolderIsReportedAndGivesNoPath) {
  auto cam = make_instance("Gate 1");
  // Removed after the instance is built, so the save itself meets the missing folder.
  fs::remove_all(probe(cam).plates_dir());
  EXPECT_FALSE(probe(cam)._save_plate_crop(crop_image(), "AB12", 1, 0));
  auto printed = lines.all();
  ASSERT_EQ(printed.size(), 1u);
  // rfind with position 0 can match only at the start, which makes this a prefix check.
  EXPECT_EQ(printed[0].rfind("[Gate 1] Plate crop save error: ", 0), 0u) << printed[0];
  EXPECT_NE(printed[0].find("plate_AB12_1_0.jpg"), std::string::npos);
}

TEST_F(CropFiles, MissingDetectionsFolderFailsTheVehicleCrop) {
  auto cam = make_instance();
  fs::remove_all(probe(cam).images_dir());
  // Unlike the plate crop, which prints a line and returns no path, this failure reaches the
  // caller as an exception.
  EXPECT_THROW(probe(cam)._save_vehicle_crop(crop_image(), "AB12", 1, 0), std::system_error);
  EXPECT_TRUE(lines.all().empty());  // the capture job reports it
}
