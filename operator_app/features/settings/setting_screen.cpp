/*
 * Builds the settings page and keeps it in step with two state holders, one for the user's profile
 * and one for the alert configuration. The constructor creates every widget, then connects each
 * holder's changed signal to its redraw method and calls both once. A redraw reads the holder's
 * status, fills the widgets when there is data, and picks the page of a stack: skeleton, error or
 * content. Input takes the opposite path: a click calls the configuration holder, and a failure
 * comes back through a callback as a toast. The switch and mode options animate only their
 * painting; their checked state changes at once.
 */
#include "features/settings/setting_screen.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include "features/watchlist/watchlist_dialogs.h"
#include "ui/app_notification.h"
#include "ui/app_theme.h"
#include "ui/focus_ring.h"
#include "ui/shimmer.h"
#include "ui/base_dialog.h"
#include "ui/tile_button.h"

namespace korvane::app {
namespace {

// Written as 0xAARRGGBB, but this QColor constructor ignores the alpha byte and gives an opaque
// colour; translucent tints go through withAlpha.
const QColor kRed{0xFFEF4444};
const QColor kGreen{0xFF16A34A};

// Takes its colour by value, so the shared constants and theme colours stay as they are; alpha
// runs from 0 to 1.
QColor withAlpha(QColor c, qreal alpha) {
  c.setAlphaF(alpha);
  return c;
}

// The font is set on the label and the colour by style sheet; the transparent background lets the
// card or gradient behind the label show through.
QLabel* text(const QString& t, int px, int weight, const QColor& colour, QWidget* parent, qreal spacing = 0) {
  auto* l = new QLabel(t, parent);
  l->setFont(AppTheme::font(px, weight, spacing));
  l->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(AppTheme::css(colour)));
  return l;
}

// The rule is bound to the object name, so the border and background stay on this frame; a rule
// without a selector would also reach the labels inside it. A caller that passes its own name gets
// the same look under that name.
QFrame* card(QWidget* parent, const QString& name = QStringLiteral("settingCard")) {
  auto* f = new QFrame(parent);
  f->setObjectName(name);
  f->setStyleSheet(QStringLiteral("#%1 { background: %2; border: 1px solid %3; border-radius: 12px; }")
                       .arg(name, AppTheme::css(AppTheme::surface), AppTheme::css(AppTheme::outline)));
  return f;
}

QFrame* thinDivider(QWidget* parent) {
  auto* d = new QFrame(parent);
  d->setFixedHeight(1);
  d->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(AppTheme::css(AppTheme::divider)));
  return d;
}

// A stack as high as the page it shows, not as its highest page.
void fitToCurrent(QStackedWidget* stack) {
  // The stacked layout leaves the size hint of a page with an Ignored policy out of its own, so
  // only the current page decides the height. With hints of 120 and 60 and the second page
  // current, the stack asks for 60, not 120.
  const auto fit = [stack] {
    for (int i = 0; i < stack->count(); ++i) {
      QWidget* page = stack->widget(i);
      const bool shown = page == stack->currentWidget();
      page->setSizePolicy(shown ? QSizePolicy::Preferred : QSizePolicy::Ignored,
                          shown ? QSizePolicy::Preferred : QSizePolicy::Ignored);
    }
    // Tells the parent layout that the size hint has changed, so that it lays out again after a
    // page switch.
    stack->updateGeometry();
  };
  // The stack is also the context object, so the connection ends with it and the captured pointer
  // is never used afterwards.
  QObject::connect(stack, &QStackedWidget::currentChanged, stack, fit);
  // The first page became current when it was added, before this connection existed, so the
  // policies need one run by hand. Call fitToCurrent only after the pages are added: one added
  // later keeps its own policy until the next page switch.
  fit();
}

// A titled block: a short green bar, the title in capitals, and the content
// in a card the width of the column.
QWidget* section(const QString& title, QWidget* content, QWidget* parent) {
  // Adding the content to the frame's layout makes the frame its parent, so callers may pass a
  // widget that has no parent yet.
  auto* box = new QWidget(parent);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  auto* head = new QHBoxLayout;
  head->setSpacing(8);
  auto* bar = new QFrame(box);
  bar->setFixedSize(4, 14);
  bar->setStyleSheet(QStringLiteral("background: %1; border-radius: 2px;").arg(AppTheme::css(AppTheme::primary)));
  head->addWidget(bar);
  // The capitals are in the text itself, not in the style: "Account Details" is held by the label
  // as "ACCOUNT DETAILS", which is what a lookup by text has to expect.
  auto* label = text(title.toUpper(), 12, 600, AppTheme::onSurfaceVariant, box, 1.2);
  label->setObjectName(QStringLiteral("sectionTitle"));
  head->addWidget(label, 1);
  column->addLayout(head);
  auto* frame = card(box);
  auto* inner = new QVBoxLayout(frame);
  inner->setContentsMargins(16, 16, 16, 16);
  inner->addWidget(content);
  column->addWidget(frame);
  return box;
}

