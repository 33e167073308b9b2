#pragma once
// The page of "/loading": the animated loading view while the application
// signs in to the server. When first shown it waits (100 ms polls) until
// the session is no longer loading, then asks the session to bring the
// service session to "confirmed" (sign in, or confirm a stored token).
// While that fails the page shows the failure's text; the session retries
// on its own schedule, and the Retry button tries again at once. The
// router leaves the page when the session changes.
#include <QPointer>
#include <QWidget>

#include "core/app_context.h"
#include "ui/animated_loading_screen.h"

class QTimer;

namespace korvane::app {

class LoadingPage : public QWidget {
  Q_OBJECT
 public:
  explicit LoadingPage(AppContext& app, QWidget* parent = nullptr);
  AnimatedLoadingScreen* view() const { return view_; }

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  void _initialize();
  void refreshStatus();

  AppContext& app_;
  AnimatedLoadingScreen* view_;
  QTimer* poll_;
  bool started_ = false;
};

}  // namespace korvane::app
