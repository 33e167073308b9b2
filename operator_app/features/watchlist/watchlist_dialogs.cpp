/*
 * Provides the watchlist's dialogs on a common narrow frame: entering or editing one plate,
 * importing many, and confirming a question. The input dialogs share one cycle: submit() cleans
 * and checks the input, turns on the busy state, calls the submit function given at construction,
 * and waits for its completion. A null error closes the dialog, while a failure leaves it open
 * with the text still there. BusySpinner animates the main button meanwhile. The completion can
 * come after a dialog has been closed and destroyed, so each one reaches its dialog through a
 * QPointer.
 */
#include "features/watchlist/watchlist_dialogs.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QStyle>
#include <QTextLayout>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include <cmath>

#include "features/watchlist/watchlist_logic.h"
#include "features/watchlist/watchlist_state.h"
#include "ui/app_notification.h"
#include "ui/app_theme.h"

namespace korvane::app {
namespace {

QLabel* caption(const QString& text, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  AppTheme::applyTextStyle(l, AppTheme::labelMedium);
  l->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::css(AppTheme::onSurfaceVariant)));
  return l;
}

QLineEdit* lineField(const QString& hint, const QString& text, QWidget* parent) {
  auto* e = new QLineEdit(text, parent);
  e->setPlaceholderText(hint);
  return e;
}

// A plain-text input of `lines` lines.
QPlainTextEdit* makeTextArea(const QString& hint, const QString& text, int lines, QWidget* parent,
                         const QFont& font = AppTheme::font(AppTheme::bodyMedium)) {
  auto* e = new QPlainTextEdit(text, parent);
  e->setPlaceholderText(hint);
  e->setFont(font);
  // Tab moves to the next field instead of typing a tab character, so the keyboard can leave the
  // text area.
  e->setTabChangesFocus(true);
  const int lineHeight = QFontMetrics(font).lineSpacing();
  // With two lines of 17 px this is 34 + 24 + 4 + 8 = 70 px. The line height is taken from the
  // same font the field uses, so a caller with another font still gets room for its lines.
  e->setFixedHeight(lineHeight * lines + 2 * 12 + 2 * 2 + 8);  // padding, border, document margin
  return e;
}

void addLeadingIcon(QLineEdit* e, LineIcon icon) {
  e->addAction(lineIcon(icon, AppTheme::onSurfaceVariant, 18), QLineEdit::LeadingPosition);
}

}  // namespace

// ---- frame ---------------------------------------------------------------

WatchlistDialog::WatchlistDialog(std::optional<LineIcon> icon, const QString& title, int contentWidth, QWidget* content,
                                 QList<QWidget*> actions, QWidget* parent)
    : BaseDialog(title, content, std::move(actions), parent), contentWidth_(contentWidth) {
  // Every watchlist dialog closes on a click beside it, even while busy.
  setClosesOnOutsideClick(this, true);
  // The confirmation passes no icon and keeps the plain header.
  if (!icon) return;
  if (auto* header = findChild<QWidget*>(QStringLiteral("dialogHeader")))
    if (auto* row = qobject_cast<QHBoxLayout*>(header->layout())) {
      // Reached only when the base dialog has a child named "dialogHeader" with a horizontal
      // layout; otherwise the title stays without an icon.
      auto* tile = new LineIconTile(*icon, AppTheme::primary, 32, 18, header);
      tile->setObjectName(QStringLiteral("dialogTitleIcon"));
      tile->setTile(QColor(0x22, 0xC5, 0x5E, 0x26), 8);
      row->insertWidget(0, tile, 0, Qt::AlignVCenter);
      // The tile now holds index 0, so index 1 puts the gap between it and the title.
      row->insertSpacing(1, 12);
    }
}

void WatchlistDialog::showEvent(QShowEvent* e) {
  // The base goes first because it sets its own width on showing; resizing before it would be
  // overwritten.
  BaseDialog::showEvent(e);
  // The frame sizes itself 680 px wide; these dialogs are narrower.
  QWidget* host = parentWidget() ? parentWidget()->window() : nullptr;
  // For a content width of 420 the dialog wants 420 + 96 = 516 px. In a 500 px window the limit is
  // 450, so it becomes 450 wide. Without a parent the limit equals the wanted width and has no
  // effect.
  const int maxWidth = host ? int(host->width() * 0.9) : contentWidth_ + 96;
  const int w = std::min(contentWidth_ + 48 + 48, maxWidth);
  resize(w, height());
}