// Moves a button's painted state towards on (1) or off (0); a hidden button
// takes the end state at once.
void slideTo(QWidget* button, QVariantAnimation* anim, qreal& value, bool on) {
  // Starting from the present value keeps a reversal smooth: switched off when the value has
  // reached 0.4, the button slides from 0.4 to 0 instead of jumping to 1 first.
  anim->stop();
  anim->setStartValue(value);
  anim->setEndValue(on ? 1.0 : 0.0);
  // isVisible is also false while a parent is hidden or another page of the stack is current.
  // Nothing is on screen then, so the value is set without a repaint; the next show paints it.
  if (button->isVisible())
    anim->start();
  else
    value = on ? 1.0 : 0.0;
}

}  // namespace

// ---- shimmer -------------------------------------------------------------------

// A block of the surface colour with the sweeping band (1500 ms).
Shimmer* settingShimmer(int width, int height, qreal radius, QWidget* parent) {
  auto* s = new Shimmer(width, height, radius, {.underlay = AppTheme::surface, .periodMs = 1500}, parent);
  s->setObjectName(QStringLiteral("settingShimmer"));
  return s;
}

// ---- switch ----------------------------------------------------------------------

AlertSwitch::AlertSwitch(QWidget* parent) : QAbstractButton(parent), anim_(new QVariantAnimation(this)) {
  setObjectName(QStringLiteral("alertSwitch"));
  setAccessibleName(QStringLiteral("Alert System"));  // the card's title beside it
  setCheckable(true);
  setFixedSize(48, 28);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  trackKeyboardFocus(this);
  anim_->setDuration(150);
  // pos_ is only the painted position, 0 for off and 1 for on. isChecked already holds the final
  // state while the knob is still moving.
  connect(anim_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    pos_ = v.toDouble();
    update();
  });
  // toggled comes for clicks and for changes made in code alike, so both slide. The request to the
  // holder hangs on clicked instead, see buildAlertSection.
  connect(this, &QAbstractButton::toggled, this, [this](bool on) { slideTo(this, anim_, pos_, on); });
}

// Everything is derived from pos_. The track is 48 × 24, centred in the height of 28. The knob
// grows from 14 to 20 px while its centre moves from x = 14 to x = 34; halfway, at 0.5, it is 17
// px wide at x = 24.
void AlertSwitch::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor trackOff = AppTheme::outline, trackOn = AppTheme::primaryContainer;
  // Linear blend of each channel, alpha included: t = 0 gives a, t = 1 gives b.
  const auto mix = [](const QColor& a, const QColor& b, qreal t) {
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
                            a.blueF() + (b.blueF() - a.blueF()) * t, a.alphaF() + (b.alphaF() - a.alphaF()) * t);
  };
  p.setPen(Qt::NoPen);
  p.setBrush(mix(trackOff, trackOn, pos_));
  p.drawRoundedRect(QRectF(0, 2, 48, 24), 12, 12);
  p.setBrush(mix(AppTheme::surfaceContainerHighest, AppTheme::primary, pos_));
  const qreal d = 14 + 6 * pos_;
  p.drawEllipse(QPointF(14 + 20 * pos_, 14), d / 2, d / 2);
  paintFocusRingIfFocused(p, this, QRectF(0, 2, 48, 24), 12);
}

// ---- mode option -------------------------------------------------------------------

AlertModeOption::AlertModeOption(const QString& title, const QString& subtitle, LineIcon icon, const QColor& accent,
                       QWidget* parent)
    : QAbstractButton(parent), title_(title), subtitle_(subtitle), icon_(icon), accent_(accent), anim_(new QVariantAnimation(this)) {
  setText(title);  // its accessible name; painted below
  setCheckable(true);
  // Auto-exclusive buttons form a group through their common parent, so both options must be
  // children of the same widget. The switch shares that parent but is not auto-exclusive and stays
  // out of the group.
  setAutoExclusive(true);
  setCursor(Qt::PointingHandCursor);
  setMinimumHeight(96);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  trackKeyboardFocus(this);
  anim_->setDuration(150);
  connect(anim_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    t_ = v.toDouble();
    update();
  });
  connect(this, &QAbstractButton::toggled, this, [this](bool selected) { slideTo(this, anim_, t_, selected); });
  // A click on the option that is already checked leaves it checked but still emits clicked, so
  // tapped can also arrive for the mode in force.
  connect(this, &QAbstractButton::clicked, this, &AlertModeOption::tapped);
}

