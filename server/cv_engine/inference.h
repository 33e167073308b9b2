#pragma once
// The one place that runs ONNX models. OpenCV's dnn module does the work;
// the model file's own description (first input, outputs) is read with the
// ONNX protobuf messages, since OpenCV has no getter for it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

namespace korvane {

inline constexpr const char* kCudaExecutionProvider = "CUDAExecutionProvider";
inline constexpr const char* kCpuExecutionProvider = "CPUExecutionProvider";

// One dimension of a declared shape: a whole number, or open (with the
// dimension's name when the model gives one).
struct ModelDim {
  std::optional<std::int64_t> value;
  std::string name;

  bool is_fixed() const { return value.has_value(); }
  bool operator==(const ModelDim&) const = default;
};

// What a model file declares about its interface.
struct ModelSignature {
  std::string input_name;               // the first input that is not an initialiser
  std::vector<ModelDim> input_shape;
  int input_elem_type = 0;              // ONNX TensorProto element type (1 float, 2 uint8)
  std::vector<std::string> output_names;  // in declared order
};

// Reads the signature from an ONNX file. Throws std::runtime_error when the
// file cannot be read or is not an ONNX model with at least one input and output.
ModelSignature read_model_signature(const std::filesystem::path& model_path);

// A loaded model. `providers` lists the execution providers in order of
// preference; the first one that is usable on this machine is taken (the
// CUDA provider only when OpenCV has its CUDA backend and a device is
// present). Throws when the file is missing or refused, when a provider name
// is unknown, or when no listed provider is usable.
class InferenceSession {
 public:
  explicit InferenceSession(const std::filesystem::path& model_path,
                            const std::vector<std::string>& providers = {kCudaExecutionProvider,
                                                                        kCpuExecutionProvider});

  const std::string& input_name() const { return _signature.input_name; }
  const std::vector<ModelDim>& input_shape() const { return _signature.input_shape; }
  int input_elem_type() const { return _signature.input_elem_type; }
  const std::vector<std::string>& output_names() const { return _signature.output_names; }
  // The providers in use, most preferred first (the CPU provider is always last).
  const std::vector<std::string>& get_providers() const { return _active_providers; }

  // Runs the model with `input` bound to the first input and returns every
  // output in the model's declared order. Not thread-safe: one caller at a time.
  std::vector<cv::Mat> run(const cv::Mat& input);

 private:
  ModelSignature _signature;
  cv::dnn::Net _net;
  std::vector<std::string> _active_providers;
};

}  // namespace korvane
