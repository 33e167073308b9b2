/*
 * Turns a plate picture into text in one pass: pick the source, bring it to RGB or grey, letterbox
 * it, infer, then look up the best class of each position. The constructor reads and checks the
 * configuration before it creates the session, so a bad configuration fails without loading a
 * model. It fills in the canvas size, alphabet and pad entry that `preprocess` and `decode` read
 * later. The order of the alphabet is the class numbering, so it has to match the model's output.
 */
#include "cv_engine/plate_ocr.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include "cv_engine/resample.h"
#include "utils/console.h"

namespace korvane {
namespace fs = std::filesystem;

namespace {

const char* const kUnsupportedSource = "Unsupported image source type.";

std::string read_utf8_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Strict decoding: ill-formed sequences, surrogates and overlong forms fail.
  UErrorCode status = U_ZERO_ERROR;
  // UTF-16 needs at most one unit per UTF-8 byte (a 4-byte sequence gives two), so with one more
  // for the terminator the buffer cannot overflow. The converted text is dropped; the conversion
  // serves as the check.
  std::vector<UChar> buffer(text.size() + 1);
  int32_t length = 0;
  u_strFromUTF8(buffer.data(), static_cast<int32_t>(buffer.size()), &length, text.data(),
                static_cast<int32_t>(text.size()), &status);
  if (U_FAILURE(status)) throw std::runtime_error("configuration is not valid UTF-8: " + path.string());
  return text;
}

// The code points of a UTF-8 text, each as its own UTF-8 text.
std::vector<std::string> code_points(const std::string& text) {
  std::vector<std::string> out;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    const int32_t start = i;
    UChar32 c = 0;
    // Moves i past one whole sequence, so start..i spans its bytes: an ASCII letter gives 1 byte,
    // a Cyrillic letter 2.
    U8_NEXT(s, i, length, c);
    out.emplace_back(text, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
  }
  return out;
}

// A text is split into characters, so "ABC" gives three classes; a list keeps its entries whole,
// so one class may stand for several characters.
std::vector<std::string> read_alphabet(const YAML::Node& node) {
  if (node.IsScalar()) return code_points(node.Scalar());
  if (node.IsSequence()) {
    std::vector<std::string> out;
    for (const auto& entry : node) {
      if (!entry.IsScalar()) throw std::runtime_error("alphabet entries must be texts");
      out.push_back(entry.Scalar());
    }
    return out;
  }
  throw std::runtime_error("alphabet must be a text or a list of texts");
}

std::unique_ptr<InferenceSession> default_session(const fs::path& model_path,
                                                  const std::vector<std::string>& providers) {
  return std::make_unique<InferenceSession>(model_path, providers);
}

cv::Mat load_rgb(const fs::path& path) {
  if (!fs::exists(path)) throw FileNotFoundError("Image file not found: " + path.string());
  cv::Mat bgr = cv::imread(path.string(), cv::IMREAD_COLOR);
  // imread reports a file it can't decode by an empty matrix, not by an exception.
  if (bgr.empty()) throw std::runtime_error("cannot decode image file: " + path.string());
  cv::Mat rgb;
  cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
  return rgb;
}

// Grey and RGB input is returned as a header on the caller's pixels, without a copy. A
// default-constructed matrix has no dimensions and fails the first test; a 0 x n one reaches the
// second.
cv::Mat array_to_rgb(const cv::Mat& pixels, bool is_bgr) {
  if (pixels.dims != 2 || pixels.depth() != CV_8U || (pixels.channels() != 1 && pixels.channels() != 3))
    throw std::invalid_argument(kUnsupportedSource);
  if (pixels.empty()) throw std::invalid_argument("plate reader: picture has zero width or height");
  if (pixels.channels() == 3 && is_bgr) {
    cv::Mat rgb;
    cv::cvtColor(pixels, rgb, cv::COLOR_BGR2RGB);
    return rgb;
  }
  return pixels;  // grey, or already RGB
}

}  // namespace

SecureLocalPlateOCR::SecureLocalPlateOCR(const fs::path& model_path, const fs::path& config_path,
                                         const SessionFactory& make_session)
    : _model_path(model_path), _config_path(config_path) {
  if (!fs::exists(_model_path)) throw FileNotFoundError("Encrypted model not found: " + _model_path.string());
  if (!fs::exists(_config_path))
    throw FileNotFoundError("Encrypted config not found: " + _config_path.string());

  // LoadAll shows how many documents there are: an empty file gives none, and a second one after
  // "---" is refused instead of ignored.
  const std::vector<YAML::Node> documents = YAML::LoadAll(read_utf8_file(_config_path));
  if (documents.size() != 1 || !documents.front().IsMap())
    throw std::runtime_error("configuration must be one YAML mapping: " + _config_path.string());
  _config = documents.front();

  // A missing key keeps the default from the class; a value of the wrong type throws. The range of
  // the sizes is tested in `preprocess`.
  if (_config["img_height"]) _img_height = _config["img_height"].as<int>();
  if (_config["img_width"]) _img_width = _config["img_width"].as<int>();
  if (_config["alphabet"]) _alphabet = read_alphabet(_config["alphabet"]);
  if (_config["pad_char"]) _pad_char = _config["pad_char"].as<std::string>();

  const SessionFactory factory = make_session ? make_session : SessionFactory(default_session);
  // Whatever exception the first attempt throws leads to the CPU attempt; an exception from that
  // one leaves the constructor.
  try {
    _session = factory(_model_path, {kCudaExecutionProvider, kCpuExecutionProvider});
  } catch (const std::exception& e) {
    print_line(std::string("[OCR] GPU Init failed, falling back to CPU. Error: ") + e.what());
    _session = factory(_model_path, {kCpuExecutionProvider});
  }
  // Asks the session what it runs on, since a first attempt that succeeded may still not list
  // CUDA.
  const auto& active = _session->get_providers();
  const bool on_gpu = std::find(active.begin(), active.end(), kCudaExecutionProvider) != active.end();
  print_line(std::string("[OCR] Encrypted model + config loaded on: ") + (on_gpu ? "GPU (CUDA)" : "CPU"));
}

