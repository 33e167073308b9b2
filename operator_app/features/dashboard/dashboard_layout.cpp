/*
 * Builds and paints the frame around a dashboard section: folding side panel, app bar, screen and
 * footer. A click on a NavItem leaves SidePanel as sectionChosen and reaches
 * DashboardLayout::setSection, which marks the item and has ContentArea delete the old section's
 * widgets and build new ones through SectionRegistry. ContentArea itself holds the analytics tab
 * index, so it outlives those widgets. The bell and the camera count read shared holders found
 * through the AppContext and refresh on their changed signal. Selection, folding and segment
 * highlights are values driven by makeAnimation and animateTo.
 */
#include "features/dashboard/dashboard_layout.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "features/cameras/camera_list_state.h"
#include "features/notifications/notification_state.h"
#include "features/notifications/notifications_screen.h"
#include "ui/app_theme.h"
#include "ui/focus_ring.h"
#include "ui/page_registry.h"
#include "ui/accessibility.h"

namespace korvane::app {
namespace {

const QColor kWhite(255, 255, 255);
const QColor kNavTint = QColor::fromRgba(0x3316A34A);  // 0xFF16A34A at 20 %
const QColor kBadgeRed(0xE5, 0x39, 0x35);

QColor whiteAt(qreal alpha) {
  QColor c = kWhite;
  c.setAlphaF(alpha);
  return c;
}

QColor mix(const QColor& a, const QColor& b, qreal t) {
  return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
                          a.blueF() + (b.blueF() - a.blueF()) * t, a.alphaF() + (b.alphaF() - a.alphaF()) * t);
}

// The product image with rounded corners.
QPixmap roundedImage(const QString& path, int side, qreal radius, qreal dpr) {
  QPixmap src(path);
  // The pixmap is sized in device pixels but painted in logical ones: side 36 at ratio 2 makes 72
  // x 72 pixels, while the drawing below still uses 0 to 36.
  QPixmap out(int(side * dpr), int(side * dpr));
  out.setDevicePixelRatio(dpr);
  out.fill(Qt::transparent);
  QPainter p(&out);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  QPainterPath clip;
  clip.addRoundedRect(QRectF(0, 0, side, side), radius, radius);
  p.setClipPath(clip);
  p.fillRect(QRectF(0, 0, side, side), AppTheme::surface);
  // A picture that failed to load leaves the plain rounded tile. One that is not square is
  // stretched to the square.
  if (!src.isNull()) p.drawPixmap(QRectF(0, 0, side, side), src, QRectF(src.rect()));
  return out;
}

// Makes a stopped animation that hands each new value to `step`. The parent owns it and is also
// the connection's context, so a step that captures the parent is not called once the parent is
// gone.
QVariantAnimation* makeAnimation(QObject* parent, int ms, QEasingCurve curve, std::function<void(qreal)> step) {
  auto* a = new QVariantAnimation(parent);
  a->setDuration(ms);
  a->setEasingCurve(curve);
  QObject::connect(a, &QVariantAnimation::valueChanged, parent, [step](const QVariant& v) { step(v.toReal()); });
  return a;
}

// Restarts the animation between the given ends. Passing the value shown at the moment as `from`
// lets a reversal in mid-flight continue without a jump. Both ends arrive as qreal, also for the
// panel's integer widths, because QVariantAnimation interpolates only between values of the same
// type.
void animateTo(QVariantAnimation* a, qreal from, qreal to) {
  a->stop();
  a->setStartValue(from);
  a->setEndValue(to);
  a->start();
}

// Gives the registry slot of a section. Analytics has two slots, and this names only the log;
// ContentArea::rebuild asks for both of them directly and uses this function for the watchlist and
// the settings.
SectionSlot slotOf(DashboardSection s) {
  switch (s) {
    case DashboardSection::cameras:
      return SectionSlot::cameras;
    case DashboardSection::analytics:
      return SectionSlot::analyticsLog;
    case DashboardSection::watchlist:
      return SectionSlot::watchlist;
    case DashboardSection::settings:
      return SectionSlot::settings;
  }
  return SectionSlot::cameras;
}

}  // namespace

// The one table of section texts and icons, read by the side panel and the app bar. The first text
// is the panel's label and also becomes part of the item's object name ("navItemCameras"), so
// changing it changes that name too.
SectionLook sectionLook(DashboardSection section) {
  switch (section) {
    case DashboardSection::cameras:
      return {QStringLiteral("Cameras"), QStringLiteral("Cameras"), QStringLiteral("Manage and monitor RTSP camera feeds"),
              shell::Glyph::videocam};
    case DashboardSection::analytics:
      return {QStringLiteral("Analytics"), QStringLiteral("Analytics"), QStringLiteral("Detection logs and dwell time"),
              shell::Glyph::barChart};
    case DashboardSection::watchlist:
      return {QStringLiteral("Watchlist"), QStringLiteral("Watchlist"),
              QStringLiteral("Manage alert plates and monitoring mode"), shell::Glyph::shield};
    case DashboardSection::settings:
      return {QStringLiteral("Settings"), QStringLiteral("Settings"),
              QStringLiteral("Manage your profile and account settings"), shell::Glyph::gear};
  }
  return {};
}

