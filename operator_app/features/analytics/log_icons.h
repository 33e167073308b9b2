#pragma once
// Line icons of the detection-log screens, drawn with QPainter in a given
// colour (no icon font ships with the application).
#include <QColor>
#include <QIcon>
#include <QPixmap>

namespace korvane::app {

enum class LogIcon {
  search, camera, calendar, dateRange, filterOff, download, openInNew, car, card, arrowDown, arrowUp, document,
  refresh, error, analytics, check, chevronLeft, chevronRight, plate, speed, sensors
};

QPixmap logIconPixmap(LogIcon icon, const QColor& colour, int size);
QIcon logIcon(LogIcon icon, const QColor& colour, int size = 18);

}  // namespace korvane::app
