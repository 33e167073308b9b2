/*
 * Shows the configured cameras as a grid of cards and carries out what the operator asks of them,
 * with app-bar actions and a details dialog beside it. The list lives in the holder from
 * cameraListProvider: requests go to it, and its change signal makes the screen redraw, replacing
 * only the cards whose camera or start request changed. Cards send no requests themselves; their
 * clicks come back to the screen as signals. Busy and starting cameras are remembered by id on the
 * screen, so they outlive a replaced card. A start is polled until it has an outcome, and a
 * generation number tells it from a later start of the same camera.
 */
#include "features/cameras/cameras_screen.h"

#include <QDialog>
#include <QGraphicsDropShadowEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "features/cameras/camera_dialogs.h"
#include "features/cameras/camera_format.h"
#include "features/cameras/camera_icons.h"
#include "features/cameras/camera_list_state.h"
#include "features/cameras/camera_snapshot.h"
#include "features/cameras/camera_widgets.h"
#include "ui/app_notification.h"
#include "ui/app_theme.h"
#include "ui/base_dialog.h"
#include "ui/accessibility.h"

namespace korvane::app {

namespace {

// State colours: green for running, grey for stopped, orange for starting or a warning. QColor
// ignores the alpha byte of a plain QRgb, so these are opaque; translucent uses take a copy and
// call setAlphaF.
const QColor kGreen{0xFF22C55E};
const QColor kGrey{0xFF6B7280};
const QColor kOrange{0xFFFB923C};
const QColor kStreamGreen{0xFF16A34A};

QString quoted(const QString& name) { return u'"' + name + u'"'; }
// Gives the toasts one wording: a name of Gate and an outcome of "stopped" become: Camera "Gate"
// stopped. The outcome follows a space and gets no full stop.
QString cameraText(const QString& name, const QString& outcome) {
  return QStringLiteral("Camera ") + quoted(name) + u' ' + outcome;
}

// A 16:9 framed box standing where a camera's picture would; the kinds
// below write their text in it.
class PreviewFrame : public QWidget {
 public:
  // The size policy announces that the height depends on the width, in step with the overrides
  // below, so a layout asks heightForWidth instead of using a fixed height.
  PreviewFrame(const QString& objectName, QWidget* parent) : QWidget(parent) {
    QSizePolicy sp(QSizePolicy::Expanding, QSizePolicy::Preferred);
    sp.setHeightForWidth(true);
    setSizePolicy(sp);
    setObjectName(objectName);
  }
  bool hasHeightForWidth() const override { return true; }
  // Multiplying before dividing keeps the integer result close: 384 gives 3456 / 16 = 216, the
  // same as sizeHint. With 9 / 16 first the height would be 0.
  int heightForWidth(int w) const override { return w * 9 / 16; }
  QSize sizeHint() const override { return {384, 216}; }

 protected:
  // The frame, then the title and subtitle below the middle.
  void paintFrame(QPainter& p, const QString& title, const QColor& titleColor, const QString& subtitle) {
    p.setRenderHint(QPainter::Antialiasing);
    AppTheme::paintCard(p, rect(), AppTheme::windowBackground, AppTheme::outline);
    // Text is placed from the middle down: the title takes 4 to 24 px below it and the subtitle
    // starts at 26. The upper half stays free for what a subclass puts there, an icon or a
    // spinner.
    const QPointF c = QRectF(rect()).center();
    p.setPen(titleColor);
    p.setFont(AppTheme::font(14, 600));
    p.drawText(QRectF(0, c.y() + 4, width(), 20), Qt::AlignHCenter, title);
    p.setPen(kGrey);
    p.setFont(AppTheme::font(12));
    p.drawText(QRectF(0, c.y() + 26, width(), 18), Qt::AlignHCenter, subtitle);
  }
};

// The preview of a camera that is not running.
class OfflinePreview : public PreviewFrame {
 public:
  OfflinePreview(const QString& subtitle, QWidget* parent)
      : PreviewFrame(QStringLiteral("offlinePreview"), parent), subtitle_(subtitle) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    paintFrame(p, QStringLiteral("Camera Offline"), AppTheme::onSurfaceVariant, subtitle_);
    const QPointF c = QRectF(rect()).center();
    // Drawn after the frame, whose card would otherwise cover it. The 40 px icon ends 4 px above
    // the middle, which leaves 8 px to the title.
    paintCamIcon(p, QRectF(c.x() - 20, c.y() - 44, 40, 40), CamIcon::cameraOff, kGrey);
  }

 private:
  QString subtitle_;
};

// The preview of a camera whose start is under way.
class StartingPreview : public PreviewFrame {
 public:
  explicit StartingPreview(QWidget* parent)
      : PreviewFrame(QStringLiteral("startingPreview"), parent), spinner_(new Spinner(32, kOrange, this)) {}

 protected:
  void resizeEvent(QResizeEvent*) override {
    // The spinner is in no layout, so it has to be moved by hand on each resize. Its 32 px begin
    // 44 above the middle and end 12 above it, clear of the title that paintFrame draws.
    spinner_->move((width() - spinner_->width()) / 2, height() / 2 - 44);
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    paintFrame(p, QStringLiteral("Starting camera..."), AppTheme::onSurface,
               QStringLiteral("Waiting for the first frames from its source"));
  }

 private:
  Spinner* spinner_;
};

// A filled button that shows a spinner in place of its icon while busy.
class SpinnerButton : public QPushButton {
 public:
  SpinnerButton(QWidget* parent) : QPushButton(parent), spinner_(new Spinner(14, Qt::white, this)) {
    // Hidden explicitly, since a child would otherwise appear together with its button. From then
    // on setBusy decides whether it shows.
    spinner_->hide();
  }
  Spinner* spinner() const { return spinner_; }
  void setBusy(bool busy, const QIcon& icon) {
    // A blank icon of the same size keeps the button's width and the text's
    // place; the spinner turns where the icon was.
    QPixmap blank(iconSize());
    blank.fill(Qt::transparent);
    setIcon(busy ? QIcon(blank) : icon);
    spinner_->setVisible(busy);
    // Placed here as well as on resize: the text, the icon size or the spinner's size may have
    // changed since, without the button itself being resized.
    place();
  }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QPushButton::resizeEvent(e);
    place();
  }

 private:
  void place() {
    // Works out where the centred icon and text group begins, taking 4 px between the two, then
    // centres the spinner on the icon's place. With a 120 px button, a 16 px icon and 30 px of
    // text the group is 50 wide and starts at 35; a 14 px spinner goes to 36. If the text is wider
    // than the button the result turns negative, and the spinner stays 2 px from the edge.
    const int group = iconSize().width() + 4 + fontMetrics().horizontalAdvance(text());
    const int x = (width() - group) / 2 + (iconSize().width() - spinner_->width()) / 2;
    spinner_->move(std::max(2, x), (height() - spinner_->height()) / 2);
  }
  Spinner* spinner_;
};

