#pragma once
// Plate text reader: letterboxes a plate picture onto a black canvas, runs
// the reading model on 8-bit RGB pixels and maps each character position's
// best class to text through the configured alphabet.
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include <opencv2/core.hpp>
#include <yaml-cpp/yaml.h>

#include "cv_engine/inference.h"

namespace korvane {

// A model or configuration file that is not there.
class FileNotFoundError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What `run` reads: a file path (text or path), or a pixel array of bytes
// (rows x columns x 3, or rows x columns for grey). Anything else (an empty
// source, another element type or channel count) is refused.
using PlateImageSource = std::variant<std::monostate, std::string, std::filesystem::path, cv::Mat>;

// Makes an inference session from a model path and a provider list; a seam
// for tests of the provider fallback.
using SessionFactory = std::function<std::unique_ptr<InferenceSession>(
    const std::filesystem::path& model_path, const std::vector<std::string>& providers)>;

class SecureLocalPlateOCR {
 public:
  // Loads the configuration and the model; prints one "[OCR]" line on
  // standard output (two when falling back to the CPU). Throws
  // FileNotFoundError when either file is missing, and the parser's error
  // when the configuration is not UTF-8 YAML with a mapping at the top.
  SecureLocalPlateOCR(const std::filesystem::path& model_path, const std::filesystem::path& config_path,
                      const SessionFactory& make_session = {});

  // Reads the plate text (neither trimmed nor case-changed). `is_bgr`
  // matters only for 3-channel pixel arrays; 2-D arrays are grey.
  std::string run(const PlateImageSource& image_source, bool is_bgr = true);

  // An RGB (or grey) 8-bit image -> the 1 x img_height x img_width x 3 byte
  // canvas: the picture resized to fit, aspect kept, centred on black.
  cv::Mat preprocess(const cv::Mat& image) const;

  // The first model output (first axis: batch) -> text of the alphabet
  // entries of each position's best class, without pad entries and indices
  // outside the alphabet.
  std::string decode(const cv::Mat& output) const;

  const std::filesystem::path& model_path() const { return _model_path; }
  const std::filesystem::path& config_path() const { return _config_path; }
  const YAML::Node& config() const { return _config; }
  int img_height() const { return _img_height; }
  int img_width() const { return _img_width; }
  const std::vector<std::string>& alphabet() const { return _alphabet; }
  const std::string& pad_char() const { return _pad_char; }
  InferenceSession& session() { return *_session; }

 private:
  std::filesystem::path _model_path;
  std::filesystem::path _config_path;
  YAML::Node _config;
  int _img_height = 64;
  int _img_width = 256;
  std::vector<std::string> _alphabet;
  std::string _pad_char = "_";
  std::unique_ptr<InferenceSession> _session;
};

}  // namespace korvane
