#pragma once
// Pictures that the generated test models answer exactly (see
// tests/fixtures/make_models.py): colour rectangles for the vehicle
// detector, a white 4:1 plate for the plate detector and colour patches in
// eight character slots for the plate reader. Colours are BGR.
#include <stdexcept>
#include <string>
#include <string_view>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace korvane::testing {

inline const cv::Scalar kBackground{32, 32, 32};
inline const cv::Scalar kCarRed{0, 0, 255};        // class 2, score 0.9
inline const cv::Scalar kTruckBlue{255, 0, 0};     // class 7, score 0.85
inline const cv::Scalar kPersonGreen{0, 255, 0};   // class 0, score 0.8 (filtered out)
inline const cv::Scalar kPlateWhite{255, 255, 255};

inline constexpr std::string_view kReaderAlphabet = "0123456789ABCDEFGHIJ";
inline constexpr int kPlateSlots = 8;

// Patch colour of a character the test reader knows, as BGR.
inline cv::Scalar patch_colour(char c) {
  static const int rgb[20][3] = {
      {85, 85, 85},    {170, 170, 170}, {255, 255, 0},   {255, 0, 255},   {0, 255, 255},
      {255, 255, 85},  {255, 85, 255},  {85, 255, 255},  {255, 255, 170}, {255, 170, 255},
      {170, 255, 255}, {170, 170, 0},   {170, 0, 170},   {0, 170, 170},   {170, 170, 85},
      {170, 85, 170},  {85, 170, 170},  {85, 85, 0},     {85, 0, 85},     {0, 85, 85}};
  const auto i = kReaderAlphabet.find(c);
  if (i == std::string_view::npos) throw std::invalid_argument(std::string("no patch colour for ") + c);
  return cv::Scalar(rgb[i][2], rgb[i][1], rgb[i][0]);
}

// Fills `r` (exclusive right and bottom edges) with a colour.
inline void fill(cv::Mat& bgr, const cv::Rect& r, const cv::Scalar& colour) {
  bgr(r & cv::Rect(0, 0, bgr.cols, bgr.rows)).setTo(colour);
}

// A white plate on `r` (4:1 is what the reader expects) with the characters
// of `text` in its first slots: slot i spans [i/8, (i+1)/8) of the width; its
// patch covers the middle 70% of the slot's width and 60% of the height.
inline void draw_plate(cv::Mat& bgr, const cv::Rect& r, std::string_view text) {
  fill(bgr, r, kPlateWhite);
  const double slot = r.width / static_cast<double>(kPlateSlots);
  const int top = r.y + static_cast<int>(r.height * 0.2 + 0.5);
  const int bottom = r.y + static_cast<int>(r.height * 0.8 + 0.5);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ' ') continue;  // an empty slot
    const int left = r.x + static_cast<int>((i + 0.15) * slot + 0.5);
    const int right = r.x + static_cast<int>((i + 0.85) * slot + 0.5);
    fill(bgr, cv::Rect(left, top, right - left, bottom - top), patch_colour(text[i]));
  }
}

}  // namespace korvane::testing
