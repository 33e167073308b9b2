#pragma once
// How a feature puts its page on a route. In any .cpp under features/:
//
//   #include "ui/page_registry.h"
//   KORVANE_REGISTER_PAGE("/dashboard", [](korvane::app::PageContext& page) -> QWidget* {
//     return new DashboardLayout(page.app);
//   });
//
// Routes: "/loading" (ui/loading_page.cpp registers it), "/auth",
// "/dashboard", "/notifications", "/watchlist", "/camera/:cameraId/stream".
// A route without a registered page shows a placeholder naming it. The main
// window creates the page anew each time its route is navigated to and
// destroys it when another route is shown (the state holders it watched
// stay in the AppContext). For "/camera/:cameraId/stream" the factory runs
// only when the id parses as an integer (page.intParam("cameraId")); else
// the window shows "Invalid camera ID".
//
// The registration runs at static initialisation; korvane_operator_ui is
// linked whole (CMake WHOLE_ARCHIVE) so no registration is dropped.
#include <QHash>
#include <QString>

#include <functional>
#include <optional>

#include "core/app_context.h"

class QWidget;

namespace korvane::app {

struct PageContext {
  AppContext& app;
  RouteMatch route;
  std::optional<qint64> intParam(const QString& name) const;
};

using PageFactory = std::function<QWidget*(PageContext&)>;

class PageRegistry {
 public:
  static PageRegistry& global();
  // True so it can initialise a static; a second page for a route replaces
  // the first (last registration wins) and is reported once on start.
  bool add(const QString& routePattern, PageFactory factory);
  const PageFactory* find(const QString& routePattern) const;

 private:
  QHash<QString, PageFactory> factories_;
};

}  // namespace korvane::app

#define KORVANE_PAGE_CONCAT2(a, b) a##b
#define KORVANE_PAGE_CONCAT(a, b) KORVANE_PAGE_CONCAT2(a, b)
#define KORVANE_REGISTER_PAGE(route, ...)                                                      \
  namespace {                                                                                  \
  [[maybe_unused]] const bool KORVANE_PAGE_CONCAT(korvane_page_registered_, __COUNTER__) =     \
      ::korvane::app::PageRegistry::global().add(QStringLiteral(route), __VA_ARGS__);          \
  }
