#include "features/analytics/date_picker.h"

#include <QAbstractItemView>
#include <QCalendarWidget>
#include <QEvent>
#include <QItemSelectionModel>
#include <QMenu>
#include <QPointer>
#include <QTextCharFormat>
#include <QTimer>
#include <QToolButton>

#include <tuple>

#include "ui/app_theme.h"
#include "ui/accessibility.h"
#include "ui/base_dialog.h"
#include "ui/line_icons.h"

namespace korvane::app {
namespace {

// Assistive technology takes the grid's current day for the focused cell,
// whether or not the grid has the focus: the grid keeps a current day only
// while it has the focus (the chosen day stays selected), and gets it back
// on the chosen day. The calendar's month list works from the current day,
// though (without one, a month chosen empties the calendar): while the list
// is open the grid holds a day of the month shown.
class CurrentDayWhileFocused : public QObject {
 public:
  CurrentDayWhileFocused(QCalendarWidget* calendar, QAbstractItemView* grid)
      : QObject(grid), calendar_(calendar), grid_(grid) {
    grid->installEventFilter(this);
    // The calendar sets it again on each change of the date (month arrows).
    connect(grid->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
              if (current.isValid() && !grid_->hasFocus()) dropCurrent();
            });
    if (auto* month = calendar->findChild<QToolButton*>(QStringLiteral("qt_calendar_monthbutton"));
        month && month->menu()) {
      monthMenu_ = month->menu();
      connect(monthMenu_, &QMenu::aboutToShow, this, [this] { holdShownMonth(); });
      connect(monthMenu_, &QMenu::aboutToHide, this, [this] { dropCurrent(); });
    }
    if (!grid->hasFocus()) dropCurrent();
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::FocusOut) {
      dropCurrent();
    } else if (event->type() == QEvent::FocusIn) {
      const QModelIndexList chosen = grid_->selectionModel()->selectedIndexes();
      if (!chosen.isEmpty()) grid_->selectionModel()->setCurrentIndex(chosen.first(), QItemSelectionModel::NoUpdate);
    }
    return false;
  }

 private:
  bool monthListOpen() const { return monthMenu_ && monthMenu_->isVisible(); }

  // A day of the month shown: the chosen one when it is there, else the
  // 15th (the one cell of that number that belongs to the month shown).
  void holdShownMonth() {
    if (grid_->selectionModel()->currentIndex().isValid()) return;
    const QDate chosen = calendar_->selectedDate();
    const QModelIndexList selected = grid_->selectionModel()->selectedIndexes();
    QModelIndex day;
    if (!selected.isEmpty() && chosen.year() == calendar_->yearShown() && chosen.month() == calendar_->monthShown())
      day = selected.first();
    const QAbstractItemModel* model = grid_->model();
    for (int r = 0; !day.isValid() && r < model->rowCount(); ++r)
      for (int c = 0; !day.isValid() && c < model->columnCount(); ++c)
        if (model->index(r, c).data(Qt::DisplayRole).toInt() == 15) day = model->index(r, c);
    if (day.isValid()) grid_->selectionModel()->setCurrentIndex(day, QItemSelectionModel::NoUpdate);
  }

  void dropCurrent() {
    QTimer::singleShot(0, this, [this] {
      if (!grid_->hasFocus() && !monthListOpen())
        grid_->selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    });
  }

  QCalendarWidget* calendar_;
  QAbstractItemView* grid_;
  QPointer<QMenu> monthMenu_;
};

DatePicker& picker() {
  static DatePicker p;
  return p;
}

