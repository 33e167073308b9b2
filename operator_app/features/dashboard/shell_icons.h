#pragma once
// The symbols of the shell's screens (side panel, app bar, sign-in,
// notifications), drawn as vector paths so no icon font or theme is needed.
#include <QColor>
#include <QIcon>
#include <QRectF>

class QPainter;

namespace korvane::app::shell {

enum class Glyph {
  videocam,
  barChart,
  shield,
  gear,
  bell,
  chevronsLeft,
  chevronsRight,
  timer,
  person,
  email,
  lock,
  eye,
  eyeOff,
  pin,
  qrCode,
  copy,
  info,
  documentScanner,
  analytics,
  memoryChip,
  computer,
  check,
  doubleCheck,
  checkCircle,
  bin,
  refresh,
  close,
  errorCircle,
  mailRead,
  arrowBack,
};

// Draws the glyph into box (a 24-unit design square scaled to fit);
// `filled` fills the closed outlines instead of stroking them.
void paintGlyph(QPainter& p, const QRectF& box, Glyph glyph, const QColor& colour, bool filled = false);
// The glyph as an icon of the given pixel size.
QIcon glyphIcon(Glyph glyph, const QColor& colour, int size = 24, bool filled = false);

}  // namespace korvane::app::shell