// ---------------------------------------------------------------- bell

NotificationBell::NotificationBell(AppContext& ctx, QWidget* parent) : QAbstractButton(parent), ctx_(ctx) {
  setObjectName(QStringLiteral("notificationBell"));
  setCursor(Qt::PointingHandCursor);
  trackKeyboardFocus(this);
  setFixedSize(sizeHint());
  auto& holder = notifications::notificationProvider(ctx_);
  connect(&holder, &StateHolderBase::changed, this, &NotificationBell::update_);
  connect(this, &QAbstractButton::clicked, this, [this] { notifications::showNotificationsPanel(this, ctx_); });
  // The signal reports only later changes, so the count present now is read once here.
  update_();
}

// Empty below 1, the exact number up to 9, then "9+": 9 gives "9" and 10 gives "9+". The tooltip
// and the accessible name carry the full number.
QString NotificationBell::badgeText(qint64 unread) {
  if (unread < 1) return {};
  return unread < 10 ? QString::number(unread) : QStringLiteral("9+");
}

QString NotificationBell::tooltipText(qint64 unread) {
  if (unread < 1) return QStringLiteral("Notifications");
  return QString::number(unread) + QStringLiteral(" unread notifications");
}

// Copies the count into unread_, so painting does not go back to the holder and the badge agrees
// with the tooltip set here.
void NotificationBell::update_() {
  unread_ = notifications::notificationProvider(ctx_).unreadCount();
  setToolTip(tooltipText(unread_));
  // The control's name first, then the count the badge shows in full.
  setAccessibleName(unread_ < 1 ? QStringLiteral("Notifications")
                                : QStringLiteral("Notifications, %1 unread").arg(unread_));
  setAccessibleDescription(unread_ < 1 ? QString() : tooltipText(unread_));
  update();
}

void NotificationBell::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF bell(10, 12, 24, 24);
  if (underMouse()) {
    p.setPen(Qt::NoPen);
    p.setBrush(whiteAt(0.06));
    p.drawEllipse(QRectF(2, 4, 40, 40));
  }
  paintFocusRingIfFocused(p, this, QRectF(2, 4, 40, 40), 20);
  // With nothing unread there is only a dim bell; the glow and the badge below are skipped.
  if (unread_ < 1) {
    shell::paintGlyph(p, bell, shell::Glyph::bell, whiteAt(0.5));
    return;
  }
  shell::paintGlyph(p, bell, shell::Glyph::bell, whiteAt(0.9), true);
  const QString text = badgeText(unread_);
  QFont f = AppTheme::font(10, 700);
  p.setFont(f);
  // At least as wide as the badge is high (17), which makes a single narrow digit a circle; longer
  // text such as "9+" stretches it into a pill with 4 px on either side.
  const qreal d = std::max<qreal>(17, QFontMetricsF(f).horizontalAdvance(text) + 8);
  // The bell spans 10 to 34 across and starts at 12, so the badge is centred on its upper right
  // corner at (33, 14).
  const QPointF c(bell.right() - 1, bell.top() + 2);
  // Red glow, then the badge with its white rim.
  QRadialGradient glow(c, d);
  QColor g = kBadgeRed;
  g.setAlphaF(0.45);
  // The glow keeps full strength to 0.4 of its radius, most of which the badge covers, and then
  // fades outwards.
  glow.setColorAt(0.4, g);
  g.setAlphaF(0);
  glow.setColorAt(1, g);
  p.setPen(Qt::NoPen);
  p.setBrush(glow);
  p.drawEllipse(c, d * 0.9, d * 0.9);
  const QRectF badge(c.x() - d / 2, c.y() - 17.0 / 2, d, 17);
  p.setBrush(kBadgeRed);
  p.setPen(QPen(kWhite, 1.5));
  p.drawRoundedRect(badge, 8.5, 8.5);
  p.setPen(kWhite);
  p.drawText(badge, Qt::AlignCenter, text);
}

// ---------------------------------------------------------------- camera count

