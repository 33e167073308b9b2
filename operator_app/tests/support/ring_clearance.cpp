/*
 * Compares three pictures of a control: unfocused, focused, and unfocused with its content
 * removed. Pixels that differ between the first and third belong to the text or icon; those that
 * also change with focus are covered by the ring. The order matters, because removing the content
 * is not undone and the control stays blank afterwards.
 */
#include "support/ring_clearance.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QImage>
#include <QStringList>
#include <QWidget>

#include <algorithm>
#include <cstdlib>

namespace korvane::app::testing {
namespace {

QImage look(QWidget* w) { return w->grab().toImage().convertToFormat(QImage::Format_ARGB32); }

// The largest difference in one channel: (10,20,30) against (12,50,30) gives 30 at equal alpha.
int distance(QRgb a, QRgb b) {
  return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b)),
                   std::abs(qAlpha(a) - qAlpha(b))});
}

void strip(QWidget* w) {
  if (auto* b = qobject_cast<QAbstractButton*>(w)) {
    b->setText(QString());
    b->setIcon(QIcon());
  } else if (auto* c = qobject_cast<QComboBox*>(w)) {
    for (int i = 0; i < c->count(); ++i) c->setItemText(i, QString());
  }
}

}  // namespace

RingClearance ringClearance(QWidget* control, QWidget* elsewhere) {
  RingClearance out;
  elsewhere->setFocus(Qt::TabFocusReason);
  const QImage plain = look(control);
  control->setFocus(Qt::TabFocusReason);
  const QImage focused = look(control);
  out.ringShown = focused != plain;
  // Focus leaves again first, so that the bare picture differs from the plain one by content
  // alone.
  elsewhere->setFocus(Qt::TabFocusReason);
  strip(control);
  const QImage bare = look(control);
  // Pictures of different size cannot be compared pixel by pixel; only ringShown is filled in
  // then.
  if (bare.size() != plain.size()) return out;
  QStringList covered;
  for (int y = 0; y < plain.height(); ++y)
    for (int x = 0; x < plain.width(); ++x) {
      if (distance(plain.pixel(x, y), bare.pixel(x, y)) < 24) continue;
      ++out.contentPixels;
      // Eight points are enough to locate the spot, while contentPixels goes on counting.
      if (distance(plain.pixel(x, y), focused.pixel(x, y)) >= 24 && covered.size() < 8)
        covered << QStringLiteral("(%1,%2)").arg(x).arg(y);
    }
  if (!covered.isEmpty())
    out.covered = QStringLiteral("%1 %2 (%3x%4) at %5")
                      .arg(QString::fromLatin1(control->metaObject()->className()), control->objectName())
                      .arg(control->width())
                      .arg(control->height())
                      .arg(covered.join(' '));
  return out;
}

}  // namespace korvane::app::testing
