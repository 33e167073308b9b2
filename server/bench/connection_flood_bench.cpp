// Floods against the server binary run at a 1,024-descriptor limit
// (connection cap 768). Port 25025: run it inside its own network namespace.
//
// --mode head (the default): N connections each send one byte of a request
// head now and then, reconnecting when the server closes them, while a new
// client asks GET /api/health every 100 ms on a fresh connection. Reports the
// most connections the server held at once, its failed accepts and the
// health latencies.
// --mode body: the same with sign-in requests whose head is whole and whose
// body comes one byte a second; a new client also signs in every 500 ms.
// Reports the health and sign-in latencies. Both report the server's
// resident memory before and at most during the flood.
// --mode big-body: 100 connections, no token, each announce a 15 MB body to
// POST /api/auth/login and send all of it but the last byte, then wait.
// Reports the server's resident memory before and at most during the flood,
// and the answers the clients got while sending.
//
//   connection_flood_bench [--mode head|body|big-body] [--connections 1100] [--seconds 10] [--server PATH]
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "support/loopback_socket.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using korvane::bench::percentile;
using korvane::testing::accepted_connections;
using korvane::testing::connect_loopback;

namespace {

constexpr unsigned short kPort = 25025;
constexpr rlim_t kDescriptorLimit = 1024;

// Milliseconds for GET /api/health on a fresh connection; -1 when it failed.
double health_ms() {
  const auto start = Clock::now();
  const int fd = connect_loopback(kPort, std::chrono::milliseconds(5000));
  if (fd < 0) return -1;
  const std::string request = "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  std::string answer;
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buf[1024];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, n);
  }
  ::close(fd);
  if (answer.rfind("HTTP/1.1 200", 0) != 0) return -1;
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

constexpr const char* kPassword = "flood-bench-password";

// Milliseconds for a sign-in on a fresh connection; -1 when it failed.
double sign_in_ms() {
  const auto start = Clock::now();
  const int fd = connect_loopback(kPort, std::chrono::milliseconds(5000));
  if (fd < 0) return -1;
  const std::string body = std::string(R"({"username":"admin","password":")") + kPassword + "\"}";
  const std::string request = "POST /api/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                              "Content-Type: application/json\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
  std::string answer;
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buf[1024];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, n);
  }
  ::close(fd);
  if (answer.rfind("HTTP/1.1 200", 0) != 0 || answer.find("\"token\"") == std::string::npos) return -1;
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

long resident_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

