/*
 * Walks a widget tree from the root down and turns what it measures into lines of text. For a
 * visible widget with a non-empty size, walk() compares its geometry with its parent, then runs
 * the text, size and overlap checks before going on to its children. The checks share one list and
 * only append to it; repeated lines are dropped at the end. Measurements use the current geometry,
 * so the window must be shown and laid out before the call, and a hidden root gives an empty list.
 */
#include "support/clipping.h"

#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QRegularExpression>
#include <QStackedLayout>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QTextDocument>
#include <QToolButton>

#include <typeinfo>

namespace korvane::app::testing {
namespace {

QString nameOf(const QWidget* w) {
  QString where;
  // The nearest named ancestor tells where the widget sits. The name Qt gives to scroll area
  // viewports is passed over, since it would be the same in each of them.
  for (const QWidget* p = w->parentWidget(); p; p = p->parentWidget())
    if (!p->objectName().isEmpty() && p->objectName() != QLatin1String("qt_scrollarea_viewport")) {
      where = p->objectName();
      break;
    }
  QString text;
  if (auto* l = qobject_cast<const QLabel*>(w)) text = l->text();
  if (auto* b = qobject_cast<const QAbstractButton*>(w)) text = b->text();
  if (auto* c = qobject_cast<const QComboBox*>(w)) text = c->currentText();
  // A control without text, such as an icon button, is named by its accessible name.
  if (text.isEmpty()) text = w->accessibleName();
  return QStringLiteral("%1 \"%2\" (%3, in %4)")
      .arg(QString::fromLatin1(w->metaObject()->className()), text.left(60), w->objectName(), where);
}

// True when the widget is the viewport of the scroll area that is its parent; null gives false.
bool scrollViewport(const QWidget* w) {
  auto* area = w ? qobject_cast<const QAbstractScrollArea*>(w->parentWidget()) : nullptr;
  return area && area->viewport() == w;
}

// AutoText labels are judged by the content of their text, so that markup is measured as it
// renders and not as raw tags.
bool richText(const QLabel* l) {
  return l->textFormat() == Qt::RichText || (l->textFormat() == Qt::AutoText && Qt::mightBeRichText(l->text()));
}

// The widest run of the text that cannot wrap (a word).
int widestWord(const QFontMetrics& fm, const QString& text) {
  int widest = 0;
  for (const QString& word : text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
    widest = std::max(widest, fm.horizontalAdvance(word));
  return widest;
}

void checkLabel(const QLabel* l, QStringList* faults) {
  // A label showing a pixmap draws no text, so there is nothing to measure.
  if (l->text().isEmpty() || !l->pixmap().isNull()) return;
  // The margin is taken off each side: a contents width of 100 with a margin of 4 leaves 92 for
  // text.
  const QRect box = l->contentsRect().adjusted(l->margin(), l->margin(), -l->margin(), -l->margin());
  const QFontMetrics fm(l->font());
  if (l->wordWrap()) {
    // heightForWidth() answers for the whole label, frame and margins included, so it is compared
    // with the full height and not with the box.
    const int needed = l->heightForWidth(l->width());
    if (needed > l->height())
      faults->append(QStringLiteral("%1: wrapped text needs %2 px of height, has %3").arg(nameOf(l)).arg(needed).arg(l->height()));
    // A plain label cannot break inside a word (a subclass that lays its
    // text out itself answers for it through heightForWidth).
    if (typeid(*l) == typeid(QLabel) && !richText(l) && widestWord(fm, l->text()) > box.width())
      faults->append(QStringLiteral("%1: a word %2 px wide runs out of %3 px")
                         .arg(nameOf(l))
                         .arg(widestWord(fm, l->text()))
                         .arg(box.width()));
    return;
  }
  if (richText(l)) {
    // Font metrics would count the tags as text, so the markup is laid out in a document. Its own
    // margin is set to zero because it would add to the measured width.
    QTextDocument doc;
    doc.setDefaultFont(l->font());
    doc.setDocumentMargin(0);
    doc.setHtml(l->text());
    const int needed = qCeil(doc.idealWidth());
    // One pixel is allowed because the ideal width was rounded up.
    if (needed > box.width() + 1)
      faults->append(QStringLiteral("%1: text %2 px wide in %3 px").arg(nameOf(l)).arg(needed).arg(box.width()));
    return;
  }
  const QStringList lines = l->text().split(QLatin1Char('\n'));
  int widest = 0;
  for (const QString& line : lines) widest = std::max(widest, fm.horizontalAdvance(line));
  if (widest > box.width())
    faults->append(QStringLiteral("%1: text %2 px wide in %3 px").arg(nameOf(l)).arg(widest).arg(box.width()));
  // The first line takes ascent plus descent, and each further line adds one line spacing. With
  // ascent 12, descent 3 and spacing 17, three lines need 15 + 34 = 49; a box of 48 passes and one
  // of 47 is reported.
  const int height = fm.ascent() + fm.descent() + (lines.size() - 1) * fm.lineSpacing();
  if (height > box.height() + 1)
    faults->append(QStringLiteral("%1: text %2 px high in %3 px").arg(nameOf(l)).arg(height).arg(box.height()));
}

void checkPushButton(const QPushButton* b, QStringList* faults) {
  if (b->text().isEmpty()) return;
  // The option is filled by hand because the button's own initStyleOption() is protected. The flat
  // and menu features must be set, as a style may shape the contents rectangle by them.
  QStyleOptionButton opt;
  opt.initFrom(b);
  opt.text = b->text();
  opt.icon = b->icon();
  opt.iconSize = b->iconSize();
  if (b->isFlat()) opt.features |= QStyleOptionButton::Flat;
  if (b->menu()) opt.features |= QStyleOptionButton::HasMenu;
  const QRect box = b->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, b);
  const QFontMetrics fm(b->font());
  int needed = fm.horizontalAdvance(b->text());
  // The icon takes its width plus a 4 px gap: text of 50 with an icon of 16 needs 70.
  if (!b->icon().isNull()) needed += b->iconSize().width() + 4;
  if (needed > box.width())
    faults->append(QStringLiteral("%1: text and icon %2 px wide in %3 px").arg(nameOf(b)).arg(needed).arg(box.width()));
  if (fm.height() > box.height() + 1)
    faults->append(QStringLiteral("%1: text %2 px high in %3 px").arg(nameOf(b)).arg(fm.height()).arg(box.height()));
}

void checkComboBox(const QComboBox* c, QStringList* faults) {
  if (c->currentText().isEmpty()) return;
  QStyleOptionComboBox opt;
  opt.initFrom(c);
  opt.editable = c->isEditable();
  opt.currentText = c->currentText();
  opt.currentIcon = c->itemIcon(c->currentIndex());
  opt.iconSize = c->iconSize();
  // The edit field is the part left for the entry once the style has placed the frame and arrow,
  // so the full width of the control would be too generous.
  const QRect box = c->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, c);
  int needed = QFontMetrics(c->font()).horizontalAdvance(c->currentText());
  if (!opt.currentIcon.isNull()) needed += c->iconSize().width() + 4;
  if (needed > box.width())
    faults->append(QStringLiteral("%1: text %2 px wide in %3 px").arg(nameOf(c)).arg(needed).arg(box.width()));
}

void checkText(const QWidget* w, QStringList* faults) {
  if (auto* l = qobject_cast<const QLabel*>(w)) return checkLabel(l, faults);
  if (auto* b = qobject_cast<const QPushButton*>(w)) return checkPushButton(b, faults);
  if (auto* c = qobject_cast<const QComboBox*>(w)) return checkComboBox(c, faults);
  // These controls draw an indicator or icon beside the text, so the whole size hint is compared
  // with the whole width. Tool buttons count only when their style shows a text and they have one.
  const bool textual = qobject_cast<const QCheckBox*>(w) || qobject_cast<const QRadioButton*>(w) ||
                       (qobject_cast<const QToolButton*>(w) &&
                        static_cast<const QToolButton*>(w)->toolButtonStyle() != Qt::ToolButtonIconOnly &&
                        !static_cast<const QToolButton*>(w)->text().isEmpty());
  if (textual && w->sizeHint().width() > w->width())
    faults->append(QStringLiteral("%1: needs %2 px, has %3").arg(nameOf(w)).arg(w->sizeHint().width()).arg(w->width()));
}

void placedWidgets(QLayout* layout, QList<QWidget*>* out);

// A widget given less than it asks for: narrower than its minimum (a
// custom widget's minimum holds its texts), or lower than the height its
// wrapped content needs at its width.
void checkSize(const QWidget* w, bool placed, QStringList* faults) {
  // Labels and Qt's own controls have their texts checked themselves.
  if (qobject_cast<const QLabel*>(w) || qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QComboBox*>(w) ||
      qobject_cast<const QLineEdit*>(w))
    return;
  if (auto* area = qobject_cast<const QScrollArea*>(w); area && area->horizontalScrollBar()->isVisible())
    faults->append(QStringLiteral("%1: its content scrolls sideways").arg(nameOf(w)));
  // The floor depends on the size policy: one that may shrink goes down to the minimum size hint,
  // others are held to the size hint. A Fixed widget with a hint of 120 is reported at 100 even if
  // its minimum hint is 80. Widgets outside a layout, with an Ignored policy or with an explicit
  // minimum width are exempt, because there the hints do not set the floor.
  const QSizePolicy::Policy policy = w->sizePolicy().horizontalPolicy();
  if (placed && policy != QSizePolicy::Ignored && w->minimumWidth() == 0 && w->minimumSizeHint().isValid()) {
    const int minimum = (policy & QSizePolicy::ShrinkFlag) ? w->minimumSizeHint().width() : w->sizeHint().width();
    if (w->width() < minimum)
      faults->append(QStringLiteral("%1: %2 px wide, needs %3").arg(nameOf(w)).arg(w->width()).arg(minimum));
  }
  // Containers: their parts are checked one by one.
  if (!w->layout() && w->hasHeightForWidth() && w->heightForWidth(w->width()) > w->height())
    faults->append(QStringLiteral("%1: %2 px high, its content needs %3")
                       .arg(nameOf(w))
                       .arg(w->height())
                       .arg(w->heightForWidth(w->width())));
}

// The widgets a layout places, through its nested layouts; a stacked
// layout counts as its current widget.
void placedWidgets(QLayout* layout, QList<QWidget*>* out) {
  // Pages of a stack share one rectangle, so listing them all would make them appear to overlap.
  if (auto* stacked = qobject_cast<QStackedLayout*>(layout)) {
    if (stacked->currentWidget()) out->append(stacked->currentWidget());
    return;
  }
  // Spacers are neither widget nor layout and fall through.
  for (int i = 0; i < layout->count(); ++i) {
    QLayoutItem* item = layout->itemAt(i);
    if (QWidget* w = item->widget())
      out->append(w);
    else if (QLayout* inner = item->layout())
      placedWidgets(inner, out);
  }
}

void checkOverlaps(QWidget* parent, QStringList* faults) {
  if (!parent->layout() || qobject_cast<QStackedLayout*>(parent->layout())) return;
  QList<QWidget*> placed;
  placedWidgets(parent->layout(), &placed);
  // Hidden widgets may keep an old geometry, which must not be compared.
  placed.removeIf([](QWidget* w) { return !w->isVisible() || w->width() <= 0 || w->height() <= 0; });
  // Each pair is compared once. Widgets from nested layouts have the same parent, so their
  // geometries share one coordinate system. Touching edges do not intersect: 50 px from x 0 ends
  // at pixel 49, beside a neighbour starting at 50.
  for (qsizetype i = 0; i < placed.size(); ++i)
    for (qsizetype j = i + 1; j < placed.size(); ++j)
      if (placed[i]->geometry().intersects(placed[j]->geometry()))
        faults->append(QStringLiteral("%1 lies over %2").arg(nameOf(placed[i]), nameOf(placed[j])));
}

void walk(QWidget* w, QStringList* faults) {
  // Returning here leaves out the whole subtree, not just this widget.
  if (!w->isVisible() || w->width() <= 0 || w->height() <= 0) return;
  QWidget* parent = w->parentWidget();
  // Content of a scroll area may be larger than its viewport, and a window's geometry is not
  // relative to its parent, so both are exempt from this test.
  if (parent && !w->isWindow() && !scrollViewport(parent) && !parent->rect().contains(w->geometry()))
    faults->append(QStringLiteral("%1 at (%2,%3 %4x%5) runs out of its parent (%6x%7)")
                       .arg(nameOf(w))
                       .arg(w->x())
                       .arg(w->y())
                       .arg(w->width())
                       .arg(w->height())
                       .arg(parent->width())
                       .arg(parent->height()));
  checkText(w, faults);
  QList<QWidget*> siblings;
  // Finds out whether the parent's layout places this widget, which decides if checkSize() holds
  // it to its size hints.
  if (parent && !w->isWindow() && parent->layout()) placedWidgets(parent->layout(), &siblings);
  checkSize(w, siblings.contains(w), faults);
  checkOverlaps(w, faults);
  // Child windows such as dialogs are separate from this one and are not entered.
  for (QObject* child : w->children())
    if (auto* cw = qobject_cast<QWidget*>(child); cw && !cw->isWindow()) walk(cw, faults);
}

}  // namespace

QStringList clippingFaults(QWidget* root) {
  QStringList faults;
  walk(root, &faults);
  faults.removeDuplicates();
  return faults;
}

}  // namespace korvane::app::testing
