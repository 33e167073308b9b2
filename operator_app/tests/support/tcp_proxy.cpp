/*
 * Relays bytes between each accepted connection and a socket of its own to the upstream port,
 * driven by Qt signals. When either side closes, the other is closed too, and cutAll reaches every
 * open pair at once.
 */
#include "support/tcp_proxy.h"

#include <QNetworkProxy>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

namespace korvane::app::testing {

TcpProxy::TcpProxy(quint16 upstreamPort, QObject* parent) : QObject(parent), upstream_(upstreamPort) {
  server_.listen(QHostAddress::LocalHost, 0);
  port_ = server_.serverPort();
  connect(&server_, &QTcpServer::newConnection, this, [this] {
    while (QTcpSocket* down = server_.nextPendingConnection()) {
      // As a child of the accepted socket, the upstream one is deleted along with it.
      auto* up = new QTcpSocket(down);
      up->setProxy(QNetworkProxy::NoProxy);
      QPointer<QTcpSocket> d(down), u(up);
      connect(down, &QTcpSocket::readyRead, up, [d, u] {
        // Bytes that come before the upstream connection stands stay in the socket's buffer; the
        // connected handler below forwards them.
        if (u->state() == QAbstractSocket::ConnectedState) u->write(d->readAll());
      });
      connect(up, &QTcpSocket::connected, down, [d, u] { u->write(d->readAll()); });
      connect(up, &QTcpSocket::readyRead, down, [d, u] { d->write(u->readAll()); });
      connect(up, &QTcpSocket::disconnected, down, [d] { d->disconnectFromHost(); });
      connect(down, &QTcpSocket::disconnected, down, [d, u] {
        if (u) u->abort();
        d->deleteLater();
      });
      connect(this, &TcpProxy::cutAll, down, [d, u] {
        if (u) u->abort();
        d->abort();
        d->deleteLater();
      });
      const quint16 port = upstream_;
      QTimer::singleShot(delayMs_, up, [u, port] { u->connectToHost(QHostAddress::LocalHost, port); });
    }
  });
}

void TcpProxy::cut() {
  // Listening stops first, so a client that reconnects as soon as it is dropped is refused.
  server_.close();
  emit cutAll();
}

// Uses the stored port, because serverPort() gives 0 once the listener is closed.
bool TcpProxy::restore() { return server_.listen(QHostAddress::LocalHost, port_); }

}  // namespace korvane::app::testing
