#pragma once
// The Watchlist section's app-bar actions: "Bulk Import" (plates pasted as
// text) and "Add Plate" (one plate with an optional label and notes). Both
// hand their result to the application's WatchlistNotifier, whose reload
// redraws the watchlist screen, and report the outcome as a toast while
// the actions are still shown.
#include <QPushButton>
#include <QWidget>

#include "core/app_context.h"

namespace korvane::app {

class WatchlistActions : public QWidget {
  Q_OBJECT
 public:
  explicit WatchlistActions(AppContext& ctx, QWidget* parent = nullptr);

  QPushButton* bulkImportButton() const { return bulk_; }
  QPushButton* addPlateButton() const { return add_; }
  // What the two buttons open.
  void showBulkImportDialog();
  void showAddDialog();

 private:
  AppContext& ctx_;
  QPushButton* bulk_;
  QPushButton* add_;
};

}  // namespace korvane::app
