#pragma once
// A loopback TCP relay in front of a port, for tests where the server must
// seem to go away and come back without restarting (tokens stay valid):
// cut() drops every relayed connection and stops listening, restore()
// listens again on the same port.
#include <QObject>
#include <QTcpServer>

namespace korvane::app::testing {

class TcpProxy : public QObject {
  Q_OBJECT
 public:
  explicit TcpProxy(quint16 upstreamPort, QObject* parent = nullptr);
  quint16 port() const { return port_; }
  void cut();
  // Holds each new connection this long before it reaches the server.
  void setConnectDelay(int ms) { delayMs_ = ms; }
  bool restore();

 signals:
  void cutAll();

 private:
  QTcpServer server_;
  quint16 upstream_;
  quint16 port_ = 0;
  int delayMs_ = 0;
};

}  // namespace korvane::app::testing
