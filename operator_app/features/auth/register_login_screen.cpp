/*
 * Builds the sign-in page: a brand pane beside a stack of five forms for sign-in, registration,
 * authenticator setup, identity check and password reset. A submit runs the field rules, then
 * hands the values to the auth holder. Sign-in, registration and setup report back through the
 * holder's changed signal and onAuthChanged(), while the identity check and the reset answer
 * through their own callbacks. Both paths end in redraw(), which derives titles, visibility and
 * busy states from view_, lastAuthState_, the reset fields and the busy flags. Until an auth state
 * with a confirmed service token has been seen, a progress ring stands in for the forms.
 */
#include "features/auth/register_login_screen.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "core/api_exceptions.h"
#include "features/auth/auth_form_rules.h"
#include "features/dashboard/shell_widgets.h"
#include "ui/accessibility.h"
#include "ui/app_notification.h"
#include "ui/app_theme.h"
#include "ui/focus_ring.h"
#include "ui/page_registry.h"

namespace korvane::app {
namespace {

using shell::Glyph;

const QColor kWhite(255, 255, 255);

// The alpha runs from 0 (clear) to 1 (opaque), so whiteAt(0.16) is a faint white wash that lets
// the gradient behind it through.
QColor whiteAt(qreal a) {
  QColor c = kWhite;
  c.setAlphaF(a);
  return c;
}

QLabel* makeText(const QString& t, const AppTheme::TextStyle& style, QWidget* parent) {
  auto* l = new QLabel(t, parent);
  AppTheme::applyTextStyle(l, style);
  return l;
}

// A square label with a centred glyph, both sizes in logical pixels. The pixmap is rendered at the
// parent's device pixel ratio to stay sharp on dense screens, so the parent must not be null.
QLabel* glyphTile(Glyph g, int tile, int glyph, const QColor& fg, const QColor& bg, int radius, QWidget* parent) {
  auto* l = new QLabel(parent);
  l->setFixedSize(tile, tile);
  l->setAlignment(Qt::AlignCenter);
  l->setPixmap(shell::glyphIcon(g, fg, glyph).pixmap(QSize(glyph, glyph), parent->devicePixelRatioF()));
  l->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: %2px; }").arg(AppTheme::css(bg)).arg(radius));
  return l;
}

// The brand pane: gradient, faint circles, product name, feature rows.
class BrandPanel : public QWidget {
 public:
  explicit BrandPanel(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("brandPanel"));
    setMinimumWidth(260);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(48, 56, 40, 48);
    col->setSpacing(0);
    col->addWidget(glyphTile(Glyph::videocam, 52, 28, kWhite, whiteAt(0.16), 14, this));
    col->addSpacing(24);
    auto* name = makeText(QStringLiteral("Korvane"), AppTheme::TextStyle{44, 700, kWhite}, this);
    name->setObjectName(QStringLiteral("brandName"));
    col->addWidget(name);
    col->addSpacing(8);
    col->addWidget(makeText(QStringLiteral("Smart ALPR Camera"), AppTheme::TextStyle{20, 500, whiteAt(0.88)}, this));
    col->addWidget(makeText(QStringLiteral("Management System"), AppTheme::TextStyle{20, 500, whiteAt(0.88)}, this));
    // This stretch takes all spare height, which keeps the product name at the top and pushes the
    // feature rows to the bottom of the pane.
    col->addStretch(1);
    struct Feature {
      Glyph icon;
      QString title;
      QString caption;
    };
    const QList<Feature> features = {
        {Glyph::videocam, QStringLiteral("Live CCTV Streaming"), QStringLiteral("Real-time MJPEG & WebSocket feeds")},
        {Glyph::documentScanner, QStringLiteral("License Plate Recognition"),
         QStringLiteral("Automated ALPR for high-volume areas")},
        {Glyph::analytics, QStringLiteral("Detection Analytics"), QStringLiteral("Searchable logs & statistics")}};
    for (const Feature& f : features) {
      auto* row = new QHBoxLayout;
      row->setSpacing(14);
      row->addWidget(glyphTile(f.icon, 40, 22, kWhite, whiteAt(0.14), 10, this), 0, Qt::AlignTop);
      auto* texts = new QVBoxLayout;
      texts->setSpacing(2);
      auto* t = makeText(f.title, AppTheme::TextStyle{15, 600, kWhite}, this);
      auto* c = makeText(f.caption, AppTheme::TextStyle{13, 400, whiteAt(0.75)}, this);
      c->setWordWrap(true);
      texts->addWidget(t);
      texts->addWidget(c);
      row->addLayout(texts, 1);
      col->addLayout(row);
      col->addSpacing(18);
    }
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The gradient runs corner to corner and is rebuilt from the current size at each paint, so it
    // spans the pane at any window size.
    QLinearGradient g(0, 0, width(), height());
    g.setColorAt(0, AppTheme::primaryContainer);
    g.setColorAt(1, QColor(0xFF16A34A));
    p.fillRect(rect(), g);
    // Three large faint circles reaching out of the pane.
    p.setPen(Qt::NoPen);
    p.setBrush(whiteAt(0.06));
    // Centres follow both dimensions, radii only the width. In a pane 400 wide and 800 high the
    // first circle sits at (380, 64) with radius 180, so it reaches x = 560 and is cut off by the
    // pane's edge.
    const qreal w = width(), h = height();
    p.drawEllipse(QPointF(w * 0.95, h * 0.08), w * 0.45, w * 0.45);
    p.drawEllipse(QPointF(w * 0.05, h * 0.62), w * 0.32, w * 0.32);
    p.setBrush(whiteAt(0.045));
    p.drawEllipse(QPointF(w * 0.85, h * 1.0), w * 0.55, w * 0.55);
  }
};

