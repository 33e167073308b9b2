#include <algorithm>
#include <limits>
#include <numeric>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cv_engine/byte_tracker.h"

namespace korvane {
namespace {

void expect_box_near(const TrackBox& got, const TrackBox& want, float tol = 1e-3f) {
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], tol) << "coordinate " << i;
}

// ---------------------------------------------------------------- STrack

TEST(STrackTest, TlbrToXyah) {
  const KalmanMeasurement z = STrack::tlbr_to_xyah({10, 20, 50, 100});
  EXPECT_FLOAT_EQ(z[0], 30);
  EXPECT_FLOAT_EQ(z[1], 60);
  EXPECT_FLOAT_EQ(z[2], 0.5f);
  EXPECT_FLOAT_EQ(z[3], 80);
}

TEST(STrackTest, WrapperReportsItsBoxBeforeAndAfterActivation) {
  STrack t({10, 20, 50, 100}, 0.9f);
  EXPECT_EQ(t.track_id(), 0);
  EXPECT_FALSE(t.kalman_state().has_value());
  t.predict();  // no motion state yet: nothing happens
  EXPECT_EQ(t.tlbr(), (TrackBox{10, 20, 50, 100}));
  t.activate(1);
  expect_box_near(t.tlbr(), {10, 20, 50, 100});
  t.predict();
  expect_box_near(t.tlbr(), {10, 20, 50, 100});
}

TEST(STrackTest, ActivationTakesConsecutiveIdsAndWrappersTakeNone) {
  STrack a({0, 0, 10, 10}, 0.9), unused({0, 0, 10, 10}, 0.9), b({0, 0, 10, 10}, 0.9);
  const auto first = STrack::peek_next_id();
  a.activate(1);
  b.activate(1);
  EXPECT_EQ(a.track_id(), first);
  EXPECT_EQ(b.track_id(), first + 1);
  EXPECT_EQ(unused.track_id(), 0);
  EXPECT_EQ(STrack::peek_next_id(), first + 2);
}

TEST(STrackTest, IdsStayUniqueAcrossThreads) {
  constexpr int kThreads = 8, kPerThread = 500;
  std::vector<std::vector<std::int64_t>> ids(kThreads);
  const auto first = STrack::peek_next_id();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        STrack s({0, 0, 10, 10}, 0.9);
        s.activate(1);
        ids[t].push_back(s.track_id());
      }
    });
  for (auto& th : threads) th.join();
  std::vector<std::int64_t> all;
  for (const auto& v : ids) all.insert(all.end(), v.begin(), v.end());
  std::sort(all.begin(), all.end());
  std::vector<std::int64_t> expected(all.size());
  std::iota(expected.begin(), expected.end(), first);
  EXPECT_EQ(all, expected);
}

TEST(STrackTest, ConfirmedAtThirdHitOrFirstReactivation) {
  STrack t({10, 20, 50, 100}, 0.7);
  t.activate(1);
  EXPECT_EQ(t.hits(), 1);
  EXPECT_FALSE(t.is_activated());
  EXPECT_EQ(t.start_frame(), 1);
  t.update(STrack({12, 20, 52, 100}, 0.8), 2);
  EXPECT_EQ(t.hits(), 2);
  EXPECT_FALSE(t.is_activated());
  t.update(STrack({14, 20, 54, 100}, 0.65), 3);
  EXPECT_EQ(t.hits(), 3);
  EXPECT_TRUE(t.is_activated());
  EXPECT_DOUBLE_EQ(t.score(), 0.65);  // replaced, not averaged
  EXPECT_EQ(t.frame_id(), 3);
  EXPECT_EQ(t.start_frame(), 1);

  STrack u({10, 20, 50, 100}, 0.7);
  u.activate(4);
  const auto id = u.track_id();
  u.mark_lost();
  EXPECT_EQ(u.state(), TrackState::Lost);
  u.re_activate(STrack({11, 20, 51, 100}, 0.9), 6);
  EXPECT_EQ(u.state(), TrackState::Tracked);
  EXPECT_TRUE(u.is_activated());
  EXPECT_EQ(u.hits(), 1);
  EXPECT_EQ(u.track_id(), id);
  EXPECT_EQ(u.frame_id(), 6);
  EXPECT_EQ(u.start_frame(), 4);
  EXPECT_DOUBLE_EQ(u.score(), 0.9);
}

TEST(STrackTest, DetectedBoxStaysWhileReportedBoxFollowsMotion) {
  STrack t({100, 100, 200, 180}, 0.9);
  t.activate(1);
  for (int step = 1; step <= 6; ++step) {
    t.predict();
    const float dx = 10.0f * step;
    t.update(STrack({100 + dx, 100, 200 + dx, 180}, 0.9), step + 1);
  }
  EXPECT_EQ(t.detected_tlbr(), (TrackBox{100, 100, 200, 180}));
  EXPECT_GT(t.tlbr()[0], 150.0f);

  // Lost: the step of the last match and the motion state stay; prediction
  // keeps moving the box at its last velocity.
  const auto last_match = t.frame_id();
  t.mark_lost();
  EXPECT_EQ(t.frame_id(), last_match);
  ASSERT_TRUE(t.kalman_state().has_value());
  const float vx = t.kalman_state()->mean[4];
  EXPECT_GT(vx, 5.0f);
  const float x_before = t.tlbr()[0];
  t.predict();
  t.predict();
  EXPECT_NEAR(t.tlbr()[0] - x_before, 2 * vx, 1e-3f);
  t.mark_removed();
  EXPECT_EQ(t.state(), TrackState::Removed);
}

