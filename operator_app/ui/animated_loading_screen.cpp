/*
 * Paints and lays out a loading view that animates itself from its construction on. LoadingEmblem
 * and IndeterminateBar share one pattern: a timer only requests repaints, and paintEvent works out
 * the picture from the elapsed time, so late or lost ticks make the motion coarser but not slower.
 * AnimatedLoadingScreen stacks them in a centred column with the texts and a retry button, and
 * fades that column in over its own plain background. Its owner drives it through setStatus and
 * listens to retryRequested; the screen itself does not retry anything.
 */
#include "ui/animated_loading_screen.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QRadialGradient>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

#include "ui/app_theme.h"

namespace korvane::app {
namespace {

constexpr double kPi = 3.14159265358979323846;

// A soft glow: a radial gradient from colour to transparent around a circle.
void glow(QPainter& p, QPointF centre, double radius, double blur, double spread, QColor colour) {
  // The colour is full up to radius + spread and fades to nothing over the blur. For a dot of
  // radius 6 with blur 8 and spread 2, outer is 16 and inner 0.5, so the fade starts halfway out.
  const double outer = radius + spread + blur;
  QRadialGradient g(centre, outer);
  const double inner = (radius + spread) / outer;
  g.setColorAt(0, colour);
  g.setColorAt(std::clamp(inner, 0.0, 1.0), colour);
  // Ends in the same colour with alpha 0, so only the opacity changes along the fade.
  g.setColorAt(1, AppTheme::withAlpha(colour, 0));
  p.setPen(Qt::NoPen);
  p.setBrush(g);
  p.drawEllipse(centre, outer, outer);
}

}  // namespace

LoadingEmblem::LoadingEmblem(QWidget* parent) : QWidget(parent), ticker_(new QTimer(this)) {
  setFixedSize(280, 280);
  // A logo that fails to load leaves a null pixmap; paintEvent then draws the white disc alone.
  logo_.load(QStringLiteral(":/assets/korvane.png"));
  clock_.start();
  // 16 ms gives about 60 repaints a second.
  ticker_->setInterval(16);
  // update() has several overloads, and qOverload<> picks the one without arguments.
  connect(ticker_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
  ticker_->start();
}

void LoadingEmblem::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // One clock reading serves the whole frame, so orbit and pulse stay in step. At 7000 ms the
  // remainder is 3000: t is 0.75, phase 1.5 and pulse 0.5, on its way back down.
  const qint64 ms = clock_.elapsed();
  const double t = static_cast<double>(ms % 4000) / 4000.0;  // orbit, 4 s
  const double phase = static_cast<double>(ms % 4000) / 2000.0;  // pulse: 2 s forwards, 2 s back
  const double pulse = phase <= 1.0 ? phase : 2.0 - phase;
  const QPointF c(width() / 2.0, height() / 2.0);

  // Orbit rings.
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(AppTheme::withAlpha(Qt::white, 0.08), 1));
  p.drawEllipse(c, 110, 110);
  p.setPen(QPen(AppTheme::withAlpha(Qt::white, 0.05), 1));
  p.drawEllipse(c, 130, 130);

  // Three orbiting dots, turning clockwise.
  const double diameters[] = {12, 8, 10};
  for (int i = 0; i < 3; ++i) {
    // The dots stand 120 degrees apart and share one turn: at t = 0.25 the second dot is at 120 +
    // 90 = 210 degrees. Screen y grows downwards, so a growing angle turns clockwise.
    const double angle = 2 * kPi * i / 3.0 + 2 * kPi * t;
    const QPointF at = c + QPointF(110 * std::cos(angle), 110 * std::sin(angle));
    // Strength swings between 0.2 and 1.0. The offset of i radians keeps the dots from dimming
    // together, and a whole sine period per turn avoids a jump when t wraps to 0.
    const double s = 0.6 + 0.4 * std::sin(2 * kPi * t + i);
    const double r = diameters[i] / 2;
    // The glow goes first so that the dot lies on top of it. It also leaves its own brush in the
    // painter, which is why brush and pen are set again below.
    glow(p, at, r, 8, 2, AppTheme::withAlpha(AppTheme::primary, 0.6 * s * 0.5));
    QRadialGradient g(at, r);
    g.setColorAt(0, AppTheme::withAlpha(AppTheme::primary, s));
    g.setColorAt(1, AppTheme::withAlpha(AppTheme::primary, s / 2));
    p.setBrush(g);
    p.setPen(Qt::NoPen);
    p.drawEllipse(at, r, r);
  }

