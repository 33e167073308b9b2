/*
 * Tracks a box through time by alternating a prediction with a correction from a measured box. A
 * track begins with initiate; after that its mean and covariance go through predict, and the
 * result goes into update when a measurement exists. Noise is set as a fraction of the box height,
 * so large boxes are allowed larger errors in pixels. The two matrices are filled once in the
 * constructor and only read afterwards.
 */
#include "cv_engine/kalman_filter.h"

#include <cmath>
#include <utility>

namespace korvane {

namespace {

template <int n>
cv::Matx<float, n, n> diagonal_of_squares(const cv::Vec<float, n>& stds) {
  cv::Matx<float, n, n> out = cv::Matx<float, n, n>::zeros();
  for (int i = 0; i < n; ++i) out(i, i) = stds[i] * stds[i];
  return out;
}

}  // namespace

KalmanFilterXYAH::KalmanFilterXYAH()
    : _motion_mat(cv::Matx<float, 8, 8>::eye()),
      _update_mat(cv::Matx<float, 4, 8>::zeros()),
      _std_weight_position(1.0 / 20),
      _std_weight_velocity(1.0 / 160) {
  constexpr float dt = 1.0f;
  // Each of the first four values gains its velocity once per step: a centre x of 50 with velocity
  // 3 becomes 53. The update matrix picks those same four values out of the eight.
  for (int i = 0; i < 4; ++i) {
    _motion_mat(i, 4 + i) = dt;
    _update_mat(i, i) = 1.0f;
  }
}

KalmanState KalmanFilterXYAH::initiate(const KalmanMeasurement& measurement) const {
  KalmanState out;
  out.mean = KalmanMean::zeros();
  for (int i = 0; i < 4; ++i) out.mean[i] = measurement[i];

  // For a height of 100 the position deviation is 2 * 100 / 20 = 10 and the velocity deviation 10
  // * 100 / 160 = 6.25, stored squared as 100 and 39.0625. The aspect ratio has no pixel unit, so
  // its deviations are constants.
  const double h = measurement[3];
  const auto pos = static_cast<float>(2 * _std_weight_position * h);
  const auto vel = static_cast<float>(10 * _std_weight_velocity * h);
  out.covariance = diagonal_of_squares<8>({pos, pos, 0.01f, pos, vel, vel, 1e-5f, vel});
  return out;
}

KalmanState KalmanFilterXYAH::predict(const KalmanMean& mean,
                                      const KalmanCovariance& covariance) const {
  const double h = mean[3];
  const double pos = _std_weight_position * h;
  const double vel = _std_weight_velocity * h;
  // Squared in double, held as float: the process noise of one step.
  const double stds[8] = {pos, pos, 0.01, pos, vel, vel, 1e-5, vel};
  KalmanCovariance q = KalmanCovariance::zeros();
  for (int i = 0; i < 8; ++i) q(i, i) = static_cast<float>(stds[i] * stds[i]);

  KalmanState out;
  out.mean = _motion_mat * mean;
  // Uncertainty grows with every step. Straight after a start at height 100, the variance of
  // centre x becomes 100 + 39.0625 + 25 = 164.0625.
  out.covariance = _motion_mat * covariance * _motion_mat.t() + q;
  return out;
}

KalmanState KalmanFilterXYAH::update(const KalmanMean& mean, const KalmanCovariance& covariance,
                                     const KalmanMeasurement& measurement) const {
  const cv::Vec<float, 4> projected_mean = _update_mat * mean;
  const cv::Matx<float, 4, 4> projected_cov = _update_mat * covariance * _update_mat.t();

  // Measurement noise scales with the predicted height, not the measured one.
  const double h = mean[3];
  const auto pos = static_cast<float>(_std_weight_position * h);
  const cv::Matx<float, 4, 4> innovation_cov =
      projected_cov + diagonal_of_squares<4>({pos, pos, 0.1f, pos});

  cv::Matx<float, 4, 4> innovation_cov_inv;
  if (!invert_4x4(innovation_cov, innovation_cov_inv)) return {mean, covariance};

  // The gain weighs prediction against measurement. With a predicted variance of 164.0625 and
  // measurement noise of 25 it is about 0.87 for centre x, so a box measured 10 pixels to the
  // right moves the estimate by about 8.7.
  const cv::Matx<float, 8, 4> gain = (covariance * _update_mat.t()) * innovation_cov_inv;
  const cv::Vec<float, 4> innovation = measurement - projected_mean;

  KalmanState out;
  out.mean = mean + gain * innovation;
  out.covariance = covariance - (gain * _update_mat) * covariance;
  return out;
}

bool invert_4x4(const cv::Matx<float, 4, 4>& m, cv::Matx<float, 4, 4>& inverse) {
  // Working on a copy, taken before the output is reset, leaves the input intact. Every row
  // operation below is applied to both matrices, so once the copy has become the identity the
  // other holds the inverse.
  cv::Matx<float, 4, 4> a = m;
  inverse = cv::Matx<float, 4, 4>::eye();
  for (int col = 0; col < 4; ++col) {
    int pivot = col;
    for (int r = col + 1; r < 4; ++r)
      if (std::fabs(a(r, col)) > std::fabs(a(pivot, col))) pivot = r;
    const float p = a(pivot, col);
    // A NaN never wins the comparison above, but one already on the diagonal stays the pivot and
    // is caught here.
    if (p == 0.0f || !std::isfinite(p)) return false;
    if (pivot != col) {
      for (int c = 0; c < 4; ++c) {
        std::swap(a(pivot, c), a(col, c));
        std::swap(inverse(pivot, c), inverse(col, c));
      }
    }
    for (int c = 0; c < 4; ++c) {
      a(col, c) /= p;
      inverse(col, c) /= p;
    }
    for (int r = 0; r < 4; ++r) {
      if (r == col) continue;
      // The factor is saved first because the loop below overwrites this very element.
      const float f = a(r, col);
      if (f == 0.0f) continue;
      for (int c = 0; c < 4; ++c) {
        a(r, c) -= f * a(col, c);
        inverse(r, c) -= f * inverse(col, c);
      }
    }
  }
  // Dividing by a tiny pivot can overflow without any pivot being zero, so the finished result is
  // checked too.
  for (float v : inverse.val)
    if (!std::isfinite(v)) return false;
  return true;
}

}  // namespace korvane
