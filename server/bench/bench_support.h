#pragma once
// Pieces the whole-server benchmarks share: "--name value" options, a temp
// folder, synthetic camera pictures and a camera that plays them at 25 fps,
// the application seeded with one running camera, the server on a loopback
// port, an HTTP client, a camera-list poller, a stream viewer, crop-like
// JPEG files and a nearest-rank percentile.
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "DB/sqlite.h"
#include "api/services.h"
#include "support/database_probe.h"
#include "web/server.h"

namespace korvane::bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

constexpr int kFrameWidth = 1280;
constexpr int kFrameHeight = 720;

enum class BoxText { none, plate };

// A second of camera pictures: gradients, moving boxes (with plate-like text
// when asked), a little noise, so that each JPEG costs what a street scene does.
inline std::vector<cv::Mat> synthetic_frames(BoxText text) {
  std::vector<cv::Mat> frames;
  cv::RNG rng(7);
  for (int i = 0; i < 25; ++i) {
    cv::Mat f(kFrameHeight, kFrameWidth, CV_8UC3);
    for (int y = 0; y < kFrameHeight; ++y) {
      auto* row = f.ptr<cv::Vec3b>(y);
      for (int x = 0; x < kFrameWidth; ++x)
        row[x] = cv::Vec3b(static_cast<uchar>((x + i * 8) % 256), static_cast<uchar>(y * 255 / kFrameHeight),
                           static_cast<uchar>((x + y) % 200));
    }
    for (int b = 0; b < 12; ++b) {
      const int x = (b * 97 + i * 23) % (kFrameWidth - 160), y = (b * 53 + i * 5) % (kFrameHeight - 90);
      cv::rectangle(f, cv::Rect(x, y, 160, 90), cv::Scalar(b * 20, 255 - b * 20, 128), cv::FILLED);
      if (text == BoxText::plate)
        cv::putText(f, "AB" + std::to_string(1000 + b * 37 + i), cv::Point(x + 8, y + 55), cv::FONT_HERSHEY_SIMPLEX,
                    1.0, cv::Scalar(0, 0, 0), 2);
    }
    cv::Mat noise(f.size(), f.type());
    rng.fill(noise, cv::RNG::UNIFORM, cv::Scalar::all(0), cv::Scalar::all(6));
    f += noise;
    frames.push_back(f);
  }
  return frames;
}

// A camera at 25 fps cycling through the synthetic pictures.
class SyntheticCamera : public CameraFrameSource {
 public:
  explicit SyntheticCamera(std::shared_ptr<const std::vector<cv::Mat>> frames) : _frames(std::move(frames)) {}
  void start() override {
    _start = Clock::now();
    _running = true;
  }
  void stop() override { _running = false; }
  bool is_running() const override { return _running; }
  cv::Mat get_frame_ui() override { return _running ? _frames->at(index() % _frames->size()) : cv::Mat(); }
  std::pair<cv::Mat, int64_t> get_frame_backend(int64_t last) override {
    const int64_t i = index();
    if (!_running || i <= last) return {cv::Mat(), last};
    return {_frames->at(static_cast<size_t>(i) % _frames->size()), i};
  }
  nlohmann::ordered_json get_stats() const override { return {{"fps", 25.0}, {"uptime", 1.0}}; }

 private:
  int64_t index() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - _start).count() / 40;
  }
  std::shared_ptr<const std::vector<cv::Mat>> _frames;
  Clock::time_point _start = Clock::now();
  std::atomic<bool> _running{false};
};

// The value at quantile p (0..1) of the samples, by nearest rank; 0 when
// there are none.
inline double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// "--name value" pairs after the program name; false, after saying so on
// stderr, at an unknown name.
inline bool parse_options(int argc, char** argv,
                          const std::map<std::string, std::function<void(const std::string&)>>& options) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const auto it = options.find(argv[i]);
    if (it == options.end()) {
      std::cerr << "unknown option " << argv[i] << "\n";
      return false;
    }
    it->second(argv[i + 1]);
  }
  return true;
}

