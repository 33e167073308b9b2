/*
 * Checks that a model file's signature can be read and that models run on the CPU with the
 * expected numbers. The signature gives the input's name, element type and shape and the output
 * names without a session being made. A session is built from a file and an optional provider
 * list, then takes one cv::Mat and returns a cv::Mat per output. The detector and reader checks
 * draw a known shape into the input and look for it in the result; the others cover output order
 * and refusals.
 */
#include "cv_engine/inference.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace korvane {
namespace {

using testing::fixture_path;

TEST(ModelSignature, ReadsFirstInputAndOutputsFromTheFile) {
  const ModelSignature reader = read_model_signature(fixture_path("models/cct_xs_v1_global.onnx"));
  EXPECT_EQ(reader.input_name, "image");
  EXPECT_EQ(reader.input_elem_type, 2);  // uint8
  // A fixed dimension carries its size and an empty name; an open one carries a name and no size.
  EXPECT_EQ(reader.input_shape,
            (std::vector<ModelDim>{{1, ""}, {64, ""}, {256, ""}, {3, ""}}));
  EXPECT_EQ(reader.output_names, (std::vector<std::string>{"output"}));

  const ModelSignature open = read_model_signature(fixture_path("detector_open_dims.onnx"));
  EXPECT_EQ(open.input_elem_type, 1);  // float
  EXPECT_EQ(open.input_shape, (std::vector<ModelDim>{{std::nullopt, "batch"}, {3, ""},
                                                     {std::nullopt, "height"}, {std::nullopt, "width"}}));

  EXPECT_THROW(read_model_signature(fixture_path("not_a_model.onnx")), std::runtime_error);
  EXPECT_THROW(read_model_signature(fixture_path("missing.onnx")), std::runtime_error);
}

TEST(InferenceSession, ReturnsOutputsInDeclaredOrder) {
  InferenceSession session(fixture_path("two_outputs.onnx"));
  EXPECT_EQ(session.get_providers(), (std::vector<std::string>{kCpuExecutionProvider}));
  const cv::Mat x = (cv::Mat_<float>(1, 2) << -1.0f, 2.0f);
  const std::vector<cv::Mat> out = session.run(x);
  ASSERT_EQ(out.size(), 2u);
  // For x = -1 the sigmoid is 1 / (1 + e), about 0.269, while relu gives 0, so swapped outputs
  // would fail.
  EXPECT_NEAR(out[0].at<float>(0), 1.0f / (1.0f + std::exp(1.0f)), 1e-6f);  // sigmoid first
  EXPECT_EQ(out[1].at<float>(0), 0.0f);                                      // then relu
  EXPECT_EQ(out[1].at<float>(1), 2.0f);
}

TEST(InferenceSession, FloatNchwAndByteNhwcInputsBothRun) {
  // The detector layout: 1 x 3 x 640 x 640 floats, a red square in the middle.
  InferenceSession detector(fixture_path("models/yolov8n.onnx"));
  const int nchw[] = {1, 3, 640, 640};
  cv::Mat tensor(4, nchw, CV_32F, cv::Scalar(0));
  // This header owns no memory: it covers the first plane of the tensor, so drawing here writes
  // the model's input. The square spans columns 300 to 339, which gives a centre of 320 and a
  // width of 40.
  cv::Mat red_plane(640, 640, CV_32F, tensor.ptr<float>());
  red_plane(cv::Rect(300, 300, 40, 40)).setTo(1.0f);
  const cv::Mat boxes = detector.run(tensor).front();
  ASSERT_EQ(boxes.dims, 3);
  EXPECT_EQ(boxes.size[1], 84);
  EXPECT_NEAR(boxes.at<float>(0, 0, 0), 320.0f, 1e-3f);  // cx of candidate 0 (red)
  EXPECT_NEAR(boxes.at<float>(0, 2, 0), 40.0f, 1e-3f);   // its width

  // The reader layout: 1 x 64 x 256 x 3 bytes; all white reads blank (class 20).
  InferenceSession reader(fixture_path("models/cct_xs_v1_global.onnx"));
  const int nhwc[] = {1, 64, 256, 3};
  cv::Mat canvas(4, nhwc, CV_8U, cv::Scalar(255));
  // Slot 1 in yellow (RGB 255, 255, 0) reads as class 2.
  cv::Mat view(64, 256, CV_8UC3, canvas.ptr());
  view(cv::Rect(36, 13, 24, 38)).setTo(cv::Scalar(255, 255, 0));
  const cv::Mat scores = reader.run(canvas).front();
  ASSERT_EQ(scores.dims, 3);
  ASSERT_EQ(scores.size[1], 8);
  auto best = [&](int slot) {
    // Scores lie slot after slot with size[2] classes each, so slot 1 starts size[2] floats in.
    // The result is the index of the highest score.
    const float* row = scores.ptr<float>() + slot * scores.size[2];
    return std::max_element(row, row + scores.size[2]) - row;
  };
  EXPECT_EQ(best(0), 20);
  EXPECT_EQ(best(1), 2);
}

TEST(InferenceSession, RefusesBadFilesAndProviders) {
  EXPECT_THROW(InferenceSession(fixture_path("missing.onnx")), std::runtime_error);
  EXPECT_THROW(InferenceSession(fixture_path("not_a_model.onnx")), std::runtime_error);
  // An unknown provider name gives invalid_argument, which is not a runtime_error, so a handler
  // for the file errors above would not catch it. An empty list does give runtime_error.
  EXPECT_THROW(InferenceSession(fixture_path("two_outputs.onnx"), {"TensorrtExecutionProvider"}),
               std::invalid_argument);
  EXPECT_THROW(InferenceSession(fixture_path("two_outputs.onnx"), {}), std::runtime_error);
  // Without a CUDA device the CUDA provider is skipped, not an error.
  InferenceSession cpu(fixture_path("two_outputs.onnx"), {kCudaExecutionProvider, kCpuExecutionProvider});
  EXPECT_EQ(cpu.get_providers(), (std::vector<std::string>{kCpuExecutionProvider}));
  // An input the model refuses fails the run with an error.
  InferenceSession detector(fixture_path("models/yolov8n.onnx"));
  EXPECT_THROW(detector.run(cv::Mat(3, 7, CV_32F, cv::Scalar(0))), std::runtime_error);
}

}  // namespace
}  // namespace korvane