CameraCountBadge::CameraCountBadge(AppContext& ctx, QWidget* parent) : QLabel(parent), ctx_(ctx) {
  setObjectName(QStringLiteral("cameraCountBadge"));
  setAlignment(Qt::AlignCenter);
  setFont(AppTheme::font(12, 700));
  setStyleSheet(QStringLiteral("QLabel { color: white; background: %1; border: 1px solid %2; border-radius: 9px;"
                               " padding: 0px 9px; min-height: 18px; max-height: 18px; }")
                    .arg(AppTheme::css(AppTheme::primaryContainer), AppTheme::css(AppTheme::outlineVariant)));
  auto& list = cameraListProvider(ctx_);
  connect(&list, &StateHolderBase::changed, this, &CameraCountBadge::update_);
  update_();
}

// Shows the count only when the holder is in its Data state and has a list. In other states the
// badge hides instead of showing an old number; an empty list still counts as data and shows "0".
void CameraCountBadge::update_() {
  const auto& list = cameraListProvider(ctx_);
  const bool data = list.status() == StateHolderBase::Status::Data && list.value().has_value();
  if (data) setText(QString::number(list.value()->size()));
  setVisible(data);
}

// ---------------------------------------------------------------- segmented control

namespace {

// One half of the segmented control. highlight_ runs from 0 (not chosen) to 1 (chosen), and fill,
// icon and text strength are all computed from it, so a repaint in mid-animation needs no other
// state.
class Segment : public QAbstractButton {
 public:
  Segment(const QString& label, shell::Glyph glyph, QWidget* parent) : QAbstractButton(parent), glyph_(glyph) {
    setText(label);
    setCursor(Qt::PointingHandCursor);
    setFont(AppTheme::font(13, 600));
    trackKeyboardFocus(this);
  }
  void setHighlight(qreal h) {
    highlight_ = h;
    update();
  }
  // Measured with the widget's own 600 weight font, not the weight being painted, so the size does
  // not change with the selection. Icon and gap take 24 px of the added 62, which leaves 19 px on
  // each side.
  QSize sizeHint() const override {
    return {QFontMetrics(font()).horizontalAdvance(text()) + 16 + 18 + 28, 34};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal h = highlight_;
    if (h > 0) {
      p.setPen(Qt::NoPen);
      p.setBrush(whiteAt(0.18 * h));
      p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }
    QFont f = font();
    // A weight cannot fade, so it flips halfway. The text is measured again with the chosen weight
    // to keep icon and label centred as a group.
    f.setWeight(h > 0.5 ? QFont::DemiBold : QFont::Normal);
    p.setFont(f);
    const int textW = QFontMetrics(f).horizontalAdvance(text());
    const qreal x0 = (width() - (16 + 8 + textW)) / 2.0;
    shell::paintGlyph(p, QRectF(x0, (height() - 16) / 2.0, 16, 16), glyph_, whiteAt(0.5 + 0.5 * h));
    p.setPen(whiteAt(0.55 + 0.45 * h));
    p.drawText(QRectF(x0 + 24, 0, textW + 2, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    paintFocusRingIfFocused(p, this, rect(), 8);
  }

 private:
  shell::Glyph glyph_;
  qreal highlight_ = 0;
};

}  // namespace

AnalyticsSegmentedControl::AnalyticsSegmentedControl(int index, QWidget* parent) : QWidget(parent), index_(index) {
  setObjectName(QStringLiteral("analyticsSegmentedControl"));
  // A plain QWidget subclass does not paint its style sheet background without this attribute.
  setAttribute(Qt::WA_StyledBackground, true);
  setStyleSheet(QStringLiteral("#analyticsSegmentedControl { background: %1; border: 1px solid %2; border-radius: 10px; }")
                    .arg(AppTheme::css(whiteAt(0.05)), AppTheme::css(whiteAt(0.08))));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(3, 3, 3, 3);
  row->setSpacing(2);
  // The order is the index: 0 is the logs, 1 the dwell time. ContentArea adds its two analytics
  // pages in the same order, so the two lists must change together.
  const QList<QPair<QString, shell::Glyph>> items = {{QStringLiteral("Detection Logs"), shell::Glyph::barChart},
                                                     {QStringLiteral("Dwell Time"), shell::Glyph::timer}};
  for (int i = 0; i < items.size(); ++i) {
    auto* seg = new Segment(items[i].first, items[i].second, this);
    seg->setObjectName(i == 0 ? QStringLiteral("segmentDetectionLogs") : QStringLiteral("segmentDwellTime"));
    seg->setHighlight(i == index_ ? 1 : 0);
    auto* anim = makeAnimation(seg, 180, QEasingCurve::InOutCubic, [seg](qreal v) { seg->setHighlight(v); });
    // setIndex finds the animation again under this property name; a mismatch would give it a null
    // pointer to start.
    seg->setProperty("anim", QVariant::fromValue<QObject*>(anim));
    connect(seg, &QAbstractButton::clicked, this, [this, i] { setIndex(i); });
    segments_.append(seg);
    row->addWidget(seg);
  }
}

// Moves the highlight and reports the change. The index must be that of an existing segment, since
// it is used on segments_ directly; choosing the current one does nothing and emits nothing.
void AnalyticsSegmentedControl::setIndex(int index) {
  if (index == index_) return;
  const int old = index_;
  index_ = index;
  // Going from 0 to 1 runs segment 0 from 1 down to 0 and segment 1 from 0 up to 1.
  for (int i : {old, index}) {
    auto* anim = qobject_cast<QVariantAnimation*>(segments_[i]->property("anim").value<QObject*>());
    animateTo(anim, i == index ? 0.0 : 1.0, i == index ? 1.0 : 0.0);
  }
  emit indexChanged(index_);
}

// ---------------------------------------------------------------- app bar

UnifiedAppBar::UnifiedAppBar(AppContext& ctx, shell::Glyph icon, const QString& title, const QString& subtitle,
                             QWidget* titleTrailing, QWidget* segmentedControl, const QList<QWidget*>& actions,
                             QWidget* parent)
    : QFrame(parent), titleTrailing_(titleTrailing), segmented_(segmentedControl), actions_(actions) {
  setObjectName(QStringLiteral("unifiedAppBar"));
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  auto* row = new QHBoxLayout(this);
  // The bottom 6 px hold the soft shadow painted below the line.
  row->setContentsMargins(20, 14, 0, 14 + 6);
  row->setSpacing(0);

  auto* tile = new QLabel(this);
  tile->setObjectName(QStringLiteral("appBarIconTile"));
  tile->setFixedSize(38, 38);
  tile->setAlignment(Qt::AlignCenter);
  tile->setPixmap(shell::glyphIcon(icon, kWhite, 22).pixmap(QSize(22, 22), devicePixelRatioF()));
  tile->setStyleSheet(QStringLiteral("QLabel { background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 %1, stop:1 %2);"
                                     " border-radius: 10px; border: 1px solid %3; }")
                          .arg(AppTheme::css(QColor(0xFF16A34A)), AppTheme::css(AppTheme::primaryContainer),
                               AppTheme::css(AppTheme::outline)));
  row->addWidget(tile);
  row->addSpacing(14);

  auto* column = new QVBoxLayout;
  column->setSpacing(2);
  auto* titleRow = new QHBoxLayout;
  titleRow->setSpacing(10);
  title_ = new QLabel(title, this);
  title_->setObjectName(QStringLiteral("appBarTitle"));
  AppTheme::applyTextStyle(title_, AppTheme::TextStyle{20, 700, kWhite});
  titleRow->addWidget(title_);
  // The trailing widget, the segmented control and the actions are made elsewhere and adopted
  // here, so they are deleted together with the bar. The first two may be null; entries of the
  // action list may not.
  if (titleTrailing_) {
    titleTrailing_->setParent(this);
    titleRow->addWidget(titleTrailing_, 0, Qt::AlignVCenter);
  }
  titleRow->addStretch(1);
  subtitle_ = new QLabel(subtitle, this);
  subtitle_->setObjectName(QStringLiteral("appBarSubtitle"));
  AppTheme::applyTextStyle(subtitle_, AppTheme::TextStyle{13, 400, whiteAt(0.6)});
  column->addLayout(titleRow);
  column->addWidget(subtitle_);
  row->addLayout(column, 1);

  if (segmented_) {
    segmented_->setParent(this);
    row->addSpacing(20);
    row->addWidget(segmented_, 0, Qt::AlignVCenter);
    row->addSpacing(20);
  }
  if (!actions_.isEmpty()) {
    for (QWidget* a : actions_) {
      a->setParent(this);
      row->addWidget(a, 0, Qt::AlignVCenter);
      row->addSpacing(8);
    }
    // Each action already has 8 px behind it; this makes the gap before the bell 16.
    row->addSpacing(8);
  }
  bell_ = new NotificationBell(ctx, this);
  row->addWidget(bell_, 0, Qt::AlignVCenter);
  row->addSpacing(12);
}

QString UnifiedAppBar::title() const { return title_->text(); }
QString UnifiedAppBar::subtitle() const { return subtitle_->text(); }

void UnifiedAppBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // These 6 px are the ones the constructor adds to the bottom margin; both must change together
  // or the contents no longer sit centred in the bar.
  const qreal barH = height() - 6;
  QLinearGradient g(0, 0, width(), 0);
  g.setColorAt(0, QColor(0xFF0F2419));
  g.setColorAt(0.6, QColor(0xFF0B1A12));
  g.setColorAt(1, AppTheme::appBarBackground);
  p.fillRect(QRectF(0, 0, width(), barH), g);
  QLinearGradient shade(0, barH, 0, height());
  QColor s = AppTheme::primary;
  s.setAlphaF(0.14);
  shade.setColorAt(0, s);
  s.setAlphaF(0);
  shade.setColorAt(1, s);
  p.fillRect(QRectF(0, barH, width(), 6), shade);
  QColor line = AppTheme::primary;
  line.setAlphaF(0.45);
  // The accent line is the bar's last pixel row, directly above the shadow.
  p.fillRect(QRectF(0, barH - 1, width(), 1), line);
}

// ---------------------------------------------------------------- side panel

NavItem::NavItem(DashboardSection section, QWidget* parent) : QAbstractButton(parent), section_(section) {
  const SectionLook look = sectionLook(section);
  setText(look.label);
  setObjectName(QStringLiteral("navItem") + look.label);
  setCursor(Qt::PointingHandCursor);
  trackKeyboardFocus(this);
  setMinimumHeight(48);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  anim_ = makeAnimation(this, 150, QEasingCurve::InOutQuad, [this](qreal v) {
    selection_ = v;
    update();
  });
  setExpanded(false);
}

// selected_ switches at once, selection_ follows over 150 ms. Starting from selection_ lets an
// item that is chosen again while fading out turn back from where it is.
void NavItem::setSelected(bool selected) {
  if (selected == selected_) return;
  selected_ = selected;
  animateTo(anim_, selection_, selected ? 1.0 : 0.0);
}

void NavItem::setExpanded(bool expanded) {
  expanded_ = expanded;
  // Collapsed, the label is only in the tooltip.
  setToolTip(expanded ? QString() : text());
  update();
}

void NavItem::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = QRectF(rect()).adjusted(8, 2, -8, -2);
  const qreal s = selection_;
  if (s > 0) {
    QColor tint = kNavTint;
    // The fade scales the tint's own alpha: halfway it is 10 % instead of 20 %.
    tint.setAlphaF(kNavTint.alphaF() * s);
    p.setPen(Qt::NoPen);
    p.setBrush(tint);
    p.drawRoundedRect(r, 10, 10);
    QColor bar = AppTheme::primary;
    bar.setAlphaF(s);
    p.setBrush(bar);
    // The bar marking the chosen item stops 8 px short of the tint at both ends: 28 px long when
    // the item is 48 high.
    p.drawRoundedRect(QRectF(r.left(), r.top() + 8, 3, r.height() - 16), 1.5, 1.5);
  } else if (underMouse()) {
    p.setPen(Qt::NoPen);
    p.setBrush(whiteAt(0.04));
    p.drawRoundedRect(r, 10, 10);
  }
  paintFocusRingIfFocused(p, this, r, 10);
  const QColor fg = mix(whiteAt(0.6), kWhite, s);
  const qreal iconSide = 28;
  // Collapsed, the icon is centred in the whole item; expanded, it starts 14 px inside the tint.
  const qreal iconX = expanded_ ? r.left() + 14 : (width() - iconSide) / 2.0;
  // Glyph style and font weight follow selected_ and so change immediately, while the colour
  // follows the fade.
  shell::paintGlyph(p, QRectF(iconX, (height() - iconSide) / 2.0, iconSide, iconSide), sectionLook(section_).icon, fg,
                    selected_);
  if (!expanded_) return;
  QFont f = AppTheme::font(14, selected_ ? 600 : 400);
  p.setFont(f);
  p.setPen(fg);
  // For an item 200 px wide the icon starts at 22 and the text at 64, with 120 px left for it.
  const QRectF textBox(iconX + iconSide + 14, 0, r.right() - (iconX + iconSide + 14) - 8, height());
  // An opening panel is marked expanded while it is still narrow. At 60 px the box above would be
  // 20 px below zero, so the label waits until there is room.
  if (textBox.width() > 8)
    p.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft,
               QFontMetrics(f).elidedText(text(), Qt::ElideRight, int(textBox.width())));
}

