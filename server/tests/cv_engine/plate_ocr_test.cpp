/*
 * Tests a plate reader built from an ONNX model and a YAML config: which files and configs it
 * accepts, how it falls back from GPU to CPU, how it letterboxes a picture into a byte tensor, and
 * how it turns class scores into text through the config's alphabet. Tests that need a special
 * config write one into a temporary directory and build their own reader, while the others share
 * one built on first use. The last test chains two detectors with the reader, so a frame goes from
 * vehicle box to plate box to text.
 */
#include "cv_engine/plate_ocr.h"

#include <fstream>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "cv_engine/onnx_detector.h"
#include "cv_engine/test_pictures.h"
#include "support/test_support.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using testing::fixture_path;

const fs::path kModel = fixture_path("models/cct_xs_v1_global.onnx");
const fs::path kConfig = fixture_path("models/cct_xs_v1_global_plate_config.yaml");

// Building a reader prints to stdout, so the tests that capture output construct their own instead
// of calling this inside a capture.
SecureLocalPlateOCR& reader() {
  static SecureLocalPlateOCR ocr(kModel, kConfig);
  return ocr;
}

// A plate picture (BGR) of the given size with `text` in its slots.
cv::Mat plate_picture(cv::Size size, std::string_view text) {
  cv::Mat image(size, CV_8UC3);
  testing::draw_plate(image, cv::Rect({0, 0}, size), text);
  return image;
}

