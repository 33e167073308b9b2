#include "ui/base_dialog.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "ui/app_notification.h"
#include "ui/app_theme.h"
#include "ui/accessibility.h"

namespace korvane::app {
namespace {

DialogOpener& opener() {
  static DialogOpener o;
  return o;
}

// Every backdrop alive, in the order they opened.
QList<QPointer<DialogBackdrop>>& backdrops() {
  static QList<QPointer<DialogBackdrop>> list;
  return list;
}

// Dialogs opened as windows of their own (no shown window to stand in).
QList<QPointer<QDialog>>& ownWindows() {
  static QList<QPointer<QDialog>> list;
  return list;
}

constexpr char kOutsideClickProperty[] = "closesOnOutsideClick";

// The close box: 4 px padding, fill 0xFF1C3826, radius 4, an 18 px cross
// (its icon, so the focus ring keeps clear of it).
class CloseBox : public QPushButton {
 public:
  explicit CloseBox(QWidget* parent) : QPushButton(parent) {
    setFixedSize(26, 26);
    setCursor(Qt::PointingHandCursor);
    setObjectName(QStringLiteral("dialogCloseBox"));
    setToolTipName(this, QStringLiteral("Close"));
    setStyleSheet(QStringLiteral("QPushButton { background: %1; border-radius: 4px; padding: 0; min-width: 0; }")
                      .arg(AppTheme::css(AppTheme::surfaceContainerHighest)));
    const qreal dpr = qApp ? qApp->devicePixelRatio() : 1.0;
    QPixmap cross(QSize(18, 18) * dpr);
    cross.setDevicePixelRatio(dpr);
    cross.fill(Qt::transparent);
    QPainter p(&cross);
    paintCloseIcon(p, QRectF(0, 0, 18, 18), AppTheme::onSurfaceVariant);
    p.end();
    setIcon(QIcon(cross));
    setIconSize(QSize(18, 18));
  }
};

}  // namespace

DialogButton::DialogButton(const QString& label, std::function<void()> onPressed, bool isPrimary, QWidget* parent)
    : QPushButton(label, parent), isPrimary_(isPrimary) {
  setCursor(Qt::PointingHandCursor);
  if (isPrimary_) {
    setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border-radius: 8px; padding: 12px 24px;"
                                 " font-size: 14px; font-weight: 600; }"
                                 "QPushButton:disabled { background: %3; color: %4; }")
                      .arg(AppTheme::css(AppTheme::primary), AppTheme::css(AppTheme::onPrimary),
                           AppTheme::css(AppTheme::surfaceContainerHighest), AppTheme::css(AppTheme::onSurfaceVariant)));
  } else {
    setStyleSheet(QStringLiteral("QPushButton { background: transparent; color: %1; border-radius: 8px;"
                                 " padding: 12px 24px; font-size: 14px; font-weight: 500; }"
                                 "QPushButton:hover { background: %2; }"
                                 "QPushButton:disabled { color: %3; }")
                      .arg(AppTheme::css(AppTheme::onSurfaceVariant), AppTheme::css(AppTheme::surfaceTint),
                           AppTheme::css(QColor(0x9C, 0xA3, 0xAF, 0x66))));
  }
  connect(this, &QPushButton::clicked, this, [this] {
    if (onPressed_) onPressed_();
  });
  setOnPressed(std::move(onPressed));
}

void DialogButton::setOnPressed(std::function<void()> onPressed) {
  onPressed_ = std::move(onPressed);
  setEnabled(static_cast<bool>(onPressed_));
}

