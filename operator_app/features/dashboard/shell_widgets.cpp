/*
 * Gives the busy ring its colours and the label its eliding. The label lets layouts shrink it
 * below its text's width, then shortens the text at paint time, so text() still returns the full
 * string.
 */
#include "features/dashboard/shell_widgets.h"

#include <QPainter>
#include <QVariantAnimation>

namespace korvane::app::shell {

namespace {
SpinnerLook ringLook(QColor colour) {
  QColor track = colour;
  track.setAlphaF(0.18);
  return {.arc = colour, .track = track};
}
}  // namespace

BusyRing::BusyRing(int side, QColor colour, QWidget* parent) : ArcSpinner(side, ringLook(colour), parent) {
  setObjectName(QStringLiteral("busyRing"));
}

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
  // Ignored makes layouts disregard the text's preferred width, so long text cannot widen the
  // window.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

QSize ElidedLabel::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }

void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setFont(font());
  p.setPen(palette().color(QPalette::WindowText));
  const QRect r = contentsRect();
  p.drawText(r, int(alignment()) | Qt::TextSingleLine, fontMetrics().elidedText(text(), Qt::ElideRight, r.width()));
}

}  // namespace korvane::app::shell
