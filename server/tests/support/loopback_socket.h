#pragma once
// Plain sockets to a server on 127.0.0.1, for the tests and benchmarks that
// send what no HTTP client would, and the connections a process holds open
// on its port. Header only: the benchmarks use it without the test library.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

namespace korvane::testing {

// A socket connected to 127.0.0.1:port whose reads and writes give up after
// `timeout`; -1 when it could not connect.
inline int connect_loopback(unsigned short port, std::chrono::milliseconds timeout) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  timeval t{static_cast<time_t>(timeout.count() / 1000), static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Descriptors a process ("self", or its pid) holds for connections accepted
// on `port`: its sockets whose local end is the port, the listening socket
// and the clients' own ends left out.
inline int accepted_connections(const std::string& process, unsigned short port) {
  const std::string proc = "/proc/" + process;
  std::set<std::string> accepted;  // "socket:[inode]", as the descriptors link
  std::ifstream tcp(proc + "/net/tcp");
  std::string line;
  std::getline(tcp, line);
  while (std::getline(tcp, line)) {
    std::istringstream in(line);
    std::string slot, local, remote, state, queues, timer, retr, uid, timeout, inode;
    in >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
    const auto local_port = std::stoul(local.substr(local.find(':') + 1), nullptr, 16);
    if (local_port == port && state != "0A") accepted.insert("socket:[" + inode + "]");  // 0A: listening
  }
  int n = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(proc + "/fd", ec)) {
    const auto target = std::filesystem::read_symlink(entry.path(), ec);
    if (!ec && accepted.count(target.string())) ++n;
  }
  return n;
}

// The most connections accepted on `port` that this process held at once
// while the sampler ran (read every millisecond).
class MostAcceptedConnections {
 public:
  explicit MostAcceptedConnections(unsigned short port)
      : _thread([this, port] {
          while (_running) {
            _most = std::max(_most.load(), accepted_connections("self", port));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }) {}
  ~MostAcceptedConnections() { stop(); }
  MostAcceptedConnections(const MostAcceptedConnections&) = delete;
  MostAcceptedConnections& operator=(const MostAcceptedConnections&) = delete;

  // Stops sampling; the figure so far.
  int stop() {
    _running = false;
    if (_thread.joinable()) _thread.join();
    return _most;
  }

 private:
  std::atomic<bool> _running = true;
  std::atomic<int> _most = 0;
  std::thread _thread;
};

}  // namespace korvane::testing