namespace {

// "Powered by Korvane" and the chevron that folds the panel.
class PoweredByFooter : public QAbstractButton {
 public:
  explicit PoweredByFooter(QWidget* parent) : QAbstractButton(parent) {
    setObjectName(QStringLiteral("sidePanelToggle"));
    setCursor(Qt::PointingHandCursor);
    trackKeyboardFocus(this);
    setFixedHeight(52);
    anim_ = makeAnimation(this, 220, QEasingCurve::InOutCubic, [this](qreal v) {
      turn_ = v;
      update();
    });
    // Sets the first tooltip and the chevron's direction without animating; anim_ exists by now.
    setExpanded(false, false);
  }
  // expanded_ changes the layout of the footer at once, while turn_ (0 folded, 1 open) only
  // rotates the chevron.
  void setExpanded(bool expanded, bool animate) {
    expanded_ = expanded;
    setToolTipName(this, expanded ? QStringLiteral("Collapse sidebar") : QStringLiteral("Expand sidebar"));
    if (animate)
      animateTo(anim_, turn_, expanded ? 1.0 : 0.0);
    else
      turn_ = expanded ? 1.0 : 0.0;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(QRectF(12, 0, width() - 24, 1), AppTheme::divider);
    paintFocusRingIfFocused(p, this, QRectF(rect()).adjusted(8, 6, -8, -6), 10);
    const qreal side = 18;
    const QPointF centre = expanded_ ? QPointF(width() - 16 - side / 2, height() / 2.0)
                                     : QPointF(width() / 2.0, height() / 2.0);
    p.save();
    // Moving the origin to the chevron's centre first makes it spin in place; the glyph is then
    // drawn around (0, 0).
    p.translate(centre);
    p.rotate(180 * turn_);  // half a turn: the chevrons point left
    shell::paintGlyph(p, QRectF(-side / 2, -side / 2, side, side), shell::Glyph::chevronsRight,
                      underMouse() ? kWhite : whiteAt(0.6));
    p.restore();
    if (!expanded_) return;
    QFont f = AppTheme::font(12, 400);
    p.setFont(f);
    const QString lead = QStringLiteral("Powered by ");
    // What remains after the chevron and three margins of 16 px: 154 px at a width of 220. If the
    // lead text plus 20 px does not fit, as early in the opening, no text is drawn at all.
    const qreal room = width() - 16 - side - 16 - 16;
    const qreal leadW = QFontMetricsF(f).horizontalAdvance(lead);
    if (room < leadW + 20) return;
    p.setPen(whiteAt(0.5));
    p.drawText(QRectF(16, 0, leadW + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, lead);
    QFont b = AppTheme::font(12, 600);
    p.setFont(b);
    p.setPen(AppTheme::tertiary);
    p.drawText(QRectF(16 + leadW, 0, room - leadW, height()), Qt::AlignVCenter | Qt::AlignLeft,
               QFontMetrics(b).elidedText(QStringLiteral("Korvane"), Qt::ElideRight, int(room - leadW)));
  }

 private:
  bool expanded_ = false;
  qreal turn_ = 0;
  QVariantAnimation* anim_;
};

}  // namespace

SidePanel::SidePanel(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("sidePanel"));
  setFixedWidth(kCollapsedWidth);
  auto* col = new QVBoxLayout(this);
  // paintEvent draws the panel's edge in the last pixel column; this margin keeps the children
  // from covering it.
  col->setContentsMargins(0, 0, 1, 0);  // the right edge line
  col->setSpacing(0);

