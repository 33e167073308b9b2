// Image files for the PDF layer: pixel size from the header, decoding into
// a cairo surface sized for the drawn box, JPEG data passed through.
#include <cairo.h>

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>  // after stdio: it uses FILE and size_t

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "pdf/document.h"

namespace korvane::pdf {
namespace {

namespace fs = std::filesystem;

// Pixels per point kept at most: 144 dpi, sharp on screen and in print at
// thumbnail sizes, and quick to decode at a reduced scale.
constexpr double kPixelsPerPoint = 2.0;
// Images up to this much larger than needed are used as they are.
constexpr double kSlack = 1.5;
constexpr std::size_t kHeaderBytes = 64 * 1024;
constexpr int kJpegQuality = 85;

std::string read_file(const fs::path& path, std::size_t max_bytes = std::string::npos) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  if (max_bytes == std::string::npos) return std::string(std::istreambuf_iterator<char>(in), {});
  std::string data(max_bytes, '\0');
  in.read(data.data(), static_cast<std::streamsize>(max_bytes));
  data.resize(static_cast<std::size_t>(in.gcount()));
  return data;
}

unsigned be16(const std::string& d, std::size_t at) {
  return (static_cast<unsigned char>(d[at]) << 8) | static_cast<unsigned char>(d[at + 1]);
}
uint32_t be32(const std::string& d, std::size_t at) { return (be16(d, at) << 16) | be16(d, at + 2); }

bool is_jpeg(const std::string& d) { return d.size() > 3 && d.compare(0, 3, "\xFF\xD8\xFF") == 0; }
bool is_png(const std::string& d) { return d.size() >= 24 && d.compare(0, 8, "\x89PNG\r\n\x1A\n") == 0; }

// Width and height from a JPEG's frame header; nothing when none is found
// in the bytes given.
std::optional<std::pair<int, int>> jpeg_size(const std::string& d) {
  std::size_t at = 2;
  while (at + 4 <= d.size()) {
    if (static_cast<unsigned char>(d[at]) != 0xFF) return std::nullopt;
    const unsigned char marker = static_cast<unsigned char>(d[at + 1]);
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      at += 2;
      continue;
    }
    const unsigned len = be16(d, at + 2);
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      if (at + 9 > d.size()) return std::nullopt;
      const int h = static_cast<int>(be16(d, at + 5)), w = static_cast<int>(be16(d, at + 7));
      if (w <= 0 || h <= 0) return std::nullopt;
      return std::pair{w, h};
    }
    if (marker == 0xD9 || marker == 0xDA || len < 2) return std::nullopt;
    at += 2 + len;
  }
  return std::nullopt;
}

void free_buffer(void* data) { delete static_cast<std::string*>(data); }

// A cairo surface of the decoded pixels (BGR, BGRA or grey, 8 bit).
cairo_surface_t* surface_from(const cv::Mat& img) {
  const bool alpha = img.channels() == 4;
  cairo_surface_t* s = cairo_image_surface_create(alpha ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, img.cols, img.rows);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    throw PdfError("cannot allocate an image of " + std::to_string(img.cols) + "x" + std::to_string(img.rows));
  }
  cairo_surface_flush(s);
  unsigned char* base = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < img.rows; ++y) {
    auto* out = reinterpret_cast<uint32_t*>(base + static_cast<std::ptrdiff_t>(y) * stride);
    const unsigned char* in = img.ptr<unsigned char>(y);
    for (int x = 0; x < img.cols; ++x) {
      uint32_t b, g, r, a = 255;
      if (img.channels() == 1) {
        b = g = r = in[x];
      } else {
        const unsigned char* p = in + static_cast<std::ptrdiff_t>(x) * img.channels();
        b = p[0], g = p[1], r = p[2];
        if (alpha) {  // cairo keeps colours premultiplied by alpha
          a = p[3];
          b = (b * a + 127) / 255, g = (g * a + 127) / 255, r = (r * a + 127) / 255;
        }
      }
      out[x] = (a << 24) | (r << 16) | (g << 8) | b;
    }
  }
  cairo_surface_mark_dirty(s);
  return s;
}

cv::Mat to_8bit(cv::Mat img) {
  if (img.depth() == CV_8U) return img;
  cv::Mat out;
  const double scale = img.depth() == CV_16U ? 1.0 / 257 : (img.depth() == CV_32F || img.depth() == CV_64F ? 255 : 1);
  img.convertTo(out, CV_8U, scale);
  return out;
}

// OpenCV's reduced JPEG decoding: the largest power-of-two reduction that
// still leaves at least the wanted pixels.
int reduced_flag(int w, int h, int want_w, int want_h) {
  for (int factor : {8, 4, 2})
    if (w / factor >= want_w && h / factor >= want_h)
      return factor == 8 ? cv::IMREAD_REDUCED_COLOR_8 : factor == 4 ? cv::IMREAD_REDUCED_COLOR_4 : cv::IMREAD_REDUCED_COLOR_2;
  return cv::IMREAD_COLOR;
}

