/*
 * Gives tests temporary folders, environment variables that are put back, a polling wait and a
 * free port. The folder and variable helpers undo their change in the destructor, so a test that
 * fails early still cleans up. TempDirTest combines them, pointing the data folder variables into
 * its own folder.
 */
#include "support/test_support.h"

#include <cstdlib>
#include <random>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace korvane::testing {

bool eventually(const std::function<bool()>& condition, std::chrono::duration<double> timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A last look covers a sleep that ran past the deadline, and a timeout of zero.
  return condition();
}

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "korvane-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  _path = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(_path, ec);
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : _name(std::move(name)) {
  // Copied before the change, which may invalidate getenv's pointer. An empty _old means the
  // variable was unset, so the destructor unsets it again.
  if (const char* old = std::getenv(_name.c_str())) _old = old;
  if (value)
    ::setenv(_name.c_str(), value->c_str(), 1);
  else
    ::unsetenv(_name.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (_old)
    ::setenv(_name.c_str(), _old->c_str(), 1);
  else
    ::unsetenv(_name.c_str());
}

// The folder is declared before the variables, so it exists when their values are built and goes
// only after they are restored.
TempDirTest::TempDirTest()
    : _appdata("APPDATA", (tmp.path() / "appdata").string()),
      _xdg("XDG_DATA_HOME", (tmp.path() / "xdg").string()),
      _programdata("PROGRAMDATA", (tmp.path() / "programdata").string()) {}

fs::path fixture_path(const std::string& name) { return fs::path(KORVANE_FIXTURE_DIR) / name; }

int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose; getsockname then tells which port it took.
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    throw std::runtime_error("bind failed");
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  int port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}

}  // namespace korvane::testing