// ---- spinner -------------------------------------------------------------

BusySpinner::BusySpinner(QPushButton* button, const QColor& colour)
    : QObject(button), button_(button), colour_(colour), anim_(new QVariantAnimation(this)) {
  // One turn takes 900 ms and repeats until stopped. The arc at 360 degrees looks the same as at
  // 0, so the restart does not show.
  anim_->setStartValue(0.0);
  anim_->setEndValue(360.0);
  anim_->setDuration(900);
  anim_->setLoopCount(-1);
  connect(anim_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { paintFrame(v.toDouble()); });
}

void BusySpinner::setBusy(bool busy, const QString& busyText) {
  // Repeating the same state must do nothing: a second "busy" would save the spinner picture and
  // the busy text as the idle look, and they would stay on the button afterwards.
  if (!button_ || busy == busy_) return;
  busy_ = busy;
  if (busy) {
    // The idle look is read here rather than at construction, so an icon or text set on the button
    // later is kept. Changes made to either while busy are overwritten when the idle look returns.
    idleIcon_ = button_->icon();
    idleText_ = button_->text();
    button_->setText(busyText);
    paintFrame(0);
    anim_->start();
  } else {
    anim_->stop();
    button_->setIcon(idleIcon_);
    button_->setText(idleText_);
  }
}

