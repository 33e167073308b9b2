/*
 * Runs a Python RTSP server as a child process on a port found beforehand; start() succeeds only
 * when the child's first line reads READY.
 */
#include "support/rtsp_source.h"

#include <QHostAddress>
#include <QTcpServer>

#include "support/wait.h"

namespace korvane::app::testing {

bool RtspSource::start(const QStringList& arguments) {
  {
    // Port 0 lets the system choose a free port. The block closes the probe, so the child can bind
    // that number.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    port_ = probe.serverPort();
  }
  process_.setProgram(QStringLiteral(KORVANE_PYTHON));
  process_.setArguments(QStringList{QStringLiteral(KORVANE_SOURCE_DIR) + "/server/tests/fixtures/rtsp_server.py",
                                    QStringLiteral("--port"), QString::number(port_)} +
                        arguments);
  process_.start();
  // A child that exits early ends the wait at once instead of using up the 20 s.
  if (!waitFor([&] { return process_.canReadLine() || process_.state() == QProcess::NotRunning; }, 20000))
    return false;
  return process_.readLine().trimmed() == "READY";
}

void RtspSource::stop() {
  if (process_.state() == QProcess::NotRunning) return;
  process_.terminate();
  if (!process_.waitForFinished(5000)) process_.kill();
  process_.waitForFinished(1000);
}

}  // namespace korvane::app::testing