BaseDialog::BaseDialog(const QString& title, QWidget* content, QList<QWidget*> actions, QWidget* parent)
    : QDialog(parent), title_(title), content_(content), actions_(std::move(actions)) {
  setObjectName(QStringLiteral("baseDialog"));
  setWindowTitle(title);
  setAttribute(Qt::WA_DeleteOnClose);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(24, 16, 24, 40);  // room for the shadows
  panel_ = new QWidget(this);
  panel_->setObjectName(QStringLiteral("dialogPanel"));
  panel_->setAttribute(Qt::WA_StyledBackground);
  panel_->setStyleSheet(QStringLiteral("#dialogPanel { background: %1; border: 1px solid %2; border-radius: 12px; }")
                            .arg(AppTheme::css(AppTheme::surface), AppTheme::css(AppTheme::outline)));
  auto* shadow = new QGraphicsDropShadowEffect(panel_);
  shadow->setColor(QColor(0, 0, 0, 77));
  shadow->setOffset(0, 8);
  shadow->setBlurRadius(20);
  panel_->setGraphicsEffect(shadow);
  outer->addWidget(panel_);

  auto* column = new QVBoxLayout(panel_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* header = new QWidget(panel_);
  header->setObjectName(QStringLiteral("dialogHeader"));
  header->setAttribute(Qt::WA_StyledBackground);
  header->setStyleSheet(QStringLiteral("#dialogHeader { border-bottom: 1px solid %1; background: transparent; }")
                            .arg(AppTheme::css(AppTheme::outline)));
  auto* h = new QHBoxLayout(header);
  h->setContentsMargins(24, 24, 24, 24);
  auto* titleLabel = new QLabel(title, header);
  titleLabel->setObjectName(QStringLiteral("dialogTitle"));
  titleLabel->setFont(AppTheme::font(20, 600));
  titleLabel->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(AppTheme::css(AppTheme::onSurface)));
  h->addWidget(titleLabel, 1);
  close_ = new CloseBox(header);
  connect(close_, &QPushButton::clicked, this, &QDialog::reject);
  h->addWidget(close_, 0, Qt::AlignTop);
  column->addWidget(header);

  scroll_ = new QScrollArea(panel_);
  scroll_->setFocusPolicy(Qt::NoFocus);  // its fields take Tab, not the area
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; } "
                                        "QScrollArea > QWidget > QWidget { background: transparent; }"));
  auto* holder = new QWidget;
  auto* hv = new QVBoxLayout(holder);
  hv->setContentsMargins(24, 24, 24, 24);
  if (content_) hv->addWidget(content_);
  scroll_->setWidget(holder);
  column->addWidget(scroll_, 1);

  if (!actions_.isEmpty()) {
    footer_ = new QWidget(panel_);
    footer_->setObjectName(QStringLiteral("dialogFooter"));
    footer_->setAttribute(Qt::WA_StyledBackground);
    footer_->setStyleSheet(QStringLiteral("#dialogFooter { border-top: 1px solid %1; background: transparent; }")
                               .arg(AppTheme::css(AppTheme::outline)));
    auto* f = new QHBoxLayout(footer_);
    f->setContentsMargins(24, 24, 24, 24);
    f->setSpacing(12);
    f->addStretch(1);
    for (QWidget* a : actions_) f->addWidget(a);
    column->addWidget(footer_);
  }
}

void BaseDialog::fitToWindow() {
  QWidget* host = parentWidget() ? parentWidget()->window() : nullptr;
  const int maxW = host ? static_cast<int>(host->width() * 0.9) : 680 + 48;
  const int maxH = host ? static_cast<int>(host->height() * 0.9) : 900;
  const int panelWidth = std::min(680, maxW - 48);
  // The content's natural height, bounded by the window.
  const int contentHeight = scroll_->widget()->sizeHint().height();
  const int chrome = panel_->layout()->sizeHint().height() - scroll_->sizeHint().height();
  const int height = std::min(maxH, contentHeight + chrome + 56);
  resize(panelWidth + 48, height);
}

void BaseDialog::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  fitToWindow();
}

// ---------------------------------------------------------------- backdrop