// Sets the state from the holder's data. It emits toggled, which starts the slide, but never
// clicked, so tapped stays silent and no request goes out.
void AlertModeOption::setSelected(bool selected) {
  if (selected == isChecked()) return;
  if (selected) return setChecked(true);  // the other option clears itself
  // No mode shown: unchecked here, which the exclusive pair refuses.
  setAutoExclusive(false);
  // Exclusivity is off just for this call. Going from blacklist to whitelist, redrawConfig first
  // clears the blacklist option here and then checks the other one; with a mode that is neither,
  // both stay unchecked.
  setChecked(false);
  setAutoExclusive(true);
}

namespace {
// The option's box: symbol, title and the subtitle below, wrapped.
constexpr int kOptionPadding = 14;
// 46 px: the top padding of 14, the symbol's 22 and a gap of 10. The symbol's rectangle in
// paintEvent uses the same 14 and 22, so change them together.
constexpr int kOptionTitleTop = 14 + 22 + 10;
QFont optionTitleFont() { return AppTheme::font(14, 600); }
QFont optionSubtitleFont() { return AppTheme::font(12, 400); }
// Used for both measuring and painting, so the subtitle wraps at the same width in each. An option
// 200 px wide leaves 200 - 2 * 14 = 172 px for the text.
QRect subtitleRect(int width, int height) {
  const int top = kOptionTitleTop + QFontMetrics(optionTitleFont()).height() + 4;
  return QRect(kOptionPadding, top, width - 2 * kOptionPadding, height - top - kOptionPadding);
}
}  // namespace

// Only the top and width of the box count here; the height of 0 passed in makes its own height
// meaningless. The 10000 is just room for the wrapped text to grow into. If the title line is 20
// px high, the subtitle starts at 46 + 20 + 4 = 70; with 30 px of wrapped text the result is 70 +
// 30 + 14 = 114. Shorter results are raised to 96, the minimum height set in the constructor.
int AlertModeOption::heightForWidth(int width) const {
  const QRect box = subtitleRect(width, 0);
  const QRect text = QFontMetrics(optionSubtitleFont())
                         .boundingRect(QRect(0, 0, box.width(), 10000), Qt::TextWordWrap | Qt::AlignLeft, subtitle_);
  return std::max(96, box.top() + text.height() + kOptionPadding);
}

// Paints the whole option from t_, which runs from 0 (not selected) to 1 (selected), so each
// colour and the border width pass smoothly between the two looks.
void AlertModeOption::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const auto mix = [this](const QColor& a, const QColor& b) {
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t_, a.greenF() + (b.greenF() - a.greenF()) * t_,
                            a.blueF() + (b.blueF() - a.blueF()) * t_, a.alphaF() + (b.alphaF() - a.alphaF()) * t_);
  };
  // The unselected fill and border are white at alpha 8 and 26 of 255, so the card behind shows
  // through; selecting blends them to the accent at 10 % and 40 %.
  const QColor bg = mix(QColor(255, 255, 255, 8), withAlpha(accent_, 0.10));
  const QColor border = mix(QColor(255, 255, 255, 26), withAlpha(accent_, 0.40));
  const qreal bw = 1 + 0.5 * t_;
  p.setPen(QPen(border, bw));
  p.setBrush(bg);
  // A pen is centred on its path, so the rectangle is drawn in by half the border width; otherwise
  // the outer half would be cut off at the widget's edge. At t_ = 1 the border is 1.5 px and the
  // inset 0.75 px.
  p.drawRoundedRect(QRectF(rect()).adjusted(bw / 2, bw / 2, -bw / 2, -bw / 2), 10, 10);

  const QColor iconColour = mix(AppTheme::onSurfaceVariant, accent_);
  paintLineIcon(p, QRectF(kOptionPadding, 14, 22, 22), icon_, iconColour);
  const QFont titleFont = optionTitleFont();
  p.setFont(titleFont);
  p.setPen(mix(QColor(0xD1, 0xD5, 0xDB), accent_));
  const QFontMetrics fm(titleFont);
  const int titleY = kOptionTitleTop;
  // Drawing text at a point places its baseline there, hence the ascent added to the top of the
  // title line.
  p.drawText(QPointF(14, titleY + fm.ascent()), title_);
  if (t_ > 0.01) {
    // A small filled accent circle with a white check after the title.
    p.setOpacity(t_);
    // The circle's centre lies 16 px after the title: a gap of 8 plus the radius of 8.
    const QPointF c(14 + fm.horizontalAdvance(title_) + 8 + 8, titleY + fm.height() / 2.0);
    p.setPen(Qt::NoPen);
    p.setBrush(accent_);
    p.drawEllipse(c, 8, 8);
    paintLineIcon(p, QRectF(c.x() - 6, c.y() - 6, 12, 12), LineIcon::check, Qt::white);
    // Full opacity must be back before the subtitle is drawn, or it would fade in and out with the
    // check.
    p.setOpacity(1);
  }
  p.setFont(optionSubtitleFont());
  p.setPen(AppTheme::onSurfaceVariant);
  p.drawText(subtitleRect(width(), height()), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, subtitle_);
  paintFocusRingIfFocused(p, this, rect(), 10, kFocusInsetPastBorder);
}

