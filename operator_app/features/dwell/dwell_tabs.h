#pragma once
// The two tab contents of the dwell screen.
//
// DwellVisitsTab: the page of visits of dwellVisitsProvider as a table with
// the pager below; skeleton while loading (also while it reloads), the
// error with "Try Again", or "No visits found". The pager counts pages from
// every matching visit (the answer's "total"), not from the page length.
//
// DwellActiveTab: the vehicles present of dwellActiveProvider; it refreshes
// the holder every `interval` (30 s in the application) while it exists.
// Creating it does not fetch; the first refresh comes one interval later.
#include <QList>
#include <QWidget>

#include <chrono>

#include "features/dwell/dwell_models.h"
#include "features/dwell/dwell_widgets.h"

class QLabel;
class QPushButton;
class QStackedLayout;
class QTimer;

namespace korvane::app {

class DwellVisitsNotifier;
class DwellActiveNotifier;

class VisitsTableView : public dwell_ui::DwellTableView {
  Q_OBJECT
 public:
  static QList<dwell_ui::TableColumn> columns();
  explicit VisitsTableView(QWidget* parent = nullptr);
  void setVisits(QList<DwellVisit> visits);
  int rowCount() const override { return static_cast<int>(visits_.size()); }
  QStringList rowTexts(int row) const override;

 protected:
  QString plateOf(int row) const override { return visits_.value(row).plateNumber; }
  void paintCells(QPainter& p, int row, const QList<QRect>& cells) const override;

 private:
  QList<DwellVisit> visits_;
};

class ActiveTableView : public dwell_ui::DwellTableView {
  Q_OBJECT
 public:
  static QList<dwell_ui::TableColumn> columns();
  explicit ActiveTableView(QWidget* parent = nullptr);
  void setVehicles(QList<ActiveVehicle> vehicles);
  int rowCount() const override { return static_cast<int>(vehicles_.size()); }
  QStringList rowTexts(int row) const override;

 protected:
  QString plateOf(int row) const override { return vehicles_.value(row).plateNumber; }
  void paintCells(QPainter& p, int row, const QList<QRect>& cells) const override;

 private:
  QList<ActiveVehicle> vehicles_;
};

class DwellPagination : public QWidget {
  Q_OBJECT
 public:
  explicit DwellPagination(QWidget* parent = nullptr);
  void setState(const DwellVisitsState& state);
  QString summaryText() const;
  QString pageText() const;
  QPushButton* previousButton() const { return previous_; }
  QPushButton* nextButton() const { return next_; }

 signals:
  void pageRequested(int page);

 private:
  QLabel* summary_;
  QLabel* page_;
  QPushButton* previous_;
  QPushButton* next_;
  int current_ = 1;
};

class DwellVisitsTab : public QWidget {
  Q_OBJECT
 public:
  enum class View { skeleton, error, empty, table };

  explicit DwellVisitsTab(DwellVisitsNotifier& holder, QWidget* parent = nullptr);
  View view() const { return view_; }
  VisitsTableView* table() const { return table_; }
  DwellPagination* pagination() const { return pagination_; }
  dwell_ui::CenteredError* errorView() const { return error_; }

 private:
  void redraw();
  void show(View view);

  DwellVisitsNotifier& holder_;
  QStackedLayout* stack_;
  QWidget* skeleton_;
  QWidget* empty_;
  QWidget* tablePage_;
  dwell_ui::CenteredError* error_ = nullptr;
  VisitsTableView* table_;
  DwellPagination* pagination_;
  View view_ = View::skeleton;
};

class DwellActiveTab : public QWidget {
  Q_OBJECT
 public:
  enum class View { spinner, error, empty, table };
  static constexpr std::chrono::milliseconds kRefreshInterval{30000};

  DwellActiveTab(DwellActiveNotifier& holder, std::chrono::milliseconds interval = kRefreshInterval,
                 QWidget* parent = nullptr);
  View view() const { return view_; }
  ActiveTableView* table() const { return table_; }
  dwell_ui::CenteredError* errorView() const { return error_; }
  const QTimer* refreshTimer() const { return timer_; }

 private:
  void redraw();
  void show(View view);

  DwellActiveNotifier& holder_;
  QStackedLayout* stack_;
  QWidget* spinner_;
  QWidget* empty_;
  QWidget* tablePage_;
  dwell_ui::CenteredError* error_ = nullptr;
  ActiveTableView* table_;
  QTimer* timer_;
  View view_ = View::spinner;
};

}  // namespace korvane::app