// ---- JPEG through libjpeg-turbo: decoded at a reduced scale straight into
// cairo's pixel layout (B, G, R, X), encoded again from it. The functions
// that set a jump point hold no objects with destructors.

struct JpegErrors {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

[[noreturn]] void jpeg_fail(j_common_ptr c) { std::longjmp(reinterpret_cast<JpegErrors*>(c->err)->jump, 1); }
void jpeg_quiet(j_common_ptr) {}

struct Pixels {
  unsigned char* data = nullptr;  // malloc'ed, 4 bytes per pixel, rows of w * 4
  int w = 0, h = 0;
  int file_w = 0, file_h = 0;
  int reduction = 1;
};

// False when libjpeg cannot decode it (damaged, CMYK, ...).
bool decode_jpeg(const std::string& bytes, int want_w, int want_h, Pixels& out) {
  jpeg_decompress_struct cinfo;
  JpegErrors err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_fail;
  err.mgr.output_message = jpeg_quiet;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    std::free(out.data);
    out.data = nullptr;
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  jpeg_read_header(&cinfo, TRUE);
  out.file_w = static_cast<int>(cinfo.image_width);
  out.file_h = static_cast<int>(cinfo.image_height);
  for (int factor : {8, 4, 2})
    if (out.file_w / factor >= want_w && out.file_h / factor >= want_h) {
      out.reduction = factor;
      break;
    }
  cinfo.scale_num = 1;
  cinfo.scale_denom = static_cast<unsigned>(out.reduction);
  cinfo.out_color_space = JCS_EXT_BGRX;
  jpeg_start_decompress(&cinfo);
  out.w = static_cast<int>(cinfo.output_width);
  out.h = static_cast<int>(cinfo.output_height);
  out.data = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(out.w) * out.h * 4));
  if (!out.data) jpeg_fail(reinterpret_cast<j_common_ptr>(&cinfo));
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out.data + static_cast<std::size_t>(cinfo.output_scanline) * out.w * 4;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

// The pixels as JPEG; false when libjpeg refuses.
bool encode_jpeg(const unsigned char* bgrx, int w, int h, std::size_t stride, unsigned char** out, unsigned long* size) {
  jpeg_compress_struct cinfo;
  JpegErrors err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_fail;
  err.mgr.output_message = jpeg_quiet;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, out, size);
  cinfo.image_width = static_cast<JDIMENSION>(w);
  cinfo.image_height = static_cast<JDIMENSION>(h);
  cinfo.input_components = 4;
  cinfo.in_color_space = JCS_EXT_BGRX;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, kJpegQuality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<unsigned char*>(bgrx) + cinfo.next_scanline * stride;
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

// A JPEG file sized for its box, or nothing when libjpeg cannot read it.
cairo_surface_t* jpeg_surface(std::unique_ptr<std::string>& bytes, int want_w, int want_h, int& file_w, int& file_h) {
  Pixels px;
  if (!decode_jpeg(*bytes, want_w, want_h, px)) return nullptr;
  std::unique_ptr<unsigned char, decltype(&std::free)> owned(px.data, &std::free);
  file_w = px.file_w, file_h = px.file_h;
  cv::Mat img(px.h, px.w, CV_8UC4, px.data);
  bool changed = px.reduction > 1;
  const double scale = std::max(static_cast<double>(want_w) / px.w, static_cast<double>(want_h) / px.h);
  if (scale * kSlack < 1.0) {
    cv::Mat small;
    cv::resize(img, small, cv::Size(std::max(1, static_cast<int>(std::lround(px.w * scale))),
                                    std::max(1, static_cast<int>(std::lround(px.h * scale)))),
               0, 0, scale < 0.5 ? cv::INTER_AREA : cv::INTER_LINEAR);
    img = std::move(small);
    changed = true;
  }
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, img.cols, img.rows);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return nullptr;
  }
  cairo_surface_flush(s);
  unsigned char* base = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < img.rows; ++y)
    std::memcpy(base + static_cast<std::ptrdiff_t>(y) * stride, img.ptr(y), static_cast<std::size_t>(img.cols) * 4);
  cairo_surface_mark_dirty(s);
  if (changed) {
    unsigned char* encoded = nullptr;
    unsigned long size = 0;
    if (!encode_jpeg(base, img.cols, img.rows, static_cast<std::size_t>(stride), &encoded, &size)) {
      std::free(encoded);
      return s;  // goes in losslessly instead
    }
    bytes = std::make_unique<std::string>(reinterpret_cast<char*>(encoded), size);
    std::free(encoded);
  }
  std::string* data = bytes.release();
  if (cairo_surface_set_mime_data(s, CAIRO_MIME_TYPE_JPEG, reinterpret_cast<unsigned char*>(data->data()),
                                  data->size(), free_buffer, data) != CAIRO_STATUS_SUCCESS)
    free_buffer(data);
  return s;
}

}  // namespace

