// The real server binary on its fixed port 25025 (these tests hold a CTest
// resource lock on it): start, GET / and health, a clean stop on Ctrl+C or a
// termination request, a taken port, and a bad setting.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "support/test_support.h"
#include "support/web_support.h"

extern char** environ;

namespace korvane {
namespace {

namespace fs = std::filesystem;
using korvane::testing::HttpClient;
using korvane::testing::TempDir;

constexpr unsigned short kPort = 25025;

bool port_answers() {
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::socket socket(ioc);
  boost::system::error_code ec;
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), kPort}, ec);
  return !ec;
}

// The server binary with its own data folders and settings.
class ServerProcess {
 public:
  ServerProcess(const fs::path& home, std::vector<std::pair<std::string, std::string>> settings) {
    _log = home / "server.log";
    std::vector<std::string> env;
    std::vector<std::string> own = {"APPDATA", "XDG_DATA_HOME", "PROGRAMDATA", "ADMIN_USERNAME",
                                    "ADMIN_PASSWORD", "TOKEN_TTL_SECONDS", "ENCRYPTED_MODELS_DIR"};
    for (const auto& kv : settings) own.push_back(kv.first);
    for (char** e = environ; *e; ++e) {
      std::string entry(*e);
      std::string name = entry.substr(0, entry.find('='));
      if (std::find(own.begin(), own.end(), name) == own.end()) env.push_back(entry);
    }
    auto given = [&](const std::string& name) {
      return std::any_of(settings.begin(), settings.end(), [&](const auto& kv) { return kv.first == name; });
    };
    if (!given("APPDATA")) env.push_back("APPDATA=" + (home / "appdata").string());
    if (!given("XDG_DATA_HOME")) env.push_back("XDG_DATA_HOME=" + (home / "xdg").string());
    for (const auto& [k, v] : settings) env.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, _log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>(KORVANE_SERVER_BINARY), nullptr};
    int rc = ::posix_spawn(&_pid, KORVANE_SERVER_BINARY, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start the server binary");
  }

  ~ServerProcess() {
    if (_pid > 0 && !_exit_status) {
      ::kill(_pid, SIGKILL);
      ::waitpid(_pid, nullptr, 0);
    }
  }

