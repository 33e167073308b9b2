// Reports against live video and the camera list: the whole application on a
// loopback port with one running camera (synthetic 1280 x 720 frames at
// 25 fps through the real recognition loop and the generated test models)
// and a detection log of N rows with vehicle and plate crops on disk. One
// client watches /ws/cameras/{id}/stream, another polls GET /api/cameras;
// first with the server otherwise idle, then while R clients each ask for a
// PDF of all N rows at once. Reports the viewer's frames per second and the
// camera list's latency (p50, p99, max) over each window.
//
//   report_load_bench [--rows 5000] [--reports 8] [--idle-seconds 5]
#include <algorithm>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "DB/sqlite.h"
#include "api/app.h"
#include "api/services.h"
#include "support/database_probe.h"
#include "utils/logging.h"
#include "web/server.h"

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace korvane;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kCropFiles = 250;  // distinct crop pairs, shared round-robin by the rows

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// A second of camera pictures with moving boxes and noise, so that each JPEG
// costs what a street scene does.
std::vector<cv::Mat> synthetic_frames() {
  std::vector<cv::Mat> frames;
  cv::RNG rng(7);
  for (int i = 0; i < 25; ++i) {
    cv::Mat f(kHeight, kWidth, CV_8UC3);
    for (int y = 0; y < kHeight; ++y) {
      auto* row = f.ptr<cv::Vec3b>(y);
      for (int x = 0; x < kWidth; ++x)
        row[x] = cv::Vec3b(static_cast<uchar>((x + i * 8) % 256), static_cast<uchar>(y * 255 / kHeight),
                           static_cast<uchar>((x + y) % 200));
    }
    for (int b = 0; b < 12; ++b) {
      const int x = (b * 97 + i * 23) % (kWidth - 160), y = (b * 53 + i * 5) % (kHeight - 90);
      cv::rectangle(f, cv::Rect(x, y, 160, 90), cv::Scalar(b * 20, 255 - b * 20, 128), cv::FILLED);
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

// A crop-like JPEG: a gradient with a dark box and some noise.
void write_crop(const fs::path& path, int w, int h, std::mt19937& rng) {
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

// A keep-alive HTTP/1.1 client on 127.0.0.1.
class Client {
 public:
  explicit Client(unsigned short port) : _socket(_io) {
    _socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  }
  http::response<http::string_body> request(http::verb verb, const std::string& target, const std::string& token,
                                            const std::string& body = "") {
    http::request<http::string_body> req{verb, target, 11};
    req.set(http::field::host, "127.0.0.1");
    req.set(http::field::authorization, "Bearer " + token);
    if (!body.empty()) {
      req.set(http::field::content_type, "application/json");
      req.body() = body;
    }
    req.prepare_payload();
    http::write(_socket, req);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(1ull << 31);
    http::read(_socket, buffer, parser);
    return parser.release();
  }

 private:
  asio::io_context _io;
  tcp::socket _socket;
};

// One stream client on its own thread, counting the frame messages it gets.
class Viewer {
 public:
  Viewer(unsigned short port, const std::string& target) {
    _thread = std::thread([this, port, target] {
      try {
        tcp::resolver resolver(_ioc);
        asio::connect(_ws.next_layer(), resolver.resolve("127.0.0.1", std::to_string(port)));
        _ws.read_message_max(64 << 20);
        _ws.handshake("127.0.0.1", target);
        _connected = true;
        beast::flat_buffer buffer;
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
    beast::error_code ignored;
    _ws.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
    if (_thread.joinable()) _thread.join();
  }
  bool connected() const { return _connected; }
  int64_t frames() const { return _frames; }

 private:
  asio::io_context _ioc;
  beast::websocket::stream<tcp::socket> _ws{_ioc};
  std::atomic<bool> _connected{false};
  std::atomic<int64_t> _frames{0};
  std::thread _thread;
};

// GET /api/cameras every 20 ms on its own connection; latencies of the
// answers that began inside the current window.
class Poller {
 public:
  Poller(unsigned short port, std::string token) {
    _thread = std::thread([this, port, token = std::move(token)] {
      Client c(port);
      while (!_stop) {
        const auto t = Clock::now();
        auto r = c.request(http::verb::get, "/api/cameras", token);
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
  ~Poller() {
    _stop = true;
    _thread.join();
  }
  // Starts a new window.
  void reset() {
    std::lock_guard lock(_mutex);
    _ms.clear();
  }
  std::vector<double> window() {
    std::lock_guard lock(_mutex);
    return _ms;
  }
  int failures() const { return _failures; }

 private:
  std::mutex _mutex;
  std::vector<double> _ms;
  std::atomic<bool> _stop{false};
  std::atomic<int> _failures{0};
  std::thread _thread;
};

struct Row {
  std::string phase;
  double seconds = 0;
  double fps = 0;
  std::size_t requests = 0;
  double p50 = 0, p99 = 0, max = 0;
};

Row measure(const std::string& phase, Viewer& viewer, Poller& poller, const std::function<void()>& during) {
  poller.reset();
  const int64_t frames0 = viewer.frames();
  const auto t0 = Clock::now();
  during();
  Row r;
  r.phase = phase;
  r.seconds = seconds_since(t0);
  r.fps = static_cast<double>(viewer.frames() - frames0) / r.seconds;
  auto ms = poller.window();
  std::sort(ms.begin(), ms.end());
  r.requests = ms.size();
  if (!ms.empty()) {
    auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * ms.size()))]; };
    r.p50 = at(0.5), r.p99 = at(0.99), r.max = ms.back();
  }
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  int rows = 5000, reports = 8, idle_seconds = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i], value = argv[i + 1];
    if (key == "--rows")
      rows = std::stoi(value);
    else if (key == "--reports")
      reports = std::stoi(value);
    else if (key == "--idle-seconds")
      idle_seconds = std::stoi(value);
    else {
      std::cerr << "unknown option " << key << "\n";
      return 2;
    }
  }

  std::string tmp = (fs::temp_directory_path() / "korvane-report-load-XXXXXX").string();
  if (::mkdtemp(tmp.data()) == nullptr) return 1;
  ::setenv("APPDATA", tmp.c_str(), 1);
  ::setenv("KORVANE_LOGO_PATH", (fs::path(tmp) / "no-logo.png").c_str(), 1);
  setup_logging();
  spdlog::set_level(spdlog::level::warn);

  Config cfg;
  cfg.STORAGE_ROOT = (fs::path(tmp) / "storage").string();
  cfg.ENCRYPTED_MODELS_DIR = (fs::path(KORVANE_BENCH_FIXTURE_DIR) / "models").string();
  auto frames = std::make_shared<const std::vector<cv::Mat>>(synthetic_frames());
  CameraServiceOptions camera_options;
  camera_options.instance_options.engine_factory = [frames](const EngineSettings&) {
    return std::unique_ptr<CameraFrameSource>(std::make_unique<SyntheticCamera>(frames));
  };
  camera_options.instance_options.lines = [](std::string_view) {};
  camera_options.instance_options.start_settle = std::chrono::milliseconds(0);

  int status = 0;
  {
    KorvaneApp state(cfg, (fs::path(tmp) / "korvane.db").string(), camera_options);
    state.db->init_db();
    DatabaseProbe(*state.db).run(
        [](sqlite::Connection& c) { c.execute("INSERT INTO users(username, password_hash) VALUES ('bench', 'x')"); });
    const int64_t camera_id = state.db->add_camera(
        1, "Bench", std::nullopt, "rtsp://bench/cam",
        nlohmann::ordered_json::parse(R"([{"x":0.1,"y":0.5},{"x":0.9,"y":0.5}])"), std::string("in"));
    state.db->set_camera_state(camera_id, "activated");

    // The detection log: every row with a vehicle and a plate crop.
    const fs::path crops = fs::path(tmp) / "crops";
    fs::create_directories(crops);
    std::mt19937 rng(7);
    for (int i = 0; i < kCropFiles; ++i) {
      write_crop(crops / ("car_" + std::to_string(i) + ".jpg"), 440 + static_cast<int>(rng() % 80),
                 330 + static_cast<int>(rng() % 60), rng);
      write_crop(crops / ("plate_" + std::to_string(i) + ".jpg"), 200 + static_cast<int>(rng() % 40),
                 60 + static_cast<int>(rng() % 8), rng);
    }
    DatabaseProbe(*state.db).run([&](sqlite::Connection& c) {
      for (int i = 0; i < rows; ++i) {
        const int k = i % kCropFiles;
        char ts[32], plate[16];
        std::snprintf(ts, sizeof ts, "2025-%02d-%02d %02d:%02d:%02d", 1 + i / 1000 % 12, 1 + i / 40 % 28,
                      i / 60 % 24, i % 60, i * 7 % 60);
        std::snprintf(plate, sizeof plate, "KV%05d", i);
        c.execute(
            "INSERT INTO plate_logs (log_id, camera_id, plate_number, confidence, direction, image_paths, "
            "plate_image_path, timestamp) VALUES (?, ?, ?, ?, 'in', ?, ?, ?)",
            {"l" + std::to_string(i), camera_id, std::string(plate), 0.7 + (i % 30) / 100.0,
             nlohmann::ordered_json::array({(crops / ("car_" + std::to_string(k) + ".jpg")).string()}).dump(),
             (crops / ("plate_" + std::to_string(k) + ".jpg")).string(), std::string(ts)});
      }
    });

    const web::App app = create_app(state);
    web::ServerOptions options;
    options.address = "127.0.0.1";
    options.port = 0;
    options.access_log = false;
    web::Server server(options);
    server.bind();
    const unsigned short port = server.port();
    std::thread loop([&] { server.run(app); });
    server.wait_until_serving(std::chrono::seconds(30));
    const std::string token = state.auth.issue_token();

    std::vector<Row> results;
    std::vector<double> report_seconds;
    std::vector<unsigned> report_status;
    {
      Viewer viewer(port, "/ws/cameras/" + std::to_string(camera_id) + "/stream?token=" + token);
      while (!viewer.connected()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      Poller poller(port, token);
      std::this_thread::sleep_for(std::chrono::seconds(2));  // settle

      results.push_back(measure("idle", viewer, poller, [&] { std::this_thread::sleep_for(std::chrono::seconds(idle_seconds)); }));
      report_seconds.assign(static_cast<std::size_t>(reports), 0);
      report_status.assign(static_cast<std::size_t>(reports), 0);
      results.push_back(measure(std::to_string(reports) + " PDF exports", viewer, poller, [&] {
        const std::string body = R"({"limit":)" + std::to_string(rows) + "}";
        std::vector<std::thread> clients;
        for (int i = 0; i < reports; ++i)
          clients.emplace_back([&, i] {
            const auto t = Clock::now();
            try {
              Client c(port);
              auto r = c.request(http::verb::post, "/api/logs/export/", token, body);
              report_status[static_cast<std::size_t>(i)] = r.result_int();
            } catch (const std::exception& e) {
              std::fprintf(stderr, "report %d failed: %s\n", i, e.what());
            }
            report_seconds[static_cast<std::size_t>(i)] = seconds_since(t);
          });
        for (auto& t : clients) t.join();
      }));
      if (poller.failures() > 0) std::fprintf(stderr, "%d camera-list answers were not 200\n", poller.failures());
    }

    std::printf("\n%u hardware threads; %d rows per report, each with a vehicle and a plate crop\n\n",
                std::thread::hardware_concurrency(), rows);
    std::printf("| phase | seconds | viewer frames/s | GET /api/cameras answers | p50 ms | p99 ms | max ms |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    for (const auto& r : results)
      std::printf("| %s | %.1f | %.1f | %zu | %.1f | %.1f | %.1f |\n", r.phase.c_str(), r.seconds, r.fps, r.requests,
                  r.p50, r.p99, r.max);
    std::sort(report_seconds.begin(), report_seconds.end());
    std::printf("\nreports: first done after %.1f s, last after %.1f s; statuses", report_seconds.front(),
                report_seconds.back());
    for (unsigned s : report_status) std::printf(" %u", s);
    std::printf("\n");
    for (unsigned s : report_status)
      if (s != 200) status = 1;
    server.stop();
    loop.join();
    if (!server.workers_stopped_cleanly()) status = 1;
  }
  fs::remove_all(tmp);
  return status;
}
