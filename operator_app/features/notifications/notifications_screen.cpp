/*
 * Draws the notification list in two forms, a full page and a panel that slides in over the window
 * from the right, both wrapped around one NotificationsView. The view takes its data from the
 * holder that notificationProvider(ctx) returns and redraws whenever that holder signals a change.
 * Redrawing updates the toolbar, then picks one of four stacked views (loading, error, empty or
 * list) and, for the list, builds new cards. Clicks travel the other way: a card or toolbar button
 * calls the view, which asks the holder and reports the outcome in a toast. The panel also follows
 * the view's unread count and deletes itself once its closing slide has ended.
 */
#include "features/notifications/notifications_screen.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "features/dashboard/shell_icons.h"
#include "features/dashboard/shell_widgets.h"
#include "features/notifications/notification_state.h"
#include "ui/app_notification.h"
#include "ui/app_theme.h"
#include "ui/base_dialog.h"
#include "ui/page_registry.h"

namespace korvane::app::notifications {
namespace {

using shell::Glyph;
using Toast = ::korvane::app::AppNotification;

const QColor kWhite(255, 255, 255);
// The one-argument QColor constructor used here and below ignores the alpha byte and always gives
// an opaque colour. Transparency has to go through withAlpha.
const QColor kGrey(0xFF9CA3AF);
const QColor kAmber(0xFFB45309);

// Takes the colour by value, so a shared constant passed in stays unchanged. The alpha runs from 0
// (clear) to 1 (opaque).
QColor withAlpha(QColor c, qreal a) {
  c.setAlphaF(a);
  return c;
}

Glyph categoryGlyph(NotificationCategory c) {
  switch (c) {
    case NotificationCategory::hardware:
      return Glyph::memoryChip;
    case NotificationCategory::engine:
      return Glyph::gear;
    case NotificationCategory::system:
      return Glyph::computer;
  }
  // Reached only by a value outside the three enumerators. With no default case in the switch, a
  // compiler can still warn when a new category is added.
  return Glyph::computer;
}

// The pixmap is rendered at the parent's pixel ratio, so a 16 px glyph on a 2x screen gets 32
// device pixels and stays sharp. The ratio is read once, when the label is built; without a parent
// it is 1.0.
QLabel* glyphLabel(Glyph g, const QColor& colour, int side, QWidget* parent) {
  auto* l = new QLabel(parent);
  l->setFixedSize(side, side);
  l->setPixmap(shell::glyphIcon(g, colour, side).pixmap(QSize(side, side), parent ? parent->devicePixelRatioF() : 1.0));
  return l;
}

// A filter choice: filled primary green when selected, else grey text.
class FilterButton : public QPushButton {
 public:
  // A click alone does not change the look: the button is not checkable, and redraw() decides
  // which one is selected. The setSelected(false) call is needed to give a new button its first
  // style sheet.
  FilterButton(const QString& label, bool small, QWidget* parent) : QPushButton(label, parent), small_(small) {
    setCursor(Qt::PointingHandCursor);
    setCheckable(false);
    setSelected(false);
  }
  void setSelected(bool selected) {
    selected_ = selected;
    const int px = small_ ? 12 : 13;
    // Each arg() fills the lowest placeholder number left, not the next one in the text, so the
    // calls must follow the numbers: %7 is the hover colour although %8 stands before it. In the
    // small form the height is 18 + 2 x 4 padding + 2 x 1 border = 28 px, and the radius of 14 is
    // exactly half of that, which makes round ends.
    setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid %3; border-radius: %4px;"
                                 " padding: %5; font-size: %6px; font-weight: 600; min-height: %8px; }"
                                 "QPushButton:hover { background: %7; }")
                      .arg(AppTheme::css(selected ? AppTheme::primary : QColor(Qt::transparent)),
                           AppTheme::css(selected ? AppTheme::onPrimary : kGrey),
                           AppTheme::css(selected ? AppTheme::primary : AppTheme::outline))
                      .arg(small_ ? 14 : 15)
                      .arg(small_ ? QStringLiteral("4px 12px") : QStringLiteral("5px 16px"))
                      .arg(px)
                      .arg(AppTheme::css(selected ? AppTheme::secondary : AppTheme::surfaceTint))
                      .arg(small_ ? 18 : 20));
  }
  bool selected() const { return selected_; }

 private:
  bool small_;
  bool selected_ = false;
};

// Text button with a symbol (page) or a symbol alone with a tooltip (panel).
QPushButton* actionButton(const QString& text, Glyph glyph, const QColor& colour, bool iconOnly, QWidget* parent) {
  // An icon-only button has no text, so the tooltip and the accessible name carry the label in
  // both forms.
  auto* b = new QPushButton(iconOnly ? QString() : text, parent);
  b->setCursor(Qt::PointingHandCursor);
  b->setToolTip(text);
  b->setAccessibleName(text);
  b->setIcon(shell::glyphIcon(glyph, colour, 18));
  b->setIconSize(QSize(18, 18));
  b->setStyleSheet(QStringLiteral("QPushButton { background: transparent; color: %1; border: none; border-radius: 8px;"
                                  " padding: %2; font-size: 13px; font-weight: 600; }"
                                  "QPushButton:hover { background: %3; }")
                       .arg(AppTheme::css(colour), iconOnly ? QStringLiteral("7px") : QStringLiteral("7px 12px"),
                            AppTheme::css(withAlpha(colour, 0.12))));
  return b;
}

}  // namespace