void BusySpinner::paintFrame(qreal angle) {
  if (!button_) return;
  constexpr int kSize = 16;
  // Drawn at 32 x 32 pixels and shown at 16 x 16, which keeps it sharp on a high-density display.
  QPixmap pm(kSize * 2, kSize * 2);
  pm.fill(Qt::transparent);
  {
    // The inner block ends the painter before the pixmap is used for the icon.
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(colour_, 4, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arcs in sixteenths of a degree, anticlockwise when positive. The minus sign makes
    // the spinner turn clockwise: 90 degrees starts at -1440. The span of 270 degrees leaves a
    // quarter open. The 4 px inset leaves room for the pen, which reaches 2 px beyond the arc.
    p.drawArc(QRectF(4, 4, kSize * 2 - 8, kSize * 2 - 8), int(-angle * 16), 270 * 16);
  }
  // Set after painting, because a painter opened on a pixmap with ratio 2 would work in 16-unit
  // coordinates and the arc above would not fit.
  pm.setDevicePixelRatio(2.0);
  button_->setIconSize(QSize(kSize, kSize));
  button_->setIcon(QIcon(pm));
}

// ---- entry dialog of the screen --------------------------------------------

PlateDialog::PlateDialog(PlateSubmit submit, const QString& plate, const std::optional<QString>& label,
                         const std::optional<QString>& notes, bool editing, QWidget* parent)
    : WatchlistDialog(editing ? LineIcon::edit : LineIcon::addToList,
                      editing ? QStringLiteral("Edit Entry") : QStringLiteral("Add to Watchlist"), 420, new QWidget,
                      {new DialogButton(QStringLiteral("Cancel")),
                       new DialogButton(editing ? QStringLiteral("Save") : QStringLiteral("Add Plate"), [] {}, true)},
                      parent),
      submit_(std::move(submit)),
      editing_(editing) {
  setObjectName(QStringLiteral("plateDialog"));
  // The casts and indexes rely on the order of the list given to the base constructor: Cancel
  // first, then the main button. Changing that list means changing these two lines.
  cancel_ = static_cast<DialogButton*>(actions().at(0));
  primary_ = static_cast<DialogButton*>(actions().at(1));
  cancel_->setOnPressed([this] { reject(); });
  // The constructor's parameter is also called submit and hides the method, so "this->" is
  // required here.
  primary_->setOnPressed([this] { this->submit(); });
  spinner_ = new BusySpinner(primary_, AppTheme::onSurfaceVariant);

  auto* form = content();
  auto* column = new QVBoxLayout(form);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  plate_ = lineField(QStringLiteral("e.g. ABC123"), plate, form);
  plate_->setObjectName(QStringLiteral("plateField"));
  if (editing) {
    // An existing entry keeps its plate: the field can be neither changed nor focused, but
    // submit() still reads the plate from it.
    plate_->setReadOnly(true);
    plate_->setFocusPolicy(Qt::NoFocus);
    plate_->setStyleSheet(QStringLiteral("QLineEdit { color: %1; background: %2; }")
                              .arg(AppTheme::css(AppTheme::hint), AppTheme::css(AppTheme::surface)));
  }
  label_ = lineField(QStringLiteral("e.g. Stolen vehicle (optional)"), label.value_or(QString()), form);
  label_->setObjectName(QStringLiteral("labelField"));
  notes_ = makeTextArea(QStringLiteral("Additional context (optional)"), notes.value_or(QString()), 2, form);
  notes_->setObjectName(QStringLiteral("notesField"));
  // Adds a caption with its input below and gives the input the same name for assistive
  // technology. The last field gets no gap after it.
  const auto field = [&](const QString& name, QWidget* input, bool last) {
    column->addWidget(caption(name, form));
    input->setAccessibleName(name);
    column->addWidget(input);
    if (!last) column->addSpacing(10);
  };
  field(QStringLiteral("Plate Number"), plate_, false);
  field(QStringLiteral("Label"), label_, false);
  field(QStringLiteral("Notes"), notes_, true);
}

void PlateDialog::submit() {
  // Stops a second request while the first is still unanswered.
  if (busy_) return;
  // " abc123 " is sent as "ABC123". A field with only blanks becomes empty, and the next line then
  // returns without sending or showing anything.
  const QString plate = plate_->text().trimmed().toUpper();
  if (plate.isEmpty()) return;
  // An optional text left empty, or holding only blanks before trimming, is passed as "no value"
  // rather than as an empty string.
  const auto orNull = [](const QString& t) { return t.isEmpty() ? std::nullopt : std::optional<QString>(t); };
  setBusy(true);
  // A click beside the dialog can close it while the request runs, so the completion must check
  // that it still exists.
  QPointer<PlateDialog> self(this);
  submit_(plate, orNull(label_->text().trimmed()), orNull(notes_->toPlainText().trimmed()), [self](ErrorPtr e) {
    if (!self) return;
    // The busy state ends on failure too, so the buttons work again and the user can retry with
    // the same input.
    self->setBusy(false);
    if (!e) self->accept();
  });
}

void PlateDialog::setBusy(bool busy) {
  busy_ = busy;
  cancel_->setEnabled(!busy);
  primary_->setEnabled(!busy);
  spinner_->setBusy(busy);
}

// ---- add dialog of the app bar -------------------------------------------

AddPlateDialog::AddPlateDialog(PlateSubmit submit, QWidget* parent)
    : WatchlistDialog(LineIcon::add, QStringLiteral("Add Plate to Watchlist"), 420, new QWidget,
                      {new DialogButton(QStringLiteral("Cancel")), new DialogButton(QStringLiteral("Add Plate"), [] {}, true)},
                      parent),
      submit_(std::move(submit)) {
  setObjectName(QStringLiteral("addPlateDialog"));
  cancel_ = static_cast<DialogButton*>(actions().at(0));
  primary_ = static_cast<DialogButton*>(actions().at(1));
  cancel_->setOnPressed([this] { reject(); });
  primary_->setOnPressed([this] { this->submit(); });
  // Set while the button is idle, so the spinner saves this icon and puts it back after a request.
  primary_->setIcon(lineIcon(LineIcon::add, AppTheme::onPrimary, 16));
  spinner_ = new BusySpinner(primary_, AppTheme::onSurfaceVariant);

  auto* form = content();
  auto* column = new QVBoxLayout(form);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  plate_ = lineField(QStringLiteral("e.g. ABC123"), {}, form);
  plate_->setObjectName(QStringLiteral("plateField"));
  addLeadingIcon(plate_, LineIcon::car);
  plateError_ = new QLabel(QStringLiteral("Required"), form);
  plateError_->setObjectName(QStringLiteral("plateError"));
  plateError_->setFont(AppTheme::font(AppTheme::bodySmall));
  plateError_->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::css(AppTheme::error)));
  QSizePolicy keep = plateError_->sizePolicy();
  keep.setRetainSizeWhenHidden(true);  // the dialog keeps its height when "Required" shows
  plateError_->setSizePolicy(keep);
  plateError_->hide();
  label_ = lineField(QStringLiteral("e.g. Stolen vehicle"), {}, form);
  label_->setObjectName(QStringLiteral("labelField"));
  addLeadingIcon(label_, LineIcon::label);
  notes_ = makeTextArea(QStringLiteral("Additional context…"), {}, 2, form);
  notes_->setObjectName(QStringLiteral("notesField"));

  // Fields are named by their captions, not their hints.
  plate_->setAccessibleName(QStringLiteral("Plate Number"));
  label_->setAccessibleName(QStringLiteral("Label"));
  notes_->setAccessibleName(QStringLiteral("Notes"));
  column->addWidget(caption(QStringLiteral("Plate Number *"), form));
  column->addWidget(plate_);
  column->addWidget(plateError_);
  column->addSpacing(10);
  column->addWidget(caption(QStringLiteral("Label"), form));
  column->addWidget(label_);
  column->addSpacing(10);
  auto* notesCaption = new QWidget(form);
  auto* nc = new QHBoxLayout(notesCaption);
  nc->setContentsMargins(0, 0, 0, 0);
  nc->setSpacing(6);
  nc->addWidget(new LineIconTile(LineIcon::notes, AppTheme::onSurfaceVariant, 16, 14, notesCaption));
  nc->addWidget(caption(QStringLiteral("Notes"), notesCaption), 1);
  column->addWidget(notesCaption);
  column->addWidget(notes_);
}