class PlateReaderConfig : public testing::TempDirTest {
 protected:
  fs::path write(const std::string& name, const std::string& bytes) {
    const fs::path p = tmp / name;
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is returned. Binary mode keeps the bytes exactly as given.
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  // Each call overwrites the same config.yaml, so a test can load several configs in turn.
  SecureLocalPlateOCR load(const std::string& yaml) { return SecureLocalPlateOCR(kModel, write("config.yaml", yaml)); }
};

TEST_F(PlateReaderConfig, MissingFilesAreReportedBeforeAnythingIsRead) {
  const fs::path missing_model = tmp / "model.onnx";
  const fs::path missing_config = tmp / "config.yaml";
  struct Case {
    fs::path model, config;
    std::string message;
  };
  // With both files missing the model is the one reported, which fixes the order of the checks.
  const Case cases[] = {
      {missing_model, missing_config, "Encrypted model not found: " + missing_model.string()},
      {missing_model, kConfig, "Encrypted model not found: " + missing_model.string()},
      {kModel, missing_config, "Encrypted config not found: " + missing_config.string()},
  };
  for (const Case& c : cases) {
    ::testing::internal::CaptureStdout();
    try {
      SecureLocalPlateOCR ocr(c.model, c.config);
      // Non-fatal on purpose: the capture below must still be collected, since googletest allows
      // one stdout capture at a time.
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const FileNotFoundError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  }
}

TEST_F(PlateReaderConfig, RefusesConfigurationsThatAreNotOneUtf8Mapping) {
  // Bad bytes inside a quoted string must be caught as well as bad structure: ED A0 80 would be
  // the surrogate U+D800, and C0 80 is a two-byte spelling of U+0000.
  const std::string cases[] = {
      "",                           // empty file
      "# only a comment\n",         // no document
      "- a\n- b\n",                 // a list at the top
      "just text\n",                // a text at the top
      "img_height: [1, 2\n",        // not YAML
      "alphabet: \"AB\xff\"\n",     // not UTF-8
      "alphabet: \"\xed\xa0\x80\"\n",  // an encoded surrogate
      "alphabet: \"\xc0\x80\"\n",   // an overlong form
      "a: 1\n---\nb: 2\n",          // two documents
  };
  for (const std::string& yaml : cases) {
    // Any exception type will do; only the refusal is fixed here. The printer escapes bytes that
    // would garble the failure message.
    EXPECT_THROW(load(yaml), std::exception) << ::testing::PrintToString(yaml);
  }
}

TEST_F(PlateReaderConfig, TakesDefaultsAndKeepsOtherKeys) {
  SecureLocalPlateOCR defaults = load("other: 1\n");
  EXPECT_EQ(defaults.img_height(), 64);
  EXPECT_EQ(defaults.img_width(), 256);
  EXPECT_TRUE(defaults.alphabet().empty());
  EXPECT_EQ(defaults.pad_char(), "_");
  // Keys the reader has no use for stay readable through config().
  EXPECT_EQ(defaults.config()["other"].as<int>(), 1);
  EXPECT_EQ(defaults.model_path(), kModel);

  SecureLocalPlateOCR set = load("img_height: 32\nimg_width: 128\nalphabet: \"0Ä京_\"\npad_char: \"#\"\n");
  EXPECT_EQ(set.img_height(), 32);
  EXPECT_EQ(set.img_width(), 128);
  // The text is split by code point, not by byte: its 7 UTF-8 bytes give 4 entries. A byte split
  // would shift the class index of each later character.
  EXPECT_EQ(set.alphabet(), (std::vector<std::string>{"0", "Ä", "京", "_"}));
  EXPECT_EQ(set.pad_char(), "#");

  // A list gives one entry per item; an unquoted number is still text.
  EXPECT_EQ(load("alphabet: [AB, C, 7]\n").alphabet(), (std::vector<std::string>{"AB", "C", "7"}));
  // The leading zero survives because the scalar is taken as text; read as a number it would be
  // lost.
  EXPECT_EQ(load("alphabet: 0123\n").alphabet(), (std::vector<std::string>{"0", "1", "2", "3"}));
}

TEST_F(PlateReaderConfig, PrintsWhereTheModelRunsAndFallsBackToTheCpu) {
  ::testing::internal::CaptureStdout();
  { SecureLocalPlateOCR ocr(kModel, kConfig); }
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[OCR] Encrypted model + config loaded on: CPU\n");

  std::vector<std::vector<std::string>> asked;
  const SessionFactory cuda_breaks = [&](const fs::path& model, const std::vector<std::string>& providers) {
    // Records each attempt so the order of the provider lists can be checked afterwards.
    asked.push_back(providers);
    // Only an attempt that puts CUDA first fails, so the CPU retry gets a real session.
    if (providers.front() == kCudaExecutionProvider) throw std::runtime_error("no CUDA device");
    return std::make_unique<InferenceSession>(model, providers);
  };
  ::testing::internal::CaptureStdout();
  SecureLocalPlateOCR ocr(kModel, kConfig, cuda_breaks);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "[OCR] GPU Init failed, falling back to CPU. Error: no CUDA device\n"
            "[OCR] Encrypted model + config loaded on: CPU\n");
  // Exactly two attempts: CUDA with CPU behind it, then CPU alone.
  EXPECT_EQ(asked, (std::vector<std::vector<std::string>>{{kCudaExecutionProvider, kCpuExecutionProvider},
                                                          {kCpuExecutionProvider}}));
  // The reader must also work after the fallback, not merely be constructed.
  EXPECT_EQ(ocr.run(plate_picture({160, 40}, "12")), "12");

  // A second failure ends construction with its own error.
  const SessionFactory always_breaks = [](const fs::path&, const std::vector<std::string>& providers) {
    // A one-entry list marks the CPU retry, so the message tells which attempt's error reached the
    // caller.
    throw std::runtime_error(providers.size() == 1 ? "cpu failed" : "gpu failed");
    // Never reached, but it gives the lambda its return type. Without it the type would be void
    // and the lambda would not convert to SessionFactory.
    return std::unique_ptr<InferenceSession>();
  };
  ::testing::internal::CaptureStdout();
  try {
    SecureLocalPlateOCR broken(kModel, kConfig, always_breaks);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "cpu failed");
  }
  ::testing::internal::GetCapturedStdout();
}

TEST(PlateReaderPreprocess, LetterboxesOntoTheBlackCanvas) {
  struct Case {
    cv::Size picture;
    cv::Rect placed;
  };
  // The scale is min(256 / w, 64 / h), with truncated sizes and halved padding. For 100 x 50:
  // min(2.56, 1.28) = 1.28 gives 128 x 64, and (256 - 128) / 2 = 64 columns on the left.
  const Case cases[] = {
      {{100, 50}, {64, 0, 128, 64}},
      {{512, 64}, {0, 16, 256, 32}},
      {{256, 64}, {0, 0, 256, 64}},
      {{49, 5}, {0, 19, 255, 26}},  // 49 * (256 / 49) truncates to 255: last column stays black
      {{10, 1000}, {128, 0, 0, 64}},  // one side truncates to nothing: all black
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.picture));
    const cv::Mat tensor = reader().preprocess(cv::Mat(c.picture, CV_8UC3, cv::Scalar(10, 20, 30)));
    ASSERT_EQ(tensor.dims, 4);
    // The model input is raw bytes with the channels last, unlike the detector's scaled floats
    // with the channels first.
    EXPECT_EQ(tensor.type(), CV_8U);
    EXPECT_EQ(std::vector<int>(tensor.size.p, tensor.size.p + 4), (std::vector<int>{1, 64, 256, 3}));
    // A header over the tensor's own memory, not a copy, so the tensor must outlive it. The
    // const_cast only satisfies the constructor; nothing writes through it.
    const cv::Mat canvas(64, 256, CV_8UC3, const_cast<uchar*>(tensor.ptr()));
    cv::Mat expected(64, 256, CV_8UC3, cv::Scalar(0, 0, 0));
    // For the placement of width 0 this sets no pixel, leaving the expected canvas black.
    expected(c.placed).setTo(cv::Scalar(10, 20, 30));  // channels kept as given (RGB in)
    EXPECT_EQ(cv::norm(canvas, expected, cv::NORM_INF), 0.0);
  }
  // A grey picture becomes RGB on the canvas.
  const cv::Mat tensor = reader().preprocess(cv::Mat(64, 256, CV_8UC1, cv::Scalar(77)));
  const cv::Mat canvas(64, 256, CV_8UC3, const_cast<uchar*>(tensor.ptr()));
  EXPECT_EQ(cv::norm(canvas, cv::Mat(64, 256, CV_8UC3, cv::Scalar(77, 77, 77)), cv::NORM_INF), 0.0);
}

