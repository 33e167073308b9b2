#pragma once
// GStreamer's RTSP server (fixtures/rtsp_server.py) on a loopback port,
// serving a live test pattern at /test behind basic authentication.
#include <memory>
#include <string>

namespace korvane {
class ChildProcess;
}

namespace korvane::testing {

class RtspServer {
 public:
  // Returns once the port is bound; throws when the server does not come up.
  RtspServer(int port, const std::string& user, const std::string& password);
  ~RtspServer();
  RtspServer(const RtspServer&) = delete;
  RtspServer& operator=(const RtspServer&) = delete;

  void stop();

 private:
  std::string read_errors();
  std::shared_ptr<ChildProcess> _child;
};

}  // namespace korvane::testing
