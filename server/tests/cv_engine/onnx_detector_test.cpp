/*
 * Exercises an ONNX object detector stage by stage, then end to end: reading the model's declared
 * input, letterboxing a picture into the input tensor, turning raw output rows into boxes in image
 * coordinates, and suppressing overlaps. The post-processing tests skip inference and pass
 * hand-made output tensors straight in, while the last group draws coloured rectangles and expects
 * the generated models to find them. Many tests share one lazily built detector and so rely on a
 * call leaving nothing behind for the next; the threaded test gives each thread its own. Many
 * expected values are compared exactly, because truncation and pixel offsets are part of the
 * contract.
 */
#include "cv_engine/onnx_detector.h"

#include <cmath>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "cv_engine/test_pictures.h"
#include "support/test_support.h"

namespace korvane {
namespace {

using testing::fixture_path;

// Divided in double and narrowed once, so the tests can compare filler pixels with exact equality.
// Dividing in another precision or order could differ in the last bit.
const float kFiller = static_cast<float>(114.0 / 255.0);
const std::vector<std::int64_t> kVehicleClasses{2, 3, 5, 7};

std::string model(const std::string& name) { return fixture_path(name).string(); }

// Loads the model on the first call and reuses it for the rest of the program. A load failure
// therefore surfaces in whichever test calls this first.
SecureONNXDetector& vehicle_detector() {
  static SecureONNXDetector d(model("models/yolov8n.onnx"));
  return d;
}

// One YOLOv8 output: rows of (cx, cy, w, h, class scores...), one per candidate.
cv::Mat output_of(const std::vector<std::vector<float>>& candidates) {
  // The row length comes from the first candidate, so the list must not be empty and the other
  // candidates must be at least as long.
  const int values = static_cast<int>(candidates.front().size());
  const int n = static_cast<int>(candidates.size());
  const int dims[] = {1, values, n};
  cv::Mat out(3, dims, CV_32F);
  // The layout is value-major: one value of all candidates lies together before the next value
  // starts. With 3 candidates, cy (v = 1) of candidate 2 lands at 1 * 3 + 2 = 5.
  for (int c = 0; c < n; ++c)
    for (int v = 0; v < values; ++v) out.ptr<float>()[v * n + c] = candidates[static_cast<std::size_t>(c)][static_cast<std::size_t>(v)];
  return out;
}

float at(const cv::Mat& t, int c, int y, int x) {
  // Index order is batch, channel, row, column, so y comes before x. The batch index is fixed at
  // 0.
  const int idx[] = {0, c, y, x};
  return t.at<float>(idx);
}

TEST(DetectorInput, ReadsDeclaredShape) {
  struct Case {
    const char* file;
    int height, width;
    bool fixed_spatial;
  };
  // The open-dimension model declares no fixed height or width, yet must still report 640 x 640;
  // is_fixed() is what tells that fallback from a declared size.
  for (const Case& c : {Case{"models/yolov8n.onnx", 640, 640, true}, Case{"detector_open_dims.onnx", 640, 640, false},
                        Case{"detector_480x800.onnx", 480, 800, true}}) {
    SCOPED_TRACE(c.file);
    SecureONNXDetector d(model(c.file));
    EXPECT_EQ(d.input_name(), "images");
    ASSERT_EQ(d.input_shape().size(), 4u);
    EXPECT_EQ(d.input_height(), c.height);
    EXPECT_EQ(d.input_width(), c.width);
    EXPECT_EQ(d.input_shape()[2].is_fixed(), c.fixed_spatial);
    // Built from the path alone, so these are the default thresholds. The post-processing tests
    // below depend on both values through the shared detector.
    EXPECT_EQ(d.conf_threshold(), 0.25);
    EXPECT_EQ(d.iou_threshold(), 0.45);
  }
  // An open dimension keeps its symbolic name from the model, while the channel count next to it
  // stays a plain number.
  SecureONNXDetector open(model("detector_open_dims.onnx"));
  EXPECT_EQ(open.input_shape()[0].name, "batch");
  EXPECT_EQ(open.input_shape()[2].name, "height");
  EXPECT_EQ(open.input_shape()[3].name, "width");
  EXPECT_EQ(open.input_shape()[1].value, 3);
}

TEST(DetectorInput, RefusesMissingAndInvalidModels) {
  EXPECT_THROW(SecureONNXDetector(model("no_such_model.onnx")), std::runtime_error);
  EXPECT_THROW(SecureONNXDetector(model("not_a_model.onnx")), std::runtime_error);
}

TEST(Letterbox, ScalesTruncatesAndPads) {
  struct Case {
    int w, h;
    double scale;
    int pad_w, pad_h, new_w, new_h;
  };
  // The scale is the smaller of 640 / w and 640 / h, sizes truncate, and the padding is half the
  // remainder rounded down. For 100 x 33: scale 6.4, height 211.2 becomes 211, and (640 - 211) / 2
  // = 214.5 becomes 214, which leaves 215 filler rows below against 214 above.
  const Case cases[] = {
      {1280, 720, 0.5, 0, 140, 640, 360},
      {1920, 1080, 640.0 / 1920.0, 0, 140, 640, 360},
      {100, 33, 6.4, 0, 214, 640, 211},
      {77, 50, 640.0 / 77.0, 0, 112, 639, 415},  // 77 * (640 / 77) truncates to 639
      {20, 10, 32.0, 0, 160, 640, 320},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    const cv::Mat image(c.h, c.w, CV_8UC3, cv::Scalar(200, 200, 200));
    const Letterbox lb = vehicle_detector().preprocess(image);
    EXPECT_DOUBLE_EQ(lb.scale, c.scale);
    EXPECT_EQ(lb.padding, std::make_pair(c.pad_w, c.pad_h));
    ASSERT_EQ(lb.tensor.dims, 4);
    EXPECT_EQ(lb.tensor.size[0], 1);
    EXPECT_EQ(lb.tensor.size[1], 3);
    EXPECT_EQ(lb.tensor.size[2], 640);
    EXPECT_EQ(lb.tensor.size[3], 640);
    // The pasted area is exactly new_w x new_h at the padding offset.
    const float inside = 200.0f / 255.0f;
    for (int ch = 0; ch < 3; ++ch) {
      // The picture has one flat colour, so resizing cannot blend in other values and exact
      // equality holds even at the corners of the pasted area.
      EXPECT_EQ(at(lb.tensor, ch, c.pad_h, c.pad_w), inside);
      EXPECT_EQ(at(lb.tensor, ch, c.pad_h + c.new_h - 1, c.pad_w + c.new_w - 1), inside);
      if (c.pad_h > 0) {
        EXPECT_EQ(at(lb.tensor, ch, c.pad_h - 1, c.pad_w), kFiller);
      }
      if (c.pad_h + c.new_h < 640) {
        EXPECT_EQ(at(lb.tensor, ch, c.pad_h + c.new_h, c.pad_w), kFiller);
      }
      // Of these cases only 77 x 50 gets here: its width is 639 and its left padding 1 / 2 = 0, so
      // the one spare column, 639, must be filler on the right.
      if (c.new_w < 640) {
        EXPECT_EQ(at(lb.tensor, ch, c.pad_h, c.pad_w + c.new_w), kFiller);
      }
    }
  }
}

TEST(Letterbox, FillerEverywhereOutsideAndChannelsInRgbOrder) {
  // Pure blue in BGR: red channel 0 and green 0, blue 1 inside the image.
  const cv::Mat image(720, 1280, CV_8UC3, cv::Scalar(255, 0, 0));
  const Letterbox lb = vehicle_detector().preprocess(image);
  EXPECT_EQ(kFiller, 0.44705883f);
  // Matches are counted and compared once at the end, so a wrong area gives one failure instead of
  // up to 409,600 of them.
  int filler = 0, pasted = 0;
  for (int y = 0; y < 640; ++y) {
    // The scaled picture is 360 rows high and starts at row 140, so its last row is 499.
    const bool in_image = y >= 140 && y < 500;
    for (int x = 0; x < 640; ++x) {
      if (in_image) {
        // OpenCV stores blue first, so the 255 must move from picture channel 0 to tensor channel
        // 2.
        pasted += at(lb.tensor, 0, y, x) == 0.0f && at(lb.tensor, 1, y, x) == 0.0f && at(lb.tensor, 2, y, x) == 1.0f;
      } else {
        filler += at(lb.tensor, 0, y, x) == kFiller && at(lb.tensor, 1, y, x) == kFiller && at(lb.tensor, 2, y, x) == kFiller;
      }
    }
  }
  EXPECT_EQ(pasted, 640 * 360);
  EXPECT_EQ(filler, 640 * 280);
}

TEST(Letterbox, WideModelInput) {
  // A non-square input exposes swapped height and width. The scale is min(800 / 1280, 480 / 720) =
  // 0.625, giving 800 x 450 and (480 - 450) / 2 = 15 rows of filler above and below.
  SecureONNXDetector d(model("detector_480x800.onnx"));
  const Letterbox lb = d.preprocess(cv::Mat(720, 1280, CV_8UC3, cv::Scalar(1, 2, 3)));
  EXPECT_DOUBLE_EQ(lb.scale, 0.625);
  EXPECT_EQ(lb.padding, std::make_pair(0, 15));
  EXPECT_EQ(lb.tensor.size[2], 480);
  EXPECT_EQ(lb.tensor.size[3], 800);
  EXPECT_EQ(at(lb.tensor, 0, 14, 0), kFiller);
  // Channel 0 of the tensor is red, the third value of the BGR scalar, hence 3. Row 15 is the
  // first picture row and row 464 the last.
  EXPECT_EQ(at(lb.tensor, 0, 15, 0), 3.0f / 255.0f);
  EXPECT_EQ(at(lb.tensor, 0, 464, 799), 3.0f / 255.0f);
  EXPECT_EQ(at(lb.tensor, 0, 465, 0), kFiller);
}

TEST(Letterbox, RefusesImagesWithoutPixels) {
  EXPECT_THROW(vehicle_detector().preprocess(cv::Mat()), std::invalid_argument);
  EXPECT_THROW(vehicle_detector().preprocess(cv::Mat(0, 10, CV_8UC3)), std::invalid_argument);
  // This one goes through the call operator, so the refusal is checked for a whole run as well as
  // for preprocess alone.
  EXPECT_THROW(vehicle_detector()(cv::Mat(10, 0, CV_8UC3)), std::invalid_argument);
  EXPECT_THROW(vehicle_detector().preprocess(cv::Mat(10, 10, CV_8UC1)), std::invalid_argument);
  // One column on a square input truncates to nothing: padding alone.
  const Letterbox thin = vehicle_detector().preprocess(cv::Mat(1000, 1, CV_8UC3, cv::Scalar(0, 0, 0)));
  // The scale is 640 / 1000 = 0.64, so the width of 0.64 truncates to 0 and half of 640 is left as
  // padding. The result is a valid tensor, not an error.
  EXPECT_EQ(thin.padding, std::make_pair(320, 0));
  EXPECT_EQ(at(thin.tensor, 0, 300, 320), kFiller);
}

// Post-processing on hand-made outputs. Scores start at column 4.
std::vector<float> candidate(float cx, float cy, float w, float h, std::vector<float> scores) {
  // Box centre and size first, then one score per class, the order output_of expects for a row.
  // The number of scores sets the number of classes.
  std::vector<float> v{cx, cy, w, h};
  v.insert(v.end(), scores.begin(), scores.end());
  return v;
}

Detections decode(const std::vector<std::vector<float>>& candidates,
                  const std::optional<std::vector<std::int64_t>>& filter = std::nullopt, double scale = 1.0,
                  std::pair<int, int> padding = {0, 0}) {
  // With the default scale 1 and no padding, tensor and image coordinates coincide, so most tests
  // can state boxes without converting them.
  return vehicle_detector().postprocess({output_of(candidates)}, scale, padding, filter);
}

TEST(Postprocess, ThresholdIsStrict) {
  struct Case {
    float score;
    bool kept;
  };
  // 0.25 is exactly representable as a float, so this case really sits on the threshold;
  // 0.2500001f rounds to a float slightly above it.
  for (const Case& c : {Case{0.25f, false}, Case{0.2500001f, true}, Case{0.1f, false}, Case{0.9f, true}}) {
    SCOPED_TRACE(c.score);
    const Detections d = decode({candidate(50, 50, 10, 10, {c.score, 0.0f, 0.0f})});
    EXPECT_EQ(d.size(), c.kept ? 1u : 0u);
    // Boxes, scores and class ids are parallel arrays: one index describes one detection, so their
    // lengths must agree after filtering.
    EXPECT_EQ(d.boxes.size(), d.size());
    EXPECT_EQ(d.class_ids.size(), d.size());
  }
}

TEST(Postprocess, ClassFilterLooksAtTheWinningClassOnly) {
  // Scores for classes 0..3; the filter keeps 2, 3, 5, 7.
  struct Case {
    std::vector<float> scores;
    // No value means no filter at all, which differs from a present but empty list: that one
    // allows no class.
    std::optional<std::vector<std::int64_t>> filter;
    std::size_t count;
    std::int64_t class_id;
    float confidence;
  };
  // The winner is picked before the filter is applied. In the first row class 2 is allowed and its
  // 0.55 beats the threshold, but class 0 wins with 0.6, so the candidate is dropped rather than
  // relabelled as class 2.
  const Case cases[] = {
      {{0.6f, 0.0f, 0.55f, 0.0f}, kVehicleClasses, 0, 0, 0},       // best class 0 is outside
      {{0.3f, 0.0f, 0.55f, 0.0f}, kVehicleClasses, 1, 2, 0.55f},   // best class 2 is inside
      {{0.3f, 0.0f, 0.55f, 0.0f}, std::vector<std::int64_t>{}, 0, 0, 0},  // empty filter keeps nothing
      {{0.3f, 0.0f, 0.55f, 0.0f}, std::vector<std::int64_t>{9}, 0, 0, 0},
      {{0.6f, 0.0f, 0.55f, 0.0f}, std::nullopt, 1, 0, 0.6f},
      {{0.0f, 0.7f, 0.7f, 0.7f}, std::nullopt, 1, 1, 0.7f},        // ties: lowest class index
  };
  for (const Case& c : cases) {
    const Detections d = decode({candidate(50, 50, 10, 10, c.scores)}, c.filter);
    // A fatal assertion, since a wrong count would make the reads of element 0 below run past the
    // arrays.
    ASSERT_EQ(d.size(), c.count);
    if (c.count) {
      EXPECT_EQ(d.class_ids[0], c.class_id);
      EXPECT_EQ(d.scores[0], c.confidence);
    }
  }
}

TEST(Postprocess, MapsBoxesBackToTheImage) {
  // 1280 x 720 frame on 640 x 640: scale 0.5, padding (0, 140).
  Detections d = decode({candidate(320, 320, 100, 50, {0.0f, 0.0f, 0.9f})}, std::nullopt, 0.5, {0, 140});
  ASSERT_EQ(d.size(), 1u);
  // Centre and size become corners first, then padding is subtracted, then the scale divided out.
  // Left: (320 - 50 - 0) / 0.5 = 540; top: (320 - 25 - 140) / 0.5 = 310. Dividing before removing
  // the padding would shift the box.
  EXPECT_EQ(d.boxes[0], (std::array<float, 4>{540, 310, 740, 410}));
  // Boxes reaching into the padding or past the tensor are neither clipped nor rounded.
  d = decode({candidate(10, 150, 40, 40, {0.9f}), candidate(630, 490, 40.5f, 40, {0.8f})}, std::nullopt, 0.5,
             {0, 140});
  ASSERT_EQ(d.size(), 2u);
  // Top edge: 150 - 20 = 130 lies in the padding, and (130 - 140) / 0.5 = -20 stays negative.
  // Callers that crop with these boxes have to clamp them.
  EXPECT_EQ(d.boxes[0], (std::array<float, 4>{-20, -20, 60, 60}));
  // Right edge: (630 + 20.25) / 0.5 = 1300.5, past the 1280-pixel frame and with its fraction
  // kept.
  EXPECT_EQ(d.boxes[1], (std::array<float, 4>{1219.5f, 660, 1300.5f, 740}));
}

TEST(Postprocess, SuppressesAcrossClassesAndOrdersByScore) {
  // A single-class layout (1 x 5 x N) gives class 0 and its one score.
  Detections d = decode({candidate(50, 50, 100, 100, {0.5f}), candidate(250, 250, 100, 100, {0.7f}),
                         candidate(52, 50, 100, 100, {0.6f})});
  // The first and third boxes are 2 pixels apart: overlap 9800, union 10200, IoU about 0.96. The
  // 0.5 one gives way to the 0.6 one, and the distant 0.7 box leads the result.
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d.scores, (std::vector<float>{0.7f, 0.6f}));
  EXPECT_EQ(d.class_ids, (std::vector<std::int64_t>{0, 0}));
  // Two identical boxes of different classes: only the higher-scored one stays.
  d = decode({candidate(50, 50, 20, 20, {0.0f, 0.0f, 0.8f}), candidate(50, 50, 20, 20, {0.9f, 0.0f, 0.0f})});
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d.class_ids[0], 0);
  EXPECT_EQ(d.scores[0], 0.9f);
  // Nothing above the threshold: three empty arrays.
  d = decode({candidate(50, 50, 20, 20, {0.1f}), candidate(60, 50, 20, 20, {0.2f})});
  EXPECT_TRUE(d.empty());
  EXPECT_TRUE(d.boxes.empty());
  EXPECT_TRUE(d.class_ids.empty());
}