// A fresh folder "<prefix>-XXXXXX" in the temporary directory; empty when
// it cannot be made.
inline std::string make_temp_dir(const std::string& prefix) {
  std::string dir = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  return ::mkdtemp(dir.data()) ? dir : std::string();
}

// The application over a fresh database in `dir`, with its storage there
// and the generated test models of the build; every camera plays `frames`.
inline KorvaneApp synthetic_camera_app(const std::filesystem::path& dir, std::vector<cv::Mat> frames) {
  Config cfg;
  cfg.STORAGE_ROOT = (dir / "storage").string();
  cfg.ENCRYPTED_MODELS_DIR = (std::filesystem::path(KORVANE_BENCH_FIXTURE_DIR) / "models").string();
  CameraServiceOptions options;
  options.instance_options.engine_factory =
      [shared = std::make_shared<const std::vector<cv::Mat>>(std::move(frames))](const EngineSettings&) {
        return std::unique_ptr<CameraFrameSource>(std::make_unique<SyntheticCamera>(shared));
      };
  options.instance_options.lines = [](std::string_view) {};
  options.instance_options.start_settle = std::chrono::milliseconds(0);
  return KorvaneApp(cfg, (dir / "korvane.db").string(), options);
}

// A fresh database with user "bench" and one activated camera; its id.
inline int64_t seed_bench_camera(KorvaneApp& state) {
  state.db->init_db();
  DatabaseProbe(*state.db).run(
      [](sqlite::Connection& c) { c.execute("INSERT INTO users(username, password_hash) VALUES ('bench', 'x')"); });
  const int64_t camera_id = state.db->add_camera(
      1, "Bench", std::nullopt, "rtsp://bench/cam",
      nlohmann::ordered_json::parse(R"([{"x":0.1,"y":0.5},{"x":0.9,"y":0.5}])"), std::string("in"));
  state.db->set_camera_state(camera_id, "activated");
  return camera_id;
}

// The server on 127.0.0.1 at a free port, its event loop on its own thread;
// `app` must outlive it.
class LoopbackServer {
 public:
  explicit LoopbackServer(const web::App& app, std::chrono::seconds serving_wait = std::chrono::seconds(30))
      : _server(options()) {
    _server.bind();
    _loop = std::thread([this, &app] { _server.run(app); });
    _server.wait_until_serving(serving_wait);
  }
  ~LoopbackServer() { stop(); }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  unsigned short port() const { return _server.port(); }
  // Stops and joins the loop; false when a worker outlived the stop's wait.
  bool stop() {
    if (_loop.joinable()) {
      _server.stop();
      _loop.join();
    }
    return _server.workers_stopped_cleanly();
  }

 private:
  static web::ServerOptions options() {
    web::ServerOptions o;
    o.address = "127.0.0.1";
    o.port = 0;
    o.access_log = false;
    return o;
  }
  web::Server _server;
  std::thread _loop;
};

// A keep-alive HTTP/1.1 client on 127.0.0.1; an empty token sends no
// Authorization header.
class Client {
 public:
  explicit Client(unsigned short port) : _socket(_io) {
    _socket.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
  }
  boost::beast::http::response<boost::beast::http::string_body> request(boost::beast::http::verb verb,
                                                                        const std::string& target,
                                                                        const std::string& token,
                                                                        const std::string& body = "") {
    namespace http = boost::beast::http;
    http::request<http::string_body> req{verb, target, 11};
    req.set(http::field::host, "127.0.0.1");
    if (!token.empty()) req.set(http::field::authorization, "Bearer " + token);
    if (!body.empty()) {
      req.set(http::field::content_type, "application/json");
      req.body() = body;
    }
    req.prepare_payload();
    http::write(_socket, req);
    boost::beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(1ull << 31);
    http::read(_socket, buffer, parser);
    return parser.release();
  }