// Gives the accent for a card's icon, category text, stripe, pill and unread border. A value
// outside the enumerators gets the same green as info.
QColor levelColour(NotificationLevel level) {
  switch (level) {
    case NotificationLevel::info:
      return QColor(0xFF22C55E);
    case NotificationLevel::warning:
      return kAmber;
    case NotificationLevel::critical:
      return QColor(0xFFEF4444);
  }
  return QColor(0xFF22C55E);
}

// A value outside the enumerators gives an empty label here, while categoryGlyph() still gives it
// the computer symbol.
QString categoryLabel(NotificationCategory category) {
  switch (category) {
    case NotificationCategory::hardware:
      return QStringLiteral("Hardware");
    case NotificationCategory::engine:
      return QStringLiteral("Engine");
    case NotificationCategory::system:
      return QStringLiteral("System");
  }
  return {};
}

// ---------------------------------------------------------------- card

NotificationCard::NotificationCard(const AppNotification& n, const QDateTime& now, std::function<void()> onMarkRead,
                                   QWidget* parent)
    : QFrame(parent), notification_(n), onMarkRead_(std::move(onMarkRead)) {
  // The read state is applied once, while the widgets are built. Nothing here switches a card from
  // unread to read later; the change shows when redraw() replaces the card with a new one.
  setObjectName(QStringLiteral("notificationCard"));
  const QColor level = levelColour(n.level);
  if (!n.read) setCursor(Qt::PointingHandCursor);
  auto* col = new QVBoxLayout(this);
  // The left margin leaves 4 px for the stripe that paintEvent() draws, plus the same 14 px gap as
  // on the right. Changing the stripe width means changing the 4 here too.
  col->setContentsMargins(4 + 14, 12, 14, 12);
  col->setSpacing(6);

  auto* top = new QHBoxLayout;
  top->setSpacing(6);
  top->addWidget(glyphLabel(categoryGlyph(n.category), level, 16, this));
  auto* cat = new QLabel(categoryLabel(n.category), this);
  cat->setObjectName(QStringLiteral("cardCategory"));
  AppTheme::applyTextStyle(cat, AppTheme::TextStyle{12, 600, level});
  top->addWidget(cat);
  top->addStretch(1);
  time_ = new QLabel(formatDate(n.createdAt, now), this);
  time_->setObjectName(QStringLiteral("cardTime"));
  AppTheme::applyTextStyle(time_, AppTheme::TextStyle{12, 400, kGrey});
  top->addWidget(time_);
  top->addSpacing(4);
  // Unread cards get a button in this place, read cards a badge. markRead_ is set only in the
  // unread branch.
  if (!n.read) {
    auto* pill = new QPushButton(QStringLiteral("Mark read"), this);
    pill->setObjectName(QStringLiteral("markReadButton"));
    pill->setCursor(Qt::PointingHandCursor);
    pill->setIcon(shell::glyphIcon(Glyph::check, level, 14));
    pill->setIconSize(QSize(14, 14));
    pill->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid %3; border-radius: 11px;"
                                       " padding: 3px 10px; font-size: 11px; font-weight: 600; }"
                                       "QPushButton:hover { background: %4; }")
                            .arg(AppTheme::css(withAlpha(level, 0.12)), AppTheme::css(level),
                                 AppTheme::css(withAlpha(level, 0.4)), AppTheme::css(withAlpha(level, 0.22))));
    // The pill accepts its own click, so the release does not go on to the card's
    // mouseReleaseEvent() and the callback runs once, not twice.
    connect(pill, &QPushButton::clicked, this, [this] {
      if (onMarkRead_) onMarkRead_();
    });
    markRead_ = pill;
    top->addWidget(pill);
  } else {
    auto* badge = new QWidget(this);
    badge->setObjectName(QStringLiteral("readBadge"));
    badge->setAttribute(Qt::WA_StyledBackground, true);
    badge->setFixedHeight(20);
    // The id selector keeps the background and radius on the badge itself. A rule without a
    // selector would also reach the icon and the label inside it.
    badge->setStyleSheet(QStringLiteral("#readBadge { background: %1; border-radius: 10px; }")
                             .arg(AppTheme::css(AppTheme::primaryContainer)));
    auto* brow = new QHBoxLayout(badge);
    brow->setContentsMargins(8, 0, 10, 0);
    brow->setSpacing(4);
    brow->addWidget(glyphLabel(Glyph::checkCircle, AppTheme::primary, 13, badge));
    auto* t = new QLabel(QStringLiteral("Read"), badge);
    AppTheme::applyTextStyle(t, AppTheme::TextStyle{11, 600, AppTheme::primary});
    brow->addWidget(t);
    top->addWidget(badge);
  }
  col->addLayout(top);

  auto* titleRow = new QHBoxLayout;
  titleRow->setSpacing(8);
  // The dot is 8 px wide with radius 4, so it is a full circle. With the row spacing of 8, the
  // title of an unread card starts 16 px further right than that of a read one.
  if (!n.read) {
    auto* dot = new QLabel(this);
    dot->setObjectName(QStringLiteral("unreadDot"));
    dot->setFixedSize(8, 8);
    dot->setStyleSheet(QStringLiteral("background: %1; border-radius: 4px;").arg(AppTheme::css(AppTheme::primary)));
    titleRow->addWidget(dot, 0, Qt::AlignVCenter);
  }
  auto* title = new shell::ElidedLabel(n.title, this);
  title->setObjectName(QStringLiteral("cardTitle"));
  AppTheme::applyTextStyle(title, AppTheme::TextStyle{14, 700, AppTheme::onSurface});
  titleRow->addWidget(title, 1);
  col->addLayout(titleRow);

  auto* message = new QLabel(n.message, this);
  message->setObjectName(QStringLiteral("cardMessage"));
  message->setWordWrap(true);
  // By default a QLabel guesses the format and would render a message that looks like HTML. Plain
  // text shows the tags as they were written.
  message->setTextFormat(Qt::PlainText);
  AppTheme::applyTextStyle(message, AppTheme::TextStyle{13, 400, QColor(0xFFC4C9CF)});
  col->addWidget(message);
}