TEST(Postprocess, RefusesOutputsOfAnotherLayout) {
  // Three refusals: no output tensor, a batch of two, and a matrix without the batch dimension.
  EXPECT_THROW(vehicle_detector().postprocess({}, 1.0, {0, 0}), std::invalid_argument);
  const int dims[] = {2, 6, 3};
  EXPECT_THROW(vehicle_detector().postprocess({cv::Mat(3, dims, CV_32F, cv::Scalar(0))}, 1.0, {0, 0}),
               std::invalid_argument);
  EXPECT_THROW(vehicle_detector().postprocess({cv::Mat(4, 3, CV_32F, cv::Scalar(0))}, 1.0, {0, 0}),
               std::invalid_argument);
}

TEST(Nms, GreedyKeepsOverlapUpToTheThreshold) {
  using Boxes = std::vector<std::array<float, 4>>;
  struct Case {
    Boxes boxes;
    std::vector<float> scores;
    double iou;
    // Indices into the input rows, listed from the highest score down.
    std::vector<std::size_t> kept;
  };
  // Comparisons with NaN are false, so a rule that keeps a box when IoU <= threshold drops it,
  // while one that suppresses when IoU > threshold would keep it. The same matters for 0 / 0 with
  // boxes that have no area.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      // IoU 9000 / 11000 ~ 0.82: the second is suppressed.
      {{{0, 0, 100, 100}, {10, 0, 110, 100}, {200, 200, 300, 300}}, {0.9f, 0.8f, 0.7f}, 0.45, {0, 2}},
      // IoU 1/3: both stay.
      {{{0, 0, 100, 100}, {50, 0, 150, 100}}, {0.9f, 0.8f}, 0.45, {0, 1}},
      // IoU exactly 0.5 at threshold 0.5: both stay.
      {{{0, 0, 3, 1}, {1, 0, 4, 1}}, {0.9f, 0.8f}, 0.5, {0, 1}},
      // Order follows the scores, not the rows.
      {{{0, 0, 10, 10}, {20, 0, 30, 10}, {40, 0, 50, 10}}, {0.2f, 0.9f, 0.5f}, 0.45, {1, 2, 0}},
      // Two boxes without area: the union is zero, the lower one is dropped.
      {{{5, 5, 5, 5}, {5, 5, 5, 5}}, {0.9f, 0.8f}, 0.45, {0}},
      // A NaN coordinate makes the IoU undefined: dropped as well.
      {{{0, 0, 10, 10}, {nan, 0, 10, 10}}, {0.9f, 0.8f}, 0.45, {0}},
      {{}, {}, 0.45, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SecureONNXDetector::_nms(c.boxes, c.scores, c.iou), c.kept);
  }
}