void AddPlateDialog::submit() {
  if (busy_) return;
  // Validated on submit only.
  const QString plate = plate_->text().trimmed().toUpper();
  const bool missing = plate.isEmpty();
  // Unlike the entry dialog above, an empty plate is reported. The mark also goes away here, at
  // the next submit with a plate, and not while typing.
  plateError_->setVisible(missing);
  plate_->setProperty("error", missing);
  // A style sheet does not follow a changed dynamic property by itself. Unpolishing and polishing
  // makes its rules look at "error" again, both when the mark is set and when it is cleared.
  plate_->style()->unpolish(plate_);
  plate_->style()->polish(plate_);
  if (missing) return;
  const auto orNull = [](const QString& t) { return t.isEmpty() ? std::nullopt : std::optional<QString>(t); };
  setBusy(true);
  // Guards against the dialog being gone when the answer comes, as in PlateDialog::submit().
  QPointer<AddPlateDialog> self(this);
  submit_(plate, orNull(label_->text().trimmed()), orNull(notes_->toPlainText().trimmed()), [self](ErrorPtr e) {
    if (!self) return;
    self->setBusy(false);
    if (!e) self->accept();
  });
}

void AddPlateDialog::setBusy(bool busy) {
  busy_ = busy;
  cancel_->setEnabled(!busy);
  primary_->setEnabled(!busy);
  spinner_->setBusy(busy, QStringLiteral("Adding…"));
}

// ---- bulk import -----------------------------------------------------------