// ---- screen ------------------------------------------------------------------------------

SettingScreen::SettingScreen(AppContext& ctx, QWidget* parent)
    : QWidget(parent),
      ctx_(ctx),
      profile_(new UserProfileNotifier(ctx.api(), this, ctx.scheduler())),
      config_(ctx.shared<AlertConfigNotifier>()) {
  // The screen makes its own profile holder, while config_ refers to the holder shared through the
  // context, which the screen must not delete.
  setObjectName(QStringLiteral("settingScreen"));
  // Without this attribute a plain QWidget subclass does not paint the background its style sheet
  // gives it.
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet(QStringLiteral("#settingScreen { background: %1; }").arg(AppTheme::css(AppTheme::appBarBackground)));

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setFocusPolicy(Qt::NoFocus);  // its controls take Tab and scroll it
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Keeps the viewport and the page transparent, so the background of the screen itself shows
  // behind the cards.
  scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"
                                       " QScrollArea > QWidget > QWidget { background: transparent; }"));
  // Made without a parent; setWidget below hands it to the scroll area. Its layout has to be in
  // place by then, or the contents would not show.
  auto* page = new QWidget;
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(24);
  column->addWidget(buildProfileArea());
  auto* columns = new QHBoxLayout;
  columns->setSpacing(20);
  // Equal stretch gives both columns half the width; the top alignment lets each keep its own
  // height instead of growing to that of the taller one.
  columns->addWidget(buildDetailsColumn(), 1, Qt::AlignTop);
  columns->addWidget(buildAlertSection(), 1, Qt::AlignTop);
  column->addLayout(columns);
  column->addWidget(buildLogoutSection());
  // Takes up the height left over in a tall window, so the sections stay together at the top.
  column->addStretch(1);
  scroll->setWidget(page);
  outer->addWidget(scroll);

  // Connected only now because the redraws use the stacks and labels without a null check; all
  // build methods must have run first.
  connect(profile_, &StateHolderBase::changed, this, &SettingScreen::redrawProfile);
  connect(&config_, &StateHolderBase::changed, this, &SettingScreen::redrawConfig);
  // A holder may have reached its state before the connection was made, the shared one in
  // particular, and then no changed signal would follow. These calls show whatever state is there
  // already.
  redrawProfile();
  redrawConfig();
}

