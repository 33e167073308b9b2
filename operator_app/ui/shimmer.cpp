/*
 * Paints two endlessly animated placeholders, a block with a light band passing over it and a
 * turning arc. Both get their animation from loop, which stores each new value in the widget and
 * asks for a repaint; paintEvent then draws from that value alone. Showing the widget starts the
 * animation and hiding it stops it, so a hidden one costs no ticks.
 */
#include "ui/shimmer.h"

#include <QEasingCurve>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <algorithm>

namespace korvane::app {

namespace {

// Returns the animation stopped; the show events start it. The owner is its parent and also the
// connection's context, so neither outlives the widget that onValue writes to.
QVariantAnimation* loop(QWidget* owner, qreal from, qreal to, int periodMs, QEasingCurve curve,
                        std::function<void(qreal)> onValue) {
  auto* anim = new QVariantAnimation(owner);
  anim->setStartValue(from);
  anim->setEndValue(to);
  anim->setDuration(periodMs);
  anim->setEasingCurve(curve);
  anim->setLoopCount(-1);
  QObject::connect(anim, &QVariantAnimation::valueChanged, owner, [owner, onValue](const QVariant& v) {
    onValue(v.toReal());
    owner->update();
  });
  return anim;
}

}  // namespace

Shimmer::Shimmer(int width, int height, qreal radius, const ShimmerLook& look, QWidget* parent)
    : QWidget(parent), radius_(radius), look_(look) {
  // A width of 0 or less leaves the width to the layout and fixes just the height.
  if (width > 0) {
    setFixedSize(width, height);
  } else {
    setFixedHeight(height);
    if (look_.minimumWidth > 0) setMinimumWidth(look_.minimumWidth);
    if (look_.expanding) setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  anim_ = loop(this, -2.0, 2.0, look_.periodMs, QEasingCurve::InOutSine, [this](qreal v) { position_ = v; });
}

bool Shimmer::running() const { return anim_->state() == QAbstractAnimation::Running; }
void Shimmer::showEvent(QShowEvent*) { anim_->start(); }
void Shimmer::hideEvent(QHideEvent*) { anim_->stop(); }

void Shimmer::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r(rect());
  QPainterPath block;
  block.addRoundedRect(r, radius_, radius_);
  if (look_.underlay.alpha() > 0) p.fillPath(block, look_.underlay);
  QLinearGradient g(r.topLeft(), look_.diagonal ? r.bottomRight() : r.topRight());
  // Stops clamped onto one place: the later one wins.
  g.setColorAt(0, look_.edge);
  g.setColorAt(1, look_.edge);
  // At position 0.5 the band spans 0.2 to 0.8 with its peak in the middle. At -2 and 2 all three
  // stops fall on one end, where the edge colour is set last, so the loop restarts on a plain
  // block.
  g.setColorAt(std::clamp(position_ - 0.3, 0.0, 1.0), look_.edge);
  g.setColorAt(std::clamp(position_, 0.0, 1.0), look_.middle);
  g.setColorAt(std::clamp(position_ + 0.3, 0.0, 1.0), look_.edge);
  p.fillPath(block, g);
}

ArcSpinner::ArcSpinner(int side, const SpinnerLook& look, QWidget* parent) : QWidget(parent), look_(look) {
  setFixedSize(side, side);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  anim_ = loop(this, 0.0, 360.0, look_.periodMs, QEasingCurve::Linear, [this](qreal v) { angle_ = v; });
}

bool ArcSpinner::running() const { return anim_->state() == QAbstractAnimation::Running; }
void ArcSpinner::showEvent(QShowEvent*) { anim_->start(); }
void ArcSpinner::hideEvent(QHideEvent*) { anim_->stop(); }

void ArcSpinner::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // A width of 0 means automatic: a tenth of the side but at least 2, so 40 px gives 4 and 15 px
  // gives 2.
  const qreal w = look_.width > 0 ? look_.width : std::max(2.0, width() / 10.0);
  const qreal in = look_.inset >= 0 ? look_.inset : w;
  const QRectF rc = QRectF(rect()).adjusted(in, in, -in, -in);
  if (look_.track.alpha() > 0) {
    p.setPen(QPen(look_.track, w));
    p.drawEllipse(rc);
  }
  p.setPen(QPen(look_.arc, w, Qt::SolidLine, Qt::RoundCap));
  // Qt counts angles counter-clockwise in sixteenths of a degree, so the minus sign makes the arc
  // turn clockwise.
  p.drawArc(rc, int(-angle_ * 16), look_.spanDegrees * 16);
}

}  // namespace korvane::app