  // The logo in a white disc, breathing with the pulse.
  const double scale = 1.0 + 0.05 * pulse;
  // The disc's radius moves between 60 and 63 px.
  const double radius = 60 * scale;
  glow(p, c, radius, 30, 10, AppTheme::withAlpha(AppTheme::primary, 0.3 * 0.45));
  p.setBrush(Qt::white);
  p.setPen(Qt::NoPen);
  p.drawEllipse(c, radius, radius);
  if (!logo_.isNull()) {
    const double inner = (120 - 40) * scale;  // 20 px padding each side
    // Fits the logo into a square of 80 to 84 px without distorting it: a 200 x 100 image becomes
    // 80 x 40 at scale 1. The padding grows with the disc, so both breathe as one.
    const QSizeF fit = QSizeF(logo_.size()).scaled(QSizeF(inner, inner), Qt::KeepAspectRatio);
    const QRectF target(c.x() - fit.width() / 2, c.y() - fit.height() / 2, fit.width(), fit.height());
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawPixmap(target, logo_, QRectF(logo_.rect()));
  }
}

IndeterminateBar::IndeterminateBar(QWidget* parent) : QWidget(parent), ticker_(new QTimer(this)) {
  setFixedSize(200, 3);
  clock_.start();
  ticker_->setInterval(16);
  connect(ticker_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
  ticker_->start();
}

void IndeterminateBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(AppTheme::withAlpha(Qt::white, 0.10));
  p.drawRoundedRect(rect(), 2, 2);
  // A bar a third of the track wide sweeping across in 1.5 s.
  const double f = static_cast<double>(clock_.elapsed() % 1500) / 1500.0;
  const double w = width() / 3.0;
  // Starts and ends just outside the track, which hides the jump at the end of a cycle. With a
  // width of 200, w is 66.7 and x runs from -66.7 over 66.7 at half time to 200.
  const double x = -w + f * (width() + w);
  p.setClipRect(rect());
  p.setBrush(AppTheme::withAlpha(AppTheme::primary, 0.8));
  p.drawRoundedRect(QRectF(x, 0, w, height()), 2, 2);
}

