// JPEG files of a camera folder: colours, never-replaced names, whole-file
// replacement, the snapshot listing and pruning.
#include "cv_engine/cctv_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <opencv2/imgcodecs.hpp>

#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace korvane;
using korvane::testing::TempDir;

namespace {

// Left half pure blue, right half pure red, in OpenCV's blue-green-red order.
cv::Mat two_colour_image() {
  // cv::Mat takes rows first, so this is 64 wide and 32 high. The colours meet at column 32, a
  // multiple of 16, so no JPEG block holds both.
  cv::Mat img(32, 64, CV_8UC3, cv::Scalar(255, 0, 0));
  img(cv::Rect(32, 0, 32, 32)).setTo(cv::Scalar(0, 0, 255));
  return img;
}

// Reads the raw bytes, white space included. A file that cannot be opened gives an empty string,
// not an error.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary, closed when the statement ends, so the content is complete before a
// caller reads the file or sets its time.
void write_text(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Sorted because directory_iterator gives entries in no fixed order.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST(JpegFiles, DecodeBackWithTheirOwnColours) {
  TempDir tmp;
  // The returned path is the one really written, which can differ from the requested name, so the
  // image is read back through it.
  fs::path written = write_new_file(tmp / "crop.jpg", encode_jpeg(two_colour_image(), 85));
  cv::Mat back = cv::imread(written.string(), cv::IMREAD_COLOR);
  ASSERT_EQ(back.size(), cv::Size(64, 32));
  cv::Vec3b left = back.at<cv::Vec3b>(16, 8), right = back.at<cv::Vec3b>(16, 56);
  EXPECT_GT(left[0], 200);  // blue stays blue
  EXPECT_LT(left[2], 60);
  EXPECT_GT(right[2], 200);  // red stays red
  EXPECT_LT(right[0], 60);
}

TEST(JpegFiles, OnePixelAndRegionOfAFrame) {
  TempDir tmp;
  cv::Mat frame = two_colour_image();
  // Column 40 lies in the red half. An encoder that ignored the view's offset and read from the
  // frame's first pixel would give blue and fail the check below.
  cv::Mat one = frame(cv::Rect(40, 3, 1, 1));  // a view into a larger frame
  fs::path written = write_new_file(tmp / "one.jpg", encode_jpeg(one, 90));
  cv::Mat back = cv::imread(written.string(), cv::IMREAD_COLOR);
  ASSERT_EQ(back.size(), cv::Size(1, 1));
  EXPECT_GT(back.at<cv::Vec3b>(0, 0)[2], 200);
  EXPECT_THROW(encode_jpeg(cv::Mat(), 80), std::runtime_error);
}

TEST(NewFiles, ATakenNameIsNeverReplaced) {
  TempDir tmp;
  write_text(tmp / "AB12_7_0.jpg", "earlier");
  // The plain name is taken, so this write gets _1. The next one finds both names taken and gets
  // _2.
  fs::path first = write_new_file(tmp / "AB12_7_0.jpg", {'x'});
  fs::path second = write_new_file(tmp / "AB12_7_0.jpg", {'y'});
  EXPECT_EQ(first, tmp / "AB12_7_0_1.jpg");
  EXPECT_EQ(second, tmp / "AB12_7_0_2.jpg");
  EXPECT_EQ(read_text(tmp / "AB12_7_0.jpg"), "earlier");
  EXPECT_EQ(read_text(first), "x");
  EXPECT_EQ(read_text(second), "y");
  // An exact comparison: group and others must have no rights at all.
  EXPECT_EQ(fs::status(first).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST(NewFiles, AMissingFolderFailsAndLeavesNothing) {
  TempDir tmp;
  EXPECT_THROW(write_new_file(tmp / "gone" / "a.jpg", {'x'}), std::system_error);
  EXPECT_THROW(write_file_replacing(tmp / "gone" / "a.jpg", {'x'}), std::system_error);
  // Neither call may create the missing parent folder or leave a partial file beside it.
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST(ReplacedFiles, NewContentAndNoTemporaryLeftBehind) {
  TempDir tmp;
  write_text(tmp / "snap_20250131_142005.jpg", "old");
  write_file_replacing(tmp / "snap_20250131_142005.jpg", {'n', 'e', 'w'});
  EXPECT_EQ(read_text(tmp / "snap_20250131_142005.jpg"), "new");
  // Comparing the whole folder finds a leftover temporary file under any name.
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"snap_20250131_142005.jpg"});
  // Snapshots show plates and places: owner only, like new files.
  EXPECT_EQ(fs::status(tmp / "snap_20250131_142005.jpg").permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

class SnapshotListing : public ::testing::Test {
 protected:
  TempDir tmp;
  // An hour back, so the small offsets the tests add still give times in the past.
  fs::file_time_type base = fs::file_time_type::clock::now() - std::chrono::hours(1);

  // The time is set after the write, since writing would set it to now again.
  void file(const std::string& name, int seconds_after_base) {
    write_text(tmp / name, name);
    fs::last_write_time(tmp / name, base + std::chrono::seconds(seconds_after_base));
  }
  std::vector<std::string> listed() {
    std::vector<std::string> names;
    for (const auto& p : list_snapshot_files(tmp.path())) names.push_back(p.filename().string());
    return names;
  }
};

// By name the accepted files would come as a, b, c; by time they come as c (10), a (20), b (30),
// so only sorting by time passes. The rejected files carry offset 0, older than the accepted ones,
// and the folder shows that a matching name alone is not enough.
TEST_F(SnapshotListing, OnlySnapshotNamesOldestFirstByModificationTime) {
  file("snap_b.jpg", 30);
  file("snap_a.jpg", 20);  // older although its name sorts first elsewhere
  file("snap_c.jpg", 10);
  file("snap_d.png", 0);
  file("snapx.jpg", 0);
  file("other.jpg", 0);
  file("snap_e.jpg.tmp", 0);
  file("SNAP_f.jpg", 0);
  fs::create_directory(tmp / "snap_dir.jpg");
  EXPECT_EQ(listed(), (std::vector<std::string>{"snap_c.jpg", "snap_a.jpg", "snap_b.jpg"}));
  EXPECT_THROW(list_snapshot_files(tmp / "missing"), fs::filesystem_error);
}

TEST(SnapshotPruning, KeepsTheNewestFiles) {
  struct Case {
    int files, max_count, min_count, kept;
  };
  // The number kept is the larger of max and min, with negatives counting as 0, but no more than
  // there are files. With 5 files, max 2 and min 3, the minimum wins and 3 stay; with 4 files and
  // max 10, nothing is deleted.
  const Case cases[] = {{13, 10, 3, 10}, {10, 10, 3, 10}, {4, 10, 3, 4}, {5, 2, 3, 3}, {5, 0, 0, 0}, {3, -1, -1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.files << " files, max " << c.max_count << ", min " << c.min_count);
    TempDir dir;
    auto base = fs::file_time_type::clock::now() - std::chrono::hours(1);
    auto file = [&](const std::string& name, int seconds) {
      write_text(dir / name, name);
      fs::last_write_time(dir / name, base + std::chrono::seconds(seconds));
    };
    // Numbers start at 100 so that names have equal length and rise with time. With 13 files and
    // 10 kept, the first survivor is snap_103.jpg.
    for (int i = 0; i < c.files; ++i) file("snap_" + std::to_string(100 + i) + ".jpg", i);
    // Older than the snapshots, so pruning the folder by age alone would delete it first.
    file("notes.txt", -5);
    prune_snapshot_files(list_snapshot_files(dir.path()), c.max_count, c.min_count);
    auto left = list_snapshot_files(dir.path());
    // Must stop the test on a mismatch, because the loop below indexes left up to c.kept.
    ASSERT_EQ(static_cast<int>(left.size()), c.kept);
    // The survivors are the newest ones; the other file is untouched.
    for (int i = 0; i < c.kept; ++i)
      EXPECT_EQ(left[i].filename(), "snap_" + std::to_string(100 + c.files - c.kept + i) + ".jpg");
    EXPECT_TRUE(fs::exists(dir / "notes.txt"));
  }
}