QLabel* dot(const QColor& colour, int size, bool glow, QWidget* parent) {
  auto* d = new QLabel(parent);
  d->setFixedSize(size, size);
  // Half the size as radius makes the square label a disc; the integer division gives 3 px for
  // both size 6 and size 7.
  d->setStyleSheet(QStringLiteral("background: %1; border-radius: %2px;").arg(AppTheme::css(colour)).arg(size / 2));
  if (glow) {
    // A shadow without offset spreads evenly to all sides and so reads as a glow. The label takes
    // ownership of the effect.
    auto* e = new QGraphicsDropShadowEffect(d);
    e->setColor(colour);
    e->setBlurRadius(8);
    e->setOffset(0, 0);
    d->setGraphicsEffect(e);
  }
  return d;
}

}  // namespace

// One column for each full 420 px, from 1 to 6: 1300 gives 3, 400 gives 0 and is raised to 1, 3000
// gives 7 and is cut to 6. The result is never 0, so layoutGrid can divide by it, and its loop
// over the columns relies on the upper bound of 6.
int cameraGridColumns(int width) { return std::clamp(width / 420, 1, 6); }

// This text and the colour below come from the camera alone and know nothing of a start requested
// here, so callers use "STARTING" in orange instead while cameraLook says starting.
QString _getStatusText(const Camera& camera) { return camera.status.toUpper(); }
QColor _getStatusColor(const Camera& camera) { return camera.isActive() ? kGreen : kGrey; }

// The one place that turns a camera and a pending start into what is shown and offered; the card,
// the details dialog and the toggle question all use it, so they agree with each other. Live and
// starting never hold together.
CameraLook cameraLook(const Camera& camera, bool startRequested) {
  CameraLook look;
  // A start asked for here outranks a status from before it.
  look.live = camera.isRunning() && !startRequested;
  // An error outranks even a requested start: the camera then counts as not starting, so no
  // spinner is shown for it.
  const bool failing = camera.status.compare(QLatin1String("error"), Qt::CaseInsensitive) == 0;
  look.starting = !look.live && !failing && (startRequested || camera.isActivated());
  // Wider than live or starting: a camera the server holds activated while its status is "error"
  // is neither, yet it still gets "Stop" rather than "Start".
  look.stoppable = look.live || look.starting || camera.isActivated();
  return look;
}

// ---------------------------------------------------------------- card

CameraCard::CameraCard(AppContext& ctx, const Camera& camera, bool startRequested, QWidget* parent)
    : QFrame(parent), camera_(camera), startRequested_(startRequested), look_(cameraLook(camera, startRequested)) {
  // The look is fixed for the card's lifetime. Apart from setBusy nothing here changes after
  // construction; when the camera or its start request changes, the screen's redraw builds a new
  // card.
  const bool running = look_.live;
  const bool starting = look_.starting;
  setObjectName(QStringLiteral("cameraCard"));
  // The horizontal hint is ignored so that the grid column alone sets the width; a long name or
  // address is elided instead of widening its column.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  QColor border = kGreen;
  border.setAlphaF(0.3);
  // The selector by object name keeps the border and background on the card itself; without it the
  // child labels would inherit the rule.
  setStyleSheet(QStringLiteral("#cameraCard { background: %1; border: %2px solid %3; border-radius: 12px; }")
                    .arg(AppTheme::css(AppTheme::surface))
                    .arg(running ? 2 : 1)
                    .arg(AppTheme::css(running ? border : AppTheme::outline)));
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(16, 16, 16, 16);
  v->setSpacing(14);

  // Starting is asked first, but the order decides nothing, as cameraLook never sets both flags.
  // The last branch also takes a camera that is stoppable without being live or starting, one in
  // "error" that the server still holds, and its subtitle says so.
  if (starting)
    preview_ = new StartingPreview(this);
  else if (running)
    preview_ = new CameraSnapshot(ctx, camera.cameraId, this);
  else
    preview_ = new OfflinePreview(look_.stoppable ? QStringLiteral("The server keeps trying its source")
                                                  : QStringLiteral("Start camera to view feed"),
                                  this);
  v->addWidget(preview_);

  auto* header = new QHBoxLayout;
  header->setSpacing(12);
  header->addWidget(makeIconTile(CamIcon::camera, running ? kGreen : kGrey, 40, 22, this), 0, Qt::AlignTop);
  auto* titleColumn = new QVBoxLayout;
  titleColumn->setSpacing(4);
  auto* name = new ElidedLabel(camera.name, this);
  name->setObjectName(QStringLiteral("cameraName"));
  name->setFont(AppTheme::font(16, 600));
  // The label may cut the name, so the tooltip carries it in full.
  name->setToolTip(camera.name);
  titleColumn->addWidget(name);
  auto* liveRow = new QHBoxLayout;
  liveRow->setSpacing(6);
  const QColor stateColour = starting ? kOrange : running ? kGreen : kGrey;
  liveRow->addWidget(dot(stateColour, 6, running, this), 0, Qt::AlignVCenter);
  live_ = makeText(starting  ? QStringLiteral("Starting...")
                   : running ? QStringLiteral("Live")
                             : QStringLiteral("Offline"),
                   12, 500, stateColour, this);
  liveRow->addWidget(live_);
  liveRow->addStretch(1);
  titleColumn->addLayout(liveRow);
  header->addLayout(titleColumn, 1);
  // The stored status reads "inactive" until the camera's first frame.
  badge_ = starting ? makeStatusBadge(QStringLiteral("STARTING"), kOrange, this)
                    : makeStatusBadge(_getStatusText(camera), _getStatusColor(camera), this);
  header->addWidget(badge_, 0, Qt::AlignTop);
  v->addLayout(header);

  // The order here is the order of the rows and of infoTexts. An empty monitoring line reads "0
  // monitoring points".
  const QList<QPair<CamIcon, QString>> info = {
      {CamIcon::pin, camera.location},
      {CamIcon::link, cardStreamAddress(camera.rtspUrl)},
      {CamIcon::line, QString::number(camera.monitoringLine.size()) + QStringLiteral(" monitoring points")}};
  auto* infoBox = new QVBoxLayout;
  infoBox->setSpacing(6);
  for (const auto& [icon, text] : info) {
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(makeIconLabel(icon, AppTheme::onSurfaceVariant, 14, this));
    auto* l = new ElidedLabel(text, this);
    l->setFont(AppTheme::font(13));
    l->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::css(AppTheme::onSurfaceVariant)));
    // The row shows a short form of the address, the tooltip the longer masked one. An RTSP
    // address can carry a user name and password, so the raw value must not be put here.
    if (icon == CamIcon::link) l->setToolTip(maskStreamUrl(camera.rtspUrl));
    info_.append(l);
    row->addWidget(l, 1);
    infoBox->addLayout(row);
  }
  v->addLayout(infoBox);

  auto* row1 = new QHBoxLayout;
  row1->setSpacing(8);
  // The local pointer keeps the concrete type for spinner(); toggle_ is used as a plain button
  // elsewhere and cast back in setBusy, so it must always hold a SpinnerButton.
  auto* toggle = new SpinnerButton(this);
  toggle_ = toggle;
  toggleSpinner_ = toggle->spinner();
  toggle_->setObjectName(QStringLiteral("toggleButton"));
  const bool stoppable = look_.stoppable;
  toggle_->setText(stoppable ? QStringLiteral("Stop") : QStringLiteral("Start"));
  const QColor toggleColour = stoppable ? kOrange : kGreen;
  {
    // makeFilledButton returns a plain QPushButton, so a temporary one is built only to copy its
    // style, icon and icon size. It has no parent and would leak without the delete; what was
    // copied are values and stays valid.
    auto* model = makeFilledButton(toggle_->text(), stoppable ? CamIcon::stop : CamIcon::play, toggleColour);
    toggle_->setStyleSheet(model->styleSheet());
    toggle_->setIcon(model->icon());
    toggle_->setIconSize(model->iconSize());
    toggle_->setCursor(Qt::PointingHandCursor);
    delete model;
  }
  stream_ = makeFilledButton(QStringLiteral("Stream"), CamIcon::camera, kStreamGreen, this);
  stream_->setObjectName(QStringLiteral("streamButton"));
  row1->addWidget(toggle_, 1);
  row1->addWidget(stream_, 1);
  v->addLayout(row1);
  auto* row2 = new QHBoxLayout;
  row2->setSpacing(8);
  details_ = makeOutlinedButton(QStringLiteral("Details"), CamIcon::info, AppTheme::secondary, this);
  edit_ = makeOutlinedButton(QStringLiteral("Edit"), CamIcon::edit, AppTheme::secondary, this);
  delete_ = makeOutlinedButton(QStringLiteral("Delete"), CamIcon::trash, AppTheme::error, this);
  for (auto* b : {details_, edit_, delete_}) row2->addWidget(b, 1);
  v->addLayout(row2);

  // Clicks are passed on as the card's own signals without arguments. The screen binds the camera
  // when it connects them in redraw.
  connect(toggle_, &QPushButton::clicked, this, &CameraCard::toggle);
  connect(stream_, &QPushButton::clicked, this, &CameraCard::viewStream);
  connect(details_, &QPushButton::clicked, this, &CameraCard::details);
  connect(edit_, &QPushButton::clicked, this, &CameraCard::edit);
  connect(delete_, &QPushButton::clicked, this, &CameraCard::remove);
  // Gives the buttons their first enabled state and the toggle its icon. It has to come after all
  // five exist, since setBusy touches each of them.
  setBusy(false);
}