DialogBackdrop::DialogBackdrop(QWidget* window, QDialog* dialog)
    : QWidget(window), dialog_(dialog), owner_(dialog->parentWidget()), returnFocus_(QApplication::focusWidget()) {
  setObjectName(QStringLiteral("dialogBackdrop"));
  setFocusPolicy(Qt::NoFocus);
  // A field the dialog focused while it was built; moving the dialog here
  // clears that, so it is asked for again once shown.
  if (QWidget* f = dialog->focusWidget(); f && f != dialog) wanted_ = f;
  dialog->setParent(this, Qt::Widget);
  // The dialog's own background (the theme paints dialogs in the window
  // colour) would show as a dark box around its panel: only the panel paints.
  dialog->setAttribute(Qt::WA_NoSystemBackground);
  dialog->installEventFilter(this);
  window->installEventFilter(this);
  nameAfterTitle();
  setGeometry(window->rect());
  backdrops().append(this);
  // The dialog goes with the widget that owned it, as it did as its child.
  if (owner_ && owner_ != window)
    connect(owner_, &QObject::destroyed, this, [this] { delete this; });
  connect(dialog, &QObject::destroyed, this, [this] { closed(); deleteLater(); });
  connect(dialog, &QDialog::finished, this, [this] { closed(); });
  // Focus that lands under the backdrop (a screen focusing one of its
  // fields, say) comes back into the dialog; checked again once the focus
  // change that moved it has finished.
  connect(qApp, &QApplication::focusChanged, this, [this] {
    QTimer::singleShot(0, this, [this] {
      if (focusStrayed()) focusInside(nullptr);
    });
  });
}

bool DialogBackdrop::focusStrayed() const {
  QWidget* now = QApplication::focusWidget();
  if (!now || !dialog_ || !dialog_->isVisible() || !isTopmost() || now->window() != window()) return false;
  return now != dialog_ && !dialog_->isAncestorOf(now);
}

DialogBackdrop::~DialogBackdrop() {
  // Nothing of this object may run while its children go.
  disconnect(qApp, nullptr, this, nullptr);
  if (dialog_) {
    dialog_->removeEventFilter(this);
    disconnect(dialog_, nullptr, this, nullptr);
  }
  backdrops().removeAll(this);
  backdrops().removeAll(nullptr);
}

DialogBackdrop* DialogBackdrop::of(const QDialog* dialog) {
  return dialog ? qobject_cast<DialogBackdrop*>(dialog->parentWidget()) : nullptr;
}

void DialogBackdrop::present() {
  place();
  show();
  raise();
  dialog_->show();
  place();
  // The first field is found by where it stands: the layouts settle first.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  focusInside(wanted_);
}

void DialogBackdrop::nameAfterTitle() {
  // A dialog inside the window is no window: without this, assistive
  // technology announces a dialog without its title.
  if (!dialog_ || dialog_->accessibleName() != givenName_) return;  // named otherwise
  givenName_ = dialog_->windowTitle();
  dialog_->setAccessibleName(givenName_);
}

void DialogBackdrop::closed() {
  if (isHidden()) return;
  hide();
  // Back to where the operator was, unless that went away meanwhile.
  if (returnFocus_ && returnFocus_->isVisible() && returnFocus_->isEnabled())
    returnFocus_->setFocus(Qt::OtherFocusReason);
}

QRect DialogBackdrop::cardRect() const {
  if (!dialog_) return {};
  // The dialog keeps room for its shadow around the panel; a click there is
  // a click beside the dialog.
  const QRect panel = dialog_->childrenRect();
  return (panel.isEmpty() ? dialog_->rect() : panel).translated(dialog_->pos());
}

void DialogBackdrop::place() {
  if (!dialog_) return;
  const QSize area = parentWidget()->size();
  if (size() != area) setGeometry(QRect(QPoint(0, 0), area));
  dialog_->move(std::max(0, (area.width() - dialog_->width()) / 2), std::max(0, (area.height() - dialog_->height()) / 2));
}