// The two-option switch; the chosen option is filled green.
class ToggleOption : public QPushButton {
 public:
  ToggleOption(const QString& label, QWidget* parent) : QPushButton(label, parent) {
    // One of two: a radio button to assistive technology, arrows move the choice.
    setCheckable(true);
    // Exclusivity works among buttons with the same parent, so both options have to be children of
    // the one switch frame, as buildFormPanel() makes them.
    setAutoExclusive(true);
    setCursor(Qt::PointingHandCursor);
    setMinimumHeight(40);
    trackKeyboardFocus(this);
    anim_ = new QVariantAnimation(this);
    anim_->setDuration(200);
    // The animation drives fill_ between 0 and 1, and paintEvent() derives the shadow, the green
    // and the text colour from that one number.
    connect(anim_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
      fill_ = v.toReal();
      update();
    });
  }
  // Two states are kept in step here: Qt's checked state, which a click has already changed before
  // this runs, and chosen_, which records the target of the fill animation. They are compared
  // separately, so a click still starts the animation although the button is already checked.
  void setChosen(bool chosen) {
    if (chosen != isChecked()) {
      // Neither option is chosen on the other views: unchecked here, not by its sibling.
      setAutoExclusive(false);
      // Qt refuses to uncheck the checked button of an exclusive group, which is why exclusivity
      // is lifted around this call.
      setChecked(chosen);
      setAutoExclusive(true);
    }
    // redraw() calls this on each pass; without the early return every auth change would restart
    // the animation.
    if (chosen == chosen_) return;
    chosen_ = chosen;
    anim_->stop();
    // Starts from the fill on screen, not from 0 or 1, so a choice reversed halfway at 0.4 glides
    // back from 0.4 without a jump.
    anim_->setStartValue(fill_);
    anim_->setEndValue(chosen ? 1.0 : 0.0);
    anim_->start();
  }
  bool chosen() const { return chosen_; }

 protected:
  // Paints the whole button itself without calling the base class, so the focus ring has to be
  // drawn here too.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The 2 px inset leaves room inside the widget for the shadow, which is shifted down by 1.5
    // px.
    const QRectF r = QRectF(rect()).adjusted(2, 2, -2, -2);
    if (fill_ > 0) {
      // The shadow fades with the fill: at fill_ 0.5 its alpha is 30 of 255, at 1 it is 60.
      QColor shade(0, 0, 0, int(60 * fill_));
      p.setPen(Qt::NoPen);
      p.setBrush(shade);
      p.drawRoundedRect(r.translated(0, 1.5), 9, 9);
      QColor g = QColor(0xFF16A34A);
      g.setAlphaF(fill_);
      p.setBrush(g);
      p.drawRoundedRect(r, 9, 9);
    }
    p.setFont(AppTheme::font(14, 600));
    const QColor muted = AppTheme::onSurfaceVariant;
    // Each channel moves from the muted colour towards white by fill_. A channel at 0.6 becomes
    // 0.6 + 0.4 × 0.5 = 0.8 halfway and 1.0 when fully chosen.
    p.setPen(QColor::fromRgbF(muted.redF() + (1 - muted.redF()) * fill_, muted.greenF() + (1 - muted.greenF()) * fill_,
                              muted.blueF() + (1 - muted.blueF()) * fill_));
    p.drawText(r, Qt::AlignCenter, text());
    paintFocusRingIfFocused(p, this, r, 9);
  }

 private:
  bool chosen_ = false;
  qreal fill_ = 0;
  QVariantAnimation* anim_;
};

// Decides whether a failed password reset has used up its token. Only a connection error without a
// response counts as not reached; any other transport failure, and any error of another type,
// counts as reached, so in doubt the user verifies again.
bool reachedServer(const ErrorPtr& e) {
  // A refused connection never reached the server: the token is unspent.
  if (auto* t = failure_cast<TransportException>(e))
    return !(t->kind() == TransportException::Kind::ConnectionError && !t->response());
  return true;
}

}  // namespace

// ---------------------------------------------------------------- field

AppFormField::AppFormField(const QString& label, Glyph glyph, bool hidden, QWidget* parent) : QWidget(parent) {
  // A label, the edit and an error line in one column. The error label starts hidden and takes no
  // height until setError() gives it text.
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(6);
  auto* l = makeText(label, AppTheme::TextStyle{13, 600, QColor(0xFFD1D5DB)}, this);
  col->addWidget(l);
  edit_ = new QLineEdit(this);
  // The name comes from the label, so several forms hold a "field_Username" or "field_Password". A
  // lookup by name has to start from the form's own widget, not from the screen.
  edit_->setObjectName(QStringLiteral("field_") + label);
  edit_->setAccessibleName(label);
  edit_->setMinimumHeight(46);
  edit_->addAction(shell::glyphIcon(glyph, AppTheme::onSurfaceVariant, 18), QLineEdit::LeadingPosition);
  if (hidden) {
    edit_->setEchoMode(QLineEdit::Password);
    eye_ = edit_->addAction(shell::glyphIcon(Glyph::eye, AppTheme::onSurfaceVariant, 18), QLineEdit::TrailingPosition);
    setFieldActionName(eye_, QStringLiteral("Show"));
    connect(eye_, &QAction::triggered, this, [this] {
      // The echo mode is itself the state of the toggle. It is read before it is changed, so icon
      // and action name describe what the next press will do.
      const bool show = edit_->echoMode() == QLineEdit::Password;
      edit_->setEchoMode(show ? QLineEdit::Normal : QLineEdit::Password);
      eye_->setIcon(shell::glyphIcon(show ? Glyph::eyeOff : Glyph::eye, AppTheme::onSurfaceVariant, 18));
      setFieldActionName(eye_, show ? QStringLiteral("Hide") : QStringLiteral("Show"));
    });
  }
  col->addWidget(edit_);
  error_ = new QLabel(this);
  error_->setObjectName(QStringLiteral("fieldError"));
  error_->setProperty("error", true);
  error_->setFont(AppTheme::font(12));
  error_->hide();
  col->addWidget(error_);
}

// Shows the message, or clears the error when it is empty. The "error" property on the edit is
// there for style rules to match.
void AppFormField::setError(const QString& message) {
  error_->setText(message);
  error_->setVisible(!message.isEmpty());
  edit_->setProperty("error", !message.isEmpty());
  // Qt does not evaluate property selectors again when a dynamic property changes; without
  // unpolish and polish the edit would keep its former look.
  edit_->style()->unpolish(edit_);
  edit_->style()->polish(edit_);
}

// Asks isHidden() rather than isVisible(): a field on a stack page that is not showing is not
// visible, yet its error is still set and must be reported.
QString AppFormField::error() const { return error_->isHidden() ? QString() : error_->text(); }

// ---------------------------------------------------------------- submit

SubmitButton::SubmitButton(const QString& label, QWidget* parent) : QPushButton(label, parent), label_(label) {
  // The fixed height keeps the button the same size when setBusy() takes its text away. The ring
  // is a child laid over the button, not part of a layout.
  setFixedHeight(48);
  setCursor(Qt::PointingHandCursor);
  ring_ = new shell::BusyRing(18, AppTheme::onSurfaceVariant, this);
  ring_->hide();
}