QString NotificationCard::timeText() const { return time_->text(); }

void NotificationCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor level = levelColour(notification_.level);
  // A 1 px pen is centred on its path, so the half-pixel inset puts the border on whole pixels and
  // keeps it from being cut off at the widget's edge.
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath frame;
  frame.addRoundedRect(r, 12, 12);
  p.fillPath(frame, notification_.read ? AppTheme::surface : QColor(0xFF1A3524));
  p.save();
  // The stripe is a plain rectangle; clipping it to the frame makes it follow the rounded corners
  // on the left. restore() removes the clip before the border is drawn on top, otherwise the outer
  // half of the line would be lost.
  p.setClipPath(frame);
  p.fillRect(QRectF(r.left(), r.top(), 4, r.height()), level);
  p.restore();
  p.setPen(QPen(notification_.read ? withAlpha(kWhite, 0.08) : withAlpha(level, 0.45), 1));
  p.setBrush(Qt::NoBrush);
  p.drawPath(frame);
}

// The whole card is a click target while unread. The label with the message ignores mouse events,
// so clicks on it arrive here as well. A press that is dragged off the card and released outside
// does nothing.
void NotificationCard::mouseReleaseEvent(QMouseEvent* e) {
  QFrame::mouseReleaseEvent(e);
  if (!notification_.read && rect().contains(e->position().toPoint()) && onMarkRead_) onMarkRead_();
}

// ---------------------------------------------------------------- view