int all_descriptors(pid_t pid) {
  int n = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec); !ec && it != fs::directory_iterator();
       it.increment(ec))
    ++n;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  int connections = 1100;
  int seconds = 10;
  std::string mode = "head";
  std::string server_binary = KORVANE_SERVER_BINARY;
  if (!korvane::bench::parse_options(argc, argv,
                                     {{"--mode", [&](const std::string& v) { mode = v; }},
                                      {"--connections", [&](const std::string& v) { connections = std::stoi(v); }},
                                      {"--seconds", [&](const std::string& v) { seconds = std::stoi(v); }},
                                      {"--server", [&](const std::string& v) { server_binary = v; }}}))
    return 2;
  ::signal(SIGPIPE, SIG_IGN);
  // The flood itself needs more descriptors than the server gets.
  rlimit own{};
  ::getrlimit(RLIMIT_NOFILE, &own);
  own.rlim_cur = own.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &own);

  const std::string tmp = korvane::bench::make_temp_dir("korvane-flood");
  if (tmp.empty()) return 1;
  const std::string log_path = tmp + "/server.log";
  const pid_t pid = ::fork();
  if (pid == 0) {
    rlimit limit{kDescriptorLimit, kDescriptorLimit};
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ::setenv("APPDATA", (tmp + "/appdata").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (tmp + "/xdg").c_str(), 1);
    ::setenv("ENCRYPTED_MODELS_DIR", (tmp + "/models").c_str(), 1);
    ::setenv("ADMIN_PASSWORD", kPassword, 1);
    std::FILE* log = std::freopen(log_path.c_str(), "w", stderr);
    (void)log;
    std::freopen("/dev/null", "w", stdout);
    ::execl(server_binary.c_str(), server_binary.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  bool serving = false;
  for (int i = 0; i < 200 && !serving; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    serving = health_ms() >= 0;
  }
  if (!serving) {
    std::fprintf(stderr, "the server did not start; see %s\n", log_path.c_str());
    ::kill(pid, SIGKILL);
    return 1;
  }
  const int idle_descriptors = all_descriptors(pid);
  if (mode == "big-body") {
    const long before = resident_kib(pid);
    constexpr std::size_t kBody = 15'000'000;
    const std::string head = "POST /api/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                             "Content-Length: " + std::to_string(kBody) + "\r\n\r\n";
    const std::string chunk(64 * 1024, 'x');
    std::atomic<long> most = before;
    std::atomic<bool> sampling = true;
    std::thread sampler([&] {
      while (sampling) {
        most = std::max(most.load(), resident_kib(pid));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    std::vector<std::thread> senders;
    // Per client: the status line of an answer that came while it was
    // still sending its body (empty: none came).
    std::vector<std::string> early_status(100);
    std::vector<int> fds(100, -1);
    for (int i = 0; i < 100; ++i)
      senders.emplace_back([&, i] {
        const int fd = connect_loopback(kPort, std::chrono::milliseconds(5000));
        fds[i] = fd;
        if (fd < 0) return;
        ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
        for (std::size_t sent = 0; sent + 1 < kBody;) {
          pollfd p{fd, POLLIN, 0};
          if (early_status[i].empty() && ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
            char buf[512];
            const ssize_t got = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (got > 0) {
              const std::string answer(buf, static_cast<std::size_t>(got));
              early_status[i] = answer.substr(0, answer.find("\r\n"));
            }
          }
          const std::size_t n = std::min(chunk.size(), kBody - 1 - sent);
          const ssize_t k = ::send(fd, chunk.data(), n, MSG_NOSIGNAL);
          if (k <= 0) return;  // the server has closed
          sent += static_cast<std::size_t>(k);
        }
      });
    for (auto& t : senders) t.join();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    sampling = false;
    sampler.join();
    const long held = resident_kib(pid);
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
    ::kill(pid, SIGINT);
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::printf("big-body flood: 100 connections, no token, each 15 MB but the last byte to POST /api/auth/login, "
                "against %s\n", server_binary.c_str());
    std::printf("  resident memory: %.0f MB before, at most %.0f MB during, %.0f MB after %d s of waiting; growth "
                "at most %.0f MB\n", before / 1024.0, most.load() / 1024.0, held / 1024.0, seconds,
                (most.load() - before) / 1024.0);
    std::map<std::string, int> statuses;
    for (const auto& status : early_status) ++statuses[status.empty() ? "none" : status];
    std::printf("  answers that came while the body was still being sent:");
    for (const auto& [status, n] : statuses) std::printf(" %s: %d;", status.c_str(), n);
    std::printf(" of 100\n");
    std::error_code ec;
    fs::remove_all(tmp, ec);
    return 0;
  }
  const bool body_flood = mode == "body";
  const std::string sign_in_body = std::string(R"({"username":"admin","password":"wrong-password-of-a-flood"})");

  std::atomic<bool> running = true;
  std::atomic<long> reconnects = 0;
  std::atomic<int> most_connections = 0, most_descriptors = 0;
  const long resident_before = resident_kib(pid);
  std::atomic<long> most_resident = resident_before;
  std::thread flood([&] {
    std::vector<int> fds(static_cast<std::size_t>(connections), -1);
    const std::string head =
        body_flood ? "POST /api/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                     "Content-Length: " + std::to_string(sign_in_body.size()) + "\r\n\r\n"
                   : "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
    while (running) {
      for (auto& fd : fds) {
        if (!running) break;
        if (fd >= 0 && ::send(fd, "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) continue;
        if (fd >= 0) {
          ::close(fd);
          ++reconnects;
        }
        fd = connect_loopback(kPort, std::chrono::milliseconds(2000));
        if (fd >= 0) ::send(fd, head.data(), head.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(body_flood ? 1000 : 200));
    }
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  });
  std::thread sampler([&] {
    while (running) {
      most_connections = std::max(most_connections.load(), accepted_connections(std::to_string(pid), kPort));
      most_descriptors = std::max(most_descriptors.load(), all_descriptors(pid));
      most_resident = std::max(most_resident.load(), resident_kib(pid));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });

  std::vector<double> latencies, sign_ins;
  int failed = 0, sign_ins_failed = 0;
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  std::this_thread::sleep_for(std::chrono::milliseconds(body_flood ? 3000 : 500));  // the flood fills the cap
  std::thread signer([&] {
    while (body_flood && Clock::now() < end) {
      const double ms = sign_in_ms();
      if (ms < 0)
        ++sign_ins_failed;
      else
        sign_ins.push_back(ms);
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  });
  while (Clock::now() < end) {
    const double ms = health_ms();
    if (ms < 0)
      ++failed;
    else
      latencies.push_back(ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  signer.join();
  running = false;
  flood.join();
  sampler.join();
  ::kill(pid, SIGINT);
  int status = 0;
  ::waitpid(pid, &status, 0);

  std::ifstream in(log_path);
  std::string line;
  long accept_failed = 0;
  std::string limit_line;
  while (std::getline(in, line)) {
    if (line.find("Accept failed") != std::string::npos) ++accept_failed;
    if (line.find("reached the limit of") != std::string::npos) limit_line = line;
  }
  const double over = static_cast<double>(std::count_if(latencies.begin(), latencies.end(), [](double ms) {
    return ms > 500;
  }));
  std::printf("%s flood: %d connections for %d s against %s at a %d-descriptor limit\n",
              body_flood ? "slow-body" : "slow-head", connections, seconds,
              server_binary.c_str(), static_cast<int>(kDescriptorLimit));
  std::printf("  %s\n", limit_line.empty() ? "(connection limit never reached)" : limit_line.c_str());
  std::printf("  most connections held at once: %d; most descriptors: %d (%d before the flood)\n",
              most_connections.load(), most_descriptors.load(), idle_descriptors);
  std::printf("  resident memory: %.0f MB before, at most %.0f MB during\n", resident_before / 1024.0,
              most_resident.load() / 1024.0);
  std::printf("  failed accepts logged: %ld; flood connections closed by the server: %ld\n", accept_failed,
              reconnects.load());
  std::printf("  GET /api/health on a new connection: %zu answered, %d failed; p50 %.1f ms, p99 %.1f ms, max %.1f ms, "
              "%.0f over 500 ms\n",
              latencies.size(), failed, percentile(latencies, 0.5), percentile(latencies, 0.99),
              latencies.empty() ? 0.0 : *std::max_element(latencies.begin(), latencies.end()), over);
  if (body_flood) {
    const auto over_2s = std::count_if(sign_ins.begin(), sign_ins.end(), [](double ms) { return ms > 2000; });
    const auto health_over_1s = std::count_if(latencies.begin(), latencies.end(), [](double ms) { return ms > 1000; });
    std::printf("  health over 1 s: %ld; sign-in on a new connection: %zu succeeded, %d failed; p50 %.1f ms, max "
                "%.1f ms, %ld over 2 s\n",
                static_cast<long>(health_over_1s), sign_ins.size(), sign_ins_failed, percentile(sign_ins, 0.5),
                sign_ins.empty() ? 0.0 : *std::max_element(sign_ins.begin(), sign_ins.end()),
                static_cast<long>(over_2s));
  }
  std::printf("  server exit status after SIGINT: %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  std::error_code ec;
  fs::remove_all(tmp, ec);
  return 0;
}