  // Waits until the server accepts connections, or until it ended.
  bool wait_serving() {
    for (int i = 0; i < 200; ++i) {
      if (exited()) return false;
      if (port_answers()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  bool exited() {
    if (_exit_status) return true;
    int status = 0;
    if (::waitpid(_pid, &status, WNOHANG) == _pid) {
      _exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return true;
    }
    return false;
  }

  // The exit status, or -1 when the process did not end within 20 s.
  int wait_exit() {
    for (int i = 0; i < 400 && !exited(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return _exit_status.value_or(-1);
  }

  void signal(int sig) { ::kill(_pid, sig); }

  std::string log() const {
    std::ifstream in(_log);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

 private:
  pid_t _pid = -1;
  fs::path _log;
  std::optional<int> _exit_status;
};

class ServerBinary : public ::testing::Test {
 protected:
  void SetUp() override {
    if (port_answers()) GTEST_SKIP() << "port 25025 is taken by another program";
  }
  TempDir _tmp;
};

TEST_F(ServerBinary, ServesAndStopsCleanlyOnInterruptAndTermination) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(sig));
    ServerProcess server(_tmp.path(), {{"ADMIN_PASSWORD", "pw"}});
    ASSERT_TRUE(server.wait_serving()) << server.log();
    HttpClient client(kPort);
    EXPECT_EQ(client.get("/").body, R"({"name":"Korvane Unified API"})");
    EXPECT_EQ(client.get("/api/health").body, R"({"status":"healthy","unread_notifications":0})");
    auto login = client.post("/api/auth/login", R"({"username":"admin","password":"pw"})");
    EXPECT_EQ(login.status, 200);
    server.signal(sig);
    EXPECT_EQ(server.wait_exit(), 0) << server.log();
    EXPECT_TRUE(fs::exists(_tmp / "appdata" / "Korvane" / "korvane.db"));
    EXPECT_TRUE(fs::is_directory(_tmp / "xdg" / "Korvane" / "captures"));
  }
}

TEST_F(ServerBinary, ASecondServerOnATakenPortEndsWithoutTouchingItsData) {
  ServerProcess first(_tmp.path(), {});
  ASSERT_TRUE(first.wait_serving()) << first.log();

  TempDir other;
  ServerProcess second(other.path(), {});
  EXPECT_NE(second.wait_exit(), 0) << second.log();
  EXPECT_NE(second.log().find("25025"), std::string::npos) << second.log();
  // It gave up before opening storage.
  EXPECT_FALSE(fs::exists(other / "appdata" / "Korvane" / "korvane.db"));

  EXPECT_EQ(HttpClient(kPort).get("/").status, 200);  // the first one is unharmed
  first.signal(SIGINT);
  EXPECT_EQ(first.wait_exit(), 0);
}

TEST_F(ServerBinary, ABadSettingStopsStartUpBeforeThePortOpens) {
  ServerProcess server(_tmp.path(), {{"TOKEN_TTL_SECONDS", "2h"}});
  EXPECT_NE(server.wait_exit(), 0);
  EXPECT_NE(server.log().find("'2h'"), std::string::npos) << server.log();
  EXPECT_FALSE(port_answers());
}

// The admin signed in (password "pw"), a second user, and one camera added
// with the given POST /api/cameras body.
struct AdminSession {
  web::Headers bearer;
  std::string camera_id;
};

void sign_in_and_add_camera(HttpClient& client, const std::string& camera, AdminSession& out) {
  auto login = client.post("/api/auth/login", R"({"username":"admin","password":"pw"})");
  ASSERT_EQ(login.status, 200) << login.body;
  out.bearer = {{"Authorization", "Bearer " + login.json()["token"].get<std::string>()}};
  ASSERT_EQ(client.post("/api/auth/register", R"({"username":"ann","password":"pw123456"})", out.bearer).status, 201);
  auto added = client.post("/api/cameras", camera, out.bearer);
  ASSERT_EQ(added.status, 200) << added.body;
  out.camera_id = std::to_string(added.json()["content"]["camera_id"].get<int64_t>());
}

// Folders not 0700 and files not 0600 under `root`, with their modes.
std::vector<std::string> open_entries(const fs::path& root) {
  std::vector<std::string> out;
  auto check = [&](const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return;
    const unsigned mode = st.st_mode & 0777;
    const unsigned wanted = S_ISDIR(st.st_mode) ? 0700 : 0600;
    if (mode != wanted) out.push_back(fs::relative(p, root.parent_path()).string() + " " + std::to_string(mode));
  };
  check(root);
  for (const auto& entry : fs::recursive_directory_iterator(root)) check(entry.path());
  return out;
}

// A user whose umask lets everyone read starts the server on an empty home
// folder with one data folder for the database and the captures: the data
// folder, the database with its journal and the camera folders are the
// user's alone, while the server runs and after it stopped.
TEST_F(ServerBinary, DataFromAnEmptyHomeIsOwnerOnly) {
  korvane::testing::ScopedUmask open_umask(022);  // the server inherits it
  const fs::path home = _tmp / "home";
  const fs::path data = home / ".local" / "share";
  ServerProcess server(_tmp.path(), {{"ADMIN_PASSWORD", "pw"},
                                     {"HOME", home.string()},
                                     {"APPDATA", data.string()},
                                     {"XDG_DATA_HOME", data.string()},
                                     {"ENCRYPTED_MODELS_DIR", (_tmp / "no-models").string()}});
  ASSERT_TRUE(server.wait_serving()) << server.log();
  HttpClient client(kPort);
  AdminSession admin;
  ASSERT_NO_FATAL_FAILURE(sign_in_and_add_camera(client,
                                                 R"({"name":"Gate","rtsp_url":"rtsp://u:secret@127.0.0.1:9/x",)"
                                                 R"("monitoring_line":[{"x":0.1,"y":0.5},{"x":0.9,"y":0.5}]})",
                                                 admin));
  EXPECT_EQ(client.post("/api/cameras/" + admin.camera_id + "/start", "", admin.bearer).status, 200);

  const fs::path korvane = data / "Korvane";
  ASSERT_TRUE(fs::exists(korvane / "korvane.db-wal"));
  ASSERT_TRUE(fs::is_directory(korvane / "captures" / "Gate"));
  EXPECT_EQ(open_entries(korvane), std::vector<std::string>{});
  server.signal(SIGINT);
  EXPECT_EQ(server.wait_exit(), 0) << server.log();
  EXPECT_EQ(open_entries(korvane), std::vector<std::string>{});
}

// Ctrl+C while long reports render: every running request is cancelled
// (a report at its next page), and the process ends within the stop's
// bounds with status 0, tearing nothing down under a request still using it
// (a sanitizer build would report that).
TEST_F(ServerBinary, InterruptCancelsRunningReportsAndEndsCleanly) {
  ServerProcess server(_tmp.path(), {{"ADMIN_PASSWORD", "pw"}});
  ASSERT_TRUE(server.wait_serving()) << server.log();
  HttpClient client(kPort);
  AdminSession admin;
  ASSERT_NO_FATAL_FAILURE(sign_in_and_add_camera(client,
                                                 R"({"name":"Dock","rtsp_url":"rtsp://127.0.0.1:9/x",)"
                                                 R"("monitoring_line":[{"x":0.1,"y":0.5},{"x":0.9,"y":0.5}]})",
                                                 admin));
  const auto seeded = korvane::testing::run_command(
      {KORVANE_PYTHON, "-c",
       "import sqlite3, sys\n"
       "db = sqlite3.connect(sys.argv[1], timeout=30)\n"
       "db.executemany('INSERT INTO plate_logs (log_id, camera_id, plate_number, confidence, direction, timestamp) "
       "VALUES (?, ?, ?, 0.9, \"in\", ?)', [('s%d' % i, int(sys.argv[2]), 'AB%04d' % i, "
       "'2024-01-01 %02d:%02d:%02d' % (i // 3600, i // 60 % 60, i % 60)) for i in range(5000)])\n"
       "db.commit()\n"
       "print(db.execute('SELECT COUNT(*) FROM plate_logs').fetchone()[0])\n",
       (_tmp / "appdata" / "Korvane" / "korvane.db").string(), admin.camera_id});
  ASSERT_EQ(seeded.output, "5000\n");

  std::vector<std::future<int>> reports;
  for (int i = 0; i < 4; ++i)
    reports.push_back(std::async(std::launch::async, [&] {
      try {
        return static_cast<int>(HttpClient(kPort).post("/api/logs/export/", R"({"limit":5000})", admin.bearer).status);
      } catch (const std::exception&) {
        return 0;  // closed without an answer
      }
    }));
  // Time for the reports to reach the server and begin (each takes seconds).
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  server.signal(SIGINT);
  EXPECT_EQ(server.wait_exit(), 0) << server.log();
  for (auto& r : reports) EXPECT_EQ(r.get(), 0);
  const std::string log = server.log();
  EXPECT_NE(log.find("/api/logs/export/ cancelled: the server is stopping"), std::string::npos) << log;
  for (const char* trouble : {"still busy", "overran", "Error", "error"}) {
    EXPECT_EQ(log.find(trouble), std::string::npos) << trouble << "\n" << log;
  }
}

// No models ship: the server says once which of the four files its models
// folder lacks, and starts all the same.
TEST_F(ServerBinary, StartUpNamesTheMissingModelFiles) {
  const fs::path models = _tmp / "models";
  fs::create_directories(models);
  const std::string warning = "Recognition models missing in " + models.string() + ": ";
  const char* names[] = {"yolov8n.onnx", "license_plate_detector.onnx", "cct_xs_v1_global.onnx",
                         "cct_xs_v1_global_plate_config.yaml"};
  auto run = [&] {
    ServerProcess server(_tmp.path(), {{"ENCRYPTED_MODELS_DIR", models.string()}});
    EXPECT_TRUE(server.wait_serving()) << server.log();
    EXPECT_EQ(HttpClient(kPort).get("/api/health").status, 200);
    server.signal(SIGINT);
    EXPECT_EQ(server.wait_exit(), 0);
    return server.log();
  };

  std::string log = run();
  const auto at = log.find(warning);
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_EQ(log.find(warning, at + 1), std::string::npos) << "said once";
  const std::string line = log.substr(at, log.find('\n', at) - at);
  EXPECT_NE(line.find("yolov8n.onnx, license_plate_detector.onnx, cct_xs_v1_global.onnx, "
                      "cct_xs_v1_global_plate_config.yaml."),
            std::string::npos)
      << line;
  EXPECT_NE(log.find("[WARNING] korvane: " + warning), std::string::npos) << log;

  // One file short, then all four.
  for (std::size_t i = 0; i < 3; ++i) std::ofstream(models / names[i]) << "model";
  log = run();
  EXPECT_NE(log.find(warning + "cct_xs_v1_global_plate_config.yaml."), std::string::npos) << log;
  std::ofstream(models / names[3]) << "characters: x";
  log = run();
  EXPECT_EQ(log.find("models missing"), std::string::npos) << log;
}

}  // namespace
}  // namespace korvane