NotificationsView::NotificationsView(AppContext& ctx, Form form, QWidget* parent)
    : QWidget(parent), ctx_(ctx), holder_(notificationProvider(ctx)), form_(form) {
  setObjectName(QStringLiteral("notificationsView"));
  const bool panel = form_ == Form::panel;
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);

  auto* bar = new QWidget(this);
  bar->setObjectName(QStringLiteral("notificationsToolbar"));
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(panel ? 16 : 24, 12, panel ? 12 : 24, 12);
  row->setSpacing(8);
  auto* all = new FilterButton(QStringLiteral("All"), panel, bar);
  all->setObjectName(QStringLiteral("filterAll"));
  // The zero is only a starting text; the redraw() at the end of this constructor puts in the real
  // count.
  auto* unread = new FilterButton(QStringLiteral("Unread (0)"), panel, bar);
  unread->setObjectName(QStringLiteral("filterUnread"));
  // Kept as plain buttons, but redraw() casts both back to FilterButton with static_cast, so
  // nothing else may be stored in these two members.
  all_ = all;
  unread_ = unread;
  connect(all, &QPushButton::clicked, this, [this] { chooseFilter(false); });
  connect(unread, &QPushButton::clicked, this, [this] { chooseFilter(true); });
  row->addWidget(all);
  row->addWidget(unread);
  row->addStretch(1);
  // In the panel this button and "Clear all" show only their icons to save width. Refresh is
  // icon-only in both forms.
  markAll_ = actionButton(QStringLiteral("Mark all as read"), Glyph::doubleCheck, AppTheme::primary, panel, bar);
  markAll_->setObjectName(QStringLiteral("markAllButton"));
  clear_ = actionButton(QStringLiteral("Clear all"), Glyph::bin, AppTheme::error, panel, bar);
  clear_->setObjectName(QStringLiteral("clearAllButton"));
  refresh_ = actionButton(QStringLiteral("Refresh"), Glyph::refresh, kGrey, true, bar);
  refresh_->setObjectName(QStringLiteral("refreshButton"));
  connect(markAll_, &QAbstractButton::clicked, this, &NotificationsView::markAllRead);
  connect(clear_, &QAbstractButton::clicked, this, &NotificationsView::clearAllAsked);
  connect(refresh_, &QAbstractButton::clicked, this, &NotificationsView::refreshList);
  row->addWidget(markAll_);
  row->addWidget(clear_);
  row->addWidget(refresh_);
  col->addWidget(bar);
  auto* line = new QFrame(this);
  line->setFixedHeight(1);
  line->setStyleSheet(QStringLiteral("background: %1;").arg(AppTheme::css(AppTheme::divider)));
  col->addWidget(line);

  stack_ = new QStackedWidget(this);
  loadingView_ = new QWidget(stack_);
  loadingView_->setObjectName(QStringLiteral("loadingView"));
  auto* lcol = new QVBoxLayout(loadingView_);
  lcol->addStretch(1);
  lcol->addWidget(new shell::BusyRing(36, AppTheme::primary, loadingView_), 0, Qt::AlignCenter);
  lcol->addStretch(1);
  stack_->addWidget(loadingView_);

  // stack_ has to exist by now, because makeStateView() uses it as the parent. The final true also
  // makes that call store the caption label in errorText_, where redraw() writes the failure text.
  errorView_ = makeStateView(QStringLiteral("errorView"), int(Glyph::errorCircle),
                             QStringLiteral("Failed to load notifications"), QString(), true);
  stack_->addWidget(errorView_);
  emptyView_ = makeStateView(QStringLiteral("emptyView"), int(Glyph::bell), QString(), QString(), false);
  // The search starts at emptyView_, not at the view itself, because the error view has children
  // with the same three names.
  emptyHeading_ = emptyView_->findChild<QLabel*>(QStringLiteral("stateHeading"));
  emptyCaption_ = emptyView_->findChild<QLabel*>(QStringLiteral("stateCaption"));
  emptyIcon_ = emptyView_->findChild<QLabel*>(QStringLiteral("stateIcon"));
  stack_->addWidget(emptyView_);

  auto* scroll = new QScrollArea(stack_);
  scroll->setObjectName(QStringLiteral("listView"));
  // The content follows the viewport's width, so long messages wrap and the list needs no
  // horizontal scroll bar.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* content = new QWidget(scroll);
  content->setObjectName(QStringLiteral("listContent"));
  content->setAutoFillBackground(false);
  listLayout_ = new QVBoxLayout(content);
  listLayout_->setContentsMargins(panel ? 16 : 24, 14, panel ? 16 : 24, 14);
  listLayout_->setSpacing(10);
  // This stretch pushes the cards to the top when there are few. It must stay the last item:
  // redraw() clears the layout down to one item and relies on that one being the stretch.
  listLayout_->addStretch(1);
  scroll->setWidget(content);
  scroll->viewport()->setAutoFillBackground(false);
  listView_ = scroll;
  stack_->addWidget(listView_);
  col->addWidget(stack_, 1);

  // Connected only after all child widgets exist, because redraw() uses nearly all of them without
  // checking for null.
  connect(&holder_, &StateHolderBase::changed, this, &NotificationsView::redraw);
  // Shows at once whatever the holder already has. The unreadChanged signal sent from here cannot
  // reach the owner, which is still waiting for this constructor; the panel therefore reads its
  // first count by itself.
  redraw();
  // Opening: a refresh of all notifications, right after the view is built.
  QTimer::singleShot(0, this, [this] { holder_.refresh(this); });
}

// Builds a centred icon, heading and caption. withRetry marks the error variant: it turns the icon
// to the error colour, stores the caption in errorText_ and adds the Retry button. The glyph
// arrives as an int and is cast back, so only values made from Glyph are valid.
QWidget* NotificationsView::makeStateView(const QString& name, int glyph, const QString& heading,
                                          const QString& caption, bool withRetry) {
  auto* w = new QWidget(stack_);
  w->setObjectName(name);
  auto* col = new QVBoxLayout(w);
  col->setContentsMargins(24, 24, 24, 24);
  col->setSpacing(10);
  col->addStretch(1);
  const QColor iconColour = withRetry ? AppTheme::error : withAlpha(kWhite, 0.35);
  auto* icon = glyphLabel(Glyph(glyph), iconColour, 48, w);
  icon->setObjectName(QStringLiteral("stateIcon"));
  col->addWidget(icon, 0, Qt::AlignHCenter);
  auto* h = new QLabel(heading, w);
  h->setObjectName(QStringLiteral("stateHeading"));
  h->setAlignment(Qt::AlignCenter);
  AppTheme::applyTextStyle(h, AppTheme::titleMedium);
  col->addWidget(h);
  auto* c = new QLabel(caption, w);
  c->setObjectName(QStringLiteral("stateCaption"));
  c->setAlignment(Qt::AlignCenter);
  c->setWordWrap(true);
  AppTheme::applyTextStyle(c, AppTheme::TextStyle{13, 400, kGrey});
  col->addWidget(c);
  if (withRetry) {
    errorText_ = c;
    // The panel hides the error detail and shows just the heading. redraw() still sets the text
    // there.
    c->setVisible(form_ == Form::page);
    auto* retry = new QPushButton(QStringLiteral("Retry"), w);
    retry->setObjectName(QStringLiteral("retryButton"));
    retry->setCursor(Qt::PointingHandCursor);
    retry->setIcon(shell::glyphIcon(Glyph::refresh, AppTheme::onPrimary, 18));
    retry->setIconSize(QSize(18, 18));
    connect(retry, &QPushButton::clicked, this, &NotificationsView::refreshList);
    col->addSpacing(6);
    col->addWidget(retry, 0, Qt::AlignHCenter);
  }
  // One part of stretch above and two below put the block above the middle: of 300 px to spare,
  // 100 go on top and 200 underneath.
  col->addStretch(2);
  return w;
}