AnimatedLoadingScreen::AnimatedLoadingScreen(const QString& message, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("animatedLoadingScreen"));
  auto* outer = new QVBoxLayout(this);
  // The content has a widget of its own so that the fade can apply to it alone, while the screen's
  // background is opaque from the first frame.
  auto* column = new QWidget(this);
  outer->addStretch(1);
  outer->addWidget(column, 0, Qt::AlignHCenter);
  outer->addStretch(1);

  auto* v = new QVBoxLayout(column);
  v->setSpacing(0);
  v->setContentsMargins(0, 0, 0, 0);
  v->addWidget(new LoadingEmblem(column), 0, Qt::AlignHCenter);
  v->addSpacing(48);

  auto* mark = new QLabel(column);
  mark->setObjectName(QStringLiteral("wordMark"));
  mark->setFont(AppTheme::font(36, 700, -0.5));
  mark->setTextFormat(Qt::RichText);
  mark->setText(QStringLiteral("<span style='color:#ffffff'>Kor</span><span style='color:%1'>vane</span>")
                    .arg(AppTheme::primary.name()));
  v->addWidget(mark, 0, Qt::AlignHCenter);
  v->addSpacing(8);

  auto* msg = new QLabel(message, column);
  msg->setObjectName(QStringLiteral("loadingMessage"));
  msg->setFont(AppTheme::font(11, 500, 2));
  msg->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::css(QColor(255, 255, 255, 153))));
  v->addWidget(msg, 0, Qt::AlignHCenter);
  v->addSpacing(32);
  v->addWidget(new IndeterminateBar(column), 0, Qt::AlignHCenter);

  // Status of the service sign-in: why it failed, and a way to try again.
  v->addSpacing(28);
  status_ = new QLabel(column);
  status_->setObjectName(QStringLiteral("loadingStatus"));
  status_->setFont(AppTheme::font(13, 500));
  status_->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::css(AppTheme::error)));
  status_->setAlignment(Qt::AlignCenter);
  status_->setWordWrap(true);
  status_->setFixedWidth(420);
  // Two lines reserved: a wrapped failure text does not move the column.
  status_->setMinimumHeight(QFontMetrics(status_->font()).lineSpacing() * 2);
  // Text starts at the top of the reserved lines, so a one-line text keeps the same distance to
  // the bar as a wrapped one.
  status_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  v->addWidget(status_, 0, Qt::AlignHCenter);
  v->addSpacing(4);
  detail_ = new QLabel(column);
  detail_->setObjectName(QStringLiteral("loadingStatusDetail"));
  detail_->setFont(AppTheme::font(AppTheme::bodySmall));
  detail_->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::css(AppTheme::onSurfaceVariant)));
  detail_->setAlignment(Qt::AlignCenter);
  v->addWidget(detail_, 0, Qt::AlignHCenter);
  v->addSpacing(12);
  retry_ = new QPushButton(QStringLiteral("Retry"), column);
  retry_->setObjectName(QStringLiteral("loadingRetry"));
  retry_->setProperty("variant", QStringLiteral("outlined"));
  retry_->setCursor(Qt::PointingHandCursor);
  // The click is only passed on as a signal; hiding the button or clearing the text is left to
  // whoever handles it.
  connect(retry_, &QPushButton::clicked, this, &AnimatedLoadingScreen::retryRequested);
  v->addWidget(retry_, 0, Qt::AlignHCenter);
  // Begins empty and without the button, and fixes the button's size policy before the first
  // layout.
  setStatus({}, {}, false);

  auto* fade = new QGraphicsOpacityEffect(column);
  // Opacity 0 before the animation starts, so the column does not flash up at full strength first.
  fade->setOpacity(0);
  column->setGraphicsEffect(fade);
  auto* anim = new QPropertyAnimation(fade, "opacity", this);
  anim->setDuration(800);
  anim->setStartValue(0.0);
  anim->setEndValue(1.0);
  // Removing the effect deletes it and lets the column paint directly again, instead of through an
  // offscreen picture at every tick of the emblem and the bar.
  connect(anim, &QPropertyAnimation::finished, column, [column] { column->setGraphicsEffect(nullptr); });
  // The animation deletes itself when it ends, so no pointer to it is kept.
  anim->start(QAbstractAnimation::DeleteWhenStopped);
}

// May be called again at any time with new values. The labels are not hidden: an empty text just
// draws nothing in the space they hold.
void AnimatedLoadingScreen::setStatus(const QString& text, const QString& detail, bool showRetry) {
  // The area keeps its height so the column does not jump.
  status_->setText(text);
  detail_->setText(detail);
  auto* policy = retry_;
  QSizePolicy sp = policy->sizePolicy();
  // A hidden widget normally gives up its place in the layout. Keeping it means that showing Retry
  // does not shift the centred column.
  sp.setRetainSizeWhenHidden(true);
  policy->setSizePolicy(sp);
  retry_->setVisible(showRetry);
}

void AnimatedLoadingScreen::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), AppTheme::windowBackground);
}

}  // namespace korvane::app