void CameraCard::setBusy(bool busy) {
  // While a request runs all buttons are off, so a second action on the same camera cannot be
  // started from its card. The end of it does not simply enable everything: "Stream" also needs a
  // live look.
  busy_ = busy;
  toggle_->setEnabled(!busy);
  static_cast<SpinnerButton*>(toggle_)->setBusy(
      busy, camIcon(look_.stoppable ? CamIcon::stop : CamIcon::play, Qt::white, 16));
  stream_->setEnabled(look_.live && !busy);
  for (auto* b : {details_, edit_, delete_}) b->setEnabled(!busy);
}

QStringList CameraCard::infoTexts() const {
  QStringList out;
  // Reads the full text rather than the elided one on screen. The cast holds because the
  // constructor appends only ElidedLabels to info_.
  for (auto* l : info_) out << static_cast<ElidedLabel*>(l)->fullText();
  return out;
}
QString CameraCard::statusBadgeText() const { return badge_->text(); }
QString CameraCard::liveText() const { return live_->text(); }

// ---------------------------------------------------------------- screen

CamerasScreen::CamerasScreen(AppContext& ctx, QWidget* parent) : CamerasScreen(ctx, LiveWait{}, parent) {}

CamerasScreen::CamerasScreen(AppContext& ctx, LiveWait liveWait, QWidget* parent)
    : QWidget(parent), ctx_(ctx), liveWait_(liveWait), cameras_(cameraListProvider(ctx)) {
  // Builds the four pages of the stack, loading, error, empty and grid, once; redraw afterwards
  // only switches between them and fills the grid.
  setObjectName(QStringLiteral("camerasScreen"));
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  stack_ = new QStackedWidget(this);
  v->addWidget(stack_);

  // Filled anew by each makeCentredColumn call, so the lines after a call add to that page's
  // column and not to the one before.
  QVBoxLayout* col = nullptr;
  loadingView_ = makeCentredColumn(stack_, col);
  col->addWidget(new Spinner(36, kGreen, loadingView_), 0, Qt::AlignHCenter);
  col->addWidget(makeText(QStringLiteral("Loading cameras..."), 14, 400, AppTheme::onSurfaceVariant, loadingView_), 0,
                 Qt::AlignHCenter);
  stack_->addWidget(loadingView_);

  errorView_ = makeCentredColumn(stack_, col);
  col->addWidget(makeIconLabel(CamIcon::error, AppTheme::error, 64, errorView_), 0, Qt::AlignHCenter);
  col->addWidget(makeText(QStringLiteral("Failed to load cameras"), 20, 600, AppTheme::onSurface, errorView_), 0,
                 Qt::AlignHCenter);
  errorText_ = makeText(QString(), 13, 400, AppTheme::onErrorContainer, errorView_);
  errorText_->setObjectName(QStringLiteral("camerasErrorText"));
  errorText_->setWordWrap(true);
  errorText_->setAlignment(Qt::AlignCenter);
  errorText_->setMaximumWidth(520);
  errorText_->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border: 1px solid %3;"
                                           " border-radius: 8px; padding: 12px 16px; }")
                                .arg(AppTheme::css(AppTheme::onErrorContainer), AppTheme::css(AppTheme::errorContainer),
                                     AppTheme::css(QColor(0xEF, 0x44, 0x44, 0x66))));
  col->addWidget(errorText_, 0, Qt::AlignHCenter);
  tryAgain_ = makeFilledButton(QStringLiteral("Try Again"), CamIcon::refresh, kGreen, errorView_);
  col->addWidget(tryAgain_, 0, Qt::AlignHCenter);
  // Nothing is handled here: the outcome arrives through the holder's changed signal and redraw
  // picks the page.
  connect(tryAgain_, &QPushButton::clicked, this, [this] { cameras_.refresh(); });
  stack_->addWidget(errorView_);

  emptyView_ = makeCentredColumn(stack_, col);
  col->addWidget(makeIconLabel(CamIcon::camera, kGrey, 72, emptyView_), 0, Qt::AlignHCenter);
  col->addWidget(makeText(QStringLiteral("No cameras configured"), 20, 600, AppTheme::onSurface, emptyView_), 0,
                 Qt::AlignHCenter);
  auto* emptyText = makeText(QStringLiteral("Add your first RTSP camera to start monitoring\nand tracking license "
                                            "plates in real-time"),
                             14, 400, AppTheme::onSurfaceVariant, emptyView_);
  emptyText->setAlignment(Qt::AlignCenter);
  col->addWidget(emptyText, 0, Qt::AlignHCenter);
  col->addSpacing(8);
  emptyAdd_ = makeFilledButton(QStringLiteral("Add Your First Camera"), CamIcon::plus, kGreen, emptyView_);
  col->addWidget(emptyAdd_, 0, Qt::AlignHCenter);
  connect(emptyAdd_, &QPushButton::clicked, this, [this] { _showAddCameraDialog(); });
  stack_->addWidget(emptyView_);

  scroll_ = new QScrollArea(stack_);
  scroll_->setFocusPolicy(Qt::NoFocus);  // the cards' buttons take Tab and scroll it
  // Makes the grid host follow the viewport's width, so the columns share what is there; the
  // horizontal scroll bar can therefore stay off.
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Created without a parent because setWidget below hands it to the scroll area, which then owns
  // it.
  gridHost_ = new QWidget;
  gridHost_->setObjectName(QStringLiteral("cameraGrid"));
  grid_ = new QGridLayout(gridHost_);
  grid_->setContentsMargins(24, 24, 24, 24);
  grid_->setHorizontalSpacing(20);
  grid_->setVerticalSpacing(20);
  scroll_->setWidget(gridHost_);
  // The viewport gets its size after this screen's own resize (a screen
  // built hidden is sized on show): the columns follow the viewport.
  scroll_->viewport()->installEventFilter(this);
  stack_->addWidget(scroll_);

  // The signal covers later changes only; the direct call draws the state the holder has already,
  // such as a list loaded before this screen was made.
  connect(&cameras_, &StateHolderBase::changed, this, [this] { redraw(); });
  redraw();
}

