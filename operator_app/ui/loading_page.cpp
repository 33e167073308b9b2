/*
 * Starts the service session once and mirrors its progress on screen. The first show queues
 * _initialize, which polls while the session is loading and then asks for a service session if
 * none is confirmed. Separately, two signals of the session lead to refreshStatus, which rebuilds
 * the status text from the session's current state, so the page keeps no copy of it.
 */
#include "ui/loading_page.h"

#include <QTimer>
#include <QVBoxLayout>

#include "ui/page_registry.h"

namespace korvane::app {

LoadingPage::LoadingPage(AppContext& app, QWidget* parent)
    : QWidget(parent), app_(app), view_(new AnimatedLoadingScreen(QStringLiteral("INITIALIZING KORVANE..."), this)),
      poll_(new QTimer(this)) {
  setObjectName(QStringLiteral("loadingPage"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view_);
  poll_->setInterval(100);
  connect(poll_, &QTimer::timeout, this, &LoadingPage::_initialize);
  connect(view_, &AnimatedLoadingScreen::retryRequested, this, [this] { app_.auth().retryServiceSessionNow(); });
  connect(&app_.auth(), &AuthNotifier::serviceAttemptChanged, this, &LoadingPage::refreshStatus);
  connect(&app_.auth(), &StateHolderBase::changed, this, &LoadingPage::refreshStatus);
  // Shows a failure that was already there before the signals were connected.
  refreshStatus();
}

void LoadingPage::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  if (started_) return;
  started_ = true;
  // Runs from the event loop, after the show event has returned. started_ keeps a later hide and
  // show from starting it again.
  QTimer::singleShot(0, this, &LoadingPage::_initialize);
}

void LoadingPage::_initialize() {
  AuthNotifier& auth = app_.auth();
  // Waits for the session's restore; a sign-in already under way (its
  // retries publish loading) carries on by itself.
  if (auth.isLoading()) {
    if (!poll_->isActive()) poll_->start();
    return;
  }
  poll_->stop();
  const auto& v = auth.value();
  // A stored token is not enough: it must also be confirmed, or the session is asked again.
  if (!v || !v->serviceToken || !v->serviceTokenConfirmed) auth.ensureServiceSession();
}

void LoadingPage::refreshStatus() {
  const AuthNotifier& auth = app_.auth();
  const ErrorPtr& failure = auth.lastServiceFailure();
  if (!failure) {
    view_->setStatus({}, {}, false);
    return;
  }
  const QString detail = auth.serviceRetryPending() ? QStringLiteral("Trying again automatically…")
                         : auth.isLoading()         ? QStringLiteral("Trying again…")
                                                    : QString();
  view_->setStatus(QStringLiteral("Cannot sign in to the server: ") + apiErrorMessage(failure), detail, true);
}

}  // namespace korvane::app

KORVANE_REGISTER_PAGE("/loading", [](korvane::app::PageContext& page) -> QWidget* {
  return new korvane::app::LoadingPage(page.app);
});
