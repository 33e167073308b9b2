/*
 * Runs the server binary as a child process and polls its health address until it answers 200. The
 * data folder and the credentials belong to the object and not to a single run, so a stopped
 * server can be started again with the same ones. Standard output is dropped, while standard error
 * collects in server.log inside the data folder, from where log() reads it.
 */
#include "support/server_process.h"

#include <signal.h>
#include <sys/prctl.h>

#include <QDebug>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QTcpSocket>

#include "support/wait.h"

namespace korvane::app::testing {

QString randomHex(int bytes) {
  // The bytes may start uninitialized because the loop overwrites each one. Every byte becomes two
  // digits, so randomHex(12) gives 24 characters.
  QByteArray b(bytes, Qt::Uninitialized);
  for (auto& c : b) c = static_cast<char>(QRandomGenerator::system()->bounded(256));
  return QString::fromLatin1(b.toHex());
}

ServerProcess::ServerProcess() : adminPassword_(randomHex(12)), secretKey_(randomHex(32)) {
  process_.setProgram(QString::fromUtf8(KORVANE_SERVER_BINARY));
  // The server ends with the test process, also when a test crashes.
  process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
  process_.setStandardOutputFile(QProcess::nullDevice());
}

// The server has to end before dir_ is destroyed, since that removes the folder it writes to.
ServerProcess::~ServerProcess() { stop(); }

QProcessEnvironment ServerProcess::environment() const {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // Values inherited from the caller's shell are cleared first. TOKEN_TTL_SECONDS and
  // ENCRYPTED_MODELS_DIR are not set again below, so they reach the server only through extra_.
  for (const char* k : {"APPDATA", "XDG_DATA_HOME", "PROGRAMDATA", "ADMIN_USERNAME", "ADMIN_PASSWORD",
                        "TOKEN_TTL_SECONDS", "ENCRYPTED_MODELS_DIR", "KORVANE_SECRET_KEY"})
    env.remove(QString::fromLatin1(k));
  env.insert(QStringLiteral("APPDATA"), dir_.path() + QStringLiteral("/appdata"));
  env.insert(QStringLiteral("XDG_DATA_HOME"), dir_.path() + QStringLiteral("/xdg"));
  env.insert(QStringLiteral("PROGRAMDATA"), dir_.path() + QStringLiteral("/programdata"));
  env.insert(QStringLiteral("ADMIN_USERNAME"), adminUsername_);
  env.insert(QStringLiteral("ADMIN_PASSWORD"), adminPassword_);
  env.insert(QStringLiteral("KORVANE_SECRET_KEY"), secretKey_);
  // Inserted last, so a value from setEnvironmentValue() wins over those above. The accessors for
  // the administrator's name and password do not follow such a change.
  env.insert(extra_);
  return env;
}

bool ServerProcess::portAnswers() {
  QTcpSocket s;
  // A proxy configured on the machine must not answer in place of the loopback port.
  s.setProxy(QNetworkProxy::NoProxy);
  s.connectToHost(QHostAddress::LocalHost, 25025);
  const bool ok = s.waitForConnected(500);
  s.abort();
  return ok;
}

bool ServerProcess::start(int timeoutMs) {
  // With a server already running nothing is applied, so new environment values wait until it has
  // been stopped.
  if (running()) return true;
  // A server of an earlier test may still be on its way out; a port that
  // stays taken would make us talk to someone else's server.
  if (!waitFor([] { return !portAnswers(); }, 60000)) {
    qWarning().noquote() << "port 25025 is taken by another process";
    return false;
  }
  process_.setProcessEnvironment(environment());
  // Appending keeps the output of earlier runs when the server is restarted.
  process_.setStandardErrorFile(dir_.path() + QStringLiteral("/server.log"), QIODevice::Append);
  process_.start();
  if (!process_.waitForStarted(5000)) return false;

  QNetworkAccessManager nam;
  nam.setProxy(QNetworkProxy::NoProxy);
  bool healthy = false;
  QDeadlineTimer deadline(timeoutMs);
  // A round waits up to 2 s for its reply and pauses 100 ms after a failure, so the last one can
  // overrun the deadline by about that much. A server that exits ends the loop early.
  while (!deadline.hasExpired() && running() && !healthy) {
    QNetworkReply* reply = nam.get(QNetworkRequest(QUrl(baseUrl().toString() + QStringLiteral("/api/health"))));
    waitFor([reply] { return reply->isFinished(); }, 2000);
    healthy = reply->isFinished() && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
    reply->abort();
    reply->deleteLater();
    if (!healthy) spin(100);
  }
  // Our server gives up at once when the port is taken: a healthy answer
  // from a process that is gone came from someone else's server.
  if (healthy) {
    // The pause gives a server that found the port taken time to exit before running() is asked.
    spin(150);
    healthy = running();
  }
  if (!healthy) qWarning().noquote() << "server did not become healthy:\n" << log();
  return healthy;
}

void ServerProcess::stop() {
  if (!running()) return;
  process_.terminate();
  if (!process_.waitForFinished(10000)) {
    process_.kill();
    process_.waitForFinished(5000);
  }
}

QString ServerProcess::log() const {
  QFile f(dir_.path() + QStringLiteral("/server.log"));
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(f.readAll());
}

}  // namespace korvane::app::testing
