#pragma once
// DwellScreen: the "Dwell Time" screen of the Analytics section. Four key
// figures, the filter bar (camera, date range, plate, Clear, Export), the
// "Visits" / "Active Now" tabs with the counter of vehicles present, and the
// selected tab's content (features/dwell/dwell_tabs.h).
//
// The controls show the filter the holders read with: a screen built again
// (the section left and entered) shows the filter last applied, and a
// holder set back after a new sign-in clears them.
//
// The controls drive the two application-wide holders: every filter change
// replaces the visits filter with the controls' values (first page); the
// camera choice, a new date range and Clear also set the camera of the
// vehicles present. Plate keystrokes apply at once; the holder keeps only
// the answer to the newest text.
//
// Export opens "Export Visits" (what the report holds, PDF or CSV, a notice
// when more visits match than one report holds) and saves the report in the
// download folder; the button is blocked while an export runs.
#include <QDate>
#include <QMenu>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

#include "core/report_files.h"
#include "features/dwell/dwell_dialogs.h"
#include "features/dwell/dwell_export_service.h"
#include "features/dwell/dwell_tabs.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace korvane::app {

class AppContext;
class CameraListNotifier;

struct DwellScreenOptions {
  std::chrono::milliseconds activeRefresh = DwellActiveTab::kRefreshInterval;
  ReportFiles::FolderFunction downloads = ReportFiles::_getDownloadsDirectory;
  // The last day the date pickers offer; empty: today on the stamps' clock
  // of the context (core/clock.h), the day a passage of now shows.
  std::function<QDate()> today = {};
};

namespace dwell_ui {
class KpiCard;
class ChipButton;
}  // namespace dwell_ui

class DwellScreen : public QWidget {
  Q_OBJECT
 public:
  enum class Tab { visits, active };

  DwellScreen(AppContext& ctx, QWidget* parent = nullptr) : DwellScreen(ctx, parent, DwellScreenOptions()) {}
  DwellScreen(AppContext& ctx, QWidget* parent, DwellScreenOptions options);
  ~DwellScreen() override;

  // The figures as shown: "Total Visits", "Unique Plates", "Avg Dwell", "Active Now".
  QString figure(const QString& title) const;
  bool activeFigureLive() const;
  QString activeCounterText() const;
  QString cameraChipText() const;
  QString dateChipText() const;
  bool hasActiveFilters() const;
  bool exporting() const { return exporting_; }

  QLineEdit* plateField() const { return plate_; }
  QPushButton* clearButton() const;
  QPushButton* exportButton() const;
  QPushButton* cameraChip() const;
  QPushButton* dateChip() const;
  QPushButton* tabButton(Tab tab) const;
  QPushButton* refreshButton() const { return refresh_; }
  // The camera menu last opened (null before).
  QMenu* cameraMenu() const { return cameraMenu_; }
  Tab currentTab() const { return tab_; }
  DwellVisitsTab* visitsTab() const { return visitsTab_; }
  DwellActiveTab* activeTab() const { return activeTab_; }

  void selectTab(Tab tab);
  void selectCamera(std::optional<int> cameraId);
  void setDateRange(std::optional<DateRange> range);
  void clearAll();
  // Opens the export dialog (or warns "No data to export.").
  void openExport();

 private:
  void showHolderFilter();
  void applyVisitsFilter();
  void applyFilter();
  void openCameraMenu();
  void openDateRange();
  void runExport(const QString& format);
  void redrawFigures();
  void redrawControls();
  QString cameraName(std::optional<int> cameraId) const;
  QString rangeText(const std::optional<DateRange>& range) const;

  AppContext& ctx_;
  DwellScreenOptions options_;
  DwellVisitsNotifier& visits_;
  DwellActiveNotifier& active_;
  CameraListNotifier& cameras_;
  DwellExportService exportService_;

  std::optional<int> camera_;
  std::optional<DateRange> range_;
  QString plateText_;
  bool exporting_ = false;
  Tab tab_ = Tab::visits;

  QList<dwell_ui::KpiCard*> cards_;
  dwell_ui::ChipButton* cameraChip_;
  dwell_ui::ChipButton* dateChip_;
  QLineEdit* plate_;
  QPushButton* clear_;
  QPushButton* export_;
  QWidget* exportSpinner_;
  QPushButton* visitsTabButton_;
  QPushButton* activeTabButton_;
  QLabel* counter_;
  QPushButton* refresh_;
  QPointer<QMenu> cameraMenu_;
  QVBoxLayout* content_;
  DwellVisitsTab* visitsTab_ = nullptr;
  DwellActiveTab* activeTab_ = nullptr;
};

}  // namespace korvane::app