QString CamerasScreen::view() const {
  // Compares with the three special pages; what remains is the scroll area with the cards.
  QWidget* w = stack_->currentWidget();
  if (w == loadingView_) return QStringLiteral("loading");
  if (w == errorView_) return QStringLiteral("error");
  if (w == emptyView_) return QStringLiteral("empty");
  return QStringLiteral("grid");
}

QList<CameraCard*> CamerasScreen::cards() const {
  QList<CameraCard*> out;
  // A hash has no order of its own, so order_ supplies the server list's. redraw sets both
  // together, which is why each id here has its card.
  for (qint64 id : order_) out << cards_.value(id);
  return out;
}

// Gives null for a camera without a card, for instance before the first list has arrived; callers
// must test it.
CameraCard* CamerasScreen::card(qint64 cameraId) const { return cards_.value(cameraId); }

// Brings the page and the cards in line with the holder, and may be called at any time. While
// loading or after an error it returns early and leaves the cards untouched, so the next list can
// take them over instead of building them again.
void CamerasScreen::redraw() {
  if (cameras_.isLoading()) {
    stack_->setCurrentWidget(loadingView_);
    return;
  }
  if (cameras_.hasError()) {
    errorText_->setText(cameras_.error() ? cameras_.error()->displayText() : QString());
    stack_->setCurrentWidget(errorView_);
    return;
  }
  const QList<Camera> list = cameras_.cameras();
  // Applied on every redraw, so the button stays off during a running creation even if the list is
  // published meanwhile.
  emptyAdd_->setEnabled(!creating_);
  if (list.isEmpty()) {
    stack_->setCurrentWidget(emptyView_);
  } else {
    stack_->setCurrentWidget(scroll_);
  }
  // Keep the card (and its snapshot) of a camera that did not change.
  QHash<qint64, CameraCard*> kept;
  // Each camera found is taken out of cards_, so after the loop cards_ holds exactly the cards
  // whose camera is no longer listed.
  QList<qint64> order;
  for (const Camera& c : list) {
    CameraCard* card = cards_.take(c.cameraId);
    const bool starting = starting_.contains(c.cameraId);
    // The start request is compared as well as the camera: when a start is asked for, the server's
    // data may still be the same, and the card would go on showing "Offline".
    if (card && (!(card->camera() == c) || card->isStartRequested() != starting)) {
      // The deletion waits for the event loop, so events still being handled for the card find it
      // alive. Hiding it takes it off the screen at once.
      card->deleteLater();
      card->hide();
      card = nullptr;
    }
    if (!card) {
      card = new CameraCard(ctx_, c, starting, gridHost_);
      // The handlers keep their own copy. It cannot fall behind the card, because a camera that
      // compares as different gets a new card with new connections.
      const Camera cam = c;
      connect(card, &CameraCard::toggle, this, [this, cam] { _toggleCameraStatus(cam); });
      connect(card, &CameraCard::viewStream, this, [this, cam] { _viewCameraStream(cam); });
      connect(card, &CameraCard::details, this, [this, cam] { _showCameraDetails(cam); });
      connect(card, &CameraCard::edit, this, [this, cam] { _editCamera(cam); });
      connect(card, &CameraCard::remove, this, [this, cam] { _deleteCamera(cam); });
    }
    // A new card starts as not busy; this carries a running request over from the card it
    // replaces.
    card->setBusy(busy_.contains(c.cameraId));
    kept.insert(c.cameraId, card);
    order << c.cameraId;
  }
  // What is left belongs to cameras no longer in the list.
  for (CameraCard* gone : std::as_const(cards_)) {
    gone->hide();
    gone->deleteLater();
  }
  cards_ = kept;
  order_ = order;
  // Forced, because the set or order of cards may have changed while the number of columns stayed
  // the same.
  layoutGrid(true);
}

void CamerasScreen::layoutGrid(bool force) {
  // Before the first layout the viewport may have no width yet; the screen's own width then serves
  // as an estimate until the viewport's resize event corrects it.
  const int width = scroll_->viewport()->width() > 0 ? scroll_->viewport()->width() : this->width();
  const int columns = cameraGridColumns(width);
  // Resizing a window sends many events, and most leave the column count alone. The columns
  // stretch by themselves, so the cards are laid out again only when the count changes.
  if (!force && columns == columns_) return;
  // Emptying the grid deletes the layout items only. The cards are children of gridHost_, stay
  // alive and are added again below.
  columns_ = columns;
  while (grid_->count() > 0) delete grid_->takeAt(0);
  // Goes over all six possible columns, not just those in use: after a change from 4 to 2, columns
  // 2 and 3 would otherwise keep their stretch and take up empty space.
  for (int c = 0; c < 6; ++c) {
    grid_->setColumnStretch(c, c < columns ? 1 : 0);
    grid_->setColumnMinimumWidth(c, 0);
  }
  // A QGridLayout does not forget rows once used, so the stretch of the former last row must be
  // cleared, or it would pull the cards apart.
  for (int r = 0, rows = grid_->rowCount(); r < rows; ++r) grid_->setRowStretch(r, 0);
  int i = 0;
  for (qint64 id : order_) {
    CameraCard* card = cards_.value(id);
    // Fills row by row: with 3 columns, the card at index 4 goes to row 1, column 1.
    grid_->addWidget(card, i / columns, i % columns, Qt::AlignTop);
    card->show();
    ++i;
  }
  // The first row below the cards takes the spare height and keeps them at the top. The division
  // rounds up: 7 cards in 3 columns give 9 / 3 = 3, and rows 0 to 2 are in use. Without cards it
  // is row 0.
  grid_->setRowStretch((i + columns - 1) / columns, 1);
}

void CamerasScreen::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  layoutGrid(false);
}

bool CamerasScreen::eventFilter(QObject* watched, QEvent* event) {
  // Only watches: the event goes on to the base class, so the scroll area still handles its own
  // resize.
  if (watched == scroll_->viewport() && event->type() == QEvent::Resize) layoutGrid(false);
  return QWidget::eventFilter(watched, event);
}

