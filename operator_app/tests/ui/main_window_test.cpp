// The main window follows the router: the loading page first, a placeholder
// for a route without a registered page, "Invalid camera ID" for a stream
// location whose id is not a number, and nothing for unknown locations.
#include <QApplication>
#include <QJsonObject>
#include <QLabel>
#include <QTest>

#include "support/stub_http_server.h"
#include "support/test_app.h"
#include "support/wait.h"
#include "ui/app_theme.h"
#include "ui/loading_page.h"
#include "ui/main_window.h"
#include "ui/page_registry.h"

using namespace korvane::app;
using namespace korvane::app::testing;

namespace {
QString pageText(MainWindow& w) {
  auto* label = w.currentPage() ? w.currentPage()->findChild<QLabel*>("messagePageText") : nullptr;
  return label ? label->text() : QString();
}
}  // namespace

class MainWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void followsTheRouter() {
    StubHttpServer stub;
    stub.answer("POST", "/api/auth/login", {200, R"({"token":"t0k3n"})"});
    stub.answer("POST", "/api/auth/user_login",
                {200, R"({"status":"success","user_token":"u1","user":{"username":"ann","email":null}})"});
    TestApp app(stub.baseUrl(), QUrl("ws://127.0.0.1:1"), ServiceCredentials{"admin", "pw"});
    MainWindow window(app.ctx());
    app.ctx().start();
    window.show();
    QVERIFY(qobject_cast<LoadingPage*>(window.currentPage()));
    QVERIFY(waitFor([&] { return window.shownLocation() == "/auth"; }));
    if (!PageRegistry::global().find("/auth")) QCOMPARE(pageText(window), QStringLiteral("/auth"));

    bool done = false;
    app.ctx().auth().userLogin("ann", "pw", {}, [&] { done = true; });
    QVERIFY(waitFor([&] { return done && window.shownLocation() == "/dashboard"; }));
    QCOMPARE(stub.requests().last().header("authorization"), QByteArray("Bearer t0k3n"));

    app.ctx().router().go("/camera/abc/stream");
    QCOMPARE(window.shownLocation(), QStringLiteral("/camera/abc/stream"));
    QCOMPARE(pageText(window), QStringLiteral("Invalid camera ID"));

    QWidget* before = window.currentPage();
    app.ctx().router().go("/no/such/page");
    QCOMPARE(window.currentPage(), before);
    QCOMPARE(window.shownLocation(), QStringLiteral("/camera/abc/stream"));

    // Logout leaves for the loading page, which signs in again -> /auth.
    app.ctx().auth().logout();
    QCOMPARE(window.shownLocation(), QStringLiteral("/loading"));
    QVERIFY(waitFor([&] { return window.shownLocation() == "/auth"; }));
  }
};

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  AppTheme::apply(app);
  MainWindowTest t;
  return QTest::qExec(&t, argc, argv);
}
#include "main_window_test.moc"