void defaultPicker(QWidget* parent, const DatePickRequest& request, DatePickDone done) {
  auto* calendar = new QCalendarWidget;
  calendar->setMinimumDate(request.first);
  calendar->setMaximumDate(request.last);
  // An initial day outside the bounds opens on the nearest bound.
  QDate initial = request.initial;
  if (initial < request.first) initial = request.first;
  if (initial > request.last) initial = request.last;
  calendar->setSelectedDate(initial);
  calendar->setGridVisible(false);
  calendar->setMinimumSize(420, 300);
  QTextCharFormat plain;
  plain.setForeground(AppTheme::onSurface);
  for (Qt::DayOfWeek d : {Qt::Saturday, Qt::Sunday}) calendar->setWeekdayTextFormat(d, plain);
  calendar->setStyleSheet(
      QStringLiteral("QCalendarWidget QWidget#qt_calendar_navigationbar { background: %1; }"
                     "QCalendarWidget QAbstractItemView { background: %2; color: %3; selection-background-color: %4; "
                     "selection-color: %5; }"
                     "QCalendarWidget QAbstractItemView:disabled { color: %6; }"
                     "QCalendarWidget QToolButton { color: %3; background: transparent; border: none; border-radius: 6px;"
                     " padding: 4px 8px; font-weight: 600; }"
                     "QCalendarWidget QToolButton:hover { background: %7; }"
                     "QCalendarWidget QToolButton::menu-indicator { image: none; }"
                     "QCalendarWidget QMenu { background: %2; color: %3; }"
                     "QCalendarWidget QSpinBox { background: %2; color: %3; padding: 2px 4px; border-radius: 4px; }")
          .arg(AppTheme::css(AppTheme::primaryContainer), AppTheme::css(AppTheme::surface),
               AppTheme::css(AppTheme::onSurface), AppTheme::css(AppTheme::primary), AppTheme::css(AppTheme::onPrimary),
               AppTheme::css(QColor(0xFF4B5563)), AppTheme::css(AppTheme::surfaceTint)));
  setMonthNavigation(calendar);
  // Days beyond the bounds look as unavailable as they are.
  QTextCharFormat unavailable;
  unavailable.setForeground(QColor(0xFF4B5563));
  for (int i = 1; i <= 42; ++i) {
    calendar->setDateTextFormat(request.last.addDays(i), unavailable);
    calendar->setDateTextFormat(request.first.addDays(-i), unavailable);
  }
  calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
  auto chosen = std::make_shared<std::optional<QDate>>();
  auto holder = std::make_shared<QPointer<BaseDialog>>();
  auto* cancel = new DialogButton(QStringLiteral("Cancel"), [holder] {
    if (*holder) (*holder)->reject();
  });
  auto* ok = new DialogButton(
      QStringLiteral("OK"),
      [holder, calendar, chosen] {
        *chosen = calendar->selectedDate();
        if (*holder) (*holder)->accept();
      },
      true);
  // Sized and centred on the main window: a dialog that opened it lies in
  // that window, so its window() is the main one.
  QWidget* host = parent ? parent->window() : nullptr;
  auto* dialog = new BaseDialog(QStringLiteral("Select date"), calendar, {cancel, ok}, host);
  *holder = dialog;
  QObject::connect(calendar, &QCalendarWidget::activated, dialog, [holder, chosen](QDate date) {
    *chosen = date;
    if (*holder) (*holder)->accept();
  });
  openDialog(dialog, [chosen, done = std::move(done)](int result) {
    done(result == QDialog::Accepted ? *chosen : std::nullopt);
  });
}

}  // namespace

void pickDate(QWidget* parent, const DatePickRequest& request, DatePickDone done) {
  if (picker()) return picker()(parent, request, std::move(done));
  defaultPicker(parent, request, std::move(done));
}

void setDatePicker(DatePicker p) { picker() = std::move(p); }

void setMonthNavigation(QCalendarWidget* calendar) {
  const QList<std::tuple<const char*, LineIcon, QString>> arrows = {
      {"qt_calendar_prevmonth", LineIcon::chevronLeft, QStringLiteral("Previous month")},
      {"qt_calendar_nextmonth", LineIcon::chevronRight, QStringLiteral("Next month")}};
  for (const auto& [objectName, icon, name] : arrows) {
    auto* arrow = calendar->findChild<QToolButton*>(QLatin1String(objectName));
    if (!arrow) continue;
    // Dimmed where the bounds end the months.
    arrow->setIcon(lineIcon(icon, AppTheme::onSurface, 18, AppTheme::withAlpha(AppTheme::onSurfaceVariant, 0.35)));
    arrow->setIconSize(QSize(18, 18));
    arrow->setCursor(Qt::PointingHandCursor);
    setToolTipName(arrow, name);
  }
  // Qt leaves the bar's buttons out of the Tab chain.
  for (const char* objectName : {"qt_calendar_prevmonth", "qt_calendar_monthbutton", "qt_calendar_yearbutton",
                                 "qt_calendar_nextmonth"})
    if (auto* b = calendar->findChild<QToolButton*>(QLatin1String(objectName))) b->setFocusPolicy(Qt::StrongFocus);
  if (auto* grid = calendar->findChild<QAbstractItemView*>(); grid && grid->selectionModel()) {
    grid->setAccessibleName(QStringLiteral("Days"));
    new CurrentDayWhileFocused(calendar, grid);
  }
}

QString barDateText(const QDate& date) { return date.toString(QStringLiteral("MM/dd/yyyy")); }

}  // namespace korvane::app