// Whole runs on the generated models.
void expect_box_near(const std::array<float, 4>& box, const cv::Rect& r, float tolerance) {
  // The detector gives corners while cv::Rect holds a corner and a size, so the right and bottom
  // edges are x + width and y + height.
  EXPECT_NEAR(box[0], r.x, tolerance);
  EXPECT_NEAR(box[1], r.y, tolerance);
  EXPECT_NEAR(box[2], r.x + r.width, tolerance);
  EXPECT_NEAR(box[3], r.y + r.height, tolerance);
}

TEST(DetectorRun, FindsTheDrawnVehicleInFramesOfSeveralSizes) {
  struct Case {
    cv::Size frame;
    cv::Rect car;
  };
  const Case cases[] = {
      {{1280, 720}, {401, 203, 317, 190}},
      {{1920, 1080}, {1000, 500, 421, 263}},
      {{640, 480}, {37, 61, 200, 150}},
      {{320, 240}, {100, 100, 81, 47}},
      {{77, 50}, {10, 10, 30, 20}},
      {{2560, 1440}, {2000, 1000, 400, 250}},
      {{1000, 100}, {900, 20, 60, 50}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.frame));
    cv::Mat frame(c.frame, CV_8UC3, testing::kBackground);
    testing::fill(frame, c.car, testing::kCarRed);
    // A plate inside the car and a decoy beside it change nothing for the car.
    const cv::Rect plate(c.car.x + c.car.width / 4, c.car.y + c.car.height / 2, c.car.width / 2, c.car.width / 8);
    testing::draw_plate(frame, plate, "AB12");
    // Sizes follow the frame, with a floor of 4 pixels so the decoy stays visible on the smallest
    // frame: at 77 x 50, 77 / 20 = 3 is raised to 4.
    const cv::Rect decoy(c.frame.width / 20, c.frame.height * 3 / 4, std::max(4, c.frame.width / 20),
                         std::max(4, c.frame.height / 10));
    testing::fill(frame, decoy, testing::kPersonGreen);

    // The filter leaves out class 0, which the green decoy is reported as, so one detection
    // remains.
    Detections d = vehicle_detector()(frame, kVehicleClasses);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d.class_ids[0], 2);
    EXPECT_NEAR(d.scores[0], 0.9f, 1e-3f);
    expect_box_near(d.boxes[0], c.car, 1.0f);

    // The same frame without a filter brings the decoy back, which proves the filter, not the
    // model, removed it above.
    d = vehicle_detector()(frame);
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d.class_ids, (std::vector<std::int64_t>{2, 0}));
    expect_box_near(d.boxes[1], decoy, 1.0f);
  }
}

