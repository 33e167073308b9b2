#include "features/dashboard/shell_widgets.h"

#include <QPainter>
#include <QVariantAnimation>

namespace korvane::app::shell {

BusyRing::BusyRing(int side, QColor colour, QWidget* parent) : QWidget(parent), side_(side), colour_(colour) {
  setObjectName(QStringLiteral("busyRing"));
  setFixedSize(side, side);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  spin_ = new QVariantAnimation(this);
  spin_->setStartValue(0.0);
  spin_->setEndValue(1.0);
  spin_->setDuration(1000);
  spin_->setLoopCount(-1);
  connect(spin_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    phase_ = v.toReal();
    update();
  });
}

void BusyRing::showEvent(QShowEvent*) { spin_->start(); }
void BusyRing::hideEvent(QHideEvent*) { spin_->stop(); }

void BusyRing::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal w = std::max<qreal>(2, side_ / 10.0);
  const QRectF r = QRectF(rect()).adjusted(w, w, -w, -w);
  QColor track = colour_;
  track.setAlphaF(0.18);
  p.setPen(QPen(track, w));
  p.drawEllipse(r);
  p.setPen(QPen(colour_, w, Qt::SolidLine, Qt::RoundCap));
  p.drawArc(r, int(-phase_ * 360 * 16), 100 * 16);
}

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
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
