#pragma once
// Object detector over a model with the YOLOv8 output layout: letterbox
// pre-processing, one inference, decoding, class filter and suppression.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "cv_engine/inference.h"

namespace korvane {

// A detector's result, ordered by decreasing score. Boxes are (x1, y1, x2, y2)
// in the pixels of the image that was passed in, neither rounded nor clipped.
struct Detections {
  std::vector<std::array<float, 4>> boxes;
  std::vector<float> scores;
  std::vector<std::int64_t> class_ids;

  std::size_t size() const { return scores.size(); }
  bool empty() const { return scores.empty(); }
};

// The letterboxed input of one call and what maps boxes back to the image.
struct Letterbox {
  cv::Mat tensor;                // 1 x 3 x input_height x input_width floats, RGB, 0..1
  double scale = 1.0;            // image pixels -> tensor pixels
  std::pair<int, int> padding;   // (pad_w, pad_h): columns left of, rows above the image
};

class SecureONNXDetector {
 public:
  // Loads the model. Throws when the file is missing, unreadable or refused.
  explicit SecureONNXDetector(const std::string& model_path, double conf_threshold = 0.25,
                              double iou_threshold = 0.45);

  // Detects objects in a BGR image (height x width x 3 bytes). `class_filter`
  // keeps only the listed class ids; nullopt keeps every class.
  Detections operator()(const cv::Mat& image,
                        const std::optional<std::vector<std::int64_t>>& class_filter = std::nullopt);

  // Letterboxes a BGR image onto the model's input. Throws
  // std::invalid_argument for an image with no pixels or not 8-bit 3-channel.
  Letterbox preprocess(const cv::Mat& image_arr) const;

  // Decodes the first output (1 x (4 + C) x N), applies the confidence
  // threshold and class filter, maps boxes back to the image and suppresses
  // overlaps.
  Detections postprocess(const std::vector<cv::Mat>& outputs, double scale, std::pair<int, int> padding,
                         const std::optional<std::vector<std::int64_t>>& class_filter = std::nullopt) const;

  // Greedy class-agnostic suppression: row indices kept, highest score first.
  // A box is dropped when its IoU with a kept box exceeds the threshold.
  static std::vector<std::size_t> _nms(const std::vector<std::array<float, 4>>& boxes,
                                       const std::vector<float>& scores, double iou_threshold);

  double conf_threshold() const { return _conf_threshold; }
  double iou_threshold() const { return _iou_threshold; }
  const std::string& input_name() const { return _input_name; }
  const std::vector<ModelDim>& input_shape() const { return _input_shape; }
  int input_height() const { return _input_height; }
  int input_width() const { return _input_width; }
  InferenceSession& session() { return *_session; }

 private:
  std::unique_ptr<InferenceSession> _session;
  double _conf_threshold;
  double _iou_threshold;
  std::string _input_name;
  std::vector<ModelDim> _input_shape;
  int _input_height = 640;
  int _input_width = 640;
};

}  // namespace korvane