void CamerasScreen::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // A list held from before (back from another page) may be old by now.
  if (!cameras_.isLoading()) cameras_.poll(this, {});
  // Starts the regular polling, which runs only while the screen is shown; hideEvent ends it.
  followServer();
}

void CamerasScreen::hideEvent(QHideEvent* e) {
  QWidget::hideEvent(e);
  // Stops the regular polling only. The polls that wait for the outcome of a start are scheduled
  // separately and go on while the screen is hidden.
  if (followTask_) followTask_->cancel();
}

void CamerasScreen::followServer() {
  // Each call schedules one poll and the callback calls again. Cancelling first keeps it to a
  // single chain, even if the screen is shown twice in a row.
  if (followTask_) followTask_->cancel();
  QPointer<CamerasScreen> self(this);
  followTask_ = ctx_.scheduler().schedule(liveWait_.follow, this, [self] {
    if (!self || !self->isVisible()) return;
    // A first load or refresh under way brings a list by itself, so this round is skipped; the
    // next one is still scheduled below.
    if (!self->cameras_.isLoading()) self->cameras_.poll(self, {});
    self->followServer();
  });
}

void CamerasScreen::setBusy(qint64 id, bool busy) {
  if (busy)
    busy_.insert(id);
  else
    busy_.remove(id);
  // The set is updated even when there is no card, as after a deletion or before a list; redraw
  // applies it to the card that comes later.
  if (CameraCard* c = cards_.value(id)) c->setBusy(busy);
}

void CamerasScreen::_toggleCameraStatus(const Camera& camera) {
  const qint64 id = camera.cameraId;
  // "Stop" for whatever the server holds on, also before its first frame.
  const bool running = cameraLook(camera, starting_.contains(id)).stoppable;
  // From here on "running" means that the camera can be stopped, not that it is live. It is fixed
  // when the question opens and captured with it, so the answer does what the question asked even
  // if the list changes meanwhile.
  const QString name = camera.name;
  const QString text = running ? QStringLiteral("Are you sure you want to stop ") + quoted(name) +
                                     QStringLiteral("?\n\nThe camera feed will be disconnected and monitoring will pause.")
                               : QStringLiteral("Are you sure you want to start ") + quoted(name) +
                                     QStringLiteral("?\n\nThe camera will begin streaming and monitoring license plates.");
  // The dialog and the request can both outlive the screen, so each callback tests this pointer
  // before touching it.
  QPointer<CamerasScreen> self(this);
  confirmDialog(this, running ? QStringLiteral("Stop Camera") : QStringLiteral("Start Camera"),
                running ? CamIcon::stop : CamIcon::play, running ? kOrange : kGreen, text,
                running ? QStringLiteral("Stop") : QStringLiteral("Start"), running ? kOrange : kGreen,
                [self, id, name, running](bool yes) {
                  if (!yes || !self) return;
                  if (!running) return self->runStart(id, name, false, QStringLiteral("Failed to toggle camera: "));
                  // A stop ends the wait for a start's outcome: no toast of it follows.
                  self->endStart(id);
                  // Must follow endStart, which clears the busy mark; the other way round the
                  // buttons would be enabled while the stop is still running.
                  self->setBusy(id, true);
                  self->cameras_.stopCamera(id, self, [self, id, name](Result<app::Done> r) {
                    if (!self) return;
                    self->setBusy(id, false);
                    if (!r.ok())
                      AppNotification::showError(self, QStringLiteral("Failed to toggle camera: ") +
                                                           r.error()->displayText());
                    else
                      AppNotification::showInfo(self, cameraText(name, QStringLiteral("stopped")));
                  });
                });
}

void CamerasScreen::_viewCameraStream(const Camera& camera) {
  const qint64 id = camera.cameraId;
  // Judged by isLive of the card's copy. Only a live camera has its stream opened directly;
  // otherwise the dialog offers to start it first.
  if (camera.isLive) {
    ctx_.router().go(QStringLiteral("/camera/%1/stream").arg(id));
    return;
  }
  const QString name = camera.name;
  auto* note = makeText(QStringLiteral("You need to start the camera first before viewing the stream."), 13, 500,
                        kOrange, nullptr);
  note->setWordWrap(true);
  QColor noteBg = kOrange;
  noteBg.setAlphaF(0.1);
  note->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border-radius: 8px; padding: 10px 12px; }")
                          .arg(AppTheme::css(kOrange), AppTheme::css(noteBg)));
  QPointer<CamerasScreen> self(this);
  BaseDialog* d = confirmDialog(
      this, QStringLiteral("Camera Not Live"), CamIcon::warning, kOrange,
      QStringLiteral("The camera ") + quoted(name) + QStringLiteral(" is not currently streaming."),
      QStringLiteral("Start Camera"), kGreen,
      [self, id, name](bool yes) {
        // Passing true makes the start open the stream page once the camera is live, so the
        // operator's first wish is still met.
        if (yes && self) self->runStart(id, name, true, QStringLiteral("Failed to start camera: "));
      },
      note);
  d->setObjectName(QStringLiteral("notLiveDialog"));
  // The dialog hands out no pointer to its action button, so it is found by its text. The literal
  // must stay the same as the action label passed above, or the button keeps its icon.
  for (auto* b : d->findChildren<QPushButton*>())
    if (b->text() == QLatin1String("Start Camera")) b->setIcon(camIcon(CamIcon::play, Qt::white, 16));
}