// Read from the stack itself, so it matches what redraw() last chose. The list is the answer when
// none of the other three is current.
QString NotificationsView::shownState() const {
  QWidget* w = stack_->currentWidget();
  if (w == loadingView_) return QStringLiteral("loading");
  if (w == errorView_) return QStringLiteral("error");
  if (w == emptyView_) return QStringLiteral("empty");
  return QStringLiteral("list");
}

// redraw() deletes old cards at once, so after a rebuild only the new ones are found. Its error,
// loading and empty branches return before that step, so the cards of the last list are still
// returned here although they are hidden. Check shownState() if that matters.
QList<NotificationCard*> NotificationsView::cards() const {
  return listView_->findChildren<NotificationCard*>();
}

// The filters, count and toolbar buttons are updated first, so they are right in every branch
// below. The views are then tried in a fixed order: error, loading, empty, list.
void NotificationsView::redraw() {
  const qint64 unread = holder_.unreadCount();
  static_cast<FilterButton*>(all_)->setSelected(!showUnreadOnly_);
  static_cast<FilterButton*>(unread_)->setSelected(showUnreadOnly_);
  unread_->setText(QStringLiteral("Unread (") + QString::number(unread) + QStringLiteral(")"));
  // Sent on every redraw, even when the count has not changed, so receivers must cope with
  // repeats.
  emit unreadChanged(unread);

  const auto status = holder_.status();
  // Both tests are needed before the value is used: the next line and the card loop read through
  // value() and depend on this check.
  const bool data = status == StateHolderBase::Status::Data && holder_.value().has_value();
  const bool any = data && !holder_.value()->notifications.isEmpty();
  // With three notifications that are all read, "Clear all" is shown and "Mark all as read" is
  // hidden. With an empty list both are hidden.
  markAll_->setVisible(any && unread > 0);
  clear_->setVisible(any);

  // A failure stays on the error view while an automatic retry is pending.
  if (holder_.hasError() || (status == StateHolderBase::Status::Loading && holder_.error())) {
    // Without an error object the caption becomes empty, which also removes the text of an earlier
    // failure.
    if (errorText_) errorText_->setText(holder_.error() ? holder_.error()->displayText() : QString());
    stack_->setCurrentWidget(errorView_);
    return;
  }
  // Everything that is neither data nor an error ends here. A new load that follows no error
  // therefore replaces the list with the ring until data arrives.
  if (!data) {
    stack_->setCurrentWidget(loadingView_);
    return;
  }
  if (!any) {
    const bool page = form_ == Form::page;
    // The texts depend on the filter and the form: an empty unread filter means that all is read,
    // an empty full list that nothing is there. The panel gets the shorter captions.
    emptyHeading_->setText(showUnreadOnly_ ? QStringLiteral("No unread notifications")
                                           : QStringLiteral("No notifications"));
    emptyCaption_->setText(showUnreadOnly_ ? (page ? QStringLiteral("All caught up! You've read all your notifications.")
                                                   : QStringLiteral("All caught up!"))
                                           : (page ? QStringLiteral("You don't have any notifications yet.")
                                                   : QStringLiteral("Nothing here yet.")));
    // The icon follows the filter too, so it is drawn again each time; the bell from
    // makeStateView() is only the first one.
    emptyIcon_->setPixmap(shell::glyphIcon(showUnreadOnly_ ? Glyph::mailRead : Glyph::bell, withAlpha(kWhite, 0.35), 48)
                              .pixmap(QSize(48, 48), devicePixelRatioF()));
    stack_->setCurrentWidget(emptyView_);
    return;
  }
  // Cards are rebuilt from the held list; their time texts are taken now.
  while (listLayout_->count() > 1) {
    // takeAt() hands over the layout item but leaves the card a child of the content widget, so
    // both have to be deleted. With three cards and the stretch the count is 4; three passes bring
    // it to 1 and the stretch remains.
    QLayoutItem* item = listLayout_->takeAt(0);
    if (item->widget()) delete item->widget();
    delete item;
  }
  // Read once for all cards, so two notifications with the same time cannot show different texts.
  const QDateTime now = ctx_.clock().now();
  int at = 0;
  for (const AppNotification& n : holder_.value()->notifications) {
    // The click comes long after this loop, when the held list may have changed. The callback
    // therefore keeps its own copy of the id and no reference to n.
    const QString id = n.id;
    auto* card = new NotificationCard(n, now, [this, id] { markRead(id); }, listView_->findChild<QWidget*>(QStringLiteral("listContent")));
    // Inserting at 0, 1, 2 and so on keeps the holder's order and leaves the stretch behind the
    // last card.
    listLayout_->insertWidget(at++, card);
  }
  stack_->setCurrentWidget(listView_);
}