TEST(DetectorRun, TellsColoursApartAndFindsNothingOnAnEmptyFrame) {
  cv::Mat frame(720, 1280, CV_8UC3, testing::kBackground);
  EXPECT_TRUE(vehicle_detector()(frame).empty());
  testing::fill(frame, {100, 100, 300, 200}, testing::kTruckBlue);
  testing::fill(frame, {700, 300, 200, 100}, testing::kCarRed);
  const Detections d = vehicle_detector()(frame, kVehicleClasses);
  ASSERT_EQ(d.size(), 2u);
  // The blue box is drawn first but comes out second: results do not follow drawing order.
  EXPECT_EQ(d.class_ids, (std::vector<std::int64_t>{2, 7}));
  expect_box_near(d.boxes[0], {700, 300, 200, 100}, 1.0f);
  expect_box_near(d.boxes[1], {100, 100, 300, 200}, 1.0f);
}

TEST(DetectorRun, PlateDetectorFindsTheWhitePlateInAVehicleCrop) {
  SecureONNXDetector plates(model("models/license_plate_detector.onnx"), 0.3);
  for (const cv::Size crop : {cv::Size(220, 140), cv::Size(517, 303), cv::Size(900, 700)}) {
    SCOPED_TRACE(::testing::PrintToString(crop));
    cv::Mat image(crop, CV_8UC3, testing::kBackground);
    const cv::Rect body(10, 10, crop.width - 20, crop.height - 20);
    testing::fill(image, body, testing::kCarRed);
    // Placed inside the red body with integer divisions; a 220-pixel crop gives a plate of 73 x
    // 18.
    const cv::Rect plate(crop.width / 3, crop.height / 2, crop.width / 3, crop.width / 12);
    testing::draw_plate(image, plate, "7J0H");
    const Detections d = plates(image);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d.class_ids[0], 0);
    EXPECT_NEAR(d.scores[0], 0.9f, 1e-3f);
    expect_box_near(d.boxes[0], plate, 1.0f);
  }
  cv::Mat no_plate(200, 300, CV_8UC3, testing::kCarRed);
  // Vehicle red alone must not count as a plate.
  EXPECT_TRUE(plates(no_plate).empty());
}