// One step in waiting for a start's outcome. It judges the list it is given, and if that settles
// nothing it schedules a poll that calls it again with one attempt less. An empty `fresh` means
// there was no list to judge, as after a failed poll: the attempt is spent, but the start is not
// called failed. Each outcome calls endStart before its toast.
void CamerasScreen::followStart(qint64 id, const QString& name, bool openStream, int attemptsLeft,
                                const std::optional<QList<Camera>>& fresh, quint64 generation) {
  // Stopped meanwhile, or started again: that one follows.
  if (!following(id, generation)) return;
  // The camera is live (and "active") once its capture delivers frames, and
  // a source that refuses or never answers turns it to "error"; until then
  // it reads "inactive": ask the server until it says live or error,
  // instead of trusting the start's answer.
  if (fresh) {
    std::optional<Camera> camera;
    for (const Camera& c : *fresh)
      if (c.cameraId == id) camera = c;
    // Asked before anything else, so that a camera switched off by someone else ends the wait
    // silently instead of being reported as live, failed or late.
    if (camera && camera->state && camera->state->compare(QLatin1String("deactivated"), Qt::CaseInsensitive) == 0) {
      // Stopped elsewhere: no outcome of this start to tell.
      endStart(id);
      return;
    }
    if (camera && camera->isLive) {
      endStart(id);
      // The two uses differ only here: a start from the "Camera Not Live" dialog moves on to the
      // stream page, one from the toggle button stays on the grid.
      if (openStream) {
        AppNotification::showSuccess(this, cameraText(name, QStringLiteral("started successfully")));
        ctx_.router().go(QStringLiteral("/camera/%1/stream").arg(id));
      } else {
        AppNotification::showSuccess(this, cameraText(name, QStringLiteral("started")));
      }
      return;
    }
    if (!camera || camera->status.toLower() == QLatin1String("error")) {
      endStart(id);
      // Reached for an "error" status and for a camera missing from the list. Only the first gets
      // the hint, since checking the source cannot help with a camera the server no longer knows.
      QString text = cameraText(name, QStringLiteral("failed to start: ")) +
                     (camera ? QStringLiteral("the server reports it as ") + _getStatusText(*camera)
                             : QStringLiteral("the server no longer lists it"));
      // The server tells only that the source failed, not why (refused,
      // credentials turned away, no answer): what to check, all of it.
      if (camera && camera->status.compare(QLatin1String("error"), Qt::CaseInsensitive) == 0)
        text += QStringLiteral(". ") + QLatin1String(kStartFailureHint);
      AppNotification::showError(this, text);
      return;
    }
  }
  // Tested after the list, so the answer of the last poll still counts. With 3 attempts the calls
  // get 3, 2, 1 and 0, which makes three polls, and the fourth call gives up only if its list
  // settles nothing.
  if (attemptsLeft <= 0) {
    // Accepted and not failed: only the first frames are late. No failure.
    endStart(id);
    AppNotification::showWarning(this, cameraText(name, QStringLiteral("started but is not streaming yet")));
    return;
  }
  QPointer<CamerasScreen> self(this);
  // The wait may end while the timer runs, through a stop or a newer start, so this is tested
  // again before a request is sent. followStart tests it once more when the answer arrives.
  ctx_.scheduler().schedule(liveWait_.interval, this, [self, id, name, openStream, attemptsLeft, generation] {
    if (!self || !self->following(id, generation)) return;
    // Each answer is published too: the cards follow while it starts.
    self->cameras_.poll(self, [self, id, name, openStream, attemptsLeft, generation](Result<QList<Camera>> r) {
      if (!self) return;
      // A failed poll passes no list. It uses up an attempt, so an unreachable server cannot keep
      // the wait going for ever.
      self->followStart(id, name, openStream, attemptsLeft - 1,
                        r.ok() ? std::optional<QList<Camera>>(r.value()) : std::nullopt, generation);
    });
  });
}

void CamerasScreen::runStart(qint64 id, const QString& name, bool openStream, const QString& failurePrefix) {
  // A new key starts at 0, so the first start of a camera gets 1. Callbacks carry the number they
  // were given, and one from an earlier start no longer matches after this line.
  const quint64 generation = ++startGeneration_[id];
  // Both marks are set before redraw, which builds the replacement card from them: first as
  // starting, then as busy.
  starting_.insert(id);
  setBusy(id, true);
  redraw();
  QPointer<CamerasScreen> self(this);
  cameras_.startCamera(id, this, [self, id, name, openStream, failurePrefix, generation](Result<app::Done> r) {
    if (!self) return;
    // A later start or a stop may have taken over while the request ran. Its marks must then be
    // left alone, though a failure of this request is still told to the operator.
    const bool current = self->following(id, generation);
    if (!r.ok()) {
      if (current) self->endStart(id);
      AppNotification::showError(self, failurePrefix + r.error()->displayText());
      return;
    }
    // Taken by the server: the card offers "Stop" while the outcome is awaited.
    if (current) self->setBusy(id, false);
    // The first look is at the list the holder has now and costs no attempt: a camera already live
    // is reported without waiting for a poll.
    self->followStart(id, name, openStream, self->liveWait_.attempts,
                      self->cameras_.hasError() ? std::nullopt : self->cameras_.value(), generation);
  });
}

void CamerasScreen::endStart(qint64 id) {
  // Removed before redraw, because the card is replaced by comparing its start request with this
  // set. The generation is not advanced; the next runStart does that.
  starting_.remove(id);
  setBusy(id, false);
  redraw();
}

void CamerasScreen::_showCameraDetails(const Camera& camera) {
  // Hands over the pending start so that the dialog shows the same state as the card. The dialog
  // deletes itself on closing, so no pointer to it is kept.
  auto* d = new CameraDetailsDialog(ctx_, camera, window(), starting_.contains(camera.cameraId));
  openDialog(d);
}

void CamerasScreen::_editCamera(const Camera& camera) {
  const qint64 id = camera.cameraId;
  QPointer<CamerasScreen> self(this);
  showEditCameraDialog(this, camera, [self, id](std::optional<CreateCameraRequest> request) {
    // No request means the dialog was left without saving, and nothing is sent.
    if (!request || !self) return;
    self->setBusy(id, true);
    self->cameras_.updateCamera(id, *request, self,
                                [self, id, name = request->name](Result<std::optional<Camera>> r) {
                                  if (!self) return;
                                  self->setBusy(id, false);
                                  if (!r.ok()) {
                                    AppNotification::showError(self, QStringLiteral("Failed to update camera: ") +
                                                                         r.error()->displayText());
                                    return;
                                  }
                                  // The server's answer may come without a camera; the toast then
                                  // uses the name that was sent.
                                  const QString shown = r.value() ? r.value()->name : name;
                                  AppNotification::showSuccess(self,
                                                               cameraText(shown, QStringLiteral("updated successfully")));
                                });
  });
}

void CamerasScreen::_deleteCamera(const Camera& camera) {
  const qint64 id = camera.cameraId;
  const QString name = camera.name;
  QPointer<CamerasScreen> self(this);
  confirmDialog(this, QStringLiteral("Delete Camera"), CamIcon::trash, AppTheme::error,
                QStringLiteral("Are you sure you want to delete ") + quoted(name) +
                    QStringLiteral("?\n\nThis action cannot be undone."),
                QStringLiteral("Delete"), AppTheme::error, [self, id, name](bool yes) {
                  if (!yes || !self) return;
                  self->setBusy(id, true);
                  self->cameras_.deleteCamera(id, self, [self, id, name](Result<app::Done> r) {
                    if (!self) return;
                    // Works whether or not the card still exists, since setBusy looks it up. It
                    // also clears the mark, so the id does not stay in busy_.
                    self->setBusy(id, false);
                    if (!r.ok())
                      AppNotification::showError(self, QStringLiteral("Failed to delete camera: ") +
                                                           r.error()->displayText());
                    else
                      AppNotification::showSuccess(self, cameraText(name, QStringLiteral("deleted")));
                  });
                });
}

namespace {

// The add flow of the empty view and of the app bar, each under its own flag.
void runAddFlow(AppContext& ctx, QWidget* owner, std::function<void(bool)> setCreating) {
  QPointer<QWidget> self(owner);
  // The callbacks hold the context by reference, so it must outlive the dialog and the request.
  // The owner is held weakly: if it goes first, the outcome is dropped and setCreating is not
  // called again.
  showAddCameraDialog(owner, [&ctx, self, setCreating](std::optional<CreateCameraRequest> request) {
    if (!request || !self) return;
    // Raised only once there is a request, so cancelling the dialog never disables a button. Both
    // outcomes lower it again below.
    setCreating(true);
    cameraListProvider(ctx).createCamera(
        *request, self, [self, setCreating, name = request->name](Result<std::optional<Camera>> r) {
          if (!self) return;
          if (!r.ok())
            AppNotification::showError(self, QStringLiteral("Failed to create camera: ") + r.error()->displayText());
          else
            AppNotification::showSuccess(
                self, cameraText(r.value() ? r.value()->name : name, QStringLiteral("created successfully")));
          setCreating(false);
        });
  });
}

}  // namespace

