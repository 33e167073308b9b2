/*
 * Drives the application's widgets with synthesized clicks and keys, and after a step waits for
 * the state it should lead to rather than sleeping for a fixed time. A walk normally goes through
 * showAtSignInPage() and registerAndSignIn() first, because the dashboard helpers need a signed-in
 * window. Registration and bulk adding bypass the forms and go straight to the HTTP client or the
 * shared state, so only the steps under test depend on the widgets.
 */
#include "support/screen_walk.h"

#include <QDialog>
#include <QJsonObject>
#include <QPointer>
#include <QTest>

#include <memory>

#include "features/auth/register_login_screen.h"
#include "features/dwell/dwell_screen.h"
#include "features/dwell/dwell_tabs.h"
#include "features/watchlist/watchlist_screen.h"
#include "features/watchlist/watchlist_state.h"
#include "support/test_app.h"
#include "ui/main_window.h"

namespace korvane::app::testing {

void closeDialog(QDialog* d) {
  // The dialog may be deleted while the wait runs. The QPointer then turns null, so the check
  // never touches a dead object.
  QPointer<QDialog> gone(d);
  d->reject();
  QVERIFY(waitFor([&] { return !gone || !gone->isVisible(); }));
}

void goTo(DashboardLayout* dashboard, DashboardSection section) {
  QVERIFY(dashboard);
  dashboard->setSection(section);
  QVERIFY(waitFor([&] { return dashboard->section() == section; }));
}

// The login form must already be up; registerAndSignIn() clicks the toggle before it calls this.
// Success is judged by the window's location alone, so refused credentials show up as a timeout
// after 15 s.
bool signIn(MainWindow& window, RegisterLoginScreen* auth, const QString& user, const QString& password) {
  QTest::keyClicks(auth->loginUser()->edit(), user);
  QTest::keyClicks(auth->loginPassword()->edit(), password);
  QTest::mouseClick(auth->submitButton(AuthView::login), Qt::LeftButton);
  return waitFor([&] { return window.shownLocation() == "/dashboard"; }, 15000);
}

bool showActive(QWidget& window) {
  window.show();
  if (!QTest::qWaitForWindowExposed(&window)) {
    qWarning() << "the window was not shown";
    return false;
  }
  // Activation is requested only once the window is exposed, since a window not yet on the screen
  // cannot reliably take the focus.
  window.activateWindow();
  if (!QTest::qWaitForWindowActive(&window)) {
    qWarning() << "the window did not become the active one";
    return false;
  }
  return true;
}

bool showAtSignInPage(MainWindow& window, TestApp& app, const QSize& size) {
  window.resize(size);
  if (!showActive(window)) return false;
  if (!app.ctx().start().ok()) {
    qWarning() << "the application did not start";
    return false;
  }
  // A successful start does not mean that the page has changed yet, so the location is awaited
  // separately, for up to 20 s.
  if (!waitFor([&] { return window.shownLocation() == "/auth"; }, 20000)) {
    qWarning() << "the sign-in page did not show";
    return false;
  }
  return true;
}

bool registerAndSignIn(MainWindow& window, TestApp& app, const QString& user, const QString& password) {
  // The account is made by a direct request, not through the page, which therefore still has to be
  // switched to signing in below.
  if (!registerUser(app, user, password)) {
    qWarning() << "the server refused to register" << user;
    return false;
  }
  auto* auth = qobject_cast<RegisterLoginScreen*>(window.currentPage());
  // The cast gives null when another page is current. While the page shows only progress its form
  // cannot be used, so the toggle is clicked after that has passed.
  if (!auth || !waitFor([&] { return !auth->showsProgressOnly(); })) {
    qWarning() << "no sign-in page to use";
    return false;
  }
  QTest::mouseClick(auth->signInToggle(), Qt::LeftButton);
  if (!signIn(window, auth, user, password)) {
    qWarning() << "signing in did not reach the dashboard";
    return false;
  }
  return true;
}

DwellScreen* openDwell(DashboardLayout* dashboard) {
  auto* segments = dashboard ? dashboard->findChild<AnalyticsSegmentedControl*>() : nullptr;
  if (!segments) {
    qWarning() << "no analytics segments on the dashboard";
    return nullptr;
  }
  QTest::mouseClick(segments->segment(1), Qt::LeftButton);
  DwellScreen* dwell = nullptr;
  // The search is repeated on every poll because the screen may not exist until the click has been
  // handled. The assignment inside the condition leaves the found screen in `dwell` for the code
  // after the wait.
  if (!waitFor([&] { return (dwell = dashboard->findChild<DwellScreen*>()) && dwell->isVisible(); })) {
    qWarning() << "the dwell view did not show";
    return nullptr;
  }
  // Being visible is not enough: the tab has to reach its table, and any other view that stays
  // until the timeout gives null.
  if (!waitFor([&] { return dwell->visitsTab()->view() == DwellVisitsTab::View::table; })) {
    qWarning() << "the dwell view shows no visits table";
    return nullptr;
  }
  return dwell;
}

WatchlistScreen* openWatchlistWith(AppContext& ctx, DashboardLayout* dashboard, const QJsonArray& plates) {
  auto& list = ctx.shared<WatchlistNotifier>();
  // The plates are added only after the list has loaded, so the change is made on top of known
  // data.
  if (!waitFor([&] { return list.status() == StateHolderBase::Status::Data; })) {
    qWarning() << "the watchlist did not load";
    return nullptr;
  }
  auto bulk = await<BulkAddResult>([&](auto done) { list.bulkAdd(plates, done); });
  if (!bulk.ok()) {
    qWarning() << "the plates were not added";
    return nullptr;
  }
  if (!dashboard) return nullptr;
  dashboard->setSection(DashboardSection::watchlist);
  if (!waitFor([&] { return dashboard->section() == DashboardSection::watchlist; })) {
    qWarning() << "the watchlist section did not open";
    return nullptr;
  }
  auto* watchlist = dashboard->findChild<WatchlistScreen*>();
  // Waiting for rows as well as for the table keeps callers from reading an empty one. With no
  // plates given and none stored before, this therefore times out and returns null.
  if (!watchlist ||
      !waitFor([&] { return watchlist->body() == WatchlistScreen::Body::table && !watchlist->rows().isEmpty(); })) {
    qWarning() << "the watchlist shows no table of entries";
    return nullptr;
  }
  return watchlist;
}

bool registerUser(TestApp& app, const QString& user, const QString& password) {
  auto reg = await<HttpResponse>([&](auto done) {
    app.http().post("/api/auth/register", QJsonObject{{"username", user}, {"password", password}}, nullptr, done);
  });
  return reg.ok();
}

// Only fills in a request; no camera exists on the server until it is passed to addCamera().
CreateCameraRequest idleGateCamera() {
  CreateCameraRequest req;
  req.name = QStringLiteral("Gate North");
  req.location = QStringLiteral("Main entrance");
  req.rtspUrl = QStringLiteral("rtsp://127.0.0.1:1/gate");
  req.monitoringLine = {{0.1, 0.5}, {0.9, 0.5}};
  req.entranceDirection = QStringLiteral("in");
  return req;
}

qint64 addCamera(AppContext& ctx, const CreateCameraRequest& request) {
  // Shared: the answer may still come after the wait gave up.
  auto added = std::make_shared<bool>(false);
  cameraListProvider(ctx).createCamera(request, nullptr, [added](auto) { *added = true; });
  if (!waitFor([&] { return *added; })) return 0;
  const QList<Camera> cameras = cameraListProvider(ctx).cameras();
  return cameras.isEmpty() ? 0 : cameras.last().cameraId;
}

}  // namespace korvane::app::testing