// Files arrive as RGB from `load_rgb`, so `is_bgr` reaches the pixel-array branch alone. An empty
// source ends in the last branch.
std::string SecureLocalPlateOCR::run(const PlateImageSource& image_source, bool is_bgr) {
  cv::Mat rgb;
  if (const auto* text = std::get_if<std::string>(&image_source)) {
    rgb = load_rgb(*text);
  } else if (const auto* path = std::get_if<fs::path>(&image_source)) {
    rgb = load_rgb(*path);
  } else if (const auto* pixels = std::get_if<cv::Mat>(&image_source)) {
    rgb = array_to_rgb(*pixels, is_bgr);
  } else {
    throw std::invalid_argument(kUnsupportedSource);
  }
  const std::vector<cv::Mat> outputs = _session->run(preprocess(rgb));
  return decode(outputs.front());
}

cv::Mat SecureLocalPlateOCR::preprocess(const cv::Mat& image) const {
  if (_img_width <= 0 || _img_height <= 0) throw std::invalid_argument("plate reader: canvas size must be positive");
  if (image.empty() || image.rows == 0 || image.cols == 0)
    throw std::invalid_argument("plate reader: picture has zero width or height");
  if (image.depth() != CV_8U || (image.channels() != 1 && image.channels() != 3))
    throw std::invalid_argument("plate reader: picture must be 8-bit RGB or grey");

  const int w = image.cols;
  const int h = image.rows;
  // The tighter side sets the scale. A 200 x 100 picture on a 256 x 64 canvas: min(1.28, 0.64) =
  // 0.64, so it becomes 128 x 64 with 64 black columns on either side.
  const double scale = std::min(static_cast<double>(_img_width) / w, static_cast<double>(_img_height) / h);
  const int new_w = std::min(_img_width, static_cast<int>(w * scale));
  const int new_h = std::min(_img_height, static_cast<int>(h * scale));

  const int dims[] = {1, _img_height, _img_width, 3};
  cv::Mat tensor(4, dims, CV_8U, cv::Scalar(0));
  // A side that truncates to nothing leaves the canvas black.
  if (new_w <= 0 || new_h <= 0) return tensor;

  cv::Mat resized = resample_bilinear(image, new_w, new_h);
  // Done after the resize, so grey is resampled as one channel; the copy below needs three to
  // match the canvas.
  if (resized.channels() == 1) cv::cvtColor(resized, resized, cv::COLOR_GRAY2RGB);
  // A header over the tensor's own memory: what is copied into it lands in the tensor. An odd
  // spare column or row goes to the right or bottom.
  cv::Mat canvas(_img_height, _img_width, CV_8UC3, tensor.ptr());
  resized.copyTo(canvas(cv::Rect((_img_width - new_w) / 2, (_img_height - new_h) / 2, new_w, new_h)));
  return tensor;
}

std::string SecureLocalPlateOCR::decode(const cv::Mat& output) const {
  if (output.dims != 3 || output.size[0] < 1)
    throw std::invalid_argument("plate reader: output must be batch x positions x classes");
  cv::Mat scores = output;
  if (scores.depth() != CV_32F) output.convertTo(scores, CV_32F);
  // The loop steps through the scores with a plain pointer, which needs them without gaps.
  if (!scores.isContinuous()) scores = scores.clone();

  const int positions = scores.size[1];
  const int classes = scores.size[2];
  const float* row = scores.ptr<float>();  // batch entry 0 comes first
  std::string text;
  for (int p = 0; p < positions; ++p, row += classes) {
    // With no classes, max_element would yield index 0 and add the first alphabet entry for each
    // position.
    if (classes == 0) break;
    const auto best = static_cast<std::size_t>(std::max_element(row, row + classes) - row);
    // Repeats are not merged: with the alphabet "_AB", best classes 1, 1, 0, 2 read "AAB". On a
    // tie the lowest class wins.
    if (best < _alphabet.size() && _alphabet[best] != _pad_char) text += _alphabet[best];
  }
  return text;
}

}  // namespace korvane