  header_ = new QWidget(this);
  header_->setObjectName(QStringLiteral("sidePanelHeader"));
  header_->setFixedHeight(68);
  auto* hrow = new QHBoxLayout(header_);
  hrow->setContentsMargins(18, 0, 12, 0);
  hrow->setSpacing(12);
  auto* image = new QLabel(header_);
  image->setObjectName(QStringLiteral("productImage"));
  image->setFixedSize(36, 36);
  // Screens scaled to a fraction, such as 1.25, get the double-size picture, which is then scaled
  // down rather than up.
  image->setPixmap(roundedImage(QStringLiteral(":/assets/korvane.png"), 36, 8, devicePixelRatioF() > 1 ? 2 : 1));
  name_ = new QLabel(QStringLiteral("Korvane"), header_);
  name_->setObjectName(QStringLiteral("productName"));
  AppTheme::applyTextStyle(name_, AppTheme::TextStyle{18, 700, kWhite});
  name_->setMinimumWidth(0);
  // Ignored keeps the name's text width from asking for room, so the header adapts to whatever
  // width the panel has while it folds.
  name_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  hrow->addWidget(image);
  hrow->addWidget(name_, 1);
  col->addWidget(header_);

  auto* divider = new QFrame(this);
  divider->setFixedHeight(1);
  divider->setStyleSheet(QStringLiteral("background: %1;").arg(AppTheme::css(AppTheme::divider)));
  col->addWidget(divider);
  col->addSpacing(10);

