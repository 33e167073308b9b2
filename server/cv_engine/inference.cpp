/*
 * Opens an ONNX model file on the first execution provider that works here and runs it.
 * Construction reads the file's declared input and outputs, has OpenCV load the same file, then
 * tries the providers in the caller's order. The names read in the first step matter later: each
 * run binds its input and requests its outputs by them. OpenCV's own exceptions from loading and
 * running are turned into std::runtime_error, so callers need not know about cv::Exception there.
 */
#include "cv_engine/inference.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <unordered_set>

#include <onnx/onnx_pb.h>
#include <opencv2/core/cuda.hpp>

namespace korvane {
namespace fs = std::filesystem;

namespace {

// Both checks are needed: OpenCV can have the backend on a machine without a device, and the
// device count is negative when the driver is missing or incompatible, hence the test for more
// than zero.
bool cuda_usable() {
  const auto backends = cv::dnn::getAvailableBackends();
  const bool built_in = std::any_of(backends.begin(), backends.end(), [](const auto& b) {
    return b.first == cv::dnn::DNN_BACKEND_CUDA;
  });
  return built_in && cv::cuda::getCudaEnabledDeviceCount() > 0;
}

}  // namespace

ModelSignature read_model_signature(const fs::path& model_path) {
  std::ifstream in(model_path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open model file: " + model_path.string());
  onnx::ModelProto model;
  if (!model.ParseFromIstream(&in) || !model.has_graph())
    throw std::runtime_error("not an ONNX model: " + model_path.string());

  const onnx::GraphProto& graph = model.graph();
  // Some ONNX files list their weights among the graph inputs too. Collecting the initialiser
  // names first lets the loop below skip those and find the input that a caller must supply.
  std::unordered_set<std::string> initialisers;
  for (const auto& init : graph.initializer()) initialisers.insert(init.name());

  ModelSignature sig;
  for (const auto& input : graph.input()) {
    if (initialisers.count(input.name())) continue;
    sig.input_name = input.name();
    const auto& tensor = input.type().tensor_type();
    sig.input_elem_type = tensor.elem_type();
    for (const auto& dim : tensor.shape().dim()) {
      // A dimension with neither a number nor a name is still pushed, as an open one, so positions
      // in input_shape keep matching the model's axes.
      ModelDim d;
      if (dim.has_dim_value()) d.value = dim.dim_value();
      else if (dim.has_dim_param()) d.name = dim.dim_param();
      sig.input_shape.push_back(std::move(d));
    }
    break;
  }
  if (sig.input_name.empty()) throw std::runtime_error("model has no input: " + model_path.string());
  for (const auto& output : graph.output()) sig.output_names.push_back(output.name());
  if (sig.output_names.empty()) throw std::runtime_error("model has no output: " + model_path.string());
  return sig;
}

InferenceSession::InferenceSession(const fs::path& model_path, const std::vector<std::string>& providers) {
  // Every name is checked before the file is touched, so an unknown one is refused even when an
  // earlier entry in the list would have been usable.
  for (const auto& p : providers) {
    if (p != kCudaExecutionProvider && p != kCpuExecutionProvider)
      throw std::invalid_argument("unknown execution provider: " + p);
  }
  if (!fs::exists(model_path)) throw std::runtime_error("model file not found: " + model_path.string());
  _signature = read_model_signature(model_path);
  try {
    _net = cv::dnn::readNetFromONNX(model_path.string());
  } catch (const cv::Exception& e) {
    throw std::runtime_error("cannot load model " + model_path.string() + ": " + e.what());
  }
  if (_net.empty()) throw std::runtime_error("cannot load model " + model_path.string());

  // The first usable provider ends the constructor. Entries after the CPU provider are therefore
  // never looked at.
  for (const auto& p : providers) {
    if (p == kCpuExecutionProvider) {
      _net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
      _net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
      _active_providers = {kCpuExecutionProvider};
      return;
    }
    if (!cuda_usable()) continue;  // as with a CPU-only runtime: skipped, not an error
    _net.setPreferableBackend(cv::dnn::DNN_BACKEND_CUDA);
    _net.setPreferableTarget(cv::dnn::DNN_TARGET_CUDA);
    // The CUDA backend sets itself up on the first run: do it now so a broken
    // device fails construction rather than the first frame.
    const bool fixed = std::all_of(_signature.input_shape.begin(), _signature.input_shape.end(),
                                   [](const ModelDim& d) { return d.is_fixed() && *d.value > 0; });
    // A trial run needs concrete sizes. With an open dimension it is skipped, and the backend's
    // setup then falls to the first real run.
    if (fixed) {
      std::vector<int> dims;
      for (const auto& d : _signature.input_shape) dims.push_back(static_cast<int>(*d.value));
      const int type = _signature.input_elem_type == onnx::TensorProto::UINT8 ? CV_8U : CV_32F;
      try {
        run(cv::Mat(dims, type, cv::Scalar(0)));
      } catch (const std::exception& e) {
        throw std::runtime_error(std::string("CUDA initialisation failed: ") + e.what());
      }
    }
    // The CPU is listed as well because OpenCV runs layers that its CUDA backend does not support
    // there.
    _active_providers = {kCudaExecutionProvider, kCpuExecutionProvider};
    return;
  }
  // Reached when the list is empty or names only the CUDA provider on a machine that cannot use
  // it.
  throw std::runtime_error("no usable execution provider for " + model_path.string());
}

std::vector<cv::Mat> InferenceSession::run(const cv::Mat& input) {
  std::vector<cv::Mat> outputs;
  try {
    _net.setInput(input, _signature.input_name);
    _net.forward(outputs, _signature.output_names);
  } catch (const cv::Exception& e) {
    throw std::runtime_error(std::string("inference failed: ") + e.what());
  }
  // The network reuses its buffers on the next run.
  for (auto& m : outputs) m = m.clone();
  return outputs;
}

}  // namespace korvane
