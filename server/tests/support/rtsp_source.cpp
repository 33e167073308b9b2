/*
 * Runs the Python RTSP server as a child process for as long as an object lives. The constructor
 * blocks until the child prints READY, and throws if it ends first or takes over 20 seconds.
 * Destruction goes through stop().
 */
#include "support/rtsp_source.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "utils/child_process.h"

namespace korvane::testing {

using namespace std::chrono_literals;

RtspServer::RtspServer(int port, const std::string& user, const std::string& password) {
  const std::string script = std::string(KORVANE_SOURCE_DIR) + "/server/tests/fixtures/rtsp_server.py";
  _child = ChildProcess::spawn(
      {KORVANE_PYTHON, script, "--port", std::to_string(port), "--user", user, "--password", password});
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (out.find("READY\n") == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("RTSP server did not come up");
    pollfd p{_child->stdout_fd(), POLLIN, 0};
    // The short poll lets a silent child still meet the deadline. Output gathers in `out`, so a
    // READY split over two reads is found.
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[256];
    const ssize_t n = ::read(_child->stdout_fd(), buf, sizeof buf);
    if (n <= 0) throw std::runtime_error("RTSP server ended: " + read_errors());
    out.append(buf, static_cast<std::size_t>(n));
  }
}

RtspServer::~RtspServer() { stop(); }

// Asks first, kills after 5 seconds, then waits for the exit. Dropping the child makes a second
// call return at once.
void RtspServer::stop() {
  if (!_child) return;
  _child->terminate();
  if (!_child->wait_for(5s)) _child->kill();
  _child->wait();
  _child.reset();
}

std::string RtspServer::read_errors() {
  std::string err;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(_child->stderr_fd(), buf, sizeof buf)) > 0) err.append(buf, static_cast<std::size_t>(n));
  return err;
}

}  // namespace korvane::testing
