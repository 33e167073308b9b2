#include "cv_engine/resample.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace korvane {
namespace {

TEST(Resample, SameSizeAndUniformImagesAreUnchanged) {
  cv::Mat noise(37, 53, CV_8UC3);
  cv::randu(noise, 0, 256);
  EXPECT_EQ(cv::norm(resample_bilinear(noise, 53, 37), noise, cv::NORM_INF), 0.0);

  const cv::Mat uniform(720, 1280, CV_8UC3, cv::Scalar(7, 114, 250));
  for (const cv::Size s : {cv::Size(640, 360), cv::Size(639, 415), cv::Size(2000, 1100), cv::Size(1, 1)}) {
    const cv::Mat out = resample_bilinear(uniform, s.width, s.height);
    ASSERT_EQ(out.size(), s);
    EXPECT_EQ(cv::norm(out, cv::Mat(s, CV_8UC3, cv::Scalar(7, 114, 250)), cv::NORM_INF), 0.0);
  }
}

TEST(Resample, EnlargingIsBilinearBetweenPixelCentres) {
  cv::Mat src(9, 13, CV_8UC1);
  cv::randu(src, 0, 256);
  for (const cv::Size s : {cv::Size(26, 18), cv::Size(100, 40), cv::Size(13, 30)}) {
    cv::Mat expected;
    cv::resize(src, expected, s, 0, 0, cv::INTER_LINEAR);
    EXPECT_LE(cv::norm(resample_bilinear(src, s.width, s.height), expected, cv::NORM_INF), 1.0);
  }
}

TEST(Resample, ShrinkingLetsEverySourcePixelContribute) {
  // A one-pixel line that a four-neighbour sample would step over.
  for (int column = 0; column < 8; ++column) {
    cv::Mat src(4, 8, CV_8UC1, cv::Scalar(0));
    src.col(column).setTo(240);
    const cv::Mat out = resample_bilinear(src, 2, 1);
    EXPECT_GT(cv::sum(out)[0], 0.0) << "column " << column;
  }
  // Shrinking by 4 averages with a triangle four pixels wide, keeping the total.
  cv::Mat stripes(64, 64, CV_8UC1);
  for (int x = 0; x < 64; ++x) stripes.col(x).setTo(x % 2 ? 200 : 0);
  const cv::Mat out = resample_bilinear(stripes, 16, 16);
  double lo = 0, hi = 0;
  cv::minMaxLoc(out, &lo, &hi);
  EXPECT_GE(lo, 90.0);
  EXPECT_LE(hi, 110.0);
  EXPECT_NEAR(cv::mean(out)[0], 100.0, 1.0);
}

TEST(Resample, WorksOnCropsAndRefusesBadInput) {
  cv::Mat frame(100, 100, CV_8UC3, cv::Scalar(0, 0, 0));
  frame(cv::Rect(20, 30, 40, 20)).setTo(cv::Scalar(10, 20, 30));
  const cv::Mat out = resample_bilinear(frame(cv::Rect(20, 30, 40, 20)), 10, 5);
  EXPECT_EQ(cv::norm(out, cv::Mat(5, 10, CV_8UC3, cv::Scalar(10, 20, 30)), cv::NORM_INF), 0.0);

  EXPECT_THROW(resample_bilinear(cv::Mat(), 4, 4), std::invalid_argument);
  EXPECT_THROW(resample_bilinear(cv::Mat(4, 4, CV_32FC1), 4, 4), std::invalid_argument);
  EXPECT_THROW(resample_bilinear(frame, 0, 4), std::invalid_argument);
}

}  // namespace
}  // namespace korvane
