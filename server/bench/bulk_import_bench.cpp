// Bulk watchlist imports against the camera list: the routes on a loopback
// port over a fresh database; I clients each import N new plates at once
// (POST /api/alerts/watchlist/bulk) while another polls GET /api/cameras.
// Reports each import's time and the camera list's latency (p50, p99, max)
// while the imports run.
//
//   bulk_import_bench [--imports 8] [--entries 50000]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/app.h"
#include "api/notification_service.h"
#include "bench_support.h"
#include "utils/logging.h"

namespace fs = std::filesystem;
namespace http = boost::beast::http;
using namespace korvane;
using namespace korvane::bench;

namespace {

// Measures how bulk writes and a polled read share one server inside a single process. main seeds
// a temporary database, starts the server over it, and releases one thread per import while a
// poller samples the camera list. The threads leave their results in vectors that main reads only
// after joining them. The exit code doubles as a correctness check: 2 for an unknown option, 1
// when setup, an answer, the final row count or the shutdown is wrong.
std::string import_body(int import, int entries) {
  nlohmann::ordered_json plates = nlohmann::ordered_json::array();
  for (int i = 0; i < entries; ++i)
    plates.push_back({{"plate_number", "I" + std::to_string(import) + "-" + std::to_string(i)}});
  return nlohmann::ordered_json{{"plates", std::move(plates)}}.dump();
}

}  // namespace

int main(int argc, char** argv) {
  int imports = 8, entries = 50000;
  if (!parse_options(argc, argv,
                     {{"--imports", [&](const std::string& v) { imports = std::stoi(v); }},
                      {"--entries", [&](const std::string& v) { entries = std::stoi(v); }}}))
    return 2;

  const std::string tmp = make_temp_dir("korvane-bulk-import");
  if (tmp.empty()) return 1;
  setup_logging();
  spdlog::set_level(spdlog::level::warn);

  int status = 0;
  {
    // Declaration order matters from here: the server's loop thread uses app by reference, so
    // server comes later and is destroyed, and thereby stopped, first.
    Config cfg;
    AuthService auth(3600);
    auto db = std::make_shared<ALPRDatabase>((fs::path(tmp) / "korvane.db").string());
    db->init_db();
    db->create_user("bench", "pw");
    // Owner id 1 is the user just created, the first in a fresh database.
    for (int i = 0; i < 5; ++i)
      db->add_camera(1, "Bench " + std::to_string(i), std::nullopt, "rtsp://bench/cam" + std::to_string(i),
                    nlohmann::ordered_json::parse(R"([{"x":0.1,"y":0.5},{"x":0.9,"y":0.5}])"), std::string("in"));
    NotificationService notices;
    notices.set_database(db);
    const web::App app = create_app(cfg, auth, *db, notices);
    LoopbackServer server(app);
    const unsigned short port = server.port();
    const std::string token = auth.issue_token();

    // Bodies are serialized before the clock starts, so building the JSON counts towards no
    // import's time.
    std::vector<std::string> bodies;
    for (int i = 0; i < imports; ++i) bodies.push_back(import_body(i, entries));
    std::vector<double> seconds(static_cast<std::size_t>(imports), 0);
    // Sized up front so that each thread writes only its own element and needs no lock. A status
    // still 0 at the end marks an import that got no answer.
    std::vector<unsigned> statuses(static_cast<std::size_t>(imports), 0);
    std::vector<double> ms;
    int failures = 0;
    const auto t0 = Clock::now();
    {
      CameraListPoller poller(port, token);
      std::vector<std::thread> clients;
      for (int i = 0; i < imports; ++i)
        clients.emplace_back([&, i] {
          const auto t = Clock::now();
          try {
            // Connecting happens inside the timed span, and inside the try because an exception
            // leaving a thread would terminate the program.
            Client c(port);
            statuses[static_cast<std::size_t>(i)] =
                c.request(http::verb::post, "/api/alerts/watchlist/bulk", token, bodies[static_cast<std::size_t>(i)])
                    .result_int();
          } catch (const std::exception& e) {
            std::fprintf(stderr, "import %d failed: %s\n", i, e.what());
          }
          seconds[static_cast<std::size_t>(i)] = seconds_since(t);
        });
      for (auto& t : clients) t.join();
      // Joining the poller first makes the latencies and the failure count cover the same answers.
      poller.stop();
      ms = poller.sorted();
      failures = poller.failures();
    }
    // Also includes waiting for the poller's last round, so it can exceed the slowest import.
    const double all = seconds_since(t0);
    const auto listed = db->get_watchlist().size();

    std::printf("\n%u hardware threads; %d imports of %d entries each at once\n\n", std::thread::hardware_concurrency(),
                imports, entries);
    // Sorting drops the link to import numbers; statuses stay in import order.
    std::sort(seconds.begin(), seconds.end());
    std::printf("imports: first done after %.2f s, last after %.2f s (all %.2f s); %zu plates listed; statuses",
                seconds.front(), seconds.back(), all, listed);
    for (unsigned s : statuses) std::printf(" %u", s);
    std::printf("\n");
    if (!ms.empty())
      std::printf("GET /api/cameras meanwhile: %zu answers, p50 %.1f ms, p99 %.1f ms, max %.1f ms\n", ms.size(),
                  percentile(ms, 0.5), percentile(ms, 0.99), ms.back());
    if (failures > 0) std::fprintf(stderr, "%d camera-list answers were not 200\n", failures), status = 1;
    for (unsigned s : statuses)
      if (s != 201) status = 1;
    // Every generated plate text is distinct, so the defaults must list 8 * 50000 = 400000 plates.
    if (listed != static_cast<std::size_t>(imports) * static_cast<std::size_t>(entries)) status = 1;
    if (!server.stop()) status = 1;
  }
  fs::remove_all(tmp);
  return status;
}
