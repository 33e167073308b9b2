#pragma once
// The application's line icons, drawn with QPainter on a 24-unit grid in a
// 2-unit round pen (no icon font is installed with the application).
#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QRectF>
#include <QWidget>

class QPainter;

namespace korvane::app {

enum class LineIcon {
  shield,
  verifiedUser,
  block,
  alertOn,
  alertOff,
  addToList,
  search,
  close,
  error,
  edit,
  remove,
  chevronLeft,
  chevronRight,
  back,
  upload,
  add,
  car,
  label,
  notes,
  person,
  tag,
  mail,
  logout,
  check,
  settings,
  camera,
  calendar,
  dateRange,     // calendar with lines
  calendarDays,  // calendar with day dots
  filterOff,
  download,      // arrow into a tray
  downloadLine,  // arrow onto a line
  openInNew,
  vehicle,       // car body with filled wheels
  plate,
  idCard,
  arrowDown,
  arrowUp,
  dropDown,  // filled caret
  document,
  pdf,
  csv,
  refresh,
  refreshSolid,  // filled arrow head
  analytics,
  speed,
  sensors,
  sensorsDot,
  timer,
  clearAll,
};

void paintLineIcon(QPainter& p, const QRectF& box, LineIcon icon, const QColor& colour);
// The icon on a transparent pixmap; dpr 0 takes the application's.
QPixmap lineIconPixmap(LineIcon icon, const QColor& colour, int size, qreal dpr = 0);
// A QIcon of the given logical size for buttons (drawn at twice the size).
QIcon lineIcon(LineIcon icon, const QColor& colour, int size = 18);
// The same with its own colour for the disabled state.
QIcon lineIcon(LineIcon icon, const QColor& colour, int size, const QColor& disabled, qreal dpr = 0);

// A fixed-size widget that shows one icon, optionally on a rounded tile.
class LineIconTile : public QWidget {
  Q_OBJECT
 public:
  LineIconTile(LineIcon icon, const QColor& colour, int size, int iconSize, QWidget* parent = nullptr);
  void setIcon(LineIcon icon, const QColor& colour);
  void setColour(const QColor& colour) { setIcon(icon_, colour); }
  // Fill behind the icon (transparent: none) and corner radius.
  void setTile(const QColor& fill, qreal radius, const QColor& border = Qt::transparent);
  LineIcon icon() const { return icon_; }
  QColor colour() const { return colour_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  LineIcon icon_;
  QColor colour_;
  int iconSize_;
  QColor fill_ = Qt::transparent;
  QColor border_ = Qt::transparent;
  qreal radius_ = 0;
};

}  // namespace korvane::app
