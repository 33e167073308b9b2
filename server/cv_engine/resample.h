#pragma once
// Anti-aliased bilinear resize shared by the detector's letterbox and the
// plate reader's canvas.
#include <opencv2/core.hpp>

namespace korvane {

// Resizes an 8-bit image (any channel count) to `width` x `height` with a
// triangle filter. When shrinking, the filter's footprint widens by the
// shrink factor so every source pixel contributes (area-weighted); when
// enlarging it is ordinary bilinear interpolation between pixel centres.
// Taps that fall outside the image are dropped and the weights renormalised.
// Throws std::invalid_argument for an empty source, a non-8-bit source or a
// non-positive target size.
cv::Mat resample_bilinear(const cv::Mat& src, int width, int height);

}  // namespace korvane
