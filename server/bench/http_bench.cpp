// Load figures of the HTTP layer: the assembled application on a loopback
// port with real storage in a temporary folder, driven by wrk with 1, 8 and
// 64 keep-alive connections on GET /, GET /api/health and the authenticated
// GET /api/auth/me (user-session guard plus a storage read).
//
//   http_bench [seconds per run, default 5] [--no-access-log]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <regex>
#include <string>
#include <thread>

#include "api/app.h"
#include "api/services.h"
#include "utils/logging.h"
#include "web/server.h"

namespace {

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

}  // namespace

int main(int argc, char** argv) {
  int seconds = 5;
  bool access_log = true;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--no-access-log")
      access_log = false;
    else
      seconds = std::atoi(argv[i]);
  }

  std::string tmp = (std::filesystem::temp_directory_path() / "korvane-bench-XXXXXX").string();
  if (::mkdtemp(tmp.data()) == nullptr) return 1;
  ::setenv("APPDATA", tmp.c_str(), 1);
  korvane::setup_logging();
  korvane::Config cfg;
  cfg.ADMIN_PASSWORD = "bench";
  korvane::AuthService auth(cfg.TOKEN_TTL_SECONDS);
  korvane::ALPRDatabase db;
  db.create_user("bench_user", "bench-password");
  const std::string user_token = auth.issue_user_token("bench_user");
  korvane::NotificationService notices;
  const korvane::web::App app = korvane::create_app(cfg, auth, db, notices);

  korvane::web::ServerOptions options;
  options.address = "127.0.0.1";
  options.port = 0;
  options.access_log = access_log;
  korvane::web::Server server(options);
  server.bind();
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  std::thread loop([&] { server.run(app); });
  server.wait_until_serving(std::chrono::seconds(10));

  struct Target {
    const char* name;
    std::string path;
    std::string header;
  };
  const Target targets[] = {
      {"GET /", "/", ""},
      {"GET /api/health", "/api/health", ""},
      {"GET /api/auth/me", "/api/auth/me", "-H 'Authorization: Bearer " + user_token + "' "},
  };
  std::printf("access log %s, %d s per run, %u hardware threads\n", access_log ? "on" : "off", seconds,
              std::thread::hardware_concurrency());
  std::printf("%-18s %5s %12s %9s %9s %9s %9s\n", "route", "conns", "requests/s", "p50", "p75", "p90", "p99");
  for (const auto& t : targets) {
    for (int connections : {1, 8, 64}) {
      int threads = std::min(connections, 4);
      std::string cmd = "wrk -t" + std::to_string(threads) + " -c" + std::to_string(connections) + " -d" +
                        std::to_string(seconds) + "s --latency " + t.header + base + t.path + " 2>&1";
      std::string out = run(cmd);
      std::string non2xx = find(out, R"(Non-2xx or 3xx responses:\s+(\d+))");
      std::printf("%-18s %5d %12s %9s %9s %9s %9s%s\n", t.name, connections, find(out, R"(Requests/sec:\s+([\d.]+))").c_str(),
                  find(out, R"(\n\s+50%\s+(\S+))").c_str(), find(out, R"(\n\s+75%\s+(\S+))").c_str(),
                  find(out, R"(\n\s+90%\s+(\S+))").c_str(), find(out, R"(\n\s+99%\s+(\S+))").c_str(),
                  non2xx == "?" ? "" : ("  (non-2xx: " + non2xx + ")").c_str());
      std::fflush(stdout);
    }
  }
  server.stop();
  loop.join();
  std::filesystem::remove_all(tmp);
  return 0;
}
