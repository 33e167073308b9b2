#pragma once
// The detection-log section of the dashboard: key figures, the filter bar
// with the export button, and the log table, its empty state or its error
// view. Reads analyticsProvider, cameraListProvider and, for "Active Now",
// dwellActiveProvider; opens a row's details and runs the export.
#include <QPointer>
#include <QWidget>

#include <functional>

#include "features/analytics/analytics_state.h"
#include "features/analytics/export_dialog.h"
#include "features/analytics/export_service.h"
#include "ui/base_dialog.h"

class QLabel;
class QPushButton;
class QStackedLayout;
class QVariantAnimation;

namespace korvane::app {

class AppContext;
class FilterBar;
class LogTable;
class LogKpiCard;

class AnalyticsScreen : public QWidget {
  Q_OBJECT
 public:
  AnalyticsScreen(AppContext& ctx, QWidget* parent = nullptr);
  ~AnalyticsScreen() override;

  void showLogDetails(const LogEntry& entry);
  void showExportDialog();
  void performExport(const LogQueryFilter& filter, const QString& format);

  bool exporting() const { return exporting_; }
  FilterBar* filterBar() const { return bar_; }
  LogTable* table() const { return table_; }
  QWidget* skeleton() const { return skeleton_; }
  QWidget* emptyView() const { return empty_; }
  QWidget* errorView() const { return error_; }
  QPushButton* exportButton() const { return exportButton_; }
  // The five figures' value labels, in order.
  QList<QLabel*> figureValues() const;
  QLabel* emptyTitle() const { return emptyTitle_; }
  QPushButton* clearFiltersButton() const { return clearFilters_; }
  QLabel* errorText() const { return errorText_; }
  // The details dialog last opened (while open).
  QDialog* detailsDialog() const { return details_; }
  ExportDialog* exportDialog() const { return exportDialog_; }

 private:
  void redraw();
  void redrawFigures();
  void redrawCameras();
  void setExporting(bool on);

  AppContext& ctx_;
  AnalyticsNotifier& holder_;
  bool exporting_ = false;
  QStackedLayout* pages_;
  QWidget* skeleton_;
  QWidget* content_;
  QList<LogKpiCard*> cards_;
  FilterBar* bar_;
  QPushButton* exportButton_;
  QStackedLayout* views_;
  LogTable* table_;
  QWidget* empty_;
  QLabel* emptyIcon_;
  QLabel* emptyTitle_;
  QLabel* emptyText_;
  QPushButton* clearFilters_;
  QWidget* error_;
  QLabel* errorText_;
  QPointer<QDialog> details_;
  QPointer<ExportDialog> exportDialog_;
};

// The details of one row: images (plate and vehicle crops) and the
// detection's values.
class LogDetailsDialog : public BaseDialog {
  Q_OBJECT
 public:
  LogDetailsDialog(AppContext& ctx, const LogEntry& entry, QWidget* parent = nullptr);
  const LogEntry& entry() const { return entry_; }
  // Label → value rows of "Detection Information", in order.
  static QList<QPair<QString, QString>> infoRows(const LogEntry& entry);
  static bool hasImages(const LogEntry& entry);

 private:
  static QWidget* buildContent(AppContext& ctx, const LogEntry& entry);
  LogEntry entry_;
};


}  // namespace korvane::app