// The flag is set before the fetch, so a redraw triggered while the fetch starts already uses the
// new choice. The redraw() at the end moves the highlight at once, without waiting for the holder.
void NotificationsView::chooseFilter(bool unreadOnly) {
  showUnreadOnly_ = unreadOnly;
  holder_.fetchNotifications(showUnreadOnly_, this);
  redraw();
}

// Fetches with the filter that is now chosen, so Refresh and Retry do not switch an unread view
// back to all.
void NotificationsView::refreshList() { holder_.fetchNotifications(showUnreadOnly_, this); }

void NotificationsView::markRead(const QString& id) {
  const bool page = form_ == Form::page;
  QPointer<NotificationsView> self(this);
  holder_.markAsRead(id, this, [self, page](Result<app::Done> r) {
    // The reply may come after the view is gone. The QPointer is then null, and it has to be
    // tested before open() is called on it.
    if (!self || !self->open()) return;
    if (r.ok()) {
      // Only the page confirms a success. In the panel just a failure brings a toast.
      if (page) Toast::showSuccess(self, QStringLiteral("Notification marked as read"));
    } else {
      Toast::showError(self, QStringLiteral("Failed to mark notification as read"));
    }
  });
}

void NotificationsView::markAllRead() {
  // Guarded in the same way as markRead(), but here a success is reported in both forms.
  QPointer<NotificationsView> self(this);
  holder_.markAllAsRead(this, [self](Result<app::Done> r) {
    if (!self || !self->open()) return;
    if (r.ok())
      Toast::showSuccess(self, QStringLiteral("All notifications marked as read"));
    else
      Toast::showError(self, QStringLiteral("Failed to mark all as read"));
  });
}

// Deletes nothing by itself: it opens a confirmation, and the request goes out only when that
// dialog was accepted.
void NotificationsView::clearAllAsked() {
  const bool page = form_ == Form::page;
  auto* text = new QLabel(page ? QStringLiteral("Are you sure you want to permanently delete all notifications? This "
                                                "action cannot be undone.")
                               : QStringLiteral("Permanently delete all notifications? This cannot be undone."));
  text->setWordWrap(true);
  text->setObjectName(QStringLiteral("clearDialogText"));
  AppTheme::applyTextStyle(text, AppTheme::bodyMedium);
  auto* cancel = new DialogButton(QStringLiteral("Cancel"));
  auto* confirm = new DialogButton(QStringLiteral("Clear All"), {}, true);
  confirm->setObjectName(QStringLiteral("confirmClearAll"));
  confirm->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border-radius: 8px; padding: 12px 24px;"
                                        " font-size: 14px; font-weight: 600; }"
                                        "QPushButton:hover { background: %2; }")
                             .arg(AppTheme::css(AppTheme::error), AppTheme::css(QColor(0xFFDC2626))));
  auto* dialog = new BaseDialog(QStringLiteral("Clear All Notifications"), text, {cancel, confirm}, window());
  // The handlers are set here, after the dialog is built, because they capture its pointer.
  cancel->setOnPressed([dialog] { dialog->reject(); });
  confirm->setOnPressed([dialog] { dialog->accept(); });
  dialog->setObjectName(QStringLiteral("clearAllDialog"));
  setClosesOnOutsideClick(dialog, true);  // as "Cancel"
  QPointer<NotificationsView> self(this);
  openDialog(dialog, [self](int result) {
    // A cancelled dialog stops here. The view is tested too, since it can disappear while the
    // dialog is open.
    if (result != QDialog::Accepted || !self || !self->open()) return;
    // The holder is reached through self, so the callback needs no raw this. The inner callback
    // tests self again because the view may close while the request is running.
    self->holder_.clearAll(self, [self](Result<app::Done> r) {
      if (!self || !self->open()) return;
      if (r.ok())
        Toast::showSuccess(self, QStringLiteral("All notifications cleared"));
      else
        Toast::showError(self, QStringLiteral("Failed to clear notifications"));
    });
  });
}

// ---------------------------------------------------------------- page