// Output 1 x positions x classes with the given best class at each position.
cv::Mat scores_with_best(const std::vector<int>& best, int classes) {
  const int dims[] = {1, static_cast<int>(best.size()), classes};
  cv::Mat out(3, dims, CV_32F, cv::Scalar(0.1));
  // Classes lie together per position. For best {0, 0, 2, 1} with 3 classes the peaks land at 0,
  // 3, 8 and 10. Each index must be below classes, or it would spill into the next position.
  for (std::size_t p = 0; p < best.size(); ++p) out.ptr<float>()[p * classes + best[p]] = 0.9f;
  return out;
}

TEST_F(PlateReaderConfig, DecodesBestClassesThroughTheAlphabet) {
  // This makes class 0 "A", class 1 "7" and class 2 the default pad character.
  SecureLocalPlateOCR ocr = load("alphabet: \"A7_\"\n");
  struct Case {
    std::vector<int> best;
    int classes;
    std::string text;
  };
  const Case cases[] = {
      {{0, 0, 2, 1}, 3, "AA7"},     // repeats kept, pad dropped
      {{1, 3, 4, 0}, 5, "7A"},      // indices past the alphabet give nothing
      {{2, 2, 2}, 3, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ocr.decode(scores_with_best(c.best, c.classes)), c.text);

  // Equal scores: the lowest index wins.
  const int dims[] = {1, 1, 3};
  EXPECT_EQ(ocr.decode(cv::Mat(3, dims, CV_32F, cv::Scalar(0.5))), "A");
  // Only batch entry 0 is read.
  const int two[] = {2, 1, 3};
  cv::Mat batch(3, two, CV_32F, cv::Scalar(0));
  // Element 1 is class 1 of entry 0, and element 3 is class 0 of entry 1. Reading on into the
  // second entry would give "7A".
  batch.ptr<float>()[1] = 1.0f;
  batch.ptr<float>()[3] = 1.0f;
  EXPECT_EQ(ocr.decode(batch), "7");
  EXPECT_THROW(ocr.decode(cv::Mat(4, 3, CV_32F)), std::invalid_argument);

  // With an empty alphabet each class index lies past its end, so the text is empty rather than an
  // error.
  EXPECT_EQ(load("pad_char: x\n").decode(scores_with_best({0, 1}, 3)), "");  // no alphabet
}

TEST_F(PlateReaderConfig, RunsOnEveryKindOfSource) {
  const cv::Mat bgr = plate_picture({160, 40}, "2J4");
  const fs::path png = tmp / "plate.png";
  // PNG is lossless, so reading the file back gives the same pixels as the matrix.
  ASSERT_TRUE(cv::imwrite(png.string(), bgr));
  EXPECT_EQ(reader().run(png), "2J4");
  EXPECT_EQ(reader().run(png.string()), "2J4");
  // Without the flag a matrix is taken as BGR, the order OpenCV itself uses.
  EXPECT_EQ(reader().run(bgr), "2J4");
  EXPECT_EQ(reader().run(bgr, true), "2J4");

  cv::Mat rgb;
  cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
  EXPECT_EQ(reader().run(rgb, false), "2J4");
  // Taken as BGR, red and blue trade places: yellow and cyan swap, J becomes H.
  EXPECT_EQ(reader().run(rgb, true), "4H2");

  // Two dimensions are grey whatever is_bgr says: 85 is "0", 170 is "1".
  cv::Mat grey(40, 160, CV_8UC1);
  testing::draw_plate(grey, {0, 0, 160, 40}, "01");
  EXPECT_EQ(reader().run(grey, true), "01");
  EXPECT_EQ(reader().run(grey, false), "01");

  // An empty source, float pixels and four channels are refused with the same message.
  for (const PlateImageSource& bad : {PlateImageSource{}, PlateImageSource{cv::Mat(40, 160, CV_32FC3)},
                                      PlateImageSource{cv::Mat(40, 160, CV_8UC4)}}) {
    try {
      reader().run(bad);
      ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "Unsupported image source type.");
    }
  }
  EXPECT_THROW(reader().run(tmp / "missing.png"), FileNotFoundError);
  // A file that exists but cannot be decoded is a different case from a missing one.
  EXPECT_THROW(reader().run(write("broken.png", "not a picture")), std::runtime_error);
  EXPECT_THROW(reader().run(cv::Mat(0, 10, CV_8UC3)), std::invalid_argument);
}