BulkImportDialog::BulkImportDialog(BulkSubmit submit, QWidget* parent)
    : WatchlistDialog(LineIcon::upload, QStringLiteral("Bulk Import Plates"), 460, new QWidget,
                      {new DialogButton(QStringLiteral("Cancel")), new DialogButton(QStringLiteral("Import 0 Plates"), {}, true)},
                      parent),
      submit_(std::move(submit)) {
  setObjectName(QStringLiteral("bulkImportDialog"));
  cancel_ = static_cast<DialogButton*>(actions().at(0));
  primary_ = static_cast<DialogButton*>(actions().at(1));
  cancel_->setOnPressed([this] { reject(); });
  primary_->setOnPressed([this] { this->submit(); });
  primary_->setIcon(lineIcon(LineIcon::upload, AppTheme::onPrimary, 16));
  spinner_ = new BusySpinner(primary_, AppTheme::onSurfaceVariant);

  auto* form = content();
  auto* column = new QVBoxLayout(form);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  auto* info = new QLabel(QStringLiteral("One plate per line, or separate with commas. Duplicates are skipped."), form);
  info->setObjectName(QStringLiteral("bulkInfo"));
  info->setWordWrap(true);
  AppTheme::applyTextStyle(info, AppTheme::bodySmall);
  info->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::css(AppTheme::onSurfaceVariant)));
  column->addWidget(info);
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  // The first installed family is used, with the system's own fixed-width font as the last choice.
  mono.setFamilies({QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Liberation Mono"), mono.family()});
  mono.setPixelSize(14);
  // The font goes in here, not afterwards, because the height for eight lines is computed from it.
  text_ = makeTextArea(QStringLiteral("ABC123\nXYZ789\nDEF456"), {}, 8, form, mono);
  text_->setObjectName(QStringLiteral("bulkText"));
  text_->setAccessibleName(QStringLiteral("Plates"));
  text_->setAccessibleDescription(info->text());
  text_->setTabChangesFocus(true);
  column->addWidget(text_);
  count_ = new QLabel(form);
  count_->setObjectName(QStringLiteral("bulkCount"));
  count_->setFont(AppTheme::font(12, 600));
  count_->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::css(AppTheme::onPrimaryContainer)));
  column->addWidget(count_);
  connect(text_, &QPlainTextEdit::textChanged, this, &BulkImportDialog::redraw);
  // Sets the first state, as no text change has happened yet: an empty count line and a disabled
  // "Import 0 Plates" button.
  redraw();
}

// Parses the current text anew at each call. The count, the button and submit() all go through it,
// so the number shown is the number of plates sent.
QStringList BulkImportDialog::parsed() const { return watchlist::parseBulkPlates(text_->toPlainText()); }

void BulkImportDialog::redraw() {
  const qsizetype k = parsed().size();
  // Keeps its line when empty, so the dialog does not jump while typing.
  count_->setText(k > 0 ? watchlist::readyToImportText(k) : QString());
  count_->setProperty("shown", k > 0);
  // While busy the button's text belongs to the spinner, and typing must not replace "Importing…"
  // or enable the button. setBusy(false) calls redraw() again to catch up.
  if (!busy_) {
    primary_->setText(QStringLiteral("Import %1 Plates").arg(k));
    primary_->setEnabled(k > 0);
  }
}

void BulkImportDialog::submit() {
  if (busy_) return;
  const QStringList plates = parsed();
  if (plates.isEmpty()) return;
  setBusy(true);
  QPointer<BulkImportDialog> self(this);
  submit_(plates, [self](ErrorPtr e) {
    if (!self) return;
    self->setBusy(false);
    if (!e) self->accept();
  });
}

void BulkImportDialog::setBusy(bool busy) {
  // Must change before the redraw() below, which leaves the button alone while this is true.
  busy_ = busy;
  cancel_->setEnabled(!busy);
  if (busy) {
    primary_->setEnabled(false);
    spinner_->setBusy(true, QStringLiteral("Importing…"));
  } else {
    // The order matters, since the text can still be edited during an import. If it began with 3
    // plates and 5 are there now, the spinner first restores "Import 3 Plates" and redraw() then
    // corrects it to 5. The other way round, the old number would stay.
    spinner_->setBusy(false);
    redraw();
  }
}

// ---- confirmation ----------------------------------------------------------

namespace {

// The question may name a plate that is one long run of characters: its
// lines break at a blank where they can and inside the run where they must,
// so the whole text stays in the dialog.
class BreakingLabel : public QLabel {
 public:
  using QLabel::QLabel;
  bool hasHeightForWidth() const override { return true; }
  // Uses the same lay() as paintEvent(), so the height asked for matches the lines drawn. A change
  // to the wrapping has to go through lay() to keep the two equal.
  int heightForWidth(int width) const override {
    const QMargins m = contentsMargins();
    QTextLayout layout(text(), font());
    // Rounded up so that the last line is not clipped: a text height of 49.2 px asks for 50.
    return static_cast<int>(std::ceil(lay(layout, width - m.left() - m.right()))) + m.top() + m.bottom();
  }
  QSize sizeHint() const override {
    const int natural = QFontMetrics(font()).horizontalAdvance(text()) + contentsMargins().left() + contentsMargins().right();
    // A text 200 px long asks for 200 px, one of 900 px asks for 360 and gets its height from the
    // lines it then needs.
    const int width = std::min(natural, 360);
    return QSize(width, heightForWidth(width));
  }
  QSize minimumSizeHint() const override {
    // About eight characters on one line, whatever the text, so a long plate cannot force the
    // dialog to be wide.
    const QFontMetrics fm(font());
    return QSize(fm.averageCharWidth() * 8, fm.height());
  }

