/*
 * Finds objects in an image with an ONNX detection model and returns their boxes in that image's
 * own pixels. A call shrinks or enlarges the image to fit the model's input, pads the rest, runs
 * the session, then filters the candidates by score and class and removes overlapping ones. The
 * scale and padding chosen on the way in are handed to the last stage, which needs exactly those
 * values to map boxes back.
 */
#include "cv_engine/onnx_detector.h"

#include <algorithm>
#include <numeric>
#include <stdexcept>

#include "cv_engine/resample.h"

namespace korvane {
namespace {

constexpr int kDefaultInputSize = 640;

// Applied to axes 2 and 3 of a batch, channels, height, width shape. A model that leaves its
// height open or declares fewer axes gets 640.
int dim_or_default(const std::vector<ModelDim>& shape, std::size_t index) {
  if (index < shape.size() && shape[index].is_fixed()) return static_cast<int>(*shape[index].value);
  return kDefaultInputSize;
}

}  // namespace

// The session is created with its default provider list, so CUDA is preferred and the CPU is the
// fallback. The input size is fixed here for the detector's lifetime.
SecureONNXDetector::SecureONNXDetector(const std::string& model_path, double conf_threshold,
                                       double iou_threshold)
    : _session(std::make_unique<InferenceSession>(model_path)),
      _conf_threshold(conf_threshold),
      _iou_threshold(iou_threshold),
      _input_name(_session->input_name()),
      _input_shape(_session->input_shape()),
      _input_height(dim_or_default(_input_shape, 2)),
      _input_width(dim_or_default(_input_shape, 3)) {}

Detections SecureONNXDetector::operator()(const cv::Mat& image,
                                          const std::optional<std::vector<std::int64_t>>& class_filter) {
  Letterbox lb = preprocess(image);
  return postprocess(_session->run(lb.tensor), lb.scale, lb.padding, class_filter);
}

Letterbox SecureONNXDetector::preprocess(const cv::Mat& image_arr) const {
  if (image_arr.empty() || image_arr.rows == 0 || image_arr.cols == 0)
    throw std::invalid_argument("detector: image has zero width or height");
  if (image_arr.type() != CV_8UC3) throw std::invalid_argument("detector: image must be 8-bit with 3 channels");

  const int h = image_arr.rows;
  const int w = image_arr.cols;
  Letterbox lb;
  // The smaller ratio makes both sides fit without distortion. A 1280 x 720 image for a 640 x 640
  // input gives min(0.5, 0.889) = 0.5, so it becomes 640 x 360 with 140 rows of padding above and
  // below.
  lb.scale = std::min(static_cast<double>(_input_width) / w, static_cast<double>(_input_height) / h);
  // The cap at the input size matters because the copy loop below writes without bounds checks.
  const int new_w = std::min(_input_width, static_cast<int>(w * lb.scale));
  const int new_h = std::min(_input_height, static_cast<int>(h * lb.scale));
  // Halving rounds down, so an odd leftover puts the extra pixel on the right or bottom: 5 spare
  // columns split into 2 and 3.
  const int pad_w = (_input_width - new_w) / 2;
  const int pad_h = (_input_height - new_h) / 2;
  lb.padding = {pad_w, pad_h};

  const int dims[] = {1, 3, _input_height, _input_width};
  lb.tensor.create(4, dims, CV_32F);
  // The padding grey is on the same 0 to 1 scale as the pixels. Filling the whole tensor first
  // means only the image area has to be written afterwards.
  lb.tensor.setTo(cv::Scalar(static_cast<float>(114.0 / 255.0)));
  // A side that truncates to nothing leaves a tensor of padding alone.
  if (new_w <= 0 || new_h <= 0) return lb;

  float lut[256];
  for (int i = 0; i < 256; ++i) lut[i] = static_cast<float>(i) / 255.0f;
  const cv::Mat resized = resample_bilinear(image_arr, new_w, new_h);
  const std::size_t plane = static_cast<std::size_t>(_input_height) * _input_width;
  float* base = lb.tensor.ptr<float>();
  for (int y = 0; y < new_h; ++y) {
    const uchar* src = resized.ptr<uchar>(y);
    // Index of the row's first image pixel within one colour plane. With 140 rows of padding, none
    // at the side and a width of 640, row 0 starts at 140 * 640 = 89600.
    const std::size_t row = static_cast<std::size_t>(pad_h + y) * _input_width + pad_w;
    for (int x = 0; x < new_w; ++x) {
      // BGR in, RGB planes out.
      base[row + x] = lut[src[3 * x + 2]];
      base[plane + row + x] = lut[src[3 * x + 1]];
      base[2 * plane + row + x] = lut[src[3 * x]];
    }
  }
  return lb;
}

Detections SecureONNXDetector::postprocess(const std::vector<cv::Mat>& outputs, double scale,
                                           std::pair<int, int> padding,
                                           const std::optional<std::vector<std::int64_t>>& class_filter) const {
  if (outputs.empty()) throw std::invalid_argument("detector: model gave no output");
  cv::Mat out = outputs.front();
  if (out.depth() != CV_32F) out.convertTo(out, CV_32F);
  // The row helper below computes plain pointer offsets, which is valid only when the values lie
  // in one block.
  if (!out.isContinuous()) out = out.clone();

  // Layout 1 x (4 + C) x N: every axis before the last two has length 1.
  const int nd = out.dims;
  int leading = 1;
  for (int i = 0; i + 2 < nd; ++i) leading *= out.size[i];
  const int values = nd >= 2 ? out.size[nd - 2] : 0;
  const int candidates = nd >= 2 ? out.size[nd - 1] : 0;
  // Four box values and at least one class score are required; 84 values per candidate, for
  // example, mean 80 classes.
  if (nd < 2 || leading != 1 || values < 5)
    throw std::invalid_argument("detector: output is not 1 x (4 + classes) x candidates");

  const float* data = out.ptr<float>();
  auto row = [&](int r) { return data + static_cast<std::size_t>(r) * candidates; };
  const float conf_thr = static_cast<float>(_conf_threshold);
  const int classes = values - 4;

  // Best class per candidate, a whole row of scores at a time (the rows are
  // contiguous; a candidate's scores are not).
  std::vector<float> best_score(row(4), row(4) + candidates);
  std::vector<int> best_class(static_cast<std::size_t>(candidates), 0);
  // Class 0 already seeds the best scores, so the search starts at 1. Only a strictly higher score
  // replaces the current one, which gives a tie to the lowest class number.
  for (int c = 1; c < classes; ++c) {
    const float* scores = row(4 + c);
    for (int n = 0; n < candidates; ++n) {
      if (scores[n] > best_score[static_cast<std::size_t>(n)]) {
        best_score[static_cast<std::size_t>(n)] = scores[n];
        best_class[static_cast<std::size_t>(n)] = c;
      }
    }
  }

  std::vector<int> kept;
  std::vector<float> confidences;
  std::vector<std::int64_t> class_ids;
  for (int n = 0; n < candidates; ++n) {
    const float conf = best_score[static_cast<std::size_t>(n)];
    const std::int64_t id = best_class[static_cast<std::size_t>(n)];
    // Written as a negation so that a NaN score is dropped along with those at or below the
    // threshold.
    if (!(conf > conf_thr)) continue;
    // No filter accepts every class, while a filter holding an empty list accepts none.
    if (class_filter && std::find(class_filter->begin(), class_filter->end(), id) == class_filter->end())
      continue;
    kept.push_back(n);
    confidences.push_back(conf);
    class_ids.push_back(id);
  }
  if (kept.empty()) return {};

  const float s = static_cast<float>(scale);
  const float pad_w = static_cast<float>(padding.first);
  const float pad_h = static_cast<float>(padding.second);
  std::vector<std::array<float, 4>> boxes;
  boxes.reserve(kept.size());
  // Turns centre and size into corners, then takes off the padding before dividing by the scale,
  // the reverse of the way in. With scale 0.5 and padding (0, 140), a 100 x 80 box centred on
  // (320, 320) becomes (540, 280, 740, 440). Nothing is clamped, so corners may lie outside the
  // image.
  for (int n : kept) {
    const float cx = row(0)[n], cy = row(1)[n], w = row(2)[n], h = row(3)[n];
    boxes.push_back({(cx - w / 2.0f - pad_w) / s, (cy - h / 2.0f - pad_h) / s,
                     (cx + w / 2.0f - pad_w) / s, (cy + h / 2.0f - pad_h) / s});
  }

  Detections result;
  // The indices returned are positions in the filtered lists, not candidate numbers, and come in
  // descending score order, which the result keeps.
  for (std::size_t i : _nms(boxes, confidences, _iou_threshold)) {
    result.boxes.push_back(boxes[i]);
    result.scores.push_back(confidences[i]);
    result.class_ids.push_back(class_ids[i]);
  }
  return result;
}

// Greedy suppression: the best remaining box is kept and those overlapping it too much are
// discarded. Classes are not passed in, so a box can suppress one of another class.
std::vector<std::size_t> SecureONNXDetector::_nms(const std::vector<std::array<float, 4>>& boxes,
                                                  const std::vector<float>& scores, double iou_threshold) {
  if (boxes.size() != scores.size()) throw std::invalid_argument("nms: boxes and scores differ in length");
  std::vector<std::size_t> keep;
  if (boxes.empty()) return keep;

  std::vector<float> areas(boxes.size());
  for (std::size_t i = 0; i < boxes.size(); ++i)
    areas[i] = (boxes[i][2] - boxes[i][0]) * (boxes[i][3] - boxes[i][1]);

  std::vector<std::size_t> order(boxes.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // A stable sort keeps equal scores in their input order, so the outcome is repeatable.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return scores[a] > scores[b]; });

  const float thr = static_cast<float>(iou_threshold);
  std::vector<std::size_t> rest;
  while (!order.empty()) {
    const std::size_t i = order.front();
    keep.push_back(i);
    rest.clear();
    for (std::size_t k = 1; k < order.size(); ++k) {
      const std::size_t j = order[k];
      const float xx1 = std::max(boxes[i][0], boxes[j][0]);
      const float yy1 = std::max(boxes[i][1], boxes[j][1]);
      const float xx2 = std::min(boxes[i][2], boxes[j][2]);
      const float yy2 = std::min(boxes[i][3], boxes[j][3]);
      // Both sides are clamped before multiplying, since boxes apart in both directions would
      // otherwise give two negative lengths and a positive area. For (0, 0, 10, 10) and (0, 0, 10,
      // 8) the overlap is 80 and the union 100, so a threshold of 0.5 drops the second.
      const float inter = std::max(0.0f, xx2 - xx1) * std::max(0.0f, yy2 - yy1);
      const float uni = areas[i] + areas[j] - inter;
      // A zero union (two boxes without area) has no IoU: the box is dropped.
      if (uni != 0.0f && inter / uni <= thr) rest.push_back(j);
    }
    // The front box is never copied to the survivors, so the list shrinks on every pass and the
    // loop ends.
    order.swap(rest);
  }
  return keep;
}

}  // namespace korvane
