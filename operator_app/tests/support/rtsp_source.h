#pragma once
// The fixture RTSP server (server/tests/fixtures/rtsp_server.py) on a free
// loopback port, ended with the object:
//   RtspSource rtsp;
//   QVERIFY(rtsp.start({"--path", "/gate", "--file", clip}));
//   QStringLiteral("rtsp://127.0.0.1:%1/gate").arg(rtsp.port());
#include <QProcess>
#include <QStringList>

namespace korvane::app::testing {

class RtspSource {
 public:
  RtspSource() = default;
  RtspSource(const RtspSource&) = delete;
  RtspSource& operator=(const RtspSource&) = delete;
  ~RtspSource() { stop(); }

  // Starts the server with `arguments` after its port and waits until it
  // says it is ready (at most 20 s).
  bool start(const QStringList& arguments);
  quint16 port() const { return port_; }
  // Ends it: asked first, killed after 5 s.
  void stop();

 private:
  QProcess process_;
  quint16 port_ = 0;
};

}  // namespace korvane::app::testing
