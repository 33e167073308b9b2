#pragma once
// The application window ("Korvane"): shows the page of the router's
// current location, built by the page registered for its route
// (ui/page_registry.h). Toasts and dialogs use this window as their host.
#include <QMainWindow>
#include <QPointer>

#include "core/app_context.h"

namespace korvane::app {

class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  // Every screen and dialog is whole at this size; a laptop screen holds it.
  static constexpr QSize kMinimumSize{1024, 680};

  explicit MainWindow(AppContext& app, QWidget* parent = nullptr);
  // The page widget shown now (null before the first navigation).
  QWidget* currentPage() const { return page_; }
  const QString& shownLocation() const { return shownLocation_; }

 signals:
  void pageChanged(const QString& location);

 private:
  void showLocation(const QString& location);
  QWidget* buildPage(const RouteMatch& route);

  AppContext& app_;
  QPointer<QWidget> page_;
  QString shownLocation_;
};

// A centred text page: placeholders and "Invalid camera ID".
QWidget* makeMessagePage(const QString& text, QWidget* parent = nullptr);

}  // namespace korvane::app
