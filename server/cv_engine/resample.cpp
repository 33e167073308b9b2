#include "cv_engine/resample.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace korvane {
namespace {

// Filter taps of one axis: output i reads `count` consecutive sources from
// first[i] with weights[i * count ...] (normalised, zero-padded).
struct Taps {
  int count = 0;
  std::vector<int> first;
  std::vector<float> weights;
};

Taps make_taps(int in_size, int out_size) {
  const double ratio = static_cast<double>(in_size) / out_size;
  // Bilinear support is one source pixel; widened by the shrink factor.
  const double support = std::max(ratio, 1.0);
  Taps t;
  t.count = std::min(in_size, static_cast<int>(std::ceil(support)) * 2 + 1);
  t.first.resize(static_cast<std::size_t>(out_size));
  t.weights.assign(static_cast<std::size_t>(out_size) * t.count, 0.0f);
  std::vector<double> w(static_cast<std::size_t>(t.count));
  for (int i = 0; i < out_size; ++i) {
    const double centre = (i + 0.5) * ratio;
    // Sources j with |j + 0.5 - centre| < support, limited to the image.
    int lo = std::max(0, static_cast<int>(std::floor(centre - support + 0.5)));
    const int hi = std::min(in_size - 1, static_cast<int>(std::ceil(centre + support - 0.5)));
    lo = std::min(lo, in_size - t.count);  // keep the window inside the image
    double total = 0.0;
    for (int k = 0; k < t.count; ++k) {
      const int j = lo + k;
      const double d = std::abs(j + 0.5 - centre) / support;
      w[static_cast<std::size_t>(k)] = (j <= hi && d < 1.0) ? 1.0 - d : 0.0;
      total += w[static_cast<std::size_t>(k)];
    }
    t.first[static_cast<std::size_t>(i)] = lo;
    float* out = &t.weights[static_cast<std::size_t>(i) * t.count];
    if (total <= 0.0) {  // cannot happen for a non-empty source; keep one tap
      out[std::clamp(static_cast<int>(centre) - lo, 0, t.count - 1)] = 1.0f;
      continue;
    }
    for (int k = 0; k < t.count; ++k) out[k] = static_cast<float>(w[static_cast<std::size_t>(k)] / total);
  }
  return t;
}

// One output row of the horizontal pass: float source row -> bytes.
void horizontal_row(const float* in, uchar* out, int width, const Taps& xt, int ch) {
  for (int x = 0; x < width; ++x) {
    const float* w = &xt.weights[static_cast<std::size_t>(x) * xt.count];
    const float* p = in + static_cast<std::ptrdiff_t>(xt.first[static_cast<std::size_t>(x)]) * ch;
    if (ch == 3) {
      float a0 = 0.0f, a1 = 0.0f, a2 = 0.0f;
      for (int k = 0; k < xt.count; ++k, p += 3) {
        a0 += w[k] * p[0];
        a1 += w[k] * p[1];
        a2 += w[k] * p[2];
      }
      out[3 * x] = cv::saturate_cast<uchar>(a0);
      out[3 * x + 1] = cv::saturate_cast<uchar>(a1);
      out[3 * x + 2] = cv::saturate_cast<uchar>(a2);
      continue;
    }
    for (int c = 0; c < ch; ++c) {
      float acc = 0.0f;
      for (int k = 0; k < xt.count; ++k) acc += w[k] * p[k * ch + c];
      out[x * ch + c] = cv::saturate_cast<uchar>(acc);
    }
  }
}

}  // namespace

cv::Mat resample_bilinear(const cv::Mat& src, int width, int height) {
  if (src.empty()) throw std::invalid_argument("resample: empty image");
  if (src.depth() != CV_8U) throw std::invalid_argument("resample: image is not 8-bit");
  if (width <= 0 || height <= 0) throw std::invalid_argument("resample: target size must be positive");

  const int ch = src.channels();
  const Taps xt = make_taps(src.cols, width);
  const Taps yt = make_taps(src.rows, height);
  const int row_len = src.cols * ch;

  // Vertical pass first (whole rows at a time, which vectorises), then the
  // horizontal pass on the fewer output rows. The filter is separable, so
  // the order does not change the result beyond float rounding.
  cv::Mat dst(height, width, CV_MAKETYPE(CV_8U, ch));
  cv::parallel_for_(cv::Range(0, height), [&](const cv::Range& r) {
    std::vector<float> accv(static_cast<std::size_t>(row_len));
    float* a = accv.data();
    for (int y = r.start; y < r.end; ++y) {
      const float* w = &yt.weights[static_cast<std::size_t>(y) * yt.count];
      const int first = yt.first[static_cast<std::size_t>(y)];
      std::fill(accv.begin(), accv.end(), 0.0f);
      for (int k = 0; k < yt.count; ++k) {
        const float wk = w[k];
        if (wk == 0.0f) continue;
        const uchar* in = src.ptr<uchar>(first + k);
        for (int i = 0; i < row_len; ++i) a[i] += wk * static_cast<float>(in[i]);
      }
      horizontal_row(a, dst.ptr<uchar>(y), width, xt, ch);
    }
  });
  return dst;
}

}  // namespace korvane
