#pragma once
// The real recognition server (the korvane_server binary of this build) on
// its fixed port 25025, for integration and window tests; such tests hold
// the CTest RESOURCE_LOCK korvane_port_25025 (see operator_app/CMakeLists.txt).
//
// Each ServerProcess has a fresh temporary data folder (APPDATA,
// XDG_DATA_HOME, PROGRAMDATA point there), a random administrator password
// (ADMIN_USERNAME "admin") and a random KORVANE_SECRET_KEY. start() waits
// until GET /api/health answers; stop() ends it with SIGTERM (SIGKILL after
// 10 s). restart() keeps the data folder: tokens die, users stay.
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

namespace korvane::app::testing {

class ServerProcess {
 public:
  ServerProcess();
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // Starts and waits for health (true) or for failure (false; see log()).
  bool start(int timeoutMs = 30000);
  void stop();
  bool restart() {
    stop();
    return start();
  }
  bool running() const { return process_.state() != QProcess::NotRunning; }

  const QString& adminUsername() const { return adminUsername_; }
  const QString& adminPassword() const { return adminPassword_; }
  QString dataDir() const { return dir_.path(); }
  QString log() const;
  static QUrl baseUrl() { return QUrl(QStringLiteral("http://127.0.0.1:25025")); }

  // The environment the server runs with (also handy for starting the
  // application with matching service credentials).
  QProcessEnvironment environment() const;
  // An extra variable for the server (e.g. ENCRYPTED_MODELS_DIR), applied
  // at the next start.
  void setEnvironmentValue(const QString& key, const QString& value) { extra_.insert(key, value); }
  // True when something answers on port 25025.
  static bool portAnswers();

 private:
  QTemporaryDir dir_;
  QProcess process_;
  QString adminUsername_ = QStringLiteral("admin");
  QString adminPassword_;
  QString secretKey_;
  QProcessEnvironment extra_;
};

// Random lower-case hex text of n bytes.
QString randomHex(int bytes);

}  // namespace korvane::app::testing