// Builds the three pages redrawProfile chooses from and stores the labels it fills. The texts
// start empty, as no profile is read here.
QWidget* SettingScreen::buildProfileArea() {
  profileStack_ = new QStackedWidget(this);
  profileStack_->setObjectName(QStringLiteral("profileArea"));

  // Skeleton: a 72 × 72 block beside a 160 × 24 and a 220 × 14 bar.
  profileSkeleton_ = card(profileStack_, QStringLiteral("profileSkeleton"));
  {
    auto* row = new QHBoxLayout(profileSkeleton_);
    row->setContentsMargins(24, 24, 24, 24);
    row->setSpacing(20);
    row->addWidget(settingShimmer(72, 72, 20, profileSkeleton_));
    auto* bars = new QVBoxLayout;
    bars->setSpacing(12);
    bars->addStretch(1);
    bars->addWidget(settingShimmer(160, 24, 6, profileSkeleton_));
    bars->addWidget(settingShimmer(220, 14, 4, profileSkeleton_));
    bars->addStretch(1);
    row->addLayout(bars);
    row->addStretch(1);
  }
  // The first page added to a stack becomes the current one, so the skeleton shows until a redraw
  // picks another page.
  profileStack_->addWidget(profileSkeleton_);

  errorCard_ = new QFrame(profileStack_);
  errorCard_->setObjectName(QStringLiteral("profileErrorCard"));
  errorCard_->setStyleSheet(QStringLiteral("#profileErrorCard { background: %1; border: 1px solid %2; border-radius: 12px; }")
                                .arg(AppTheme::css(AppTheme::errorContainer), AppTheme::css(withAlpha(kRed, 0.4))));
  {
    auto* row = new QHBoxLayout(errorCard_);
    row->setContentsMargins(20, 18, 20, 18);
    row->setSpacing(12);
    row->addWidget(new LineIconTile(LineIcon::error, kRed, 24, 22, errorCard_), 0, Qt::AlignTop);
    errorCardText_ = text({}, 14, 500, kRed, errorCard_);
    errorCardText_->setWordWrap(true);
    // Lets the user select and copy the message, for example to pass it on.
    errorCardText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(errorCardText_, 1, Qt::AlignTop);
  }
  profileStack_->addWidget(errorCard_);

  profileCard_ = new QFrame(profileStack_);
  profileCard_->setObjectName(QStringLiteral("profileCard"));
  profileCard_->setStyleSheet(
      QStringLiteral("#profileCard { background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 %1, stop:1 %2);"
                     " border: 1px solid %3; border-radius: 16px; }")
          .arg(AppTheme::css(QColor(0xFF1A3A25)), AppTheme::css(AppTheme::surface), AppTheme::css(AppTheme::outline)));
  {
    auto* row = new QHBoxLayout(profileCard_);
    row->setContentsMargins(24, 24, 24, 24);
    row->setSpacing(20);
    initials_ = new QLabel(profileCard_);
    initials_->setObjectName(QStringLiteral("initials"));
    initials_->setFixedSize(68, 68);
    initials_->setAlignment(Qt::AlignCenter);
    initials_->setFont(AppTheme::font(24, 700));
    initials_->setStyleSheet(
        QStringLiteral("QLabel { color: white; border-radius: 18px;"
                       " background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 %1, stop:1 %2); }")
            .arg(AppTheme::css(AppTheme::primary), AppTheme::css(AppTheme::primaryContainer)));
    row->addWidget(initials_, 0, Qt::AlignTop);
    auto* info = new QVBoxLayout;
    info->setSpacing(4);
    name_ = text({}, 24, 700, AppTheme::onSurface, profileCard_);
    name_->setObjectName(QStringLiteral("profileName"));
    info->addWidget(name_);
    email_ = text({}, 14, 400, AppTheme::onSurfaceVariant, profileCard_);
    email_->setObjectName(QStringLiteral("profileEmail"));
    info->addWidget(email_);
    auto* chips = new QHBoxLayout;
    chips->setSpacing(8);
    chips->setContentsMargins(0, 6, 0, 0);
    // The code chip and the fixed "USER" chip share this look. The latter is a constant text that
    // redrawProfile never changes.
    const auto chip = [this](const QString& t) {
      auto* c = new QLabel(t, profileCard_);
      c->setFont(AppTheme::font(11, 600, 0.8));
      c->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border: 1px solid %3; border-radius: 10px;"
                                      " padding: 3px 10px; }")
                           .arg(AppTheme::css(AppTheme::onPrimaryContainer), AppTheme::css(withAlpha(AppTheme::primary, 0.12)),
                                AppTheme::css(AppTheme::outline)));
      return c;
    };
    codeChip_ = chip({});
    codeChip_->setObjectName(QStringLiteral("userCodeChip"));
    chips->addWidget(codeChip_);
    chips->addWidget(chip(QStringLiteral("USER")));
    chips->addStretch(1);
    info->addLayout(chips);
    row->addLayout(info, 1);
    auto* person = new LineIconTile(LineIcon::person, AppTheme::onPrimaryContainer, 44, 22, profileCard_);
    person->setTile(withAlpha(AppTheme::primary, 0.12), 12, AppTheme::outline);
    row->addWidget(person, 0, Qt::AlignVCenter);
  }
  profileStack_->addWidget(profileCard_);
  fitToCurrent(profileStack_);
  return profileStack_;
}

