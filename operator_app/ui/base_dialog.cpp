#include "ui/base_dialog.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "ui/app_notification.h"
#include "ui/app_theme.h"
#include "ui/accessibility.h"

namespace korvane::app {
namespace {

DialogOpener& opener() {
  static DialogOpener o;
  return o;
}

// The close box: 4 px padding, fill 0xFF1C3826, radius 4, an 18 px cross.
class CloseBox : public QPushButton {
 public:
  explicit CloseBox(QWidget* parent) : QPushButton(parent) {
    setFixedSize(26, 26);
    setCursor(Qt::PointingHandCursor);
    setObjectName(QStringLiteral("dialogCloseBox"));
    setToolTipName(this, QStringLiteral("Close"));
    setStyleSheet(QStringLiteral("QPushButton { background: %1; border-radius: 4px; padding: 0; min-width: 0; }")
                      .arg(AppTheme::css(AppTheme::surfaceContainerHighest)));
  }

 protected:
  void paintEvent(QPaintEvent* e) override {
    QPushButton::paintEvent(e);
    QPainter p(this);
    paintCloseIcon(p, QRectF(4, 4, 18, 18), AppTheme::onSurfaceVariant);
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
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  setAttribute(Qt::WA_TranslucentBackground);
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
  if (host) move(host->mapToGlobal(QPoint((host->width() - width()) / 2, (host->height() - height) / 2)));
}

void BaseDialog::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  fitToWindow();
}

void BaseDialog::paintEvent(QPaintEvent*) {
  // The backdrop stays transparent; only the panel paints.
}

void openDialog(QDialog* dialog, std::function<void(int result)> onFinished) {
  if (opener()) {
    opener()(dialog, std::move(onFinished));
    return;
  }
  dialog->setWindowModality(Qt::WindowModal);
  if (onFinished) QObject::connect(dialog, &QDialog::finished, dialog, [cb = std::move(onFinished)](int r) { cb(r); });
  dialog->open();
}

void setDialogOpener(DialogOpener o) { opener() = std::move(o); }

}  // namespace korvane::app