 protected:
  // Replaces QLabel's own drawing. The text is laid out as plain characters, so anything in a
  // plate that resembles markup appears as written.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setPen(palette().color(QPalette::WindowText));
    QTextLayout layout(text(), font());
    lay(layout, contentsRect().width());
    layout.draw(&p, contentsRect().topLeft());
  }

 private:
  // Lays the text out in lines of the given width; answers its height.
  qreal lay(QTextLayout& layout, int width) const {
    QTextOption option(Qt::AlignLeft);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    // Lines can be created only between beginLayout() and endLayout(); the loop ends when
    // createLine() has no text left and returns an invalid line.
    layout.beginLayout();
    qreal y = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      // Margins wider than the label would give zero or a negative width; the lower bound of 1
      // keeps the line width positive.
      line.setLineWidth(std::max(1, width));
      line.setPosition(QPointF(0, y));
      // Serves as the top of the next line and, after the last one, as the total height.
      y += line.height();
    }
    layout.endLayout();
    return y;
  }
};

}  // namespace

BaseDialog* makeConfirmDialog(const QString& title, const QString& text, const QString& confirmLabel,
                              QWidget* parent) {
  auto* body = new BreakingLabel(text);
  body->setObjectName(QStringLiteral("confirmText"));
  body->setWordWrap(true);
  AppTheme::applyTextStyle(body, AppTheme::bodyMedium);
  auto* cancel = new DialogButton(QStringLiteral("Cancel"));
  auto* confirm = new DialogButton(confirmLabel, [] {}, true);
  confirm->setObjectName(QStringLiteral("confirmButton"));
  confirm->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border-radius: 8px;"
                                        " padding: 12px 24px; font-size: 14px; font-weight: 600; }"
                                        "QPushButton:hover { background: %2; }")
                             .arg(AppTheme::css(AppTheme::error), AppTheme::css(QColor(0xDC, 0x26, 0x26))));
  // Returned without being opened; the caller shows it and learns the choice from accepted or
  // rejected.
  auto* dialog = new WatchlistDialog(std::nullopt, title, 400, body, {cancel, confirm}, parent);
  // The handlers are attached only now because they capture the dialog, which needs the buttons
  // for its own construction.
  cancel->setOnPressed([dialog] { dialog->reject(); });
  confirm->setOnPressed([dialog] { dialog->accept(); });
  return dialog;
}

PlateSubmit addPlateSubmit(QWidget* toastHost, WatchlistNotifier& list) {
  // Guards the toast's host, which is separate from the dialog: either may be gone when the answer
  // comes. The notifier is held by a plain pointer, so it must outlive the returned function.
  QPointer<QWidget> self(toastHost);
  WatchlistNotifier* listPtr = &list;
  return [self, list = listPtr](const QString& plate, const std::optional<QString>& label,
                                const std::optional<QString>& notes, SubmitDone done) {
    // The plate is captured for the success message, as the dialog that supplied it may no longer
    // exist.
    list->addPlate(plate, label, notes, [self, plate, done](ErrorPtr e) {
      if (self) {
        if (e)
          AppNotification::showError(self, QStringLiteral("Failed: ") + e->displayText());
        else
          AppNotification::showSuccess(self, QStringLiteral("Plate \"%1\" added to watchlist.").arg(plate));
      }
      // Runs with or without a toast. The error is passed on unchanged, so the dialog closes on
      // null and otherwise stays open for another try.
      done(e);
    });
  };
}

}  // namespace korvane::app