  for (DashboardSection s : {DashboardSection::cameras, DashboardSection::analytics, DashboardSection::watchlist,
                             DashboardSection::settings}) {
    auto* item = new NavItem(s, this);
    // A click only announces the choice. The mark moves when the owner answers with setSelected,
    // which keeps panel and content in step.
    connect(item, &QAbstractButton::clicked, this, [this, s] { emit sectionChosen(s); });
    items_.append(item);
    col->addWidget(item);
    col->addSpacing(4);
  }
  col->addStretch(1);
  auto* footer = new PoweredByFooter(this);
  toggle_ = footer;
  connect(footer, &QAbstractButton::clicked, this, [this] { setExpanded(!expanded_); });
  col->addWidget(footer);

  // The width is fixed anew on each step, rounded to whole pixels, and the surrounding layout
  // gives the rest to the content.
  widthAnim_ = makeAnimation(this, 220, QEasingCurve::InOutCubic, [this](qreal w) { setFixedWidth(int(std::lround(w))); });
  applyExpanded();
}

// Folds or unfolds the panel. Labels, name and margins switch immediately and only the width and
// the chevron take time, so expandedChanged is sent while an animated width is still moving.
void SidePanel::setExpanded(bool expanded, bool animate) {
  if (expanded == expanded_) return;
  expanded_ = expanded;
  // The cast is unchecked and relies on the constructor having stored the PoweredByFooter in
  // toggle_.
  static_cast<PoweredByFooter*>(toggle_)->setExpanded(expanded, animate);
  applyExpanded();
  const int target = expanded ? kExpandedWidth : kCollapsedWidth;
  if (animate) {
    // Starts from the present width, so a second click during the movement turns it round
    // smoothly.
    animateTo(widthAnim_, width(), target);
  } else {
    // A movement still running would overwrite the width set next.
    widthAnim_->stop();
    setFixedWidth(target);
  }
  emit expandedChanged(expanded);
}