NotificationsScreen::NotificationsScreen(AppContext& ctx, bool standalone, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("notificationsScreen"));
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  // Only the top bar with title and Back button depends on this flag; the list below is the same
  // either way.
  if (standalone) {
    auto* top = new QWidget(this);
    top->setObjectName(QStringLiteral("notificationsTopBar"));
    top->setAttribute(Qt::WA_StyledBackground, true);
    top->setStyleSheet(QStringLiteral("#notificationsTopBar { background: %1; border-bottom: 1px solid %2; }")
                           .arg(AppTheme::css(AppTheme::appBarBackground), AppTheme::css(AppTheme::outline)));
    top->setFixedHeight(60);
    auto* row = new QHBoxLayout(top);
    row->setContentsMargins(12, 0, 24, 0);
    row->setSpacing(8);
    // The page has no other way out.
    auto* back = actionButton(QStringLiteral("Back"), Glyph::arrowBack, AppTheme::onSurface, true, top);
    back->setObjectName(QStringLiteral("backButton"));
    // The context is captured by reference, so it must outlive this screen.
    connect(back, &QPushButton::clicked, this, [&ctx] { ctx.router().go(QStringLiteral("/dashboard")); });
    row->addWidget(back);
    auto* title = new QLabel(QStringLiteral("Notifications"), top);
    title->setObjectName(QStringLiteral("topBarTitle"));
    AppTheme::applyTextStyle(title, AppTheme::titleLarge);
    row->addWidget(title, 1);
    col->addWidget(top);
  }
  view_ = new NotificationsView(ctx, NotificationsView::Form::page, this);
  col->addWidget(view_, 1);
  // Asks Qt to draw the style sheet background for this QWidget subclass. The id selector in the
  // next line keeps that background from being applied to the children.
  setAttribute(Qt::WA_StyledBackground, true);
  setStyleSheet(QStringLiteral("#notificationsScreen { background: %1; }").arg(AppTheme::css(AppTheme::windowBackground)));
}

// ---------------------------------------------------------------- panel

NotificationsPanel::NotificationsPanel(AppContext& ctx, QWidget* window) : QWidget(window) {
  // The panel itself covers the whole window and serves as the dark barrier. The visible sheet is
  // a child that place() moves along the right side.
  setObjectName(QStringLiteral("notificationsPanel"));
  setAccessibleName(QStringLiteral("Close notifications"));
  // Needed for the setFocus() call below, which lets the panel receive Escape as soon as it opens.
  setFocusPolicy(Qt::StrongFocus);
  sheet_ = new QWidget(this);
  sheet_->setObjectName(QStringLiteral("notificationsSheet"));
  sheet_->setAttribute(Qt::WA_StyledBackground, true);
  sheet_->setStyleSheet(QStringLiteral("#notificationsSheet { background: %1; border-left: 1px solid %2; }")
                            .arg(AppTheme::css(AppTheme::windowBackground), AppTheme::css(AppTheme::outline)));
  auto* col = new QVBoxLayout(sheet_);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);

  auto* header = new QWidget(sheet_);
  header->setObjectName(QStringLiteral("panelHeader"));
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(16, 16, 12, 8);
  row->setSpacing(10);
  auto* tile = glyphLabel(Glyph::bell, AppTheme::primary, 20, header);
  // glyphLabel() has fixed the label at 20 px, so the tile size must be set after it. The glyph
  // stays 20 px and is centred in the 36 px square.
  tile->setFixedSize(36, 36);
  tile->setAlignment(Qt::AlignCenter);
  tile->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: 10px; }")
                          .arg(AppTheme::css(AppTheme::primaryContainer)));
  row->addWidget(tile);
  auto* title = new QLabel(QStringLiteral("Notifications"), header);
  title->setObjectName(QStringLiteral("panelTitle"));
  AppTheme::applyTextStyle(title, AppTheme::TextStyle{18, 700, kWhite});
  row->addWidget(title);
  pill_ = new QLabel(header);
  pill_->setObjectName(QStringLiteral("unreadPill"));
  pill_->setFixedHeight(20);
  // As wide as it is high at the least, so with radius 10 a single digit still gets a round pill.
  pill_->setMinimumWidth(20);
  pill_->setAlignment(Qt::AlignCenter);
  pill_->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; border-radius: 10px; padding: 0px 7px;"
                                      " font-size: 12px; font-weight: 700; }")
                           .arg(AppTheme::css(AppTheme::primary), AppTheme::css(AppTheme::onPrimary)));
  row->addWidget(pill_, 0, Qt::AlignVCenter);
  row->addStretch(1);
  closeBtn_ = actionButton(QStringLiteral("Close"), Glyph::close, kGrey, true, header);
  closeBtn_->setObjectName(QStringLiteral("panelCloseButton"));
  connect(closeBtn_, &QAbstractButton::clicked, this, &NotificationsPanel::closePanel);
  row->addWidget(closeBtn_);
  col->addWidget(header);

  view_ = new NotificationsView(ctx, NotificationsView::Form::panel, sheet_);
  col->addWidget(view_, 1);
  auto showCount = [this](qint64 unread) {
    pill_->setText(QString::number(unread));
    pill_->setVisible(unread > 0);
  };
  connect(view_, &NotificationsView::unreadChanged, this, showCount);
  // The view sent its first count while it was being built, before the connection above existed.
  // Without this call the pill would stay empty until the next redraw. A count of 0 hides it.
  showCount(notificationProvider(ctx).unreadCount());

  anim_ = new QVariantAnimation(this);
  anim_->setDuration(260);
  // slide_ drives both the sheet's position and the darkness of the barrier, so each step has to
  // move the sheet and repaint the panel.
  connect(anim_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    slide_ = v.toReal();
    place();
    update();
  });
  // The panel is in no layout, so it has to watch the window to follow its size. Qt drops the
  // filter by itself when the panel is destroyed.
  window->installEventFilter(this);
  // A page change under the panel (a session redirect) closes it.
  connect(&ctx.router(), &AppRouter::locationChanged, this, &NotificationsPanel::closePanel);
  // The size comes before place(), which computes from width() and height(). raise() then puts the
  // panel above the window's other children.
  setGeometry(window->rect());
  place();
  show();
  raise();
  setFocus();
  anim_->setEasingCurve(QEasingCurve::OutCubic);
  anim_->setStartValue(0.0);
  anim_->setEndValue(1.0);
  anim_->start();
}