 private:
  boost::asio::io_context _io;
  boost::asio::ip::tcp::socket _socket;
};

// GET /api/cameras every 20 ms on its own connection, until stopped; the
// latencies (ms) of the answers since it began or since the last reset().
class CameraListPoller {
 public:
  CameraListPoller(unsigned short port, std::string token) {
    _thread = std::thread([this, port, token = std::move(token)] {
      Client c(port);
      while (!_stop) {
        const auto t = Clock::now();
        auto r = c.request(boost::beast::http::verb::get, "/api/cameras", token);
        const double ms = seconds_since(t) * 1000;
        if (r.result_int() != 200) ++_failures;
        {
          std::lock_guard lock(_mutex);
          _ms.push_back(ms);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  ~CameraListPoller() { stop(); }
  CameraListPoller(const CameraListPoller&) = delete;
  CameraListPoller& operator=(const CameraListPoller&) = delete;

  void stop() {
    _stop = true;
    if (_thread.joinable()) _thread.join();
  }
  // Starts a new window.
  void reset() {
    std::lock_guard lock(_mutex);
    _ms.clear();
  }
  // The window's latencies, sorted.
  std::vector<double> sorted() {
    std::lock_guard lock(_mutex);
    auto ms = _ms;
    std::sort(ms.begin(), ms.end());
    return ms;
  }
  // Answers other than 200 so far.
  int failures() const { return _failures; }

 private:
  std::mutex _mutex;
  std::vector<double> _ms;
  std::atomic<bool> _stop{false};
  std::atomic<int> _failures{0};
  std::thread _thread;
};

// One stream client on its own thread, counting the frame messages it gets.
class Viewer {
 public:
  Viewer(unsigned short port, const std::string& target) {
    _thread = std::thread([this, port, target] {
      try {
        boost::asio::ip::tcp::resolver resolver(_ioc);
        boost::asio::connect(_ws.next_layer(), resolver.resolve("127.0.0.1", std::to_string(port)));
        _ws.read_message_max(64 << 20);
        _ws.handshake("127.0.0.1", target);
        _connected = true;
        boost::beast::flat_buffer buffer;
        for (;;) {
          _ws.read(buffer);
          buffer.consume(buffer.size());
          ++_frames;
        }
      } catch (const std::exception&) {
      }
      _connected = true;  // also when it failed: nobody waits for it any more
    });
  }
  ~Viewer() {
    boost::beast::error_code ignored;
    _ws.next_layer().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    if (_thread.joinable()) _thread.join();
  }
  Viewer(const Viewer&) = delete;
  Viewer& operator=(const Viewer&) = delete;
  bool connected() const { return _connected; }
  int64_t frames() const { return _frames; }

 private:
  boost::asio::io_context _ioc;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> _ws{_ioc};
  std::atomic<bool> _connected{false};
  std::atomic<int64_t> _frames{0};
  std::thread _thread;
};

// A crop-like JPEG: a gradient with a dark box and some noise, so that
// every file is its own and compresses like a photo.
inline void write_crop(const std::filesystem::path& path, int w, int h, std::mt19937& rng) {
  cv::Mat img(h, w, CV_8UC3);
  const int hue = static_cast<int>(rng() % 200);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      img.at<cv::Vec3b>(y, x) = {static_cast<uchar>(hue + x * 40 / w), static_cast<uchar>(80 + y * 100 / h),
                                 static_cast<uchar>(120 + (x + y) % 60)};
  cv::Mat noise(h, w, CV_8UC3);
  cv::randu(noise, 0, 40);
  img += noise;
  cv::rectangle(img, {w / 5, h / 3}, {4 * w / 5, 5 * h / 6}, cv::Scalar(30, 30, 30), cv::FILLED);
  cv::imwrite(path.string(), img, {cv::IMWRITE_JPEG_QUALITY, 90});
}

}  // namespace korvane::bench