// Swaps the label for the ring and back. Disabling the button blocks a second click while a
// request runs, and label_ keeps the wording because the button's own text is emptied.
void SubmitButton::setBusy(bool busy) {
  busy_ = busy;
  setText(busy ? QString() : label_);
  setEnabled(!busy);
  // Centres the 18 px ring by hand from the current size: a button 420 wide and 48 high puts it at
  // (201, 15).
  ring_->move((width() - 18) / 2, (height() - 18) / 2);
  ring_->setVisible(busy);
}

// ---------------------------------------------------------------- screen

RegisterLoginScreen::RegisterLoginScreen(AppContext& ctx, QWidget* parent) : QWidget(parent), ctx_(ctx) {
  setObjectName(QStringLiteral("registerLoginScreen"));
  auto& auth = ctx_.auth();
  // A value held next to a loading or failed status counts as well, so the forms can appear at
  // once if the holder already knows the state.
  if (auth.status() == StateHolderBase::Status::Data) lastAuthState_ = auth.value();
  else if (auth.value()) lastAuthState_ = auth.value();
  // The first view, chosen once.
  const auto& v = auth.value();
  // Sign-in comes first only for a known user without a session; with no value yet, or no known
  // user, it is registration. onAuthChanged() later moves from registration to sign-in by the same
  // condition, should the user turn out to be known.
  view_ = (!v || !v->userKnown || v->userSessionToken) ? AuthView::register_ : AuthView::login;

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  pages_ = new QStackedWidget(this);
  progressPage_ = new QWidget(pages_);
  progressPage_->setObjectName(QStringLiteral("authProgress"));
  auto* pcol = new QVBoxLayout(progressPage_);
  pcol->addWidget(new shell::BusyRing(40, AppTheme::primary, progressPage_), 0, Qt::AlignCenter);
  // The progress page must be added first: redraw() shows the forms by the fixed index 1, which is
  // the panes widget added below.
  pages_->addWidget(progressPage_);
  auto* panes = new QWidget(pages_);
  auto* row = new QHBoxLayout(panes);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  // The stretches split the width 4 to 6, so a window 1000 px wide gives 400 px to the brand and
  // 600 px to the form.
  row->addWidget(buildBrandPanel(), 4);
  row->addWidget(buildFormPanel(), 6);
  pages_->addWidget(panes);
  outer->addWidget(pages_);

  connect(&auth, &StateHolderBase::changed, this, &RegisterLoginScreen::onAuthChanged);
  // The forms exist only after buildFormPanel(), so selecting the view, fitting its height and the
  // first redraw() all have to follow it.
  forms_->setCurrentIndex(int(view_));
  // Also for the first view, which may be the stack's first page (no change
  // is signalled then): its fields would spread over the tallest view's height.
  fitFormsTo(int(view_));
  redraw();
  // Opened (at start, after signing out): typing goes to the view's first field.
  focusOnShow(this, [this] { return firstField(); });
}

// The field that should receive typing in the current view, or null while only the progress ring
// shows. Passed as a callable, so it is looked up by the view in force when it runs, not the one
// at registration.
QWidget* RegisterLoginScreen::firstField() const {
  if (showsProgressOnly()) return nullptr;
  switch (view_) {
    case AuthView::login: return loginUser_->edit();
    case AuthView::register_: return regUser_->edit();
    case AuthView::totpSetup: return setupCode_->edit();
    case AuthView::forgotPasswordTotp: return forgotUser_->edit();
    case AuthView::forgotPasswordReset: return newPassword_->edit();
  }
  return nullptr;
}

// Each view takes its own height, not the tallest one's.
void RegisterLoginScreen::fitFormsTo(int index) {
  for (int i = 0; i < forms_->count(); ++i)
    forms_->widget(i)->setSizePolicy(QSizePolicy::Preferred, i == index ? QSizePolicy::Preferred : QSizePolicy::Ignored);
  forms_->adjustSize();
}

QWidget* RegisterLoginScreen::buildBrandPanel() { return new BrandPanel(this); }

// A flat button styled as a link. It stays a real button so that it takes keyboard focus and can
// be disabled; redraw() does that while a request runs, and the muted colour shows it.
QPushButton* RegisterLoginScreen::makeLink(const QString& label, QWidget* parent) {
  auto* b = new QPushButton(label, parent);
  b->setCursor(Qt::PointingHandCursor);
  b->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; padding: 4px 2px; color: %1;"
                                  " font-size: 13px; font-weight: 600; }"
                                  "QPushButton:hover { text-decoration: underline; }"
                                  "QPushButton:disabled { color: %2; }")
                       .arg(AppTheme::css(AppTheme::primary), AppTheme::css(AppTheme::onSurfaceVariant)));
  return b;
}

// A hint panel with an icon and wrapping text. The style is tied to the object name so that the
// frame's border is not repeated around the labels inside, which are also set to be transparent
// and borderless.
QWidget* RegisterLoginScreen::infoBox(const QString& t, QWidget* parent) {
  auto* box = new QFrame(parent);
  box->setObjectName(QStringLiteral("infoBox"));
  box->setStyleSheet(QStringLiteral("#infoBox { background: %1; border: 1px solid %2; border-radius: 10px; }")
                         .arg(AppTheme::css(AppTheme::surfaceTint), AppTheme::css(AppTheme::outline)));
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(14, 12, 14, 12);
  row->setSpacing(10);
  auto* icon = new QLabel(box);
  icon->setPixmap(shell::glyphIcon(Glyph::info, AppTheme::primary, 18).pixmap(QSize(18, 18), devicePixelRatioF()));
  icon->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
  row->addWidget(icon, 0, Qt::AlignTop);
  auto* l = makeText(t, AppTheme::TextStyle{13, 400, QColor(0xFFD1D5DB)}, box);
  l->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
  l->setWordWrap(true);
  row->addWidget(l, 1);
  return box;
}

