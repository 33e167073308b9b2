// The application in a real window (under Xvfb) against the real server:
// the loading page while the sign-in is under way, the failure text and
// Retry while no server answers, "/auth" once signed in; each saved as a
// PNG in the artefact folder. Then the real korvane_operator binary starts
// and signs in on its own, and stops with an error when the last user's
// token cannot be removed.
#include <QApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "core/token_store.h"
#include "support/screen_walk.h"
#include "support/screenshot.h"
#include "support/server_process.h"
#include "support/tcp_proxy.h"
#include "support/test_app.h"
#include "support/unwritable_dir.h"
#include "support/wait.h"
#include "ui/app_theme.h"
#include "ui/loading_page.h"
#include "ui/main_window.h"

using namespace korvane::app;
using namespace korvane::app::testing;

class StartWTest : public QObject {
  Q_OBJECT

 private slots:
  void loadingThenAuth() {
    ServerProcess server;
    QVERIFY(server.start());
    TcpProxy slow(25025);
    slow.setConnectDelay(2500);  // the sign-in takes a while: the loading page stays up
    TestApp app(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(slow.port())), QUrl("ws://127.0.0.1:25025"),
                ServiceCredentials{server.adminUsername(), server.adminPassword()});
    MainWindow window(app.ctx());
    app.ctx().start();
    window.resize(1280, 800);
    QVERIFY(showActive(window));
    QCOMPARE(app.ctx().router().location(), QStringLiteral("/loading"));
    QVERIFY(qobject_cast<LoadingPage*>(window.currentPage()));
    spin(1200);  // past the 800 ms fade-in
    QVERIFY(!saveScreenshot(&window, "loading_page").isEmpty());

    QVERIFY(waitFor([&] { return app.ctx().router().location() == "/auth"; }, 15000));
    QVERIFY(waitFor([&] { return window.shownLocation() == "/auth"; }));
    spin(600);
    QVERIFY(!saveScreenshot(&window, "auth_page").isEmpty());
  }

  void unreachableServerShowsFailureAndRetry() {
    ServerProcess server;
    QVERIFY(server.start());
    TcpProxy relay(25025);
    relay.cut();  // the server is away
    TestApp app(server, relay.port());
    MainWindow window(app.ctx());
    app.ctx().start();
    window.resize(1280, 800);
    QVERIFY(showActive(window));
    auto* page = qobject_cast<LoadingPage*>(window.currentPage());
    QVERIFY(page);
    QVERIFY(waitFor([&] { return page->view()->retryButton()->isVisible(); }));
    QVERIFY(page->view()->statusLabel()->text().contains("No internet connection"));
    spin(1000);
    QVERIFY(!saveScreenshot(&window, "loading_page_server_unreachable").isEmpty());

    QVERIFY(relay.restore());
    QTest::mouseClick(page->view()->retryButton(), Qt::LeftButton);
    QVERIFY(waitFor([&] { return window.shownLocation() == "/auth"; }, 15000));
  }

  void realBinarySignsIn() {
    ServerProcess server;
    QVERIFY(server.start());
    QTemporaryDir config;
    QProcess app;
    QProcessEnvironment env = server.environment();
    env.insert("XDG_CONFIG_HOME", config.path());
    app.setProcessEnvironment(env);
    app.setProgram(QString::fromUtf8(KORVANE_OPERATOR_BINARY));
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.start();
    QVERIFY(app.waitForStarted());
    const QString tokens = config.path() + "/Korvane/tokens.json";
    QVERIFY(waitFor(
        [&] {
          QFile f(tokens);
          return f.open(QIODevice::ReadOnly) &&
                 QJsonDocument::fromJson(f.readAll()).object().value("license_token").toString().size() == 64;
        },
        15000));
    QCOMPARE(app.state(), QProcess::Running);
    QCOMPARE(QFile(tokens).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    app.terminate();
    QVERIFY(app.waitForFinished(10000));
    const QString output = QString::fromUtf8(app.readAll());
    QVERIFY2(!output.contains(server.adminPassword()), "the password must never be printed");
  }

  // The last user's token cannot be removed: the binary stops with a clear
  // error and status 1 instead of opening that user's session.
  void unwritableTokenFileStopsTheStart() {
    QTemporaryDir config;
    const QString folder = config.path() + "/Korvane";
    OwnerOnlyFileStore tokens(folder + "/tokens.json");
    QVERIFY(tokens.write("user_token", "left-over-user"));
    UnwritableDir locked(folder);
    if (locked.writable()) QSKIP("this file system lets the test user write everywhere");
    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", config.path());
    app.setProcessEnvironment(env);
    app.setProgram(QString::fromUtf8(KORVANE_OPERATOR_BINARY));
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.start();
    QVERIFY(app.waitForStarted());
    QVERIFY(app.waitForFinished(15000));
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 1);
    const QString output = QString::fromUtf8(app.readAll());
    QVERIFY2(output.contains("Korvane cannot start: the stored user session token could not be removed"),
             qPrintable(output));
    QVERIFY2(output.contains(folder + "/tokens.json"), qPrintable(output));
    QCOMPARE(tokens.read("user_token"), std::optional<QString>("left-over-user"));
  }
};

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  AppTheme::apply(app);
  StartWTest t;
  return QTest::qExec(&t, argc, argv);
}
#include "start_wtest.moc"
