#pragma once
// Small line icons for the watchlist screens and the settings page, drawn
// with QPainter on a 24-unit grid (no icon font is installed with the
// application).
#include <QColor>
#include <QIcon>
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
};

void paintLineIcon(QPainter& p, const QRectF& box, LineIcon icon, const QColor& colour);
// A QIcon of the given logical size for buttons.
QIcon lineIcon(LineIcon icon, const QColor& colour, int size = 18);

// A fixed-size widget that shows one icon, optionally on a rounded tile.
class LineIconTile : public QWidget {
  Q_OBJECT
 public:
  LineIconTile(LineIcon icon, const QColor& colour, int size, int iconSize, QWidget* parent = nullptr);
  void setIcon(LineIcon icon, const QColor& colour);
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