QWidget* RegisterLoginScreen::buildFormPanel() {
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("authFormPanel"));
  scroll->setFocusPolicy(Qt::NoFocus);  // its fields take Tab and scroll it
  // Lets the host follow the width of the viewport; with the horizontal bar off, content would
  // otherwise be cut off at the side.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setStyleSheet(QStringLiteral("#authFormPanel { background: %1; }").arg(AppTheme::css(AppTheme::windowBackground)));
  auto* host = new QWidget(scroll);
  host->setObjectName(QStringLiteral("authFormHost"));
  host->setStyleSheet(QStringLiteral("#authFormHost { background: %1; }").arg(AppTheme::css(AppTheme::windowBackground)));
  auto* hrow = new QHBoxLayout(host);
  hrow->setContentsMargins(32, 40, 32, 40);
  auto* column = new QWidget(host);
  column->setObjectName(QStringLiteral("authColumn"));
  column->setMaximumWidth(420);
  // The column gets nearly all the width until it reaches its 420 px limit, then the equal side
  // stretches share the rest and centre it. A 600 px panel leaves 536 px inside the margins: 420
  // for the column and about 58 on each side.
  hrow->addStretch(1);
  hrow->addWidget(column, 100);
  hrow->addStretch(1);
  auto* col = new QVBoxLayout(column);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  // One part of the spare height goes above and two parts below the forms, so the content sits a
  // little above the middle: 300 px to spare gives 100 above and 200 below.
  col->addStretch(1);
  title_ = makeText(QString(), AppTheme::TextStyle{30, 700, kWhite}, column);
  title_->setObjectName(QStringLiteral("authTitle"));
  subtitle_ = makeText(QString(), AppTheme::TextStyle{15, 400, AppTheme::onSurfaceVariant}, column);
  subtitle_->setObjectName(QStringLiteral("authSubtitle"));
  subtitle_->setWordWrap(true);
  col->addWidget(title_);
  col->addSpacing(6);
  col->addWidget(subtitle_);
  col->addSpacing(24);

  modeToggle_ = new QFrame(column);
  modeToggle_->setObjectName(QStringLiteral("modeToggle"));
  // Its "Sign In" is an option of this group, apart from the submit button.
  setAccessibleGroup(modeToggle_, QStringLiteral("Sign In or Register"));
  modeToggle_->setStyleSheet(QStringLiteral("#modeToggle { background: %1; border: 1px solid %2; border-radius: 11px; }")
                                 .arg(AppTheme::css(AppTheme::surface), AppTheme::css(AppTheme::outline)));
  auto* trow = new QHBoxLayout(modeToggle_);
  trow->setContentsMargins(3, 3, 3, 3);
  trow->setSpacing(0);
  signInToggle_ = new ToggleOption(QStringLiteral("Sign In"), modeToggle_);
  signInToggle_->setObjectName(QStringLiteral("toggleSignIn"));
  registerToggle_ = new ToggleOption(QStringLiteral("Register"), modeToggle_);
  registerToggle_->setObjectName(QStringLiteral("toggleRegister"));
  trow->addWidget(signInToggle_, 1);
  trow->addWidget(registerToggle_, 1);
  connect(signInToggle_, &QPushButton::clicked, this, [this] { setView(AuthView::login); });
  connect(registerToggle_, &QPushButton::clicked, this, [this] { setView(AuthView::register_); });
  // The wrapper carries the 24 px gap below the switch. modeToggle_ is pointed at it once the
  // switch is inside, so hiding modeToggle_ removes switch and gap together.
  auto* toggleBox = new QWidget(column);
  auto* tbox = new QVBoxLayout(toggleBox);
  tbox->setContentsMargins(0, 0, 0, 24);
  tbox->addWidget(modeToggle_);
  modeToggle_->setParent(toggleBox);
  col->addWidget(toggleBox);
  modeToggle_ = toggleBox;

  // The pages must be added in the numeric order of AuthView, because views are selected with
  // int(view). A new view needs its page at the matching position, or another form would appear.
  forms_ = new QStackedWidget(column);
  forms_->addWidget(buildLoginForm());
  forms_->addWidget(buildRegisterForm());
  forms_->addWidget(buildTotpSetupForm());
  forms_->addWidget(buildForgotTotpForm());
  forms_->addWidget(buildResetForm());
  // Refits the height on every page change; setView() relies on this and does not call
  // fitFormsTo() itself.
  connect(forms_, &QStackedWidget::currentChanged, this, &RegisterLoginScreen::fitFormsTo);
  // The opacity effect is enabled only while a fade runs. While enabled, it makes Qt draw the
  // whole form into an offscreen pixmap first, so it is switched off once the fade finishes.
  fade_ = new QGraphicsOpacityEffect(forms_);
  fade_->setOpacity(1.0);
  fade_->setEnabled(false);
  forms_->setGraphicsEffect(fade_);
  fadeAnim_ = new QVariantAnimation(this);
  fadeAnim_->setDuration(220);
  fadeAnim_->setStartValue(0.0);
  fadeAnim_->setEndValue(1.0);
  connect(fadeAnim_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { fade_->setOpacity(v.toReal()); });
  connect(fadeAnim_, &QVariantAnimation::finished, this, [this] { fade_->setEnabled(false); });
  col->addWidget(forms_);
  col->addStretch(2);
  scroll->setWidget(host);
  return scroll;
}

// Wires the Enter key through a form: each field passes focus to the next and the last one
// submits. On the sign-in form Enter in Username goes to Password, and Enter there submits. The
// order of the list is the order of travel.
void RegisterLoginScreen::chain(const QList<AppFormField*>& fields, AuthView view) {
  for (int i = 0; i < fields.size(); ++i) {
    QLineEdit* e = fields[i]->edit();
    if (i + 1 < fields.size()) {
      QLineEdit* next = fields[i + 1]->edit();
      // The next field is the context object, so the connection ends with it and the captured
      // pointer cannot outlive its widget.
      connect(e, &QLineEdit::returnPressed, next, [next] { next->setFocus(); });
    } else {
      connect(e, &QLineEdit::returnPressed, this, [this, view] {
        // Enter while the view's request runs does nothing.
        if (!viewBusy(view)) submit(view);
      });
    }
  }
}

QWidget* RegisterLoginScreen::buildLoginForm() {
  auto* w = new QWidget(this);
  w->setObjectName(QStringLiteral("loginForm"));
  auto* col = new QVBoxLayout(w);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(14);
  loginUser_ = new AppFormField(QStringLiteral("Username"), Glyph::person, false, w);
  loginPassword_ = new AppFormField(QStringLiteral("Password"), Glyph::lock, true, w);
  col->addWidget(loginUser_);
  col->addWidget(loginPassword_);
  forgotLink_ = makeLink(QStringLiteral("Forgot Password?"), w);
  forgotLink_->setObjectName(QStringLiteral("forgotPasswordLink"));
  // What was typed for sign-in is not carried over; the identity form has its own username field.
  connect(forgotLink_, &QPushButton::clicked, this, [this] { setView(AuthView::forgotPasswordTotp); });
  col->addWidget(forgotLink_, 0, Qt::AlignRight);
  loginSubmit_ = new SubmitButton(QStringLiteral("Sign In"), w);
  connect(loginSubmit_, &QPushButton::clicked, this, [this] { submit(AuthView::login); });
  col->addWidget(loginSubmit_);
  chain({loginUser_, loginPassword_}, AuthView::login);
  return w;
}