void NotificationsPanel::place() {
  // A window narrower than kWidth gets a sheet of its full width. As an example, with a window of
  // 1200 and w at 400, slide_ 0 gives x = 1200 (just outside), 0.5 gives 1000 and 1 gives 800.
  const int w = std::min(kWidth, width());
  const int x = width() - int(std::lround(w * slide_));
  sheet_->setGeometry(x, 0, w, height());
}

void NotificationsPanel::closePanel() {
  // The close button, Escape, a click on the barrier and a page change can all lead here, also
  // during the closing slide. Without this test each further call would start the slide again.
  if (closing_) return;
  closing_ = true;
  view_->setClosing();
  anim_->stop();
  anim_->setEasingCurve(QEasingCurve::InCubic);
  // Starting from slide_ and not from 1.0 lets a panel that is still sliding in turn back without
  // first opening fully. The duration stays at 260 ms.
  anim_->setStartValue(slide_);
  anim_->setEndValue(0.0);
  // Connected only on closing, so the end of the opening slide does not delete the panel.
  // deleteLater is needed because anim_ is a child of the panel and would otherwise be destroyed
  // while it is sending this signal.
  connect(anim_, &QVariantAnimation::finished, this, &QObject::deleteLater);
  anim_->start();
}

void NotificationsPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // The barrier, then the sheet's shadow on it.
  p.fillRect(rect(), withAlpha(Qt::black, 0.45 * slide_));
  // The shadow is a 24 px strip that ends at the sheet's left edge, clear on the outside and
  // darkest next to the sheet. Like the barrier it fades with slide_: halfway, the barrier has
  // alpha 0.225 and the dark end of the strip 0.25.
  const int x = sheet_->geometry().left();
  QLinearGradient shade(x - 24, 0, x, 0);
  shade.setColorAt(0, withAlpha(Qt::black, 0));
  shade.setColorAt(1, withAlpha(Qt::black, 0.5 * slide_));
  p.fillRect(QRect(x - 24, 0, 24, height()), shade);
}

void NotificationsPanel::mousePressEvent(QMouseEvent* e) {
  // Clicks that the sheet's widgets ignore also arrive here, so the position must be tested or a
  // click on an empty part of the sheet would close the panel. The base class is not called, so
  // the press stays accepted and goes no further to the window.
  if (!sheet_->geometry().contains(e->position().toPoint())) closePanel();
}

void NotificationsPanel::keyPressEvent(QKeyEvent* e) {
  // Keys that a focused button in the sheet does not use travel up to the panel, so Escape works
  // from there too. Other keys go to the base class, which passes them on.
  if (e->key() == Qt::Key_Escape)
    closePanel();
  else
    QWidget::keyPressEvent(e);
}

bool NotificationsPanel::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) {
    // The window already has its new size when this event arrives. The panel must take it over
    // before place(), which reads the panel's own width. The event is not consumed, so the window
    // still handles its resize.
    setGeometry(parentWidget()->rect());
    place();
  }
  return QWidget::eventFilter(watched, event);
}

// Returns null when there is no context widget. Otherwise the panel shows itself in its
// constructor and is deleted after closing, so a caller that keeps the pointer should hold it in a
// QPointer.
NotificationsPanel* showNotificationsPanel(QWidget* context, AppContext& ctx) {
  QWidget* window = context ? context->window() : nullptr;
  if (!window) return nullptr;
  return new NotificationsPanel(ctx, window);
}

}  // namespace korvane::app::notifications

// The routed page asks for the standalone form, which brings the top bar and its way back to the
// dashboard. The widget is returned without a parent.
KORVANE_REGISTER_PAGE("/notifications", [](korvane::app::PageContext& page) -> QWidget* {
  return new korvane::app::notifications::NotificationsScreen(page.app, true);
});
