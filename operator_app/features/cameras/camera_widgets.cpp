/*
 * Supplies building blocks for the camera views: two widgets that paint themselves, and functions
 * that return ready-styled Qt widgets. The functions keep no state between calls and derive their
 * borders, tints and hover shades from the one colour passed in. confirmDialog() joins such parts
 * into a question and carries the answer in a shared flag from the button's handler to the
 * callback given to openDialog(). The spinner's timer is tied to its show and hide events, so a
 * hidden spinner causes no repaints.
 */
#include "features/cameras/camera_widgets.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

#include "ui/app_theme.h"
#include "ui/base_dialog.h"

namespace korvane::app {

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(parent) {
  // Ignored makes layouts disregard the text's width, so a long text neither widens its row nor
  // keeps it from shrinking.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  setFullText(text);
}

void ElidedLabel::setFullText(const QString& text) {
  full_ = text;
  // The base label gets the full text too, so text() and the height hint stay right, although
  // paintEvent() draws from full_.
  setText(text);
  update();
}

// QLabel would ask for room for its text here; 10 pixels lets the label shrink until little more
// than the ellipsis is left.
QSize ElidedLabel::minimumSizeHint() const { return {10, QLabel::minimumSizeHint().height()}; }

void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setPen(palette().color(QPalette::WindowText));
  p.setFont(font());
  const QRect r = contentsRect();
  // Shortened anew at each paint to the current width, so a resize needs no extra handling.
  // QLabel's own painting is not called, so rich text or word wrap has no effect.
  p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, fontMetrics().elidedText(full_, Qt::ElideRight, r.width()));
}

Spinner::Spinner(int size, QColor colour, QWidget* parent) : QWidget(parent), colour_(colour) {
  setFixedSize(size, size);
  // Lets clicks through to whatever lies under the spinner.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void Spinner::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The stroke grows with the size but never drops below 1.5: a 36 pixel spinner gets 4, a 9 pixel
  // one would get 1 and is raised.
  const double w = std::max(1.5, width() / 9.0);
  p.setPen(QPen(colour_, w, Qt::SolidLine, Qt::RoundCap));
  // Qt counts arc angles in sixteenths of a degree, counter-clockwise. The negated start therefore
  // turns the arc clockwise, and the 270 degree span leaves a quarter open. The inset by the
  // stroke width keeps the round caps inside the widget.
  p.drawArc(QRectF(rect()).adjusted(w, w, -w, -w), -angle_ * 16, 270 * 16);
}

void Spinner::showEvent(QShowEvent*) {
  // An id of 0 means no timer, so a repeated show event does not start a second one that could no
  // longer be stopped.
  if (!timer_) timer_ = startTimer(40);
}
void Spinner::hideEvent(QHideEvent*) {
  if (timer_) killTimer(timer_);
  timer_ = 0;
}
void Spinner::timerEvent(QTimerEvent*) {
  // 12 degrees every 40 ms makes a full turn in 30 ticks, about 1.2 seconds; 348 wraps to 0.
  angle_ = (angle_ + 12) % 360;
  update();
}

QLabel* makeStatusBadge(const QString& text, const QColor& colour, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  QColor bg = colour;
  bg.setAlphaF(0.15);
  QColor border = colour;
  border.setAlphaF(0.4);
  l->setFont(AppTheme::font(11, 700, 0.5));
  l->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border: 1px solid %3; border-radius: 6px;"
                                  " padding: 3px 8px; }")
                       .arg(AppTheme::css(colour), AppTheme::css(bg), AppTheme::css(border)));
  // Keeps the badge at the size of its text when a layout has room to spare.
  l->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  return l;
}

QLabel* makeText(const QString& text, int pixelSize, int weight, const QColor& colour, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setFont(AppTheme::font(pixelSize, weight));
  l->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(AppTheme::css(colour)));
  return l;
}

QPushButton* makeFilledButton(const QString& text, CamIcon icon, const QColor& fill, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  b->setIcon(camIcon(icon, Qt::white, 16));
  b->setIconSize(QSize(16, 16));
  b->setCursor(Qt::PointingHandCursor);
  // The hover shade is 12 percent brighter than the fill; the disabled one is the same colour at
  // alpha 90 of 255, about a third opaque.
  b->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border-radius: 8px; padding: 9px 12px;"
                                  " font-size: 13px; font-weight: 600; }"
                                  "QPushButton:hover { background: %2; }"
                                  "QPushButton:disabled { background: %3; color: rgba(255,255,255,150); }")
                       .arg(AppTheme::css(fill), AppTheme::css(fill.lighter(112)),
                            AppTheme::css(QColor(fill.red(), fill.green(), fill.blue(), 90))));
  return b;
}

