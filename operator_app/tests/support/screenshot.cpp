/*
 * Takes pictures in two ways: QWidget::grab() has Qt paint the widget into a pixmap, while the
 * screen grab reads the pixels on display. dialogLookFault() takes both of the same window and
 * compares them over the dialog's area, so a difference points to the display and not to the
 * painting code.
 */
#include "support/screenshot.h"

#include <QApplication>
#include <QDebug>
#include <QDialog>
#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

#include <cstdlib>

namespace korvane::app::testing {

QString artefactDir() {
  // KORVANE_SCREENSHOT_DIR sends the pictures elsewhere (scripts/screenshots.sh).
  const QString chosen = qEnvironmentVariable("KORVANE_SCREENSHOT_DIR");
  // A variable that is set but empty counts as not set.
  const QString dir = chosen.isEmpty() ? QString::fromUtf8(KORVANE_APP_ARTEFACT_DIR) : chosen;
  QDir().mkpath(dir);
  return dir;
}

namespace {

QPixmap grabFromScreen(QWidget* window) {
  // Requests already sent are flushed to the display server and waiting events, repaints among
  // them, are handled first; otherwise the grab could catch an older state of the window.
  QGuiApplication::sync();
  QApplication::processEvents();
  const QPoint at = window->mapToGlobal(QPoint(0, 0));
  // Window id 0 stands for the whole screen, which is why the corner is passed in global
  // coordinates.
  return window->screen()->grabWindow(0, at.x(), at.y(), window->width(), window->height());
}

QString save(const QPixmap& pixmap, const QString& name) {
  const QString path = artefactDir() + '/' + name + QStringLiteral(".png");
  if (pixmap.isNull() || !pixmap.save(path, "PNG")) {
    qWarning().noquote() << "screenshot not saved:" << path;
    return {};
  }
  qInfo().noquote() << "screenshot:" << path;
  return path;
}

}  // namespace

QString saveScreenshot(QWidget* widget, const QString& name) { return save(widget->grab(), name); }

QString saveScreenGrab(QWidget* widget, const QString& name) { return save(grabFromScreen(widget->window()), name); }

QString dialogLookFault(QDialog* dialog) {
  if (!dialog || !dialog->isVisible()) return QStringLiteral("the dialog is not shown");
  if (dialog->isWindow()) return QStringLiteral("the dialog is a window of its own");
  // The host window is left out because it may be a QDialog itself.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w != dialog->window() && qobject_cast<QDialog*>(w))
      return QStringLiteral("another dialog window is shown: ") + w->objectName();
  QWidget* window = dialog->window();
  // Both pictures get the same format without transparency, so their pixels can be compared
  // channel by channel.
  const QImage painted = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
  const QImage shown = grabFromScreen(window).toImage().convertToFormat(QImage::Format_RGB32);
  if (shown.size() != painted.size()) return QStringLiteral("the screen grab has another size");
  // The dialog with the margin it keeps for its shadow, in window pixels.
  const QRect area = QRect(dialog->mapTo(window, QPoint(0, 0)), dialog->size()).intersected(painted.rect());
  qint64 differing = 0, black = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) {
      const QRgb a = painted.pixel(x, y), b = shown.pixel(x, y);
      // Small rounding differences are tolerated: channel values of 100 and 108 count as equal,
      // 100 and 109 do not.
      if (std::abs(qRed(a) - qRed(b)) > 8 || std::abs(qGreen(a) - qGreen(b)) > 8 || std::abs(qBlue(a) - qBlue(b)) > 8)
        ++differing;
      // The mask drops the alpha byte, so opaque black, 0xFF000000, gives 0.
      if ((b & 0xFFFFFF) == 0) ++black;
    }
  // A blinking text cursor may differ between the two pictures; a box does
  // not hide in 1 %.
  const qint64 total = qint64(area.width()) * area.height();
  // The 1 % limit is tested in whole numbers. For an area of 400 x 300, 120000 pixels, 1200
  // differing ones still pass and 1201 fail.
  if (differing * 100 > total || black * 100 > total)
    return QStringLiteral("%1 of %2 pixels differ from the window's painting, %3 are black")
        .arg(differing)
        .arg(total)
        .arg(black);
  return {};
}

}  // namespace korvane::app::testing