TEST(DetectorRun, DetectorsOfSeveralCamerasRunAtTheSameTime) {
  // Each camera loads and calls its own detector on its own thread.
  constexpr int kCameras = 4;
  // Sized before any thread starts, so the vector never reallocates while threads write. Each
  // thread touches its own element, which needs no lock.
  std::vector<Detections> results(kCameras);
  std::vector<std::thread> threads;
  for (int i = 0; i < kCameras; ++i) {
    // The index is captured by value because the loop changes it while threads run; results is
    // captured by reference and outlives them through the joins below.
    threads.emplace_back([&results, i] {
      SecureONNXDetector d(model("models/yolov8n.onnx"), 0.3);
      cv::Mat frame(720, 1280, CV_8UC3, testing::kBackground);
      // Each camera's car sits 200 pixels further right, so a result mixed up between threads
      // would show as a wrong box.
      testing::fill(frame, {100 + 200 * i, 200, 150, 100}, testing::kCarRed);
      for (int round = 0; round < 3; ++round) results[static_cast<std::size_t>(i)] = d(frame, kVehicleClasses);
    });
  }
  // Results may be read only after the joins, which also make the threads' writes visible here.
  for (auto& t : threads) t.join();
  for (int i = 0; i < kCameras; ++i) {
    ASSERT_EQ(results[static_cast<std::size_t>(i)].size(), 1u);
    expect_box_near(results[static_cast<std::size_t>(i)].boxes[0], {100 + 200 * i, 200, 150, 100}, 1.0f);
  }
}

TEST(DetectorRun, OpenDimensionsRunAtTheDefaultSize) {
  // The model answers one class-0 box over the whole 640 x 640 tensor.
  SecureONNXDetector d(model("detector_open_dims.onnx"));
  const Detections r = d(cv::Mat(720, 1280, CV_8UC3, cv::Scalar(0, 0, 0)));
  ASSERT_EQ(r.size(), 1u);
  // The tensor-wide box includes the filler rows: top (0 - 140) / 0.5 = -280, bottom (640 - 140) /
  // 0.5 = 1000, for a frame only 720 high.
  EXPECT_EQ(r.boxes[0], (std::array<float, 4>{0, -280, 1280, 1000}));
  EXPECT_EQ(r.scores[0], 0.5f);
}

}  // namespace
}  // namespace korvane