void CamerasScreen::_showAddCameraDialog() {
  QPointer<CamerasScreen> self(this);
  // The flag is kept besides setting the button, because redraw sets the button again from
  // creating_ each time a list arrives.
  runAddFlow(ctx_, this, [self](bool creating) {
    if (!self) return;
    self->creating_ = creating;
    self->emptyAdd_->setEnabled(!creating);
  });
}

// ---------------------------------------------------------------- app-bar actions

CameraActions::CameraActions(AppContext& ctx, QWidget* parent) : QWidget(parent), ctx_(ctx) {
  // The bar knows nothing of the screen. Both go through cameraListProvider, so a refresh or a new
  // camera from here reaches the grid by the holder's change signal.
  setObjectName(QStringLiteral("cameraActions"));
  auto* h = new QHBoxLayout(this);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(8);
  refresh_ = new QPushButton(this);
  refresh_->setObjectName(QStringLiteral("camerasRefresh"));
  setToolTipName(refresh_, QStringLiteral("Refresh"));
  refresh_->setIcon(camIcon(CamIcon::refresh, Qt::white, 20));
  refresh_->setIconSize(QSize(20, 20));
  refresh_->setFixedSize(40, 40);
  refresh_->setCursor(Qt::PointingHandCursor);
  refresh_->setStyleSheet(QStringLiteral("QPushButton { background: rgba(255,255,255,31); border-radius: 8px;"
                                         " padding: 0; } QPushButton:hover { background: rgba(255,255,255,50); }"));
  connect(refresh_, &QPushButton::clicked, this, [this] { cameraListProvider(ctx_).refresh(); });
  h->addWidget(refresh_);
  auto* add = new SpinnerButton(this);
  add_ = add;
  spinner_ = add->spinner();
  add_->setObjectName(QStringLiteral("addCameraButton"));
  add_->setText(QStringLiteral("Add Camera"));
  add_->setCursor(Qt::PointingHandCursor);
  add_->setIcon(camIcon(CamIcon::plus, Qt::white, 18));
  add_->setIconSize(QSize(18, 18));
  add_->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border-radius: 8px;"
                                     " padding: 9px 18px; font-size: 14px; font-weight: 600; }"
                                     "QPushButton:hover { background: %2; }"
                                     "QPushButton:disabled { background: %3; color: white; }")
                          .arg(AppTheme::css(kGreen), AppTheme::css(kGreen.lighter(112)),
                               AppTheme::css(QColor(0x22, 0xC5, 0x5E, 0x88))));
  connect(add_, &QPushButton::clicked, this, [this] { _showAddCameraDialog(); });
  h->addWidget(add_);
}

// The text is changed before SpinnerButton::setBusy, which measures it to place the spinner over
// the icon.
void CameraActions::setCreating(bool creating) {
  creating_ = creating;
  add_->setText(creating ? QStringLiteral("Creating...") : QStringLiteral("Add Camera"));
  add_->setEnabled(!creating);
  if (creating) {
    // The button makes its spinner 14 px wide for the cards' icons; here the icon is 18, and the
    // size must be set before setBusy computes the position from it.
    spinner_->setFixedSize(18, 18);
  }
  static_cast<SpinnerButton*>(add_)->setBusy(creating, camIcon(CamIcon::plus, Qt::white, 18));
}

void CameraActions::_showAddCameraDialog() {
  QPointer<CameraActions> self(this);
  runAddFlow(ctx_, this, [self](bool creating) {
    if (self) self->setCreating(creating);
  });
}

// ---------------------------------------------------------------- details

