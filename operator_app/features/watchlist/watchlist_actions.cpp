/*
 * Builds the two app-bar buttons and joins each one's dialog to the application's
 * WatchlistNotifier. The dialog collects the input and calls a submit function; that function
 * passes the request to the notifier, shows a toast with the outcome and then reports back to the
 * dialog. The answer may arrive after these widgets are gone, so the toast depends on a guarded
 * pointer.
 */
#include "features/watchlist/watchlist_actions.h"

#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>

#include "ui/line_icons.h"
#include "features/watchlist/watchlist_dialogs.h"
#include "features/watchlist/watchlist_logic.h"
#include "features/watchlist/watchlist_state.h"
#include "ui/app_notification.h"
#include "ui/app_theme.h"

namespace korvane::app {

WatchlistActions::WatchlistActions(AppContext& ctx, QWidget* parent) : QWidget(parent), ctx_(ctx) {
  setObjectName(QStringLiteral("watchlistActions"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);

  bulk_ = new QPushButton(QStringLiteral("Bulk Import"), this);
  bulk_->setObjectName(QStringLiteral("bulkImportButton"));
  bulk_->setToolTip(QStringLiteral("Bulk import plates"));
  bulk_->setIcon(lineIcon(LineIcon::upload, AppTheme::onSurface, 16));
  bulk_->setCursor(Qt::PointingHandCursor);
  bulk_->setStyleSheet(QStringLiteral("QPushButton { background: transparent; color: %1; border: none; border-radius: 8px;"
                                      " padding: 8px 14px; font-size: 14px; font-weight: 600; }"
                                      "QPushButton:hover { background: rgba(255, 255, 255, 20); }")
                           .arg(AppTheme::css(AppTheme::onSurface)));
  connect(bulk_, &QPushButton::clicked, this, &WatchlistActions::showBulkImportDialog);
  row->addWidget(bulk_);

  add_ = new QPushButton(QStringLiteral("Add Plate"), this);
  add_->setObjectName(QStringLiteral("addPlateButton"));
  add_->setIcon(lineIcon(LineIcon::add, AppTheme::onPrimary, 16));
  add_->setCursor(Qt::PointingHandCursor);
  add_->setStyleSheet(QStringLiteral("QPushButton { padding: 8px 16px; font-size: 14px; }"));
  connect(add_, &QPushButton::clicked, this, &WatchlistActions::showAddDialog);
  row->addWidget(add_);
}

void WatchlistActions::showAddDialog() {
  // The submit function comes from addPlateSubmit, with this widget as the host of its toasts.
  openDialog(new AddPlateDialog(addPlateSubmit(this, ctx_.shared<WatchlistNotifier>()), this));
}

void WatchlistActions::showBulkImportDialog() {
  // Becomes null when this widget is destroyed, so an import that ends later skips the toast
  // instead of using a dangling pointer.
  QPointer<WatchlistActions> self(this);
  WatchlistNotifier* list = &ctx_.shared<WatchlistNotifier>();
  auto submit = [self, list](const QStringList& plates, SubmitDone done) {
    QJsonArray body;
    // Two plates give [{"plate_number": "ABC123"}, {"plate_number": "XYZ789"}].
    for (const QString& p : plates) body.append(QJsonObject{{QStringLiteral("plate_number"), p}});
    list->bulkAdd(body, [self, done](Result<BulkAddResult> r) {
      if (self) {
        if (r.ok())
          AppNotification::showSuccess(self, watchlist::bulkToastText(r.value()));
        else
          AppNotification::showError(self, QStringLiteral("Import failed: ") + r.error()->displayText());
      }
      // Called even when the toast was skipped, because the dialog waits for it to leave its busy
      // state. Null means success and closes the dialog.
      done(r.ok() ? nullptr : r.error());
    });
  };
  openDialog(new BulkImportDialog(submit, this));
}

}  // namespace korvane::app