// Builds the second stack that redrawProfile moves together with the profile area. The skeleton
// and the real rows carry the same section title, so the heading stays put when loading ends.
QWidget* SettingScreen::buildDetailsColumn() {
  detailsStack_ = new QStackedWidget(this);
  // Skeleton: three full-width bars, 16 px high and 16 px apart.
  auto* bars = new QWidget;
  auto* bc = new QVBoxLayout(bars);
  bc->setContentsMargins(0, 0, 0, 0);
  bc->setSpacing(16);
  for (int i = 0; i < 3; ++i) bc->addWidget(settingShimmer(-1, 16, 4, bars));
  detailsSkeleton_ = section(QStringLiteral("Account Details"), bars, detailsStack_);
  detailsStack_->addWidget(detailsSkeleton_);
  // A blank page for a failed load: the message appears once, in the profile area, and this column
  // shows no rows.
  detailsEmpty_ = new QWidget(detailsStack_);
  detailsStack_->addWidget(detailsEmpty_);

  auto* rows = new QWidget;
  auto* rc = new QVBoxLayout(rows);
  rc->setContentsMargins(0, 0, 0, 0);
  rc->setSpacing(10);
  // Returns the row and hands its value label back through the pointer. The label must remain a
  // direct child of the row, since detailRows asks the label's parent whether the row is hidden.
  const auto detailRow = [rows](LineIcon icon, const QString& label, QLabel** value) {
    auto* row = new QWidget(rows);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(12);
    auto* tile = new LineIconTile(icon, AppTheme::onPrimaryContainer, 34, 18, row);
    tile->setTile(AppTheme::surfaceContainerHighest, 8);
    h->addWidget(tile);
    auto* l = text(label, 13, 500, AppTheme::onSurfaceVariant, row);
    // The same width for each label makes the values line up in one column.
    l->setFixedWidth(82);
    l->setObjectName(QStringLiteral("detailLabel"));
    h->addWidget(l);
    *value = text({}, 14, 600, AppTheme::onSurface, row);
    (*value)->setObjectName(QStringLiteral("detailValue"));
    (*value)->setTextInteractionFlags(Qt::TextSelectableByMouse);
    h->addWidget(*value, 1);
    return row;
  };
  rc->addWidget(detailRow(LineIcon::tag, QStringLiteral("User ID"), &detailId_));
  rc->addWidget(thinDivider(rows));
  rc->addWidget(detailRow(LineIcon::person, QStringLiteral("Username"), &detailName_));
  // Kept in a member along with the row, so that both can be hidden for a profile without an
  // email; hiding only the row would leave a line under the last entry.
  emailDivider_ = thinDivider(rows);
  rc->addWidget(emailDivider_);
  emailRow_ = detailRow(LineIcon::mail, QStringLiteral("Email"), &detailEmail_);
  rc->addWidget(emailRow_);
  details_ = section(QStringLiteral("Account Details"), rows, detailsStack_);
  detailsStack_->addWidget(details_);
  fitToCurrent(detailsStack_);
  return detailsStack_;
}