CameraDetailsDialog::CameraDetailsDialog(AppContext& ctx, const Camera& camera, QWidget* parent, bool startRequested)
    : QDialog(parent) {
  // Shows the camera as it was when the dialog opened. It is not connected to the list, so a later
  // change of status or name does not appear until it is opened again.
  setObjectName(QStringLiteral("cameraDetailsDialog"));
  setAttribute(Qt::WA_DeleteOnClose);
  setClosesOnOutsideClick(this, true);
  // Named, as every dialog, by the title it shows: the camera's name.
  setWindowTitle(camera.name);
  const CameraLook look = cameraLook(camera, startRequested);
  const bool running = look.live;
  // What the card reads: the stored "inactive" of a camera held on means
  // it waits for its first frame.
  const QString statusText = look.starting ? QStringLiteral("STARTING") : _getStatusText(camera);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* panel = new QWidget(this);
  panel->setObjectName(QStringLiteral("detailsPanel"));
  // A plain QWidget paints the background and border of its style sheet only with this attribute;
  // the header and footer need it for the same reason.
  panel->setAttribute(Qt::WA_StyledBackground);
  panel->setStyleSheet(QStringLiteral("#detailsPanel { background: %1; border: 1px solid %2; border-radius: 16px; }")
                           .arg(AppTheme::css(AppTheme::surface), AppTheme::css(AppTheme::outline)));
  outer->addWidget(panel, 0, Qt::AlignCenter);
  panel_ = panel;
  auto* column = new QVBoxLayout(panel);
  // One pixel on each side keeps the content off the panel's border. The header's corner radius of
  // 15 fits inside the panel's 16 for the same reason.
  column->setContentsMargins(1, 1, 1, 1);
  column->setSpacing(0);

  auto* header = new QWidget(panel);
  header->setObjectName(QStringLiteral("detailsHeader"));
  header->setAttribute(Qt::WA_StyledBackground);
  QColor tint = kGreen;
  tint.setAlphaF(0.08);
  header->setStyleSheet(QStringLiteral("#detailsHeader { background: %1; border-top-left-radius: 15px;"
                                       " border-top-right-radius: 15px; border-bottom: 1px solid %2; }")
                            .arg(running ? AppTheme::css(tint) : QStringLiteral("transparent"),
                                 AppTheme::css(AppTheme::outline)));
  auto* h = new QHBoxLayout(header);
  h->setContentsMargins(24, 20, 20, 20);
  h->setSpacing(14);
  h->addWidget(makeIconTile(CamIcon::camera, running ? kGreen : kGrey, 48, 26, header));
  auto* titles = new QVBoxLayout;
  titles->setSpacing(6);
  auto* name = new ElidedLabel(camera.name, header);
  name->setFont(AppTheme::font(18, 700));
  titles->addWidget(name);
  auto* state = new QHBoxLayout;
  state->setSpacing(8);
  const QColor stateColour = look.starting ? kOrange : running ? kGreen : kGrey;
  state->addWidget(dot(stateColour, 7, running, header));
  state->addWidget(makeText(look.starting ? QStringLiteral("Starting...")
                            : running     ? QStringLiteral("Live")
                                          : QStringLiteral("Offline"),
                            12, 500, stateColour, header));
  state->addWidget(makeStatusBadge(statusText, look.starting ? kOrange : _getStatusColor(camera), header));
  state->addStretch(1);
  titles->addLayout(state);
  h->addLayout(titles, 1);
  auto* close = new QPushButton(header);
  close->setObjectName(QStringLiteral("detailsClose"));
  setToolTipName(close, QStringLiteral("Close"));
  close->setIcon(camIcon(CamIcon::close, AppTheme::onSurfaceVariant, 18));
  close->setFixedSize(32, 32);
  close->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border-radius: 6px; padding: 0; }"
                                      "QPushButton:hover { background: %1; }")
                           .arg(AppTheme::css(AppTheme::surfaceTint)));
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  h->addWidget(close, 0, Qt::AlignTop);
  column->addWidget(header);

  auto* scroll = new QScrollArea(panel);
  scroll->setObjectName(QStringLiteral("detailsBody"));
  // A Tab stop: the arrows and Page keys scroll the read-only rows.
  scroll->setAccessibleName(QStringLiteral("Camera details"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* body = new QWidget;
  // Lets the panel's surface colour show through the scrolled area.
  body->setStyleSheet(QStringLiteral("background: transparent;"));
  auto* b = new QVBoxLayout(body);
  b->setContentsMargins(24, 20, 24, 20);
  b->setSpacing(10);
  // Captures the layout and body by reference and is therefore usable only within this
  // constructor. Its 6 px come on top of the layout's spacing and set the sections apart.
  const auto heading = [&](const QString& text) {
    b->addSpacing(6);
    b->addWidget(makeText(text, 15, 600, AppTheme::onSurface, body));
  };
  // Only a live camera gets a picture; for the others the section is left out together with its
  // heading.
  if (running) {
    heading(QStringLiteral("Live Feed"));
    b->addWidget(new CameraSnapshot(ctx, camera.cameraId, body));
  }
  heading(QStringLiteral("Camera Information"));
  // The dialog shows this form and never the raw address, since the row's text can be selected and
  // copied.
  const QString masked = maskStreamUrl(camera.rtspUrl);
  for (const auto& [label, value] :
       QList<QPair<QString, QString>>{{QStringLiteral("Camera ID"), u'#' + QString::number(camera.cameraId)},
                                      {QStringLiteral("Name"), camera.name},
                                      {QStringLiteral("Location"), camera.location},
                                      {QStringLiteral("Status"), statusText},
                                      {QStringLiteral("RTSP URL"), masked}})
    b->addWidget(row(label, value, body));
  heading(QStringLiteral("Monitoring Configuration"));
  b->addWidget(row(QStringLiteral("Monitoring Line"),
                   QString::number(camera.monitoringLine.size()) + QStringLiteral(" points"), body));
  if (camera.entranceDirection)
    b->addWidget(row(QStringLiteral("Entrance Direction"), camera.entranceDirection->toUpper(), body));

  auto* coords = new QFrame(body);
  coords->setObjectName(QStringLiteral("coordsBox"));
  coords->setStyleSheet(QStringLiteral("#coordsBox { background: %1; border: 1px solid %2; border-radius: 8px; }")
                            .arg(AppTheme::css(AppTheme::surfaceContainerHighest), AppTheme::css(AppTheme::outline)));
  auto* cv = new QVBoxLayout(coords);
  cv->setContentsMargins(14, 12, 14, 12);
  cv->setSpacing(4);
  cv->addWidget(makeText(QStringLiteral("Monitoring Line Coordinates"), 13, 600, AppTheme::onSurfaceVariant, coords));
  QFont mono(QStringLiteral("DejaVu Sans Mono"));
  // The hint lets Qt choose another fixed-width font where the named one is not installed, so the
  // coordinates still line up.
  mono.setStyleHint(QFont::Monospace);
  mono.setPixelSize(12);
  int n = 1;
  for (const MonitoringPoint& pt : camera.monitoringLine) {
    // The first arg fills %1 with the number, counted from 1, and the second call fills %2 and %3
    // together. Two points give "Point 1: ..." and "Point 2: ..."; an empty line leaves the box
    // with its title alone.
    const QString line = QStringLiteral("Point %1: (%2, %3)").arg(n++).arg(formatCoordinate(pt.x), formatCoordinate(pt.y));
    coordinates_ << line;
    auto* l = new QLabel(line, coords);
    l->setFont(mono);
    l->setStyleSheet(QStringLiteral("color: %1; background: transparent; border: none;").arg(AppTheme::css(AppTheme::onSurface)));
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    cv->addWidget(l);
  }
  b->addSpacing(4);
  b->addWidget(coords);
  if (camera.createdAt) {
    heading(QStringLiteral("Timeline"));
    // Worked out once against the context's clock, so the text does not move on while the dialog
    // stays open.
    created_ = formatRelative(*camera.createdAt, ctx.clock().now());
    b->addWidget(row(QStringLiteral("Created"), created_, body));
  }
  b->addStretch(1);
  scroll->setWidget(body);
  column->addWidget(scroll, 1);

  auto* footer = new QWidget(panel);
  footer->setObjectName(QStringLiteral("detailsFooter"));
  footer->setAttribute(Qt::WA_StyledBackground);
  footer->setStyleSheet(QStringLiteral("#detailsFooter { border-top: 1px solid %1; background: transparent; }")
                            .arg(AppTheme::css(AppTheme::outline)));
  auto* f = new QHBoxLayout(footer);
  f->setContentsMargins(24, 14, 24, 14);
  f->addStretch(1);
  // Takes the same way out as the header's close button, reject(). It is created without a parent;
  // the footer's layout gives it one.
  auto* closeButton = new DialogButton(QStringLiteral("Close"), [this] { reject(); }, true);
  f->addWidget(closeButton);
  column->addWidget(footer);
}

QWidget* CameraDetailsDialog::row(const QString& label, const QString& value, QWidget* parent) {
  // Keeps the pair as well as building the widget, so rows_ lists what the dialog shows in the
  // order in which it was added.
  rows_.append({label, value});
  auto* w = new QWidget(parent);
  auto* h = new QHBoxLayout(w);
  h->setContentsMargins(0, 2, 0, 2);
  h->setSpacing(8);
  auto* l = makeText(label, 13, 400, AppTheme::onSurfaceVariant, w);
  // The same width for each label makes the values start in one column; long values wrap beside
  // it.
  l->setFixedWidth(140);
  h->addWidget(l, 0, Qt::AlignTop);
  auto* v = makeText(value, 13, 600, AppTheme::onSurface, w);
  v->setWordWrap(true);
  v->setTextInteractionFlags(Qt::TextSelectableByMouse);
  h->addWidget(v, 1);
  return w;
}

void CameraDetailsDialog::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // At most 700 x 650, inside the window with a margin.
  QWidget* host = parentWidget() ? parentWidget()->window() : nullptr;
  const QSize area = host ? host->size() : QSize(748, 698);
  // The 48 is 24 px of margin on either side: a 600 x 500 window gives a 552 x 452 panel. The
  // panel is fixed first, and the dialog then takes its size.
  panel_->setFixedSize(std::min(700, area.width() - 48), std::min(650, area.height() - 48));
  resize(panel_->size());
}

}  // namespace korvane::app