bool DialogBackdrop::isTopmost() const {
  for (auto it = backdrops().crbegin(); it != backdrops().crend(); ++it)
    if (*it && (*it)->parentWidget() == parentWidget() && (*it)->isVisible()) return *it == this;
  return false;
}

QList<QWidget*> DialogBackdrop::tabChain() const { return dialog_ ? dialogTabChain(dialog_) : QList<QWidget*>{}; }

void DialogBackdrop::focusInside(QWidget* preferred) {
  if (!dialog_) return;
  if (preferred && dialog_->isAncestorOf(preferred) && preferred->isVisible() && preferred->isEnabled()) {
    preferred->setFocus(Qt::OtherFocusReason);
    return;
  }
  if (QWidget* first = dialogFirstFocus(dialog_)) {
    first->setFocus(Qt::OtherFocusReason);
    return;
  }
  // Nothing to focus: the dialog itself, so Escape still closes it.
  dialog_->setFocus(Qt::OtherFocusReason);
}

bool DialogBackdrop::focusNextPrevChild(bool next) {
  if (!dialog_ || !dialog_->isVisible()) return QWidget::focusNextPrevChild(next);
  const QList<QWidget*> chain = tabChain();
  if (chain.isEmpty()) return true;
  const qsizetype n = chain.size();
  const qsizetype at = chain.indexOf(QApplication::focusWidget());
  const qsizetype target = at < 0 ? (next ? 0 : n - 1) : (at + (next ? 1 : n - 1)) % n;
  QWidget* to = chain[target];
  to->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  // A field below the fold of a scrolling content comes into view.
  for (QWidget* p = to->parentWidget(); p && p != dialog_; p = p->parentWidget())
    if (auto* area = qobject_cast<QScrollArea*>(p)) area->ensureWidgetVisible(to);
  return true;
}

bool DialogBackdrop::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) {
    place();
  } else if (watched == dialog_) {
    if (event->type() == QEvent::Resize || event->type() == QEvent::Show) place();
    if (event->type() == QEvent::WindowTitleChange) nameAfterTitle();
    // Hidden without a result (hide() rather than done()): the layer goes too.
    if (event->type() == QEvent::Hide && dialog_->isHidden())
      QTimer::singleShot(0, this, [self = QPointer<DialogBackdrop>(this)] {
        if (self && self->dialog_ && self->dialog_->isHidden()) self->closed();
      });
  }
  return QWidget::eventFilter(watched, event);
}

void DialogBackdrop::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), AppTheme::scrim);
}

void DialogBackdrop::mousePressEvent(QMouseEvent* e) {
  // The barrier takes every click; one beside the dialog may close it.
  e->accept();
  if (e->button() != Qt::LeftButton || !dialog_ || cardRect().contains(e->position().toPoint())) return;
  if (closesOnOutsideClick(dialog_)) dialog_->reject();
}

void DialogBackdrop::mouseReleaseEvent(QMouseEvent* e) { e->accept(); }
void DialogBackdrop::mouseDoubleClickEvent(QMouseEvent* e) { e->accept(); }
void DialogBackdrop::wheelEvent(QWheelEvent* e) { e->accept(); }

namespace {

bool isField(const QWidget* w) {
  if (auto* e = qobject_cast<const QLineEdit*>(w)) return !e->isReadOnly();
  if (auto* e = qobject_cast<const QPlainTextEdit*>(w)) return !e->isReadOnly();
  if (auto* e = qobject_cast<const QTextEdit*>(w)) return !e->isReadOnly();
  return qobject_cast<const QAbstractSpinBox*>(w) || qobject_cast<const QComboBox*>(w) ||
         qobject_cast<const QAbstractItemView*>(w);
}

bool isCloseBox(const QWidget* w) { return w->objectName() == QLatin1String("dialogCloseBox"); }

}  // namespace

