#include <cmath>

#include <gtest/gtest.h>

#include "cv_engine/kalman_filter.h"

namespace korvane {
namespace {

constexpr float kTol = 1e-4f;

class KalmanFilterTest : public ::testing::Test {
 protected:
  KalmanFilterXYAH kf;
  KalmanState start = kf.initiate({100, 50, 0.5f, 40});
};

TEST_F(KalmanFilterTest, InitiateStartsAtMeasurementWithHeightScaledCovariance) {
  const float mean[8] = {100, 50, 0.5f, 40, 0, 0, 0, 0};
  const float diag[8] = {16, 16, 0.0001f, 16, 6.25f, 6.25f, 1e-10f, 6.25f};
  for (int i = 0; i < 8; ++i) {
    EXPECT_FLOAT_EQ(start.mean[i], mean[i]) << i;
    EXPECT_NEAR(start.covariance(i, i), diag[i], diag[i] * 1e-5) << i;
    for (int j = 0; j < 8; ++j) {
      if (j != i) {
        EXPECT_EQ(start.covariance(i, j), 0.0f) << i << "," << j;
      }
    }
  }
}

TEST_F(KalmanFilterTest, PredictKeepsStillMeanAndGrowsCovariance) {
  const KalmanState p = kf.predict(start.mean, start.covariance);
  for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(p.mean[i], start.mean[i]) << i;
  for (int i : {0, 1, 3}) {
    EXPECT_NEAR(p.covariance(i, i), 26.25f, kTol) << i;          // 16 + 6.25 + 4
    EXPECT_NEAR(p.covariance(4 + i, 4 + i), 6.3125f, kTol) << i;  // 6.25 + 0.0625
    EXPECT_NEAR(p.covariance(i, 4 + i), 6.25f, kTol) << i;
    EXPECT_NEAR(p.covariance(4 + i, i), 6.25f, kTol) << i;
  }
  EXPECT_NEAR(p.covariance(2, 2), 0.0002f, 1e-8f);
}

TEST_F(KalmanFilterTest, UpdateMovesTowardMeasurement) {
  const KalmanState p = kf.predict(start.mean, start.covariance);
  const KalmanState u = kf.update(p.mean, p.covariance, {104, 50, 0.5f, 40});
  EXPECT_NEAR(u.mean[0], 103.4711f, kTol);  // 100 + 4 * 26.25 / 30.25
  EXPECT_NEAR(u.mean[4], 0.8264f, kTol);    // 4 * 6.25 / 30.25
  for (int i : {1, 2, 3, 5, 6, 7}) EXPECT_NEAR(u.mean[i], p.mean[i], kTol) << i;
  EXPECT_NEAR(u.covariance(0, 0), 3.4711f, kTol);
  EXPECT_NEAR(u.covariance(0, 4), 0.8264f, kTol);
  EXPECT_NEAR(u.covariance(4, 4), 5.0212f, kTol);
}

TEST_F(KalmanFilterTest, UpdateWithProjectedMeanOnlyShrinksCovariance) {
  const KalmanState p = kf.predict(start.mean, start.covariance);
  const KalmanState u = kf.update(p.mean, p.covariance, {100, 50, 0.5f, 40});
  for (int i = 0; i < 8; ++i) {
    EXPECT_FLOAT_EQ(u.mean[i], p.mean[i]) << i;
    // The aspect velocity is not correlated with any measured value.
    if (i == 6) {
      EXPECT_FLOAT_EQ(u.covariance(i, i), p.covariance(i, i));
    } else {
      EXPECT_LT(u.covariance(i, i), p.covariance(i, i)) << i;
    }
  }
}

TEST_F(KalmanFilterTest, PredictCarriesVelocitiesUndamped) {
  KalmanState s = start;
  s.mean[4] = 3;     // vcx
  s.mean[7] = -2.5f;  // shrinking height
  for (int step = 0; step < 3; ++step) s = kf.predict(s.mean, s.covariance);
  EXPECT_FLOAT_EQ(s.mean[0], 109);
  EXPECT_FLOAT_EQ(s.mean[4], 3);
  EXPECT_FLOAT_EQ(s.mean[3], 32.5f);
  EXPECT_FLOAT_EQ(s.mean[7], -2.5f);
  for (int step = 0; step < 20; ++step) s = kf.predict(s.mean, s.covariance);
  EXPECT_LT(s.mean[3], 0.0f);  // nothing stops the shrinking
}

TEST_F(KalmanFilterTest, UnsolvableInnovationKeepsThePair) {
  // A zero-height start gives a singular innovation covariance.
  const KalmanState zero = kf.initiate({10, 10, 1, 0});
  const KalmanState u = kf.update(zero.mean, zero.covariance, {12, 10, 1, 0});
  for (int i = 0; i < 8; ++i) EXPECT_EQ(u.mean[i], zero.mean[i]) << i;
  EXPECT_EQ(cv::norm(u.covariance - zero.covariance), 0.0);
}

TEST(Invert4x4, InvertsGeneralMatricesAndRefusesSingularOnes) {
  struct Case {
    const char* name;
    cv::Matx44f m;
    bool invertible;
  };
  const Case cases[] = {
      {"diagonal", cv::Matx44f(2, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 8), true},
      // A zero on the diagonal needs a row swap.
      {"needs pivoting", cv::Matx44f(0, 1, 2, 3, 1, 0, 1, 0, 2, 1, 0, 1, 3, 0, 1, 4), true},
      {"dense", cv::Matx44f(30.25f, 1, 0.2f, 3, 1, 30.25f, 0, 2, 0.2f, 0, 0.0102f, 0, 3, 2, 0,
                            30.25f),
       true},
      {"rank deficient", cv::Matx44f(1, 2, 3, 4, 2, 4, 6, 8, 0, 1, 0, 1, 1, 0, 0, 1), false},
      {"zero", cv::Matx44f::zeros(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cv::Matx44f inv;
    ASSERT_EQ(invert_4x4(c.m, inv), c.invertible);
    if (!c.invertible) continue;
    const cv::Matx44f product = c.m * inv;
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) EXPECT_NEAR(product(i, j), i == j ? 1.0f : 0.0f, 1e-5f);
  }
}

}  // namespace
}  // namespace korvane
