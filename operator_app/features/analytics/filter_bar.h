#pragma once
// The row of filter controls above the detection-log table: plate search
// (reported 500 ms after the last key), camera menu, period menu, custom
// range button with its dialog, clear button and a trailing control of the
// screen's (the export button). The bar keeps its selections for display
// and reports each change through its callbacks.
//
// A bar built again (the screen was left and entered) starts from the
// selections of the filter the holder really uses (FilterBarSelection::of),
// not from "Last 7 Days".
#include <QDate>
#include <QList>
#include <QWidget>

#include <functional>
#include <optional>

#include "core/clock.h"
#include "features/analytics/log_models.h"
#include "features/cameras/camera_models.h"
#include "ui/base_dialog.h"

class QComboBox;
class QLineEdit;
class QPushButton;
class QToolButton;
class QLabel;

namespace korvane::app {

class WrapRowLayout;

struct FilterBarSelection {
  std::optional<QuickFilter> period = QuickFilter::last7Days;
  std::optional<qint64> cameraId{};
  QString plate{};
  std::optional<QDate> rangeStart{};
  std::optional<QDate> rangeEnd{};

  // What a bar shows for the holder's current state, or for a query's
  // filter and period.
  static FilterBarSelection of(const AnalyticsState& state);
  static FilterBarSelection of(const LogQueryFilter& filter, std::optional<QuickFilter> period);
  bool hasActiveFilters() const { return cameraId || !plate.isEmpty() || rangeStart || rangeEnd || period; }
  bool operator==(const FilterBarSelection&) const = default;
};

class FilterBar : public QWidget {
  Q_OBJECT
 public:
  static constexpr std::chrono::milliseconds kSearchPause{500};

  FilterBar(Scheduler& scheduler, const Clock& clock, FilterBarSelection initial = {}, QWidget* parent = nullptr);
  ~FilterBar() override;

  std::function<void(QuickFilter)> onQuickFilter;
  std::function<void(std::optional<qint64>)> onCameraChanged;
  std::function<void(const QString&)> onPlateSearch;
  std::function<void(std::optional<QDate>, std::optional<QDate>)> onDateRange;
  std::function<void()> onClear;

  void setCameras(const QList<Camera>& cameras);
  void setTrailing(QWidget* trailing);
  const FilterBarSelection& selection() const { return sel_; }

  // The user's actions, also for tests.
  void choosePeriod(std::optional<QuickFilter> period);  // none: "Custom Range"
  void chooseCamera(std::optional<qint64> cameraId);
  void openRangeDialog();
  void applyRange(std::optional<QDate> start, std::optional<QDate> end);
  // Resets every selection (no period) and calls onClear.
  void clear();
  // Resets the selections without calling back (the screen's "Clear Filters").
  void resetSelections();

  QLineEdit* plateField() const { return plate_; }
  QComboBox* cameraMenu() const { return cameraMenu_; }
  QComboBox* periodMenu() const { return periodMenu_; }
  QPushButton* rangeButton() const { return rangeButton_; }
  QToolButton* clearButton() const { return clearButton_; }
  bool searchPending() const;

 private:
  void plateEdited(const QString& text);
  void cancelSearch();
  void syncControls();

  Scheduler& scheduler_;
  const Clock& clock_;
  FilterBarSelection sel_;
  QList<Camera> cameras_;
  TaskHandle search_;
  bool syncing_ = false;
  QLineEdit* plate_;
  QComboBox* cameraMenu_;
  QComboBox* periodMenu_;
  QPushButton* rangeButton_;
  QToolButton* clearButton_;
  WrapRowLayout* row_;
  QWidget* trailing_ = nullptr;
};

// "Custom Date Range": From and To fields with the date picker; "Apply"
// answers the two dates (either may be none; a From after the To is
// swapped), "Clear" answers none for both, closing answers nothing.
class DateRangeDialog : public BaseDialog {
  Q_OBJECT
 public:
  using Done = std::function<void(std::optional<QDate> start, std::optional<QDate> end)>;
  DateRangeDialog(std::optional<QDate> start, std::optional<QDate> end, QDate today, Done done,
                  QWidget* parent = nullptr);

  void pickFrom();
  void pickTo();
  void apply();
  void clearRange();
  std::optional<QDate> start() const { return start_; }
  std::optional<QDate> end() const { return end_; }
  QPushButton* fromField() const { return fromField_; }
  QPushButton* toField() const { return toField_; }

 private:
  static QWidget* buildContent(QPushButton*& from, QPushButton*& to);
  void sync();
  std::optional<QDate> start_, end_;
  QDate today_;
  Done done_;
  QPushButton* fromField_ = nullptr;
  QPushButton* toField_ = nullptr;
};

}  // namespace korvane::app
