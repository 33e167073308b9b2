/*
 * Turns router locations into pages. Each locationChanged signal reaches showLocation, which
 * matches the route, takes out the old page, has buildPage make the new one and then announces it.
 */
#include "ui/main_window.h"

#include <QLabel>
#include <QVBoxLayout>

#include "ui/accessibility.h"
#include "ui/app_theme.h"
#include "ui/page_registry.h"

namespace korvane::app {

QWidget* makeMessagePage(const QString& text, QWidget* parent) {
  auto* page = new QWidget(parent);
  auto* layout = new QVBoxLayout(page);
  auto* label = new QLabel(text, page);
  label->setAlignment(Qt::AlignCenter);
  label->setObjectName(QStringLiteral("messagePageText"));
  AppTheme::applyTextStyle(label, AppTheme::bodyLarge);
  layout->addWidget(label);
  return page;
}

MainWindow::MainWindow(AppContext& app, QWidget* parent) : QMainWindow(parent), app_(app) {
  setWindowTitle(QStringLiteral("Korvane"));
  setObjectName(QStringLiteral("korvaneMainWindow"));
  resize(1280, 800);
  setMinimumSize(kMinimumSize);
  installAccessibility();
  connect(&app_.router(), &AppRouter::locationChanged, this, &MainWindow::showLocation);
  // A location set before this window existed sends no further signal, so it is shown here.
  if (app_.router().current()) showLocation(app_.router().location());
}

QWidget* MainWindow::buildPage(const RouteMatch& route) {
  PageContext ctx{app_, route};
  if (route.pattern == QLatin1String("/camera/:cameraId/stream") && !ctx.intParam(QStringLiteral("cameraId")))
    return makeMessagePage(QStringLiteral("Invalid camera ID"));
  // A missing factory and one that returns null both end in the placeholder below, so the result
  // is not null.
  if (const PageFactory* factory = PageRegistry::global().find(route.pattern))
    if (QWidget* page = (*factory)(ctx)) return page;
  return makeMessagePage(route.location);
}

void MainWindow::showLocation(const QString& location) {
  auto route = AppRouter::match(location);
  // An unmatched location leaves the present page standing and emits nothing.
  if (!route) return;
  // The old page goes first: its holders' watchers end before the new page starts.
  if (page_) {
    QWidget* old = takeCentralWidget();
    old->hide();
    old->deleteLater();
  }
  page_ = buildPage(*route);
  page_->setObjectName(page_->objectName().isEmpty() ? QStringLiteral("page") : page_->objectName());
  // The pattern, not the location: "/camera/7/stream" is stored as "/camera/:cameraId/stream".
  page_->setProperty("route", route->pattern);
  setCentralWidget(page_);
  // Stored before the signal, so its receivers already read the new location.
  shownLocation_ = location;
  emit pageChanged(location);
}

}  // namespace korvane::app