QWidget* RegisterLoginScreen::buildRegisterForm() {
  auto* w = new QWidget(this);
  w->setObjectName(QStringLiteral("registerForm"));
  auto* col = new QVBoxLayout(w);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(14);
  regUser_ = new AppFormField(QStringLiteral("Username"), Glyph::person, false, w);
  regEmail_ = new AppFormField(QStringLiteral("Email"), Glyph::email, false, w);
  // Only a hint for on-screen keyboards and input methods; the value itself is checked by
  // auth_rules::email() on submit.
  regEmail_->edit()->setInputMethodHints(Qt::ImhEmailCharactersOnly);
  regPassword_ = new AppFormField(QStringLiteral("Password"), Glyph::lock, true, w);
  regConfirm_ = new AppFormField(QStringLiteral("Confirm Password"), Glyph::lock, true, w);
  for (auto* f : {regUser_, regEmail_, regPassword_, regConfirm_}) col->addWidget(f);
  col->addSpacing(6);
  registerSubmit_ = new SubmitButton(QStringLiteral("Create Account"), w);
  connect(registerSubmit_, &QPushButton::clicked, this, [this] { submit(AuthView::register_); });
  col->addWidget(registerSubmit_);
  chain({regUser_, regEmail_, regPassword_, regConfirm_}, AuthView::register_);
  return w;
}

QWidget* RegisterLoginScreen::buildTotpSetupForm() {
  auto* w = new QWidget(this);
  w->setObjectName(QStringLiteral("totpSetupForm"));
  auto* col = new QVBoxLayout(w);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(14);
  qrCard_ = new QFrame(w);
  qrCard_->setObjectName(QStringLiteral("qrCard"));
  auto* ccol = new QVBoxLayout(qrCard_);
  ccol->setContentsMargins(0, 0, 0, 0);
  ccol->setSpacing(10);
  qrImage_ = new QLabel(qrCard_);
  qrImage_->setObjectName(QStringLiteral("qrImage"));
  // 180 px for the code plus 12 px of white on each side. A QR code needs a light margin to be
  // readable, and the page around it is dark.
  qrImage_->setFixedSize(180 + 24, 180 + 24);
  qrImage_->setAlignment(Qt::AlignCenter);
  qrImage_->setStyleSheet(QStringLiteral("QLabel { background: white; border-radius: 12px; }"));
  ccol->addWidget(qrImage_, 0, Qt::AlignHCenter);
  secretCaption_ = makeText(QStringLiteral("Or enter this key manually:"), AppTheme::TextStyle{13, 400, AppTheme::onSurfaceVariant},
                        qrCard_);
  secretCaption_->setAlignment(Qt::AlignCenter);
  ccol->addWidget(secretCaption_);
  auto* chip = new QPushButton(qrCard_);
  chip->setObjectName(QStringLiteral("secretChip"));
  chip->setCursor(Qt::PointingHandCursor);
  chip->setToolTip(QStringLiteral("Copy"));
  chip->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %4; border: 1px solid %2; border-radius: 8px; padding: 8px 14px;"
                                     " font-size: 13px; font-weight: 400; }"
                                     "QPushButton:hover { background: %3; }")
                          .arg(AppTheme::css(AppTheme::surfaceContainerHighest), AppTheme::css(AppTheme::outline),
                               AppTheme::css(AppTheme::surface), AppTheme::css(AppTheme::secondary)));
  QFont mono(QStringLiteral("DejaVu Sans Mono"));
  // The hint makes Qt fall back to another monospaced font where the named one is not installed.
  mono.setStyleHint(QFont::Monospace);
  mono.setPixelSize(13);
  chip->setFont(mono);
  // The styled button lays the key out flush against its icon (a long key
  // ran into it): the copy symbol brings its own 8 px gap.
  QPixmap copy(QSize(24, 16) * 2);
  // The pixmap is 48 × 32 real pixels at ratio 2, so the painter works in a 24 × 16 logical area.
  // The glyph is drawn from x = 8 to 24, and the empty 8 px end up between key and symbol.
  copy.setDevicePixelRatio(2);
  copy.fill(Qt::transparent);
  {
    QPainter p(&copy);
    p.drawPixmap(QPoint(8, 0), shell::glyphIcon(Glyph::copy, AppTheme::onSurfaceVariant, 16).pixmap(QSize(16, 16), 2.0));
  }
  chip->setIcon(QIcon(copy));
  chip->setIconSize(QSize(24, 16));
  chip->setLayoutDirection(Qt::RightToLeft);  // the copy symbol after the key
  secretText_ = new QLabel(chip);  // holds the key; the button shows it
  secretText_->hide();
  chip->setMinimumHeight(38);
  // Copies from the hidden label, not from the button: a button's text gives "&" a special
  // meaning, while the label holds the key as refreshSetupCard() set it.
  connect(chip, &QPushButton::clicked, this, [this] {
    QApplication::clipboard()->setText(secretText_->text());
    snack(QStringLiteral("Secret key copied to clipboard"), false, 2000);
  });
  secretChip_ = chip;
  ccol->addWidget(chip, 0, Qt::AlignHCenter);
  col->addWidget(qrCard_);
  col->addWidget(infoBox(QStringLiteral("Open Google Authenticator, Authy, or any TOTP app. Tap \"+\" to add a new "
                                        "account and scan the QR code above."),
                         w));
  setupCode_ = new AppFormField(QStringLiteral("6-digit code from app"), Glyph::pin, false, w);
  setupCode_->edit()->setInputMethodHints(Qt::ImhDigitsOnly);
  col->addWidget(setupCode_);
  // The doubled ampersand shows as a single "&"; one alone would mark a keyboard shortcut.
  setupSubmit_ = new SubmitButton(QStringLiteral("Verify && Complete Setup"), w);
  connect(setupSubmit_, &QPushButton::clicked, this, [this] { submit(AuthView::totpSetup); });
  col->addWidget(setupSubmit_);
  setupBack_ = makeLink(QStringLiteral("Back to Sign In"), w);
  setupBack_->setObjectName(QStringLiteral("setupBackLink"));
  connect(setupBack_, &QPushButton::clicked, this, [this] {
    const auto& v = ctx_.auth().value();
    // Remembers which setup the user left. Without this the next auth change would find the same
    // pending setup and open this view again. A different setup still opens, and submitRegister()
    // forgets the dismissal.
    if (v && v->pendingTotp) dismissedTotp_ = v->pendingTotp;
    setView(AuthView::login);
  });
  col->addWidget(setupBack_, 0, Qt::AlignHCenter);
  chain({setupCode_}, AuthView::totpSetup);
  return w;
}