QWidget* SettingScreen::buildAlertSection() {
  // Created without a parent; section() puts it into its card at the end, and the card then owns
  // it.
  configStack_ = new QStackedWidget;
  configSkeleton_ = new QWidget(configStack_);
  configSkeleton_->setFixedHeight(56);
  {
    auto* c = new QHBoxLayout(configSkeleton_);
    c->addWidget(new ArcSpinner(24, {.arc = AppTheme::primary, .track = AppTheme::surfaceContainerHighest, .width = 3}, configSkeleton_), 0, Qt::AlignCenter);
  }
  configStack_->addWidget(configSkeleton_);

  configError_ = new QWidget(configStack_);
  {
    auto* row = new QHBoxLayout(configError_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    row->addWidget(new LineIconTile(LineIcon::error, kRed, 22, 20, configError_), 0, Qt::AlignTop);
    configErrorText_ = text({}, 13, 500, kRed, configError_);
    configErrorText_->setObjectName(QStringLiteral("configErrorText"));
    configErrorText_->setWordWrap(true);
    row->addWidget(configErrorText_, 1);
  }
  configStack_->addWidget(configError_);

  configCard_ = new QWidget(configStack_);
  {
    auto* column = new QVBoxLayout(configCard_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    auto* top = new QHBoxLayout;
    top->setSpacing(12);
    alertIcon_ = new LineIconTile(LineIcon::alertOn, kGreen, 40, 22, configCard_);
    top->addWidget(alertIcon_);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    alertTitle_ = text(QStringLiteral("Alert System"), 15, 600, AppTheme::onSurface, configCard_);
    alertSubtitle_ = text({}, 12, 400, AppTheme::onSurfaceVariant, configCard_);
    alertSubtitle_->setObjectName(QStringLiteral("alertSubtitle"));
    titles->addWidget(alertTitle_);
    titles->addWidget(alertSubtitle_);
    top->addLayout(titles, 1);
    switch_ = new AlertSwitch(configCard_);
    top->addWidget(switch_);
    column->addLayout(top);
    column->addWidget(thinDivider(configCard_));
    column->addWidget(text(QStringLiteral("Mode"), 13, 600, AppTheme::onSurfaceVariant, configCard_));
    auto* modes = new QHBoxLayout;
    modes->setSpacing(12);
    blacklist_ = new AlertModeOption(QStringLiteral("Blacklist"), QStringLiteral("Alert when a listed plate IS detected"),
                                LineIcon::block, QColor(0xFFEF4444), configCard_);
    blacklist_->setObjectName(QStringLiteral("blacklistOption"));
    whitelist_ = new AlertModeOption(QStringLiteral("Whitelist"), QStringLiteral("Alert when an UNLISTED plate is detected"),
                                LineIcon::verifiedUser, QColor(0xFF16A34A), configCard_);
    whitelist_->setObjectName(QStringLiteral("whitelistOption"));
    modes->addWidget(blacklist_, 1);
    modes->addWidget(whitelist_, 1);
    column->addLayout(modes);
  }
  configStack_->addWidget(configCard_);
  fitToCurrent(configStack_);

  // The answer to a change can arrive after the screen has gone, so the callback holds a guarded
  // pointer and does nothing once that is null. A null error needs no message either.
  QPointer<SettingScreen> self(this);
  AlertConfigNotifier* config = &config_;
  const auto report = [self](ErrorPtr e) {
    if (e && self) self->changeFailed(e);
  };
  // Not awaited: the holder shows the new value at once and settles it.
  connect(switch_, &QAbstractButton::clicked, this, [config, report](bool on) { config->setActive(on, report); });
  // Bound to tapped, which follows clicked. Were it bound to toggled, each setSelected in
  // redrawConfig would send the mode just received back to the holder.
  connect(blacklist_, &AlertModeOption::tapped, this, [config, report] { config->setMode(QStringLiteral("blacklist"), report); });
  connect(whitelist_, &AlertModeOption::tapped, this, [config, report] { config->setMode(QStringLiteral("whitelist"), report); });
  return section(QStringLiteral("Alerts & Watchlist"), configStack_, this);
}

QWidget* SettingScreen::buildLogoutSection() {
  auto* row = new TileButton(QStringLiteral("Logout"), nullptr);
  row->setCursor(Qt::PointingHandCursor);
  // Opens the question only; the session ends in the dialog's callback.
  connect(row, &QAbstractButton::clicked, this, &SettingScreen::confirmLogout);
  row->setObjectName(QStringLiteral("logoutRow"));
  row->setBox(8, false);
  row->setStyleSheet(QStringLiteral("#logoutRow { background: transparent; border-radius: 8px; }"
                                    "#logoutRow:hover { background: %1; }")
                         .arg(AppTheme::css(withAlpha(kRed, 0.06))));
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(4, 4, 4, 4);
  h->setSpacing(14);
  auto* tile = new LineIconTile(LineIcon::logout, kRed, 40, 20, row);
  tile->setTile(withAlpha(kRed, 0.12), 10, withAlpha(kRed, 0.3));
  h->addWidget(tile);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(2);
  titles->addWidget(text(QStringLiteral("Logout"), 15, 600, kRed, row));
  titles->addWidget(text(QStringLiteral("Clear credentials and return to login"), 12, 400, AppTheme::onSurfaceVariant, row));
  h->addLayout(titles, 1);
  h->addWidget(new LineIconTile(LineIcon::chevronRight, AppTheme::onSurfaceVariant, 24, 18, row));
  logout_ = row;
  return section(QStringLiteral("Account Actions"), row, this);
}

// Asks first, and any result other than Accepted leaves the session alone. The answer comes later
// through a callback, so the screen is held by a guarded pointer and auth is used only while the
// screen still exists.
void SettingScreen::confirmLogout() {
  auto* dialog = makeConfirmDialog(QStringLiteral("Confirm Logout"),
                                   QStringLiteral("Are you sure you want to logout? You will need to login again."),
                                   QStringLiteral("Logout"), this);
  dialog->setObjectName(QStringLiteral("logoutDialog"));
  QPointer<SettingScreen> self(this);
  AuthNotifier* auth = &ctx_.auth();
  openDialog(dialog, [self, auth](int result) {
    // The router leaves the dashboard when the session ends.
    if (self && result == QDialog::Accepted) auth->logout();
  });
}

// Needs a non-null failure, which the report callback checks. It changes no control: what the
// switch and options show comes from the holder through redrawConfig.
void SettingScreen::changeFailed(const ErrorPtr& failure) {
  AppNotification::showError(this, QStringLiteral("Failed to update alerts: ") + failure->displayText());
}

// Moves both stacks from the one status, so the profile area and the details column never
// disagree. Loading and Error return early and leave the card's labels alone; profileName and the
// like then still give the last profile's texts.
void SettingScreen::redrawProfile() {
  using Status = StateHolderBase::Status;
  switch (profile_->status()) {
    case Status::Loading:
      profileStack_->setCurrentWidget(profileSkeleton_);
      detailsStack_->setCurrentWidget(detailsSkeleton_);
      return;
    case Status::Error:
      // The holder may report an error state without an error object; the message is then only the
      // prefix.
      errorCardText_->setText(QStringLiteral("Failed to load profile: ") +
                              (profile_->error() ? profile_->error()->displayText() : QString()));
      profileStack_->setCurrentWidget(errorCard_);
      detailsStack_->setCurrentWidget(detailsEmpty_);
      return;
    case Status::Data:
      break;
  }
  // Reached only with status Data, the one case that leaves the switch, so the value is
  // dereferenced here and nowhere above.
  const UserProfile& p = *profile_->value();
  initials_->setText(profileInitials(p.username));
  name_->setText(p.username);
  email_->setText(p.email);
  // An empty email hides its line in the card, and further down its row and divider in the
  // details, so no blank space remains.
  email_->setVisible(!p.email.isEmpty());
  codeChip_->setText(p.userCode());
  detailId_->setText(p.userCode());
  detailName_->setText(p.username);
  detailEmail_->setText(p.email);
  emailRow_->setVisible(!p.email.isEmpty());
  emailDivider_->setVisible(!p.email.isEmpty());
  profileStack_->setCurrentWidget(profileCard_);
  detailsStack_->setCurrentWidget(details_);
}

// Shows the holder's configuration and is the way back for each change: a click goes to the
// holder, the holder signals changed, and this method sets the controls to the value it then
// holds.
void SettingScreen::redrawConfig() {
  using Status = StateHolderBase::Status;
  switch (config_.status()) {
    case Status::Loading:
      configStack_->setCurrentWidget(configSkeleton_);
      return;
    case Status::Error:
      configErrorText_->setText(config_.error() ? config_.error()->displayText() : QString());
      configStack_->setCurrentWidget(configError_);
      return;
    case Status::Data:
      break;
  }
  const AlertConfig& c = *config_.value();
  alertIcon_->setIcon(c.active ? LineIcon::alertOn : LineIcon::alertOff, c.active ? kGreen : AppTheme::onSurfaceVariant);
  alertIcon_->setTile(c.active ? withAlpha(kGreen, 0.14) : AppTheme::surfaceContainerHighest, 10);
  alertSubtitle_->setText(c.active ? QStringLiteral("Firing alerts on plate matches") : QStringLiteral("Alerts are disabled"));
  switch_->setOn(c.active);
  // Both options are set each time. For "blacklist" the first call checks one option and
  // exclusivity clears the other, so the second call finds nothing to do. The comparison is exact
  // and case-sensitive; any other text selects neither.
  blacklist_->setSelected(c.mode == QLatin1String("blacklist"));
  whitelist_->setSelected(c.mode == QLatin1String("whitelist"));
  // Switched last, with the values already set. On the first load the options are still invisible
  // at that point, so they appear in their end state instead of sliding into it.
  configStack_->setCurrentWidget(configCard_);
}

// ---- test views ---------------------------------------------------------------------

SettingScreen::ProfileView SettingScreen::profileView() const {
  // Compares with the skeleton and the error card and takes what remains as the card, so a fourth
  // page in the stack would need its own case here.
  if (profileStack_->currentWidget() == profileSkeleton_) return ProfileView::skeleton;
  if (profileStack_->currentWidget() == errorCard_) return ProfileView::error;
  return ProfileView::card;
}
// False while loading and after an error, since those show the skeleton and the blank page.
bool SettingScreen::detailsShown() const { return detailsStack_->currentWidget() == details_; }
bool SettingScreen::detailsSkeletonShown() const { return detailsStack_->currentWidget() == detailsSkeleton_; }
QString SettingScreen::profileName() const { return name_->text(); }
QString SettingScreen::profileEmail() const { return email_->text(); }
// isHidden reflects the label's own hidden flag, so the answer holds even when the window is not
// shown or another page is current; isVisible would be false in those cases.
bool SettingScreen::emailShown() const { return !email_->isHidden(); }
QString SettingScreen::initialsText() const { return initials_->text(); }
QString SettingScreen::userCodeChip() const { return codeChip_->text(); }
// Lists each row that is not hidden as label, colon and value, in the order on screen. Without an
// email the result has two entries instead of three.
QStringList SettingScreen::detailRows() const {
  QStringList out;
  const std::pair<QString, QLabel*> rows[] = {
      {QStringLiteral("User ID"), detailId_}, {QStringLiteral("Username"), detailName_}, {QStringLiteral("Email"), detailEmail_}};
  for (const auto& [label, value] : rows)
    if (!value->parentWidget()->isHidden()) out << label + QStringLiteral(": ") + value->text();
  return out;
}
QString SettingScreen::errorCardText() const { return errorCardText_->text(); }
SettingScreen::ConfigView SettingScreen::configView() const {
  if (configStack_->currentWidget() == configSkeleton_) return ConfigView::skeleton;
  if (configStack_->currentWidget() == configError_) return ConfigView::error;
  return ConfigView::card;
}
QString SettingScreen::configErrorText() const { return configErrorText_->text(); }
QString SettingScreen::alertTitle() const { return alertTitle_->text(); }
QString SettingScreen::alertSubtitle() const { return alertSubtitle_->text(); }

}  // namespace korvane::app