// Brings items and header in line with expanded_, which must be set before the call. The collapsed
// margin takes the edge line and the 36 px image off the width and halves the rest: a width of 73
// would give 18 on the left.
void SidePanel::applyExpanded() {
  for (NavItem* item : items_) item->setExpanded(expanded_);
  name_->setVisible(expanded_);
  // Collapsed: the image alone, centred.
  header_->layout()->setContentsMargins(expanded_ ? 18 : (kCollapsedWidth - 1 - 36) / 2, 0, expanded_ ? 12 : 0, 0);
}

// Visits every item, so the earlier choice is cleared by the same call that marks the new one.
void SidePanel::setSelected(DashboardSection section) {
  for (NavItem* item : items_) item->setSelected(item->section() == section);
}

NavItem* SidePanel::item(DashboardSection section) const {
  for (NavItem* i : items_)
    if (i->section() == section) return i;
  // Reached only for a section that has no item in the panel.
  return nullptr;
}

void SidePanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), AppTheme::windowBackground);
  p.fillRect(QRect(width() - 1, 0, 1, height()), AppTheme::outline);
}

// ---------------------------------------------------------------- content

ContentFooter::ContentFooter(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("contentFooter"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(16, 4, 16, 6);
  row->setSpacing(6);
  row->addStretch(1);
  auto* icon = new QLabel(this);
  icon->setObjectName(QStringLiteral("makerIcon"));
  icon->setFixedSize(14, 14);
  const QPixmap ico(QStringLiteral(":/assets/tesmora.ico"));
  // Scaled to device pixels to stay sharp; setScaledContents then fits the result into the 14 px
  // label. If the icon cannot be loaded the label stays empty but keeps its place.
  if (!ico.isNull())
    icon->setPixmap(ico.scaled(QSize(14, 14) * devicePixelRatioF(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
  icon->setScaledContents(true);
  auto* text = new QLabel(this);
  text->setObjectName(QStringLiteral("makerText"));
  text->setTextFormat(Qt::RichText);
  text->setText(QStringLiteral("<span style='color:%1'>Powered by </span><span style='color:%2; font-weight:600'>"
                               "Tesmora</span>")
                    .arg(AppTheme::css(AppTheme::onSurfaceVariant), AppTheme::css(AppTheme::primary)));
  text->setFont(AppTheme::font(11));
  row->addWidget(icon);
  row->addWidget(text);
}

ContentArea::ContentArea(AppContext& ctx, QWidget* parent) : QWidget(parent), ctx_(ctx) {
  setObjectName(QStringLiteral("contentArea"));
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
  // The footer is the only fixed part. rebuild inserts the app bar at 0 and the screen at 1, which
  // pushes it to the bottom, so the layout must exist before rebuild runs.
  layout_->addWidget(new ContentFooter(this));
  rebuild();
}

void ContentArea::setSection(DashboardSection section) {
  // Choosing the section already shown keeps its widgets and whatever state they hold.
  if (section == section_ && built_) return;
  section_ = section;
  rebuild();
}

void ContentArea::rebuild() {
  built_ = true;
  // The left section's screen and app bar go first, so the new ones start
  // from the holders alone.
  if (appBar_) delete appBar_.data();
  // The scroll area owns the screen, so both go here. Deletion is immediate, not deferred: a
  // section change must not be run from a signal handler of a widget inside the section being
  // left. The layout drops deleted widgets by itself.
  if (screenScroll_) delete screenScroll_.data();
  const SectionRegistry& reg = SectionRegistry::instance();
  const SectionLook look = sectionLook(section_);
  QWidget* trailing = nullptr;
  QWidget* segmented = nullptr;
  QList<QWidget*> actions;
  // Made after the app bar: widgets join the Tab order as they are created,
  // so Tab goes through the app bar's actions and bell before the screen.
  std::function<QWidget*()> makeScreen;
  switch (section_) {
    case DashboardSection::cameras:
      // Trailing widget, control and actions get this area as parent only for the moment; the app
      // bar takes them over below.
      trailing = new CameraCountBadge(ctx_, this);
      actions = reg.createActions(SectionSlot::cameras, ctx_, this);
      makeScreen = [&reg, this] { return reg.createScreen(SectionSlot::cameras, ctx_, this); };
      break;
    case DashboardSection::analytics: {
      // Control and stack both start from the remembered tab, so returning to the section shows
      // the tab last used.
      auto* control = new AnalyticsSegmentedControl(analyticsTabIndex_, this);
      segmented = control;
      makeScreen = [&reg, this, control]() -> QWidget* {
        auto* stack = new QStackedWidget(this);
        stack->setObjectName(QStringLiteral("analyticsStack"));
        // Both pages are created right away, so switching tabs only changes the visible page and
        // neither loses its state.
        stack->addWidget(reg.createScreen(SectionSlot::analyticsLog, ctx_, stack));
        stack->addWidget(reg.createScreen(SectionSlot::analyticsDwell, ctx_, stack));
        stack->setCurrentIndex(analyticsTabIndex_);
        // With the stack as context the connection ends when the stack is deleted. Storing the
        // index here is what carries it over to the next rebuild.
        connect(control, &AnalyticsSegmentedControl::indexChanged, stack, [this, stack](int i) {
          analyticsTabIndex_ = i;
          stack->setCurrentIndex(i);
        });
        analyticsStack_ = stack;
        return stack;
      };
      break;
    }
    case DashboardSection::watchlist:
    case DashboardSection::settings:
      actions = reg.createActions(slotOf(section_), ctx_, this);
      makeScreen = [&reg, this] { return reg.createScreen(slotOf(section_), ctx_, this); };
      break;
  }
  appBar_ = new UnifiedAppBar(ctx_, look.icon, look.title, look.subtitle, trailing, segmented, actions, this);
  // Every section must set makeScreen in the switch, since calling an empty std::function throws.
  // The screen it returns must not be null, as it is used straight away.
  QWidget* screen = makeScreen();
  screen_ = screen;
  // A name the screen gave itself is kept; the general one only fills a gap.
  screen->setObjectName(screen->objectName().isEmpty() ? QStringLiteral("sectionScreen") : screen->objectName());
  // A window too short for the screen scrolls it rather than squeezing its
  // parts over each other; at ordinary sizes the screen fills the area.
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("sectionScroll"));
  // Keeps the scroll area itself from becoming an extra Tab stop between the app bar and the
  // screen.
  scroll->setFocusPolicy(Qt::NoFocus);
  scroll->setFrameShape(QFrame::NoFrame);
  // The screen follows the viewport's size but does not shrink below its minimum; beyond that the
  // scroll bars appear.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll->viewport()->setAutoFillBackground(false);
  scroll->setWidget(screen);
  screen->setAutoFillBackground(false);  // the area's own background shows
  screenScroll_ = scroll;
  layout_->insertWidget(0, appBar_);
  layout_->insertWidget(1, scroll, 1);
  // A widget put into a scroll area that is already visible stays hidden until shown, which is the
  // case at each later section change.
  screen->show();
}

void ContentArea::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), AppTheme::appBarBackground);
}