QWidget* RegisterLoginScreen::buildForgotTotpForm() {
  auto* w = new QWidget(this);
  w->setObjectName(QStringLiteral("forgotPasswordTotpForm"));
  auto* col = new QVBoxLayout(w);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(14);
  col->addWidget(infoBox(QStringLiteral("Enter your username and the current 6-digit code from your authenticator app "
                                        "to verify your identity."),
                         w));
  forgotUser_ = new AppFormField(QStringLiteral("Username"), Glyph::person, false, w);
  forgotCode_ = new AppFormField(QStringLiteral("6-digit authenticator code"), Glyph::pin, false, w);
  forgotCode_->edit()->setInputMethodHints(Qt::ImhDigitsOnly);
  col->addWidget(forgotUser_);
  col->addWidget(forgotCode_);
  forgotSubmit_ = new SubmitButton(QStringLiteral("Verify Identity"), w);
  connect(forgotSubmit_, &QPushButton::clicked, this, [this] { submit(AuthView::forgotPasswordTotp); });
  col->addWidget(forgotSubmit_);
  identityBack_ = makeLink(QStringLiteral("Back to Sign In"), w);
  identityBack_->setObjectName(QStringLiteral("identityBackLink"));
  connect(identityBack_, &QPushButton::clicked, this, [this] { setView(AuthView::login); });
  col->addWidget(identityBack_, 0, Qt::AlignHCenter);
  chain({forgotUser_, forgotCode_}, AuthView::forgotPasswordTotp);
  return w;
}

// The last step of the forgotten-password path. It depends on resetToken_ and resetUsername_,
// which submitForgotPasswordTotp() stores before it switches here.
QWidget* RegisterLoginScreen::buildResetForm() {
  auto* w = new QWidget(this);
  w->setObjectName(QStringLiteral("forgotPasswordResetForm"));
  auto* col = new QVBoxLayout(w);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(14);
  verifiedBanner_ = new QLabel(w);
  verifiedBanner_->setObjectName(QStringLiteral("verifiedBanner"));
  verifiedBanner_->setWordWrap(true);
  verifiedBanner_->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; border: 1px solid %3; border-radius: 10px;"
                                                " padding: 12px 14px; font-size: 13px; font-weight: 600; }")
                                     .arg(AppTheme::css(AppTheme::primaryContainer), AppTheme::css(AppTheme::onPrimaryContainer),
                                          AppTheme::css(AppTheme::outlineVariant)));
  col->addWidget(verifiedBanner_);
  newPassword_ = new AppFormField(QStringLiteral("New Password"), Glyph::lock, true, w);
  newConfirm_ = new AppFormField(QStringLiteral("Confirm New Password"), Glyph::lock, true, w);
  col->addWidget(newPassword_);
  col->addWidget(newConfirm_);
  resetSubmit_ = new SubmitButton(QStringLiteral("Reset Password"), w);
  connect(resetSubmit_, &QPushButton::clicked, this, [this] { submit(AuthView::forgotPasswordReset); });
  col->addWidget(resetSubmit_);
  resetBack_ = makeLink(QStringLiteral("Back to Sign In"), w);
  resetBack_->setObjectName(QStringLiteral("resetBackLink"));
  connect(resetBack_, &QPushButton::clicked, this, [this] {
    // Leaving drops the verified identity, so coming back means verifying again. It is cleared
    // before setView() because the redraw in there decides whether the banner shows.
    resetUsername_.reset();
    resetToken_.reset();
    setView(AuthView::login);
  });
  col->addWidget(resetBack_, 0, Qt::AlignHCenter);
  chain({newPassword_, newConfirm_}, AuthView::forgotPasswordReset);
  return w;
}

// Has a button for each view, and redraw() uses the result without a null test. A new view
// therefore needs a case here before it joins the list in redraw().
SubmitButton* RegisterLoginScreen::submitButton(AuthView view) const {
  switch (view) {
    case AuthView::login:
      return loginSubmit_;
    case AuthView::register_:
      return registerSubmit_;
    case AuthView::totpSetup:
      return setupSubmit_;
    case AuthView::forgotPasswordTotp:
      return forgotSubmit_;
    case AuthView::forgotPasswordReset:
      return resetSubmit_;
  }
  return nullptr;
}

// Sign-in and registration have no back link and give null, so callers must test the result.
QPushButton* RegisterLoginScreen::backLink(AuthView view) const {
  switch (view) {
    case AuthView::totpSetup:
      return setupBack_;
    case AuthView::forgotPasswordTotp:
      return identityBack_;
    case AuthView::forgotPasswordReset:
      return resetBack_;
    default:
      return nullptr;
  }
}

bool RegisterLoginScreen::showsProgressOnly() const { return pages_->currentWidget() == progressPage_; }

// Reports the state redraw() has set, which holds even while the screen itself is not on display.
bool RegisterLoginScreen::modeToggleShown() const { return !modeToggle_->isHidden(); }

QString RegisterLoginScreen::title() const { return title_->text(); }
QString RegisterLoginScreen::subtitle() const { return subtitle_->text(); }

// Sign-in, registration and setup go through the auth holder, so its loading state blocks all
// three together. The identity check and the reset have flags of their own and block only their
// own form.
bool RegisterLoginScreen::viewBusy(AuthView view) const {
  const bool holderBusy = ctx_.auth().isLoading();
  switch (view) {
    case AuthView::login:
    case AuthView::register_:
    case AuthView::totpSetup:
      return holderBusy || setupBusy_;
    case AuthView::forgotPasswordTotp:
      return identityBusy_;
    case AuthView::forgotPasswordReset:
      return resetBusy_;
  }
  return false;
}

// Switches the form and fades it in. Asking for the current view does nothing, so a repeated call
// neither restarts the fade nor moves the page. view_ is set first because redraw() reads it.
void RegisterLoginScreen::setView(AuthView view) {
  if (view == view_) return;
  view_ = view;
  forms_->setCurrentIndex(int(view));
  fade_->setEnabled(true);
  fade_->setOpacity(0);
  // Stopping early does not emit finished, so the handler that disables the effect does not run
  // between two quick switches and the new fade plays in full.
  fadeAnim_->stop();
  fadeAnim_->start();
  redraw();
}

