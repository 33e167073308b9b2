#pragma once
// Constant-velocity Kalman filter over one box (centre x, centre y, aspect
// w/h, height), stepped once per tracker step. The filter keeps no per-track
// state: every call takes a (mean, covariance) pair and returns a new one, so
// one object serves every track of every camera.
#include <opencv2/core/matx.hpp>

namespace korvane {

// (cx, cy, a, h) of one box.
using KalmanMeasurement = cv::Vec<float, 4>;
// (cx, cy, a, h, vcx, vcy, va, vh).
using KalmanMean = cv::Vec<float, 8>;
using KalmanCovariance = cv::Matx<float, 8, 8>;

struct KalmanState {
  KalmanMean mean;
  KalmanCovariance covariance;
};

class KalmanFilterXYAH {
 public:
  KalmanFilterXYAH();

  // Starts a track at the measured box with zero velocities.
  KalmanState initiate(const KalmanMeasurement& measurement) const;
  // One step ahead.
  KalmanState predict(const KalmanMean& mean, const KalmanCovariance& covariance) const;
  // Folds in one measured box. When the innovation covariance cannot be
  // inverted (only a degenerate zero-height state gets there) the pair comes
  // back unchanged rather than filled with NaN.
  KalmanState update(const KalmanMean& mean, const KalmanCovariance& covariance,
                     const KalmanMeasurement& measurement) const;

  const cv::Matx<float, 8, 8>& motion_mat() const { return _motion_mat; }
  const cv::Matx<float, 4, 8>& update_mat() const { return _update_mat; }
  double std_weight_position() const { return _std_weight_position; }
  double std_weight_velocity() const { return _std_weight_velocity; }

 private:
  cv::Matx<float, 8, 8> _motion_mat;
  cv::Matx<float, 4, 8> _update_mat;
  double _std_weight_position;
  double _std_weight_velocity;
};

// General 4 x 4 inverse (Gauss-Jordan with partial pivoting, 32-bit floats).
// Returns false, leaving `inverse` unspecified, when a pivot is zero or the
// result is not finite.
bool invert_4x4(const cv::Matx<float, 4, 4>& m, cv::Matx<float, 4, 4>& inverse);

}  // namespace korvane
