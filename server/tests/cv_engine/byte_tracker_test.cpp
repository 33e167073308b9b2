#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cv_engine/byte_tracker.h"

namespace korvane {
namespace {

using Ids = std::vector<std::int64_t>;

struct Det {
  TrackBox box;
  float score;
};

// One tracker step: its detections and what must come out. Ids are counted
// from 1 for the first id taken in the scenario.
struct Step {
  std::vector<Det> dets;
  Ids ids;
  int tracked = -1;  // expected list sizes; -1 leaves them unchecked
  int lost = -1;
};

struct Scenario {
  std::string name;
  std::vector<Step> steps;
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

TrackerOutput step_tracker(ByteTracker& tracker, const std::vector<Det>& dets) {
  std::vector<TrackBox> boxes;
  std::vector<float> scores;
  for (const Det& d : dets) {
    boxes.push_back(d.box);
    scores.push_back(d.score);
  }
  return tracker.update(boxes, scores);
}

// Each track in at most one list, in the list that matches its state.
void expect_lists_consistent(const ByteTracker& tracker) {
  std::set<const STrack*> seen;
  for (const auto& t : tracker.tracked()) {
    EXPECT_EQ(t->state(), TrackState::Tracked);
    EXPECT_TRUE(seen.insert(t.get()).second) << "track held twice";
  }
  for (const auto& t : tracker.lost()) {
    EXPECT_EQ(t->state(), TrackState::Lost);
    EXPECT_TRUE(seen.insert(t.get()).second) << "track held twice";
  }
}

void run_scenario(const Scenario& sc) {
  ByteTracker tracker;
  const std::int64_t base = STrack::peek_next_id();
  for (std::size_t i = 0; i < sc.steps.size(); ++i) {
    const Step& s = sc.steps[i];
    SCOPED_TRACE("step " + std::to_string(i + 1));
    const TrackerOutput out = step_tracker(tracker, s.dets);
    EXPECT_EQ(tracker.frame_id(), static_cast<std::int64_t>(i + 1));
    ASSERT_EQ(out.boxes.size(), out.ids.size());
    std::vector<std::int64_t> rel;
    for (auto id : out.ids) rel.push_back(id - base + 1);
    EXPECT_EQ(rel, s.ids);
    if (s.tracked >= 0) {
      EXPECT_EQ(static_cast<int>(tracker.tracked().size()), s.tracked);
    }
    if (s.lost >= 0) {
      EXPECT_EQ(static_cast<int>(tracker.lost().size()), s.lost);
    }
    expect_lists_consistent(tracker);
  }
}

TrackBox car(float x, float y = 200, float w = 120, float h = 80) { return {x, y, x + w, y + h}; }

void add_empty(std::vector<Step>& steps, int n, int tracked = -1, int lost = -1) {
  for (int i = 0; i < n; ++i) steps.push_back({{}, {}, tracked, lost});
}

// Three hits on a still box: the track is output from the third step on.
void add_confirmed(std::vector<Step>& steps, const TrackBox& box) {
  for (int k = 0; k < 3; ++k) steps.push_back({{{box, 0.9f}}, k == 2 ? Ids{1} : Ids{}});
}

std::vector<Scenario> scenarios() {
  std::vector<Scenario> out;
  const float nan = std::numeric_limits<float>::quiet_NaN();

  {  // Two vehicles seen on every step: confirmed at their third hit, ids kept.
    Scenario sc{"followed every step keeps ids", {}};
    sc.steps.push_back({{{car(100), 0.9f}}, {}, 1, 0});
    sc.steps.push_back({{{car(108), 0.9f}, {car(700, 400), 0.8f}}, {}, 2, 0});
    sc.steps.push_back({{{car(116), 0.9f}, {car(694, 400), 0.8f}}, {1}, 2, 0});
    for (int k = 3; k < 8; ++k)
      sc.steps.push_back(
          {{{car(100 + 8.0f * k), 0.9f}, {car(700 - 6.0f * (k - 1), 400), 0.8f}}, {1, 2}, 2, 0});
    out.push_back(sc);
  }
  {  // The recognition loop's cadence: detections on every third step only.
    Scenario sc{"detections every third step keep ids", {}};
    add_empty(sc.steps, 2, 0, 0);
    for (int k = 0; k < 5; ++k) {
      const float dx = 24.0f * k;  // 8 px per step
      sc.steps.push_back(
          {{{car(100 + dx), 0.9f}, {car(900 - dx, 450), 0.7f}}, k == 0 ? Ids{} : Ids{1, 2}, 2, 0});
      if (k < 4) add_empty(sc.steps, 2, 0, 2);
    }
    out.push_back(sc);
  }
  {  // Last matched at step 3: still found again at step 34.
    Scenario sc{"lost and found again within the time-out", {}};
    add_confirmed(sc.steps, car(300));
    add_empty(sc.steps, 30, 0, 1);
    sc.steps.push_back({{{car(302), 0.9f}}, {1}, 1, 0});
    out.push_back(sc);
  }
  {  // Last matched at step 3: removed at the end of step 34, a new id after.
    Scenario sc{"lost too long is removed", {}};
    add_confirmed(sc.steps, car(300));
    add_empty(sc.steps, 30, 0, 1);  // steps 4..33
    sc.steps.push_back({{}, {}, 0, 0});  // step 34
    sc.steps.push_back({{{car(300), 0.9f}}, {}, 1, 0});
    sc.steps.push_back({{{car(300), 0.9f}}, {}, 1, 0});
    sc.steps.push_back({{{car(300), 0.9f}}, {2}, 1, 0});
    out.push_back(sc);
  }
  {
    Scenario sc{"weak detections keep tracks but start none", {}};
    sc.steps.push_back({{{car(300), 0.9f}, {car(800), 0.3f}}, {}, 1, 0});
    sc.steps.push_back({{{car(300), 0.9f}, {car(800), 0.45f}}, {}, 1, 0});
    sc.steps.push_back({{{car(300), 0.9f}}, {1}, 1, 0});
    // Only a weak box on the track: the second round keeps it tracked.
    sc.steps.push_back({{{car(301), 0.3f}}, {1}, 1, 0});
    // A weak box elsewhere: no new track, and the track is lost.
    sc.steps.push_back({{{car(800), 0.3f}}, {}, 0, 1});
    // A weak box on a lost track does not find it again.
    sc.steps.push_back({{{car(301), 0.3f}}, {}, 0, 1});
    // A confident box below the start score does find it again...
    sc.steps.push_back({{{car(301), 0.55f}}, {1}, 1, 0});
    // ...but starts nothing on its own.
    sc.steps.push_back({{{car(301), 0.9f}, {car(800), 0.55f}}, {1}, 1, 0});
    out.push_back(sc);
  }
  {  // IoU about 0.41: only a first-round (confident) match pairs it.
    Scenario sc{"score thresholds are inclusive and exclusive as they should", {}};
    add_confirmed(sc.steps, car(300));
    sc.steps.push_back({{{car(350), 0.5f}}, {1}, 1, 0});
    sc.steps.push_back({{{car(350), 0.1f}}, {}, 0, 1});
    out.push_back(sc);
  }
  {  // One detection overlapping two tracks: the earlier track takes it.
    Scenario sc{"pool order decides a shared detection", {}};
    for (int k = 0; k < 3; ++k)
      sc.steps.push_back({{{{0, 0, 100, 100}, 0.9f}, {{40, 0, 140, 100}, 0.9f}},
                          k == 2 ? Ids{1, 2} : Ids{}});
    sc.steps.push_back({{{{30, 0, 130, 100}, 0.9f}}, {1}, 1, 1});
    out.push_back(sc);
  }
  {  // Two detections overlapping one track: the closer one wins.
    Scenario sc{"closest detection wins and the other may start a track", {}};
    add_confirmed(sc.steps, {0, 0, 100, 100});
    sc.steps.push_back({{{{20, 0, 120, 100}, 0.58f}, {{5, 0, 105, 100}, 0.9f}}, {1}, 1, 0});
    sc.steps.push_back({{{{25, 0, 125, 100}, 0.9f}, {{6, 0, 106, 100}, 0.9f}}, {1}, 2, 0});
    sc.steps.push_back({{{{26, 0, 126, 100}, 0.9f}, {{7, 0, 107, 100}, 0.9f}}, {1}, 2, 0});
    sc.steps.push_back({{{{27, 0, 127, 100}, 0.9f}, {{8, 0, 108, 100}, 0.9f}}, {1, 2}, 2, 0});
    out.push_back(sc);
  }
  {  // Boxes the motion model cannot follow never start tracks nor take ids.
    Scenario sc{"unusable boxes are ignored", {}};
    sc.steps.push_back({{{{nan, 0, 10, 10}, 0.9f}, {{10, 50, 60, 50}, 0.9f}}, {}, 0, 0});
    sc.steps.push_back({{{car(300), 0.9f}}, {}, 1, 0});
    sc.steps.push_back({{{car(300), 0.9f}, {{10, 50, 60, 50}, 0.9f}}, {}, 1, 0});
    sc.steps.push_back({{{car(300), 0.9f}}, {1}, 1, 0});
    out.push_back(sc);
  }
  {  // A box drawn upside down is still a detection: it starts a track and takes an id.
    Scenario sc{"upside-down boxes take track ids", {}};
    const TrackBox flipped{500, 400, 620, 320};
    sc.steps.push_back({{{flipped, 0.9f}, {car(100), 0.9f}}, {}, 2, 0});
    sc.steps.push_back({{{car(104), 0.9f}}, {}, 1, 1});
    sc.steps.push_back({{{car(108), 0.9f}}, {2}, 1, 1});
    out.push_back(sc);
  }
  return out;
}

class TrackerScenario : public ::testing::TestWithParam<Scenario> {};

TEST_P(TrackerScenario, IdsAndListsPerStep) { run_scenario(GetParam()); }

std::string scenario_test_name(const ::testing::TestParamInfo<Scenario>& info) {
  std::string n;
  for (char c : info.param.name) n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return n;
}

INSTANTIATE_TEST_SUITE_P(ByteTracker, TrackerScenario, ::testing::ValuesIn(scenarios()),
                         scenario_test_name);

TEST(ByteTrackerTest, OutputBoxesFollowTheVehicle) {
  ByteTracker tracker;
  TrackerOutput out;
  for (int k = 0; k < 10; ++k) out = step_tracker(tracker, {{car(100 + 10.0f * k), 0.9f}});
  ASSERT_EQ(out.boxes.size(), 1u);
  const TrackBox want = car(190);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(out.boxes[0][i], want[i], 3.0f) << i;
  // The motion model has picked up the speed of 10 px per step.
  EXPECT_GT(tracker.tracked().front()->kalman_state()->mean[4], 5.0f);
}

TEST(ByteTrackerTest, EmptyStepGivesEmptyOutput) {
  ByteTracker tracker;
  TrackerOutput out = tracker.update({}, {});
  EXPECT_TRUE(out.boxes.empty());
  EXPECT_TRUE(out.ids.empty());
  EXPECT_EQ(tracker.frame_id(), 1);
}

TEST(ByteTrackerTest, MismatchedInputSizesAreRefused) {
  ByteTracker tracker;
  const std::vector<TrackBox> boxes{car(0), car(200)};
  const std::vector<float> scores{0.9f};
  EXPECT_THROW(tracker.update(boxes, scores), std::invalid_argument);
}

TEST(ByteTrackerTest, SettingsAndTimeOut) {
  struct Case {
    int frame_rate, track_buffer, max_time_lost;
  };
  for (const Case& c : {Case{30, 30, 30}, Case{25, 30, 25}, Case{20, 31, 20}, Case{1, 1, 0}}) {
    ByteTrackerSettings s;
    s.frame_rate = c.frame_rate;
    s.track_buffer = c.track_buffer;
    EXPECT_EQ(ByteTracker(s).max_time_lost(), c.max_time_lost)
        << c.frame_rate << " fps, buffer " << c.track_buffer;
  }
  const ByteTracker d;
  EXPECT_EQ(d.track_high_thresh(), 0.5);
  EXPECT_EQ(d.track_low_thresh(), 0.1);
  EXPECT_EQ(d.new_track_thresh(), 0.6);
  EXPECT_EQ(d.match_thresh(), 0.7);
  EXPECT_EQ(d.frame_id(), 0);
}

// ---------------------------------------------------------------- golden file

const char* golden_path() {
  return KORVANE_SOURCE_DIR "/server/tests/fixtures/tracker_golden.json";
}

double rounded(float v) { return std::round(static_cast<double>(v) * 1000.0) / 1000.0; }

void write_golden(const nlohmann::ordered_json& doc) {
  std::ofstream f(golden_path(), std::ios::trunc);
  f << "{\"frame_size\": " << doc["frame_size"].dump() << ", \"frames\": [\n";
  const auto& frames = doc["frames"];
  for (std::size_t i = 0; i < frames.size(); ++i)
    f << frames[i].dump() << (i + 1 < frames.size() ? ",\n" : "\n");
  f << "]}\n";
}

// A recorded sequence of moving boxes with the track output it gave when the
// tracker was checked; any change in association or motion shows up here.
TEST(TrackerGolden, RecordedSequenceGivesRecordedTracks) {
  std::ifstream in(golden_path());
  ASSERT_TRUE(in) << golden_path();
  auto doc = nlohmann::ordered_json::parse(in);
  const bool record = std::getenv("KORVANE_RECORD_TRACKER_GOLDEN") != nullptr;

  ByteTracker tracker;
  const std::int64_t base = STrack::peek_next_id();
  std::set<std::int64_t> all_ids;
  for (auto& frame : doc["frames"]) {
    SCOPED_TRACE("step " + frame["step"].dump());
    std::vector<TrackBox> boxes;
    std::vector<float> scores;
    for (const auto& b : frame["boxes"])
      boxes.push_back({b[0].get<float>(), b[1].get<float>(), b[2].get<float>(), b[3].get<float>()});
    for (const auto& s : frame["scores"]) scores.push_back(s.get<float>());
    const TrackerOutput out = tracker.update(boxes, scores);

    nlohmann::ordered_json got_boxes = nlohmann::ordered_json::array();
    nlohmann::ordered_json got_ids = nlohmann::ordered_json::array();
    for (std::size_t k = 0; k < out.ids.size(); ++k) {
      got_ids.push_back(out.ids[k] - base + 1);
      all_ids.insert(out.ids[k] - base + 1);
      got_boxes.push_back({rounded(out.boxes[k][0]), rounded(out.boxes[k][1]),
                           rounded(out.boxes[k][2]), rounded(out.boxes[k][3])});
    }
    if (record) {
      frame["expected"] = {{"ids", got_ids}, {"boxes", got_boxes}};
      continue;
    }
    ASSERT_TRUE(frame.contains("expected"))
        << "no recorded output; run once with KORVANE_RECORD_TRACKER_GOLDEN=1";
    const auto& want = frame["expected"];
    ASSERT_EQ(got_ids, want["ids"]);
    for (std::size_t k = 0; k < got_boxes.size(); ++k)
      for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(got_boxes[k][i].get<double>(), want["boxes"][k][i].get<double>(), 0.01)
            << "track " << got_ids[k] << " coordinate " << i;
  }
  if (record) {
    write_golden(doc);
    GTEST_SKIP() << "recorded " << golden_path();
  }
  // The scene's four vehicles keep four ids, whatever their gaps.
  EXPECT_EQ(all_ids, (std::set<std::int64_t>{1, 2, 3, 4}));
}

}  // namespace
}  // namespace korvane
