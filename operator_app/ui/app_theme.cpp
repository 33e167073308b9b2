/*
 * Turns the colour and text-style constants of the header into what Qt consumes: a palette, fonts
 * and one style sheet. apply() hands all three to the application, with styleSheet() writing each
 * colour through css() and the default font coming from font(). The remaining helpers serve single
 * widgets and hand-painted surfaces. Nothing is cached here, so each call builds its result afresh
 * from the constants.
 */
#include "ui/app_theme.h"

#include <algorithm>

#include <QApplication>
#include <QPainter>
#include <QPalette>
#include <QWidget>

#include "ui/control_input.h"
#include "ui/focus_ring.h"

namespace korvane::app::AppTheme {

QStringList fontFamilies() {
  return {QStringLiteral("Space Grotesk"), QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans")};
}

namespace {
// Rounds down to the nearest weight listed, so 650 gives DemiBold and 300 gives Normal. The tests
// must run from heaviest to lightest, or 700 would already stop at Medium.
QFont::Weight qtWeight(int weight) {
  if (weight >= 700) return QFont::Bold;
  if (weight >= 600) return QFont::DemiBold;
  if (weight >= 500) return QFont::Medium;
  return QFont::Normal;
}
}  // namespace

QFont font(int pixelSize, int weight, qreal letterSpacing) {
  QFont f;
  f.setFamilies(fontFamilies());
  f.setPixelSize(pixelSize);
  f.setWeight(qtWeight(weight));
  // Absolute spacing adds pixels between letters; at 0 the font keeps its own default spacing.
  if (letterSpacing != 0) f.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
  return f;
}

// Only size and weight carry over; the style's colour has to be applied separately, as
// applyTextStyle() does.
QFont font(const TextStyle& style) { return font(style.pixelSize, style.weight); }

// Alpha is written as 0..255, not the 0..1 of web CSS. The outline colour 0x4D22C55E becomes
// rgba(34, 197, 94, 77).
QString css(const QColor& c) {
  return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

QColor withAlpha(QColor color, qreal alpha) {
  color.setAlphaF(std::clamp(alpha, 0.0, 1.0));
  return color;
}

void applyTextStyle(QWidget* widget, const TextStyle& style) {
  widget->setFont(font(style));
  // Starts from the widget's current palette so that its other roles survive. setColor() without a
  // group writes the active, inactive and disabled colours alike.
  QPalette p = widget->palette();
  p.setColor(QPalette::WindowText, style.color);
  p.setColor(QPalette::Text, style.color);
  widget->setPalette(p);
}

QPainterPath paintCard(QPainter& p, const QRectF& box, const QColor& fill, const QColor& border, qreal radius) {
  QPainterPath card;
  // A 1 px pen straddles its path. For a box from 0 to 100 the path runs from 0.5 to 99.5, so the
  // border covers pixels 0 and 99 and stays inside the box.
  card.addRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
  p.fillPath(card, fill);
  // The painter is not saved or restored, so this pen stays set for whatever the caller draws
  // next.
  p.setPen(QPen(border, 1));
  p.drawPath(card);
  return card;
}

QString styleSheet() {
  // Rules of equal specificity are settled by order, and an attribute such as [variant="fab"]
  // counts as much as :hover. The variant blocks therefore have to follow the plain button states,
  // which keeps a fab's primary fill under the pointer.
  QString s = QStringLiteral(R"(
QWidget { color: %onSurface; }
QMainWindow, QDialog { background: %window; }
QToolTip { background: %surfaceHigh; color: %onSurface; border: 1px solid %outline; }
QLabel[muted="true"] { color: %variant; }
QLabel[error="true"] { color: %error; }
QFrame[card="true"] { background: %surface; border-radius: 12px; }
QPushButton {
  background: %primary; color: %onPrimary; border: none; border-radius: 8px;
  padding: 12px 24px; font-size: 16px; font-weight: 600;
}
QPushButton, QToolButton, QComboBox { outline: none; }
QPushButton:hover { background: %secondary; }
QPushButton:disabled { background: %surfaceHigh; color: %variant; }
QPushButton[variant="outlined"] {
  background: transparent; color: %secondary; border: 1.5px solid %primary;
}
QPushButton[variant="outlined"]:hover { background: %tint; }
QPushButton[variant="text"] {
  background: transparent; color: %secondary; padding: 8px 16px;
}
QPushButton[variant="text"]:hover { background: %tint; }
QPushButton[variant="text"]:disabled { color: %variant; }
QPushButton[variant="fab"] {
  background: %primary; color: %onSurface; border-radius: 28px; padding: 0; min-width: 56px; min-height: 56px;
}
QLineEdit, QPlainTextEdit, QTextEdit, QSpinBox, QComboBox, QDateEdit {
  background: %surfaceHigh; color: %onSurface; border: 1px solid %outline; border-radius: 8px;
  padding: 12px 16px; selection-background-color: %primaryContainer;
}
QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus, QSpinBox:focus, QComboBox:focus, QDateEdit:focus {
  border-color: %primary;
}
QLineEdit[error="true"] { border: 1px solid %error; }
QLineEdit[error="true"]:focus { border-color: %errorFocus; }
QComboBox QAbstractItemView { background: %surface; color: %onSurface; selection-background-color: %primaryContainer; }
QProgressBar { background: %surfaceHigh; border: none; border-radius: 2px; }
QProgressBar::chunk { background: %primaryContainer; border-radius: 2px; }
QCheckBox::indicator:checked, QRadioButton::indicator:checked { background: %primary; }
QScrollArea { background: transparent; border: none; }
QScrollBar:vertical { background: transparent; width: 10px; }
QScrollBar::handle:vertical { background: %outline; border-radius: 5px; min-height: 24px; }
QScrollBar::add-line, QScrollBar::sub-line { height: 0; width: 0; }
QTabBar::tab { color: %variant; padding: 8px 16px; border-bottom: 2px solid transparent; }
QTabBar::tab:selected { color: %primaryContainer; border-bottom: 2px solid %primary; }
QTableView, QListView, QTreeView {
  background: %surface; color: %onSurface; gridline-color: %divider; border: none;
  selection-background-color: %primaryContainer;
}
QHeaderView::section { background: %appBar; color: %variant; border: none; padding: 8px; }
)");
  // Replacement runs in list order, so a new name must stand before any name that is its prefix.
  // With "%error" first, "%errorFocus" would end up as a colour followed by "Focus".
  const QList<QPair<QString, QColor>> vars = {
      {QStringLiteral("%onSurface"), onSurface},
      {QStringLiteral("%window"), windowBackground},
      {QStringLiteral("%surfaceHigh"), surfaceContainerHighest},
      {QStringLiteral("%surface"), surface},
      {QStringLiteral("%outline"), outline},
      {QStringLiteral("%variant"), onSurfaceVariant},
      {QStringLiteral("%errorFocus"), error.lighter(140)},
      {QStringLiteral("%error"), error},
      {QStringLiteral("%primaryContainer"), primaryContainer},
      {QStringLiteral("%primary"), primary},
      {QStringLiteral("%onPrimary"), onPrimary},
      {QStringLiteral("%secondary"), secondary},
      {QStringLiteral("%tint"), surfaceTint},
      {QStringLiteral("%divider"), divider},
      {QStringLiteral("%appBar"), appBarBackground},
  };
  // Longer names first, so "%surfaceHigh" is not taken for "%surface".
  for (const auto& [name, colour] : vars) s.replace(name, css(colour));
  return s;
}

void apply(QApplication& app) {
  QPalette p;
  p.setColor(QPalette::Window, windowBackground);
  p.setColor(QPalette::WindowText, onSurface);
  p.setColor(QPalette::Base, surfaceContainerHighest);
  p.setColor(QPalette::AlternateBase, surface);
  p.setColor(QPalette::Text, onSurface);
  p.setColor(QPalette::PlaceholderText, hint);
  p.setColor(QPalette::Button, primary);
  p.setColor(QPalette::ButtonText, onPrimary);
  p.setColor(QPalette::Highlight, primaryContainer);
  p.setColor(QPalette::HighlightedText, onPrimaryContainer);
  p.setColor(QPalette::ToolTipBase, surfaceContainerHighest);
  p.setColor(QPalette::ToolTipText, onSurface);
  p.setColor(QPalette::Link, secondary);
  p.setColor(QPalette::BrightText, onError);
  // The disabled colours come last because the calls above without a group fill the disabled group
  // too and would overwrite them.
  p.setColor(QPalette::Disabled, QPalette::Text, onSurfaceVariant);
  p.setColor(QPalette::Disabled, QPalette::WindowText, onSurfaceVariant);
  p.setColor(QPalette::Disabled, QPalette::ButtonText, onSurfaceVariant);
  app.setPalette(p);
  app.setFont(font(bodyMedium));
  app.setStyleSheet(styleSheet());
  // The sheet sets "outline: none" on buttons, so they show keyboard focus through the rings
  // installed here.
  installFocusRings();
  installControlInput();
}

}  // namespace korvane::app::AppTheme
