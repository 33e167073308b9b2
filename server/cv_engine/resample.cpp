#include "cv_engine/resample.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace korvane {
namespace {

// Filter taps of one output coordinate: the first source index and the
// normalised weights of the consecutive sources from there.
struct Taps {
  int first = 0;
  std::vector<float> weights;
};

std::vector<Taps> make_taps(int in_size, int out_size) {
  const double ratio = static_cast<double>(in_size) / out_size;
  // Bilinear support is one source pixel; widened by the shrink factor.
  const double support = std::max(ratio, 1.0);
  std::vector<Taps> taps(static_cast<std::size_t>(out_size));
  for (int i = 0; i < out_size; ++i) {
    const double centre = (i + 0.5) * ratio;
    const int lo = std::max(0, static_cast<int>(std::floor(centre - support)));
    const int hi = std::min(in_size - 1, static_cast<int>(std::ceil(centre + support)));
    Taps& t = taps[static_cast<std::size_t>(i)];
    double total = 0.0;
    std::vector<double> w;
    for (int j = lo; j <= hi; ++j) {
      const double d = std::abs(j + 0.5 - centre) / support;
      const double v = d < 1.0 ? 1.0 - d : 0.0;
      if (w.empty() && v == 0.0) continue;  // skip leading zero taps
      if (w.empty()) t.first = j;
      w.push_back(v);
      total += v;
    }
    while (!w.empty() && w.back() == 0.0) w.pop_back();
    if (w.empty() || total <= 0.0) {
      // Cannot happen for a non-empty source, but keep a valid tap.
      t.first = std::clamp(static_cast<int>(centre), 0, in_size - 1);
      t.weights = {1.0f};
      continue;
    }
    t.weights.reserve(w.size());
    for (double v : w) t.weights.push_back(static_cast<float>(v / total));
  }
  return taps;
}

}  // namespace

cv::Mat resample_bilinear(const cv::Mat& src, int width, int height) {
  if (src.empty()) throw std::invalid_argument("resample: empty image");
  if (src.depth() != CV_8U) throw std::invalid_argument("resample: image is not 8-bit");
  if (width <= 0 || height <= 0) throw std::invalid_argument("resample: target size must be positive");

  const int ch = src.channels();
  const std::vector<Taps> xt = make_taps(src.cols, width);
  const std::vector<Taps> yt = make_taps(src.rows, height);

  // Only the source rows that some output row reads go through the first pass.
  const int row_lo = yt.front().first;
  const int row_hi = yt.back().first + static_cast<int>(yt.back().weights.size());

  // Horizontal pass into floats, then vertical pass with rounding to bytes.
  cv::Mat mid(row_hi - row_lo, width * ch, CV_32F);
  cv::parallel_for_(cv::Range(row_lo, row_hi), [&](const cv::Range& r) {
    for (int y = r.start; y < r.end; ++y) {
      const uchar* in = src.ptr<uchar>(y);
      float* out = mid.ptr<float>(y - row_lo);
      for (int x = 0; x < width; ++x) {
        const Taps& t = xt[static_cast<std::size_t>(x)];
        for (int c = 0; c < ch; ++c) {
          float acc = 0.0f;
          const uchar* p = in + t.first * ch + c;
          for (std::size_t k = 0; k < t.weights.size(); ++k) acc += t.weights[k] * p[k * ch];
          out[x * ch + c] = acc;
        }
      }
    }
  });

  cv::Mat dst(height, width, CV_MAKETYPE(CV_8U, ch));
  const int row_len = width * ch;
  cv::parallel_for_(cv::Range(0, height), [&](const cv::Range& r) {
    std::vector<float> acc(static_cast<std::size_t>(row_len));
    for (int y = r.start; y < r.end; ++y) {
      const Taps& t = yt[static_cast<std::size_t>(y)];
      std::fill(acc.begin(), acc.end(), 0.0f);
      for (std::size_t k = 0; k < t.weights.size(); ++k) {
        const float w = t.weights[k];
        const float* in = mid.ptr<float>(t.first - row_lo + static_cast<int>(k));
        for (int i = 0; i < row_len; ++i) acc[static_cast<std::size_t>(i)] += w * in[i];
      }
      uchar* out = dst.ptr<uchar>(y);
      for (int i = 0; i < row_len; ++i) {
        const float v = std::round(acc[static_cast<std::size_t>(i)]);
        out[i] = static_cast<uchar>(std::clamp(v, 0.0f, 255.0f));
      }
    }
  });
  return dst;
}

}  // namespace korvane