QList<QWidget*> dialogTabChain(const QDialog* dialog) {
  struct Stop {
    QWidget* widget;
    QRect box;  // in the dialog
  };
  QList<Stop> stops;
  for (QWidget* w : dialog->findChildren<QWidget*>()) {
    if (!(w->focusPolicy() & Qt::TabFocus) || w->focusProxy() || !w->isVisible() || !w->isEnabled()) continue;
    stops.append({w, QRect(w->mapTo(dialog, QPoint(0, 0)), w->size())});
  }
  // Rows: from the topmost stop left, everything that begins above its
  // middle stands beside it (a field's own button inside it as well).
  std::stable_sort(stops.begin(), stops.end(), [](const Stop& a, const Stop& b) {
    return a.box.top() != b.box.top() ? a.box.top() < b.box.top() : a.box.left() < b.box.left();
  });
  QList<QWidget*> chain;
  for (qsizetype row = 0; row < stops.size();) {
    const int middle = stops[row].box.center().y();
    qsizetype end = row + 1;
    while (end < stops.size() && stops[end].box.top() <= middle) ++end;
    std::stable_sort(stops.begin() + row, stops.begin() + end,
                     [](const Stop& a, const Stop& b) { return a.box.left() < b.box.left(); });
    for (qsizetype i = row; i < end; ++i) chain.append(stops[i].widget);
    row = end;
  }
  return chain;
}

QWidget* dialogFirstFocus(const QDialog* dialog) {
  const QList<QWidget*> chain = dialogTabChain(dialog);
  for (QWidget* w : chain)
    if (isField(w)) return w;
  for (QWidget* w : chain)
    if (!isCloseBox(w)) return w;
  return chain.value(0);
}

QPushButton* dialogMainButton(const QDialog* dialog) {
  for (DialogButton* b : dialog->findChildren<DialogButton*>()) {
    if (!b->isPrimary() || !b->isVisibleTo(dialog)) continue;
    // Not one of a dialog inside this one.
    const QWidget* p = b->parentWidget();
    while (p && p != dialog && !qobject_cast<const QDialog*>(p)) p = p->parentWidget();
    if (p == dialog) return b;
  }
  return nullptr;
}

void setClosesOnOutsideClick(QDialog* dialog, bool closes) { dialog->setProperty(kOutsideClickProperty, closes); }

bool closesOnOutsideClick(const QDialog* dialog) { return dialog->property(kOutsideClickProperty).toBool(); }

void openDialog(QDialog* dialog, std::function<void(int result)> onFinished) {
  if (opener()) {
    opener()(dialog, std::move(onFinished));
    return;
  }
  showDialogInWindow(dialog, std::move(onFinished));
}

void showDialogInWindow(QDialog* dialog, std::function<void(int result)> onFinished) {
  if (onFinished) QObject::connect(dialog, &QDialog::finished, dialog, [cb = std::move(onFinished)](int r) { cb(r); });
  DialogBackdrop* backdrop = DialogBackdrop::of(dialog);
  if (!backdrop) {
    QWidget* owner = dialog->parentWidget();
    QWidget* window = owner ? owner->window() : QApplication::activeWindow();
    if (!window || !window->isVisible()) {
      // Nothing shown to stand in: a window of its own.
      ownWindows().removeAll(nullptr);
      ownWindows().append(dialog);
      dialog->setWindowModality(Qt::WindowModal);
      dialog->open();
      if (QWidget* first = dialogFirstFocus(dialog)) first->setFocus(Qt::OtherFocusReason);
      return;
    }
    backdrop = new DialogBackdrop(window, dialog);
  }
  backdrop->present();
}

void setDialogOpener(DialogOpener o) { opener() = std::move(o); }

QList<QDialog*> openDialogs() {
  QList<QDialog*> out;
  for (const auto& d : ownWindows())
    if (d && d->isVisible()) out.append(d);
  for (const auto& b : backdrops())
    if (b && b->isVisible() && b->dialog() && b->dialog()->isVisible()) out.append(b->dialog());
  return out;
}

}  // namespace korvane::app