TEST(PlateReaderRun, ReadsDrawnPlatesOfSeveralSizes) {
  // Mostly 4:1, like the canvas, so they fill it; 161 x 41 is slightly off and leaves a few black
  // columns.
  const cv::Size sizes[] = {{160, 40}, {200, 50}, {96, 24}, {400, 100}, {161, 41}, {64, 16}};
  const std::string_view texts[] = {"AB12CD", "0123456", "789ABCDE", "FGHIJ", "7 7 7", ""};
  for (const cv::Size size : sizes) {
    for (const std::string_view text : texts) {
      std::string expected(text);
      // Spaces are expected to leave no trace in the reading: "7 7 7" comes back as "777".
      std::erase(expected, ' ');
      EXPECT_EQ(reader().run(plate_picture(size, text)), expected) << size << " " << text;
    }
  }
}

TEST(PlateReaderRun, ReadsThePlateTheDetectorsFindInAFrame) {
  // The pipeline's road: vehicle box -> crop with 10 px margin -> plate box ->
  // truncated crop -> reading.
  SecureONNXDetector vehicles(fixture_path("models/yolov8n.onnx").string(), 0.3);
  SecureONNXDetector plates(fixture_path("models/license_plate_detector.onnx").string(), 0.3);
  struct Case {
    cv::Size frame;
    cv::Rect car;
    cv::Rect plate;
    std::string text;
  };
  const Case cases[] = {
      {{1280, 720}, {300, 200, 400, 240}, {420, 360, 160, 40}, "AB12CD"},
      {{1920, 1080}, {901, 433, 500, 300}, {1051, 603, 200, 50}, "J0H7"},
      {{640, 480}, {100, 150, 300, 200}, {190, 280, 120, 30}, "5E6F"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    cv::Mat frame(c.frame, CV_8UC3, testing::kBackground);
    testing::fill(frame, c.car, testing::kCarRed);
    testing::draw_plate(frame, c.plate, c.text);

    const Detections cars = vehicles(frame, std::vector<std::int64_t>{2, 3, 5, 7});
    ASSERT_EQ(cars.size(), 1u);
    const auto& b = cars.boxes[0];
    // The cast drops the fraction before the margin is added, and the clamp matters because
    // detector boxes may lie outside the frame. For the first car, an exact box gives a crop from
    // (290, 190) to (710, 450).
    const int x1 = std::max(0, static_cast<int>(b[0]) - 10), y1 = std::max(0, static_cast<int>(b[1]) - 10);
    const int x2 = std::min(frame.cols, static_cast<int>(b[2]) + 10);
    const int y2 = std::min(frame.rows, static_cast<int>(b[3]) + 10);
    // Its rows keep the full frame's stride, so the detector and the reader must cope with a
    // matrix that is not continuous in memory.
    const cv::Mat crop = frame(cv::Range(y1, y2), cv::Range(x1, x2));  // a view, not a copy

    const Detections found = plates(crop);
    ASSERT_EQ(found.size(), 1u);
    const auto& p = found.boxes[0];
    // These coordinates are relative to the crop, not the frame, and no margin is added this time.
    const int px1 = std::max(0, static_cast<int>(p[0])), py1 = std::max(0, static_cast<int>(p[1]));
    const int px2 = std::min(crop.cols, static_cast<int>(p[2]));
    const int py2 = std::min(crop.rows, static_cast<int>(p[3]));
    // Another view, now into the crop, passed on as BGR by default.
    EXPECT_EQ(reader().run(crop(cv::Range(py1, py2), cv::Range(px1, px2))), c.text);
  }
}

}  // namespace
}  // namespace korvane