std::optional<std::pair<int, int>> image_pixel_size(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  const std::string head = read_file(path, kHeaderBytes);
  if (is_png(head)) {
    const auto w = be32(head, 16), h = be32(head, 20);
    if (head.compare(12, 4, "IHDR") != 0 || w == 0 || h == 0 || w > INT32_MAX || h > INT32_MAX) return std::nullopt;
    return std::pair{static_cast<int>(w), static_cast<int>(h)};
  }
  if (is_jpeg(head)) {
    if (auto size = jpeg_size(head)) return size;
  }
  // Other formats, or a JPEG whose frame header lies further in.
  try {
    cv::Mat img = cv::imread(path.string(), cv::IMREAD_UNCHANGED | cv::IMREAD_IGNORE_ORIENTATION);
    if (img.empty() || img.cols <= 0 || img.rows <= 0) return std::nullopt;
    return std::pair{img.cols, img.rows};
  } catch (const cv::Exception&) {
    return std::nullopt;
  }
}

std::shared_ptr<const Picture> Picture::load(const fs::path& path, double max_width_pt, double max_height_pt) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) throw PdfError("not an image file: " + path.string());
  auto data = std::make_unique<std::string>(read_file(path));
  const int want_w = std::max(1, static_cast<int>(std::ceil(max_width_pt * kPixelsPerPoint)));
  const int want_h = std::max(1, static_cast<int>(std::ceil(max_height_pt * kPixelsPerPoint)));
  if (is_jpeg(*data)) {
    int file_w = 0, file_h = 0;
    if (cairo_surface_t* s = jpeg_surface(data, want_w, want_h, file_w, file_h))
      return std::shared_ptr<const Picture>(new Picture(s, file_w, file_h));
    if (!data) throw PdfError("cannot decode " + path.string());
  }
  const auto size = image_pixel_size(path);
  if (data->empty() || !size) throw PdfError("not an image file: " + path.string());
  const auto [iw, ih] = *size;
  const bool jpeg = is_jpeg(*data);

  cv::Mat img;
  try {
    const cv::Mat raw(1, static_cast<int>(data->size()), CV_8U, data->data());
    const int flags = jpeg ? reduced_flag(iw, ih, want_w, want_h) | cv::IMREAD_IGNORE_ORIENTATION
                           : cv::IMREAD_UNCHANGED | cv::IMREAD_IGNORE_ORIENTATION;
    img = cv::imdecode(raw, flags);
  } catch (const cv::Exception& e) {
    throw PdfError("cannot decode " + path.string() + ": " + e.what());
  }
  if (img.empty()) throw PdfError("cannot decode " + path.string());
  img = to_8bit(img);
  if (img.channels() == 2) cv::cvtColor(img, img, cv::COLOR_GRAY2BGR);  // grey with alpha: alpha dropped
  if (img.channels() == 4) {
    // Fully opaque images need no transparency in the PDF.
    double min_alpha = 0;
    cv::Mat a;
    cv::extractChannel(img, a, 3);
    cv::minMaxLoc(a, &min_alpha);
    if (min_alpha >= 255) cv::cvtColor(img, img, cv::COLOR_BGRA2BGR);
  }

  bool resized = img.cols != iw || img.rows != ih;
  // Scale to the box it will fill at most, aspect kept.
  const double scale = std::max(static_cast<double>(want_w) / img.cols, static_cast<double>(want_h) / img.rows);
  if (scale * kSlack < 1.0) {
    cv::Mat small;
    cv::resize(img, small, cv::Size(std::max(1, static_cast<int>(std::lround(img.cols * scale))),
                                    std::max(1, static_cast<int>(std::lround(img.rows * scale)))),
               0, 0, scale < 0.5 ? cv::INTER_AREA : cv::INTER_LINEAR);
    img = std::move(small);
    resized = true;
  }

  cairo_surface_t* surface = surface_from(img);
  if (jpeg) {
    // JPEG files stay JPEG in the PDF: their own bytes when used as they
    // are, a fresh encoding of the reduced pixels otherwise. Other formats
    // go in losslessly.
    if (resized) {
      std::vector<unsigned char> encoded;
      cv::imencode(".jpg", img, encoded, {cv::IMWRITE_JPEG_QUALITY, kJpegQuality});
      data = std::make_unique<std::string>(encoded.begin(), encoded.end());
    }
    std::string* bytes = data.release();
    if (cairo_surface_set_mime_data(surface, CAIRO_MIME_TYPE_JPEG, reinterpret_cast<unsigned char*>(bytes->data()),
                                    bytes->size(), free_buffer, bytes) != CAIRO_STATUS_SUCCESS)
      free_buffer(bytes);
  }
  return std::shared_ptr<const Picture>(new Picture(surface, iw, ih));
}

Picture::~Picture() { cairo_surface_destroy(static_cast<cairo_surface_t*>(_surface)); }

}  // namespace korvane::pdf