// Turns a change of the auth holder into a view or a navigation. The order of the branches
// matters: a pending authenticator setup comes before the dashboard. While the holder is loading,
// no branch applies and only the busy states are refreshed.
void RegisterLoginScreen::onAuthChanged() {
  auto& auth = ctx_.auth();
  const bool data = auth.status() == StateHolderBase::Status::Data && auth.value();
  // Replaced only by real data, so a loading or failed request leaves the last state in place and
  // the forms do not give way to the progress ring.
  if (data) lastAuthState_ = auth.value();
  if (data) {
    const AuthState& s = *auth.value();
    // Skips the setup the user has just left with "Back to Sign In", and does nothing if the setup
    // view is already open.
    if (s.pendingTotp && view_ != AuthView::totpSetup && s.pendingTotp != dismissedTotp_) {
      setView(AuthView::totpSetup);
    } else if (s.serviceTokenConfirmed && s.userKnown && s.userSessionToken) {
      redraw();
      ctx_.router().go(QStringLiteral("/dashboard"));
      // Leaves right after navigating; the redraw has been done before, so nothing on this screen
      // is touched once the router has been called.
      return;
    } else if (s.userKnown && !s.userSessionToken && view_ == AuthView::register_) {
      // Applies to the registration view only, so somebody in the middle of a password reset is
      // not pulled back to sign-in.
      setView(AuthView::login);
    }
  } else if (auth.hasError() && auth.error()) {
    AppNotification::showError(this, apiErrorMessage(auth.error()));
  }
  redraw();
}

// Fills the QR image and the manual key from the pending setup. Without a QR text the whole card
// is hidden, key included, as both live in the same frame.
void RegisterLoginScreen::refreshSetupCard() {
  const auto& v = ctx_.auth().value();
  // Prefers the holder's current setup and falls back to the last good state, so the code stays on
  // screen if the holder carries no pending setup while a verification runs or after it fails.
  const std::optional<TotpSetupData> e = (v && v->pendingTotp) ? v->pendingTotp : lastAuthState_ ? lastAuthState_->pendingTotp : std::nullopt;
  const QString qr = e ? e->qrCode : QString();
  const QString secret = e ? e->totpSecret : QString();
  qrCard_->setVisible(!qr.isEmpty());
  if (!qr.isEmpty()) {
    QImage image;
    // Strict decoding returns an empty array for malformed Base64. Empty bytes, like bytes that
    // are not a PNG, leave the image null and lead to the placeholder icon below.
    const QByteArray bytes = QByteArray::fromBase64(qr.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!bytes.isEmpty()) image.loadFromData(bytes, "PNG");
    if (!image.isNull()) {
      // Scaled in real pixels, then tagged with the ratio: at ratio 2 the image is 360 px wide and
      // is shown at 180. Fast transformation does not blend neighbouring pixels, which keeps the
      // squares of the code crisp.
      QPixmap pm = QPixmap::fromImage(image.scaled(QSize(180, 180) * devicePixelRatioF(), Qt::KeepAspectRatio,
                                                   Qt::FastTransformation));
      pm.setDevicePixelRatio(devicePixelRatioF());
      qrImage_->setPixmap(pm);
      qrImage_->setProperty("placeholder", false);
    } else {
      qrImage_->setPixmap(shell::glyphIcon(Glyph::qrCode, QColor(0xFF9CA3AF), 96).pixmap(QSize(96, 96), devicePixelRatioF()));
      qrImage_->setProperty("placeholder", true);
    }
  }
  secretCaption_->setVisible(!qr.isEmpty() && !secret.isEmpty());
  secretChip_->setVisible(!qr.isEmpty() && !secret.isEmpty());
  secretText_->setText(secret);
  static_cast<QPushButton*>(secretChip_)->setText(secret);
}

// Brings every widget in line with the current state. It can be called at any time and as often as
// needed, and every change of view, auth state or busy flag ends here.
void RegisterLoginScreen::redraw() {
  const std::optional<AuthState>& s = lastAuthState_;
  // Without a confirmed service token only the ring is shown and the forms stay untouched; the
  // call that finds the token confirmed brings them up to date.
  if (!s || !s->serviceTokenConfirmed) {
    pages_->setCurrentWidget(progressPage_);
    return;
  }
  // The form appears where only the progress ring was: its first field.
  if (showsProgressOnly()) focusFirst(this, [this] { return firstField(); });
  // Must follow the showsProgressOnly() test above, which is false once this page is current; the
  // focus would then not be moved.
  pages_->setCurrentIndex(1);
  const bool toggle = view_ == AuthView::login || view_ == AuthView::register_;
  modeToggle_->setVisible(toggle);
  // On the setup and password views both calls pass false, so neither option is left chosen when
  // the switch appears again.
  static_cast<ToggleOption*>(signInToggle_)->setChosen(view_ == AuthView::login);
  static_cast<ToggleOption*>(registerToggle_)->setChosen(view_ == AuthView::register_);
  switch (view_) {
    case AuthView::login:
      title_->setText(QStringLiteral("Welcome"));
      subtitle_->setText(QStringLiteral("Sign in to your account to continue"));
      break;
    case AuthView::register_:
      title_->setText(QStringLiteral("Welcome"));
      subtitle_->setText(QStringLiteral("Create an account to get started"));
      break;
    case AuthView::totpSetup:
      title_->setText(QStringLiteral("Set Up Authenticator"));
      subtitle_->setText(QStringLiteral("Scan the QR code with your authenticator app"));
      break;
    case AuthView::forgotPasswordTotp:
      title_->setText(QStringLiteral("Forgot Password"));
      subtitle_->setText(QStringLiteral("Enter your username and authenticator code"));
      break;
    case AuthView::forgotPasswordReset:
      title_->setText(QStringLiteral("Reset Password"));
      subtitle_->setText(QStringLiteral("Enter a new password for your account"));
      break;
  }
  refreshSetupCard();
  // The banner depends only on resetUsername_, so it names an account exactly as long as a
  // verified identity is held.
  verifiedBanner_->setVisible(resetUsername_.has_value());
  if (resetUsername_) verifiedBanner_->setText(QStringLiteral("Identity verified for ") + *resetUsername_);
  for (AuthView v : {AuthView::login, AuthView::register_, AuthView::totpSetup, AuthView::forgotPasswordTotp,
                     AuthView::forgotPasswordReset})
    submitButton(v)->setBusy(viewBusy(v));
  // The links are blocked together with their form's submit button, so the user cannot leave a
  // view while its request is still running.
  forgotLink_->setEnabled(!viewBusy(AuthView::login));
  setupBack_->setEnabled(!viewBusy(AuthView::totpSetup));
  identityBack_->setEnabled(!viewBusy(AuthView::forgotPasswordTotp));
  resetBack_->setEnabled(!viewBusy(AuthView::forgotPasswordReset));
}

