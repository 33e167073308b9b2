#pragma once
// The small line icons of the camera screens, drawn with QPainter on a
// 24-unit grid (the application ships no icon font).
#include <QColor>
#include <QIcon>
#include <QPixmap>

class QPainter;
class QRectF;

namespace korvane::app {

enum class CamIcon {
  camera, cameraOff, play, stop, refresh, pin, link, plus, edit, trash, info,
  close, back, copy, bell, sweep, error, warning, inbox, line, clock
};

void paintCamIcon(QPainter& p, const QRectF& box, CamIcon icon, const QColor& colour);
QPixmap camIconPixmap(CamIcon icon, const QColor& colour, int size, qreal dpr = 2.0);
QIcon camIcon(CamIcon icon, const QColor& colour, int size = 18);

}  // namespace korvane::app