DashboardLayout::DashboardLayout(AppContext& ctx, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("dashboardLayout"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  panel_ = new SidePanel(this);
  content_ = new ContentArea(ctx, this);
  row->addWidget(panel_);
  row->addWidget(content_, 1);
  // The content builds its section in its own constructor without a sectionChosen signal, so the
  // first mark is set by hand.
  panel_->setSelected(DashboardSection::cameras);
  connect(panel_, &SidePanel::sectionChosen, this, &DashboardLayout::setSection);
  // Opened (after signing in, or back from a live view): the keyboard starts
  // at the screen, its app bar's first control, not the side panel.
  focusOnShow(this, [this] { return firstTabStop(content_); });
}

// The content's section is the reference: a click on the current item changes nothing. Panel and
// content are updated in the same call, so callers should come through here rather than set one of
// them alone.
void DashboardLayout::setSection(DashboardSection section) {
  if (section == content_->section()) return;
  panel_->setSelected(section);
  content_->setSection(section);
}

}  // namespace korvane::app

// Ties the "/dashboard" route to a factory. The layout is made without a parent, so the caller of
// the factory has to take ownership of it.
KORVANE_REGISTER_PAGE("/dashboard", [](korvane::app::PageContext& page) -> QWidget* {
  return new korvane::app::DashboardLayout(page.app);
});
