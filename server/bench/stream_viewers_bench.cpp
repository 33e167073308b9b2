// Live video against request latency: the whole application on a loopback
// port with one running camera (synthetic 1280 x 720 frames at 25 fps through
// the real recognition loop and the generated test models), measured with wrk
// on GET /api/health while 0 and then N clients watch
// /ws/cameras/{id}/stream. Reports health requests/s, p50 and p99, the frames
// per second each viewer received, and the server's CPU.
//
//   stream_viewers_bench [--viewers 16] [--seconds 10] [--connections 8,64]
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <opencv2/imgproc.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DB/sqlite.h"
#include "api/app.h"
#include "api/services.h"
#include "support/database_probe.h"
#include "utils/logging.h"
#include "utils/universal_path.h"
#include "web/server.h"

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace beast = boost::beast;
using namespace korvane;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buf[4096];
  while (std::fgets(buf, sizeof buf, pipe)) out += buf;
  ::pclose(pipe);
  return out;
}

std::string find(const std::string& text, const std::string& pattern) {
  std::smatch m;
  return std::regex_search(text, m, std::regex(pattern)) ? m[1].str() : "?";
}

double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return s(usage.ru_utime) + s(usage.ru_stime);
}

// A second of camera pictures: gradients, moving boxes, a little noise, so
// that each JPEG costs what a street scene does.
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
  int64_t index() const { return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - _start).count() / 40; }
  std::shared_ptr<const std::vector<cv::Mat>> _frames;
  Clock::time_point _start = Clock::now();
  std::atomic<bool> _running{false};
};

// One stream client on its own thread, counting the frame messages it gets.
class Viewer {
 public:
  Viewer(unsigned short port, const std::string& target) {
    _thread = std::thread([this, port, target] {
      try {
        asio::ip::tcp::resolver resolver(_ioc);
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
    _ws.next_layer().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    if (_thread.joinable()) _thread.join();
  }
  bool connected() const { return _connected; }
  int64_t frames() const { return _frames; }

 private:
  asio::io_context _ioc;
  beast::websocket::stream<asio::ip::tcp::socket> _ws{_ioc};
  std::atomic<bool> _connected{false};
  std::atomic<int64_t> _frames{0};
  std::thread _thread;
};

struct Row {
  int viewers = 0;
  int connections = 0;
  std::string rps, p50, p99;
  double fps_min = 0, fps_mean = 0;
  double cpu_pct = 0;
};

std::vector<int> split_ints(const std::string& text) {
  std::vector<int> out;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, ',');)
    if (!part.empty()) out.push_back(std::stoi(part));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  int viewer_count = 16, seconds = 10;
  std::vector<int> connection_counts{8, 64};
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i], value = argv[i + 1];
    if (key == "--viewers") viewer_count = std::stoi(value);
    else if (key == "--seconds") seconds = std::stoi(value);
    else if (key == "--connections") connection_counts = split_ints(value);
    else {
      std::cerr << "unknown option " << key << "\n";
      return 2;
    }
  }

  std::string tmp = (fs::temp_directory_path() / "korvane-stream-bench-XXXXXX").string();
  if (::mkdtemp(tmp.data()) == nullptr) return 1;
  ::setenv("APPDATA", tmp.c_str(), 1);
  setup_logging();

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
        1, "Bench", std::nullopt, "rtsp://bench/cam", nlohmann::ordered_json::parse(R"([{"x":0.1,"y":0.5},{"x":0.9,"y":0.5}])"),
        std::string("in"));
    state.db->set_camera_state(camera_id, "activated");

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
    const std::string target = "/ws/cameras/" + std::to_string(camera_id) + "/stream?token=" + token;
    const std::string health = "http://127.0.0.1:" + std::to_string(port) + "/api/health";

    std::vector<Row> rows;
    for (int viewers : {0, viewer_count}) {
      std::vector<std::unique_ptr<Viewer>> clients;
      for (int i = 0; i < viewers; ++i) clients.push_back(std::make_unique<Viewer>(port, target));
      for (auto& c : clients)
        while (!c->connected()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      std::this_thread::sleep_for(std::chrono::seconds(2));  // settle
      for (int connections : connection_counts) {
        std::vector<int64_t> before;
        for (auto& c : clients) before.push_back(c->frames());
        const double cpu0 = cpu_seconds();
        const auto t0 = Clock::now();
        const std::string out = run("wrk -t" + std::to_string(std::min(connections, 4)) + " -c" +
                                    std::to_string(connections) + " -d" + std::to_string(seconds) + "s --latency " +
                                    health + " 2>&1");
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        Row r;
        r.viewers = viewers;
        r.connections = connections;
        r.cpu_pct = (cpu_seconds() - cpu0) / wall * 100;
        r.rps = find(out, R"(Requests/sec:\s+([\d.]+))");
        r.p50 = find(out, R"(\n\s+50%\s+(\S+))");
        r.p99 = find(out, R"(\n\s+99%\s+(\S+))");
        if (!clients.empty()) {
          r.fps_min = 1e9;
          for (size_t i = 0; i < clients.size(); ++i) {
            const double fps = static_cast<double>(clients[i]->frames() - before[i]) / wall;
            r.fps_min = std::min(r.fps_min, fps);
            r.fps_mean += fps / static_cast<double>(clients.size());
          }
        }
        rows.push_back(r);
        std::fprintf(stderr, "viewers %d, %d connections: %s req/s, p99 %s\n", viewers, connections, r.rps.c_str(),
                     r.p99.c_str());
      }
      clients.clear();
    }

    std::printf("\n%u hardware threads; %d s per run; one camera, 1280 x 720 at 25 fps\n\n",
                std::thread::hardware_concurrency(), seconds);
    std::printf("| stream viewers | wrk connections | health req/s | p50 | p99 | viewer fps (min / mean) | server CPU |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    for (const auto& r : rows)
      std::printf("| %d | %d | %s | %s | %s | %s | %.0f %% |\n", r.viewers, r.connections, r.rps.c_str(), r.p50.c_str(),
                  r.p99.c_str(),
                  r.viewers ? (std::to_string(static_cast<int>(r.fps_min * 10) / 10.0).substr(0, 4) + " / " +
                               std::to_string(static_cast<int>(r.fps_mean * 10) / 10.0).substr(0, 4))
                                  .c_str()
                            : "-",
                  r.cpu_pct);
    server.stop();
    loop.join();
    status = server.workers_stopped_cleanly() ? 0 : 1;
  }
  fs::remove_all(tmp);
  return status;
}
