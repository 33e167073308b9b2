#pragma once
// The date-picker dialog of the analytics screens, opened through a function
// that tests replace (no nested event loop):
//
//   pickDate(this, {.initial = today, .first = QDate(2020, 1, 1), .last = today},
//            [](std::optional<QDate> d) { if (d) ... });
//
// The default shows a calendar in the dialog frame; a dismissed picker
// answers none.
#include <QDate>
#include <QWidget>

#include <functional>
#include <optional>

class QCalendarWidget;

namespace korvane::app {

struct DatePickRequest {
  QDate initial;
  QDate first;
  QDate last;
};

using DatePickDone = std::function<void(std::optional<QDate>)>;
using DatePicker = std::function<void(QWidget* parent, const DatePickRequest& request, DatePickDone done)>;

void pickDate(QWidget* parent, const DatePickRequest& request, DatePickDone done);
// Replaces the picker (tests); an empty function restores the default.
void setDatePicker(DatePicker picker);

// The calendar's navigation bar for the keyboard and assistive technology:
// the month arrows as the application's other icon buttons (line chevrons,
// named by their tooltips), and the arrows, month and year reached with Tab;
// and a day told as focused only while the day grid has the focus.
void setMonthNavigation(QCalendarWidget* calendar);

// MM/DD/YYYY, as the filter bar shows dates.
QString barDateText(const QDate& date);

}  // namespace korvane::app