void RegisterLoginScreen::snack(const QString& t, bool isError, int ms) {
  AppNotification::show(this, t, isError ? NotificationType::error : NotificationType::success,
                        std::chrono::milliseconds(ms));
}

void RegisterLoginScreen::submit(AuthView view) {
  switch (view) {
    case AuthView::login:
      return submitLogin();
    case AuthView::register_:
      return submitRegister();
    case AuthView::totpSetup:
      return submitTotpSetup();
    case AuthView::forgotPasswordTotp:
      return submitForgotPasswordTotp();
    case AuthView::forgotPasswordReset:
      return submitResetPassword();
  }
}

namespace {
// Runs the rules; every field shows its first failing message (or none).
bool validate(const QList<std::pair<AppFormField*, QString>>& results) {
  bool ok = true;
  for (const auto& [field, message] : results) {
    field->setError(message);
    ok = ok && message.isEmpty();
  }
  return ok;
}
}  // namespace

// The username is sent trimmed, the password exactly as typed. Only emptiness is checked here; the
// minimum length applies to new passwords. The outcome arrives through onAuthChanged().
void RegisterLoginScreen::submitLogin() {
  if (!validate({{loginUser_, auth_rules::username(loginUser_->text())},
                 {loginPassword_, auth_rules::loginPassword(loginPassword_->text())}}))
    return;
  ctx_.auth().userLogin(loginUser_->text().trimmed(), loginPassword_->text());
}

void RegisterLoginScreen::submitRegister() {
  if (!validate({{regUser_, auth_rules::username(regUser_->text())},
                 {regEmail_, auth_rules::email(regEmail_->text())},
                 {regPassword_, auth_rules::newPassword(regPassword_->text())},
                 {regConfirm_, auth_rules::confirmation(regConfirm_->text(), regPassword_->text())}}))
    return;
  // A new registration may bring up a setup equal to the one dismissed before; forgetting the
  // dismissal lets onAuthChanged() open it.
  dismissedTotp_.reset();
  ctx_.auth().registerUser(regUser_->text().trimmed(), regEmail_->text().trimmed(), regPassword_->text());
}

// Confirms the authenticator setup with the first code. setupBusy_ covers the time until the
// callback, in addition to the holder's own loading state, and viewBusy() joins the two.
void RegisterLoginScreen::submitTotpSetup() {
  if (!validate({{setupCode_, auth_rules::code(setupCode_->text())}})) return;
  const auto& v = ctx_.auth().value();
  // Copied out before the request starts, because v refers to the holder's own value and that may
  // change while the request runs.
  const QString username = (v && v->pendingTotp) ? v->pendingTotp->username : QString();
  setupBusy_ = true;
  redraw();
  // The answer can arrive after the screen is gone; the guarded pointer is then null and the
  // callback returns without touching it.
  QPointer<RegisterLoginScreen> self(this);
  ctx_.auth().verifyRegistrationTotp(username, setupCode_->text().trimmed(), [self] {
    if (!self) return;
    self->setupBusy_ = false;
    self->redraw();
  });
}

void RegisterLoginScreen::submitForgotPasswordTotp() {
  if (!validate({{forgotUser_, auth_rules::username(forgotUser_->text())},
                 {forgotCode_, auth_rules::code(forgotCode_->text())}}))
    return;
  // Captured by value for the callback, so the banner names the account that was verified whatever
  // the field holds by then.
  const QString username = forgotUser_->text().trimmed();
  identityBusy_ = true;
  redraw();
  QPointer<RegisterLoginScreen> self(this);
  ctx_.auth().verifyForgotPasswordTotp(username, forgotCode_->text().trimmed(), this, [self, username](Result<QString> r) {
    if (!self) return;
    // Cleared before the view changes, so the redraw within setView() no longer sees the request
    // as running.
    self->identityBusy_ = false;
    if (r.ok()) {
      // Name and token are stored before the switch, as the redraw inside setView() fills the
      // banner from them.
      self->resetUsername_ = username;
      self->resetToken_ = r.value();
      self->setView(AuthView::forgotPasswordReset);
    } else {
      self->snack(r.error()->displayText(), true, 4000);
    }
    // Needed for the failure path, where the view stays the same and nothing else would make the
    // button usable again.
    self->redraw();
  });
}

// Sets the new password with the token from the identity check. Success forgets the identity and
// returns to sign-in. A failure that may have reached the server goes back to the identity check,
// while a refused connection stays here with the token kept for another try.
void RegisterLoginScreen::submitResetPassword() {
  if (!validate({{newPassword_, auth_rules::newPassword(newPassword_->text())},
                 {newConfirm_, auth_rules::confirmation(newConfirm_->text(), newPassword_->text())}}))
    return;
  resetBusy_ = true;
  redraw();
  QPointer<RegisterLoginScreen> self(this);
  ctx_.auth().resetPassword(resetToken_.value_or(QString()), newPassword_->text(), this, [self](Result<app::Done> r) {
    if (!self) return;
    self->resetBusy_ = false;
    if (r.ok()) {
      self->resetUsername_.reset();
      self->resetToken_.reset();
      self->setView(AuthView::login);
      self->snack(QStringLiteral("Password updated. Please sign in."), false, 4000);
      // The form widgets live as long as the screen, so without clearing the new password would
      // still be in the fields at the next reset.
      self->newPassword_->edit()->clear();
      self->newConfirm_->edit()->clear();
    } else {
      self->snack(r.error()->displayText(), true, 4000);
      if (reachedServer(r.error())) {
        // The token is spent by any answer: the identity must be checked again.
        self->resetToken_.reset();
        // Goes together with the token, so the banner never claims a verified identity when there
        // is no token to act on.
        self->resetUsername_.reset();
        self->setView(AuthView::forgotPasswordTotp);
      }
    }
    self->redraw();
  });
}

}  // namespace korvane::app

// Ties the "/auth" route to this screen. The widget is created without a parent, so whoever
// receives it has to take ownership.
KORVANE_REGISTER_PAGE("/auth", [](korvane::app::PageContext& page) -> QWidget* {
  return new korvane::app::RegisterLoginScreen(page.app);
});
