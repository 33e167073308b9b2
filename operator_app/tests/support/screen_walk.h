#pragma once
// Steps of walking the application's screens in a real main window: the
// widget of a kind shown now, a dialog closed, a dashboard section opened,
// a user signed in, the dwell view opened, a camera added.
#include <QApplication>
#include <QJsonArray>
#include <QSize>
#include <QString>
#include <QWidget>

#include "features/cameras/camera_list_state.h"
#include "features/dashboard/dashboard_layout.h"
#include "support/wait.h"

class QDialog;

namespace korvane::app {
class AppContext;
class DwellScreen;
class MainWindow;
class RegisterLoginScreen;
class WatchlistScreen;
}  // namespace korvane::app

namespace korvane::app::testing {
class TestApp;
}

namespace korvane::app::testing {

// The visible widget of kind T (with that object name, when one is given)
// once one shows; null when none does within the wait.
template <class T>
T* shown(const QString& objectName = {}) {
  T* found = nullptr;
  waitFor([&] {
    for (QWidget* w : QApplication::allWidgets())
      if (auto* t = qobject_cast<T*>(w); t && t->isVisible() && (objectName.isEmpty() || t->objectName() == objectName))
        found = t;
    return found != nullptr;
  });
  return found;
}

// Rejects the dialog and waits until it is gone or hidden (a failed check
// otherwise).
void closeDialog(QDialog* d);

// Switches the dashboard to `section` and waits until it shows it (a failed
// check otherwise).
void goTo(DashboardLayout* dashboard, DashboardSection section);

// Types the user's name and password into the sign-in view and submits;
// false when the window does not reach the dashboard.
bool signIn(MainWindow& window, RegisterLoginScreen* auth, const QString& user, const QString& password);

// Shows the window and makes it the active one, as a window manager does
// with a new window: with no window manager (Xvfb) nothing else activates
// it, and the application then holds the activation only while a list or
// menu grabs the keyboard. False (with the step that failed logged) when it
// is not shown or not active.
bool showActive(QWidget& window);

// Shows the window at `size` as the active one, starts the application and
// waits for its sign-in page; false (with the step that failed logged) when
// it does not show.
bool showAtSignInPage(MainWindow& window, TestApp& app, const QSize& size);

// On the sign-in page: registers the user on the server, turns the page to
// signing in and signs in; false (with the step that failed logged) when the
// dashboard does not show.
bool registerAndSignIn(MainWindow& window, TestApp& app, const QString& user, const QString& password);

// Opens the dwell view from the detection log's segments and waits for its
// visits table; null (with the step that failed logged) when it does not show.
DwellScreen* openDwell(DashboardLayout* dashboard);

// Adds the plates through the application's watchlist and opens the
// watchlist section once its table shows entries; null (with the step that
// failed logged) when it does not.
WatchlistScreen* openWatchlistWith(AppContext& ctx, DashboardLayout* dashboard, const QJsonArray& plates);

// Registers the user on the app's server; false when refused.
bool registerUser(TestApp& app, const QString& user, const QString& password);

// A camera at a gate whose stream address answers nothing (it never runs).
CreateCameraRequest idleGateCamera();

// Adds the camera through the application's camera list; its id once the
// list holds it, 0 when it does not.
qint64 addCamera(AppContext& ctx, const CreateCameraRequest& request);

}  // namespace korvane::app::testing