QPushButton* makeOutlinedButton(const QString& text, CamIcon icon, const QColor& colour, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  b->setIcon(camIcon(icon, colour, 15));
  b->setIconSize(QSize(15, 15));
  b->setCursor(Qt::PointingHandCursor);
  QColor border = colour;
  border.setAlphaF(0.5);
  QColor hover = colour;
  hover.setAlphaF(0.12);
  b->setStyleSheet(QStringLiteral("QPushButton { background: transparent; color: %1; border: 1px solid %2;"
                                  " border-radius: 8px; padding: 7px 8px; font-size: 12px; font-weight: 600; }"
                                  "QPushButton:hover { background: %3; }"
                                  "QPushButton:disabled { color: rgba(156,163,175,110); border-color: rgba(156,163,175,60); }")
                       .arg(AppTheme::css(colour), AppTheme::css(border), AppTheme::css(hover)));
  return b;
}

BaseDialog* confirmDialog(QWidget* context, const QString& title, CamIcon icon, const QColor& iconColour,
                          const QString& text, const QString& actionLabel, const QColor& actionColour,
                          std::function<void(bool)> done, QWidget* extra) {
  // The layout below takes in the caller's extra widget too and makes it a child of this content,
  // so the caller must not delete it.
  auto* content = new QWidget;
  auto* row = new QHBoxLayout(content);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(16);
  auto* iconLabel = new QLabel(content);
  iconLabel->setPixmap(camIconPixmap(icon, iconColour, 32));
  iconLabel->setAlignment(Qt::AlignTop);
  row->addWidget(iconLabel, 0, Qt::AlignTop);
  auto* column = new QVBoxLayout;
  column->setSpacing(12);
  auto* body = makeText(text, 14, 400, AppTheme::onSurface, content);
  body->setObjectName(QStringLiteral("confirmText"));
  body->setWordWrap(true);
  column->addWidget(body);
  if (extra) column->addWidget(extra);
  row->addLayout(column, 1);

  // Shared because the handlers outlive this function. It starts as false, so every way of closing
  // other than the action button reports a refusal.
  auto answer = std::make_shared<bool>(false);
  auto* cancel = new DialogButton(QStringLiteral("Cancel"));
  auto* action = new DialogButton(actionLabel, {}, true);
  action->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border-radius: 8px;"
                                       " padding: 12px 24px; font-size: 14px; font-weight: 600; }"
                                       "QPushButton:hover { background: %2; }")
                            .arg(AppTheme::css(actionColour), AppTheme::css(actionColour.lighter(112))));
  auto* dialog = new BaseDialog(title, content, {cancel, action}, context ? context->window() : nullptr);
  dialog->setObjectName(QStringLiteral("confirmDialog"));
  setClosesOnOutsideClick(dialog, true);  // as "Cancel"
  cancel->setOnPressed([dialog] { dialog->reject(); });
  // The flag must be set before accept(), since closing the dialog leads to the callback that
  // reads it.
  action->setOnPressed([dialog, answer] {
    *answer = true;
    dialog->accept();
  });
  // The result code is ignored in favour of the flag. An empty done is allowed.
  openDialog(dialog, [answer, done = std::move(done)](int) {
    if (done) done(*answer);
  });
  return dialog;
}

QLabel* makeIconLabel(CamIcon icon, const QColor& colour, int size, QWidget* parent) {
  auto* l = new QLabel(parent);
  l->setPixmap(camIconPixmap(icon, colour, size));
  l->setFixedSize(size, size);
  l->setStyleSheet(QStringLiteral("background: transparent;"));
  return l;
}

QLabel* makeIconTile(CamIcon icon, const QColor& colour, int size, int iconSize, QWidget* parent) {
  auto* l = new QLabel(parent);
  l->setFixedSize(size, size);
  l->setAlignment(Qt::AlignCenter);
  l->setPixmap(camIconPixmap(icon, colour, iconSize));
  QColor bg = colour;
  bg.setAlphaF(0.15);
  // The corner radius follows the tile: 40 pixels give 10, and the division drops any remainder.
  l->setStyleSheet(QStringLiteral("background: %1; border-radius: %2px;").arg(AppTheme::css(bg)).arg(size / 4));
  return l;
}

// Hands back two things: the widget to place, and through column the layout to fill. Whatever
// column pointed to before is overwritten.
QWidget* makeCentredColumn(QWidget* parent, QVBoxLayout*& column) {
  auto* w = new QWidget(parent);
  auto* outer = new QVBoxLayout(w);
  // This stretch and its equal below share the spare height, which keeps the column in the
  // vertical middle.
  outer->addStretch(1);
  column = new QVBoxLayout;
  column->setSpacing(12);
  column->setAlignment(Qt::AlignHCenter);
  outer->addLayout(column);
  outer->addStretch(1);
  return w;
}

}  // namespace korvane::app