// ---------------------------------------------------------------- association

std::vector<STrack> wrappers(const std::vector<TrackBox>& boxes) {
  std::vector<STrack> out;
  for (const auto& b : boxes) out.emplace_back(b, 0.9);
  return out;
}

std::vector<const STrack*> ptrs(const std::vector<STrack>& v) {
  std::vector<const STrack*> out;
  for (const auto& s : v) out.push_back(&s);
  return out;
}

TEST(IouDistanceTest, CostsForKnownBoxPairs) {
  const auto tracks = wrappers({{0, 0, 10, 10}});
  const auto dets = wrappers({
      {0, 0, 10, 10},   // identical
      {10, 0, 20, 10},  // touching along an edge
      {20, 20, 30, 30}, // apart
      {5, 0, 15, 10},   // half overlap: IoU 50/150
  });
  const CostMatrix cost = iou_distance(ptrs(tracks), ptrs(dets));
  ASSERT_EQ(cost.rows, 1);
  ASSERT_EQ(cost.cols, 4);
  EXPECT_EQ(cost(0, 0), 0.0f);
  EXPECT_EQ(cost(0, 1), 1.0f);
  EXPECT_EQ(cost(0, 2), 1.0f);
  EXPECT_NEAR(cost(0, 3), 1.0f - 50.0f / 150.0f, 1e-6f);
}

TEST(IouDistanceTest, EmptySidesGiveEmptyShapes) {
  const auto three = wrappers({{0, 0, 1, 1}, {0, 0, 1, 1}, {0, 0, 1, 1}});
  const CostMatrix a = iou_distance({}, ptrs(three));
  EXPECT_EQ(a.rows, 0);
  EXPECT_EQ(a.cols, 3);
  const CostMatrix b = iou_distance(ptrs(three), {});
  EXPECT_EQ(b.rows, 3);
  EXPECT_EQ(b.cols, 0);
}

TEST(IouDistanceTest, NonFiniteBoxesNeverMatchNorBlockOthers) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const auto tracks = wrappers({{0, 0, 10, 10}, {nan, 0, 10, 10}});
  const auto dets = wrappers({{inf, 0, 10, 10}, {0, 0, 10, 10}, {nan, nan, nan, nan}});
  const CostMatrix cost = iou_distance(ptrs(tracks), ptrs(dets));
  for (int j = 0; j < 3; ++j) EXPECT_EQ(cost(1, j), inf) << j;
  EXPECT_EQ(cost(0, 0), inf);
  EXPECT_EQ(cost(0, 2), inf);
  const Assignment a = linear_assignment(cost, 0.7);
  EXPECT_EQ(a.matches, (std::vector<std::pair<int, int>>{{0, 1}}));
  EXPECT_EQ(a.unmatched_rows, std::vector<int>{1});
  EXPECT_EQ(a.unmatched_cols, (std::vector<int>{0, 2}));
}

CostMatrix matrix(int rows, int cols, std::vector<float> values) {
  CostMatrix m(rows, cols);
  m.values = std::move(values);
  return m;
}

TEST(LinearAssignmentTest, GreedyRowOrderCases) {
  using Pairs = std::vector<std::pair<int, int>>;
  using Idx = std::vector<int>;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    CostMatrix cost;
    double thresh;
    Pairs matches;
    Idx rows, cols;
  };
  const Case cases[] = {
      {"no tracks", CostMatrix(0, 3), 0.7, {}, {}, {0, 1, 2}},
      {"no detections", CostMatrix(2, 0), 0.7, {}, {0, 1}, {}},
      {"one to one", matrix(2, 2, {0.1f, 0.9f, 0.8f, 0.2f}), 0.7, {{0, 0}, {1, 1}}, {}, {}},
      // Row 1 is cheaper on column 0, but row 0 comes first; row 1 does not
      // fall back to column 1 even though it would pass.
      {"earlier row wins, no second choice", matrix(2, 2, {0.4f, 0.9f, 0.1f, 0.3f}), 0.7,
       {{0, 0}}, {1}, {1}},
      {"equal cost takes lowest column", matrix(1, 3, {0.5f, 0.2f, 0.2f}), 0.7, {{0, 1}}, {},
       {0, 2}},
      {"cost equal to threshold refused", matrix(1, 2, {0.7f, 0.9f}), 0.7, {}, {0}, {0, 1}},
      {"cost just under threshold accepted",
       matrix(1, 1, {std::nextafter(0.7f, 0.0f)}), 0.7, {{0, 0}}, {}, {}},
      {"three tracks two detections", matrix(3, 2, {0.1f, 0.5f, 0.2f, 0.3f, 0.05f, 0.6f}), 0.7,
       {{0, 0}}, {1, 2}, {1}},
      {"NaN cost never chosen", matrix(1, 2, {nan, 0.4f}), 0.7, {{0, 1}}, {}, {0}},
      {"looser threshold", matrix(1, 1, {0.6f}), 0.5, {}, {0}, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Assignment a = linear_assignment(c.cost, c.thresh);
    EXPECT_EQ(a.matches, c.matches);
    EXPECT_EQ(a.unmatched_rows, c.rows);
    EXPECT_EQ(a.unmatched_cols, c.cols);
  }
}

}  // namespace
}  // namespace korvane
