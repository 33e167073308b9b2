// Keyboard focus on the controls that paint themselves (tiles, the alert
// switch and mode options, side-panel items) and on every other button and
// drop-down, table and scroll area (the theme's ring): a focus from the keyboard changes their
// pixels with a ring along the box, in the primary colour or, on a filled
// primary button, in the dark line inside it; the look comes back when the
// focus leaves, and a click's focus leaves it as is.
#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QHeaderView>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

#include <functional>

#include "features/dashboard/dashboard_layout.h"
#include "features/settings/setting_screen.h"
#include "ui/app_theme.h"
#include "ui/base_dialog.h"
#include "ui/focus_ring.h"
#include "ui/line_icons.h"
#include "ui/tile_button.h"

using namespace korvane::app;

namespace {

using Make = std::function<QWidget*(QWidget* parent)>;

// A choice tile as the export dialogs build it: a style sheet box around labels.
QWidget* makeTile(QWidget* parent) {
  auto* t = new TileButton(QStringLiteral("PDF"), parent);
  t->setObjectName(QStringLiteral("tile"));
  t->makeChoice();
  t->setStyleSheet(QStringLiteral("#tile { background: %1; border: 1px solid %2; border-radius: 10px; }")
                       .arg(AppTheme::css(AppTheme::surfaceContainerHighest), AppTheme::css(AppTheme::outline)));
  auto* row = new QHBoxLayout(t);
  row->setContentsMargins(13, 9, 13, 9);
  row->addWidget(new QLabel(QStringLiteral("PDF"), t));
  row->addWidget(new QLabel(QStringLiteral("Printable report"), t));
  return t;
}

QImage look(QWidget* w) { return w->grab().toImage(); }
// The top edge, where the ring runs: a table's focused look differs inside
// (its current cell) whether the focus came from a click or a key.
QImage edge(QWidget* w) { return look(w).copy(0, 0, w->width(), 8); }

bool near(QRgb c, const QColor& p) {
  return std::abs(qRed(c) - p.red()) < 40 && std::abs(qGreen(c) - p.green()) < 40 && std::abs(qBlue(c) - p.blue()) < 40;
}

QPushButton* styled(QPushButton* b, const char* variant) {
  if (*variant) b->setProperty("variant", variant);
  return b;
}

struct Rig {
  QWidget window;
  QLineEdit* before;
  QWidget* control;
  explicit Rig(const Make& make) {
    window.resize(420, 160);
    auto* row = new QHBoxLayout(&window);
    before = new QLineEdit(&window);
    row->addWidget(before);
    control = make(&window);
    row->addWidget(control);
    window.show();
    window.activateWindow();
  }
};

}  // namespace

Q_DECLARE_METATYPE(Make)

class FocusRingTest : public QObject {
  Q_OBJECT

 private slots:
  void ringFollowsKeyboardFocus_data() {
    QTest::addColumn<Make>("make");
    // A point on the ring, at the top: inside the border and a gap for boxes
    // with a border, at the box's edge for the others (x -1: the middle).
    QTest::addColumn<QPoint>("onRing");
    QTest::addColumn<QColor>("ring");
    const QColor primary = AppTheme::primary, dark = AppTheme::onPrimary;
    QTest::newRow("tile") << Make(makeTile) << QPoint(-1, 4) << primary;
    QTest::newRow("alert switch") << Make([](QWidget* p) -> QWidget* { return new AlertSwitch(p); })
                                  << QPoint(24, 3) << primary;
    QTest::newRow("alert mode option") << Make([](QWidget* p) -> QWidget* {
      return new AlertModeOption(QStringLiteral("Blacklist"), QStringLiteral("Alert on listed plates"),
                                 LineIcon::block, AppTheme::error, p);
    }) << QPoint(-1, 4) << primary;
    QTest::newRow("side panel item") << Make([](QWidget* p) -> QWidget* {
      return new NavItem(DashboardSection::settings, p);
    }) << QPoint(-1, 3) << primary;
    // The theme's ring: the primary line 3 px in, the dark one 5 px in.
    QTest::newRow("filled button") << Make([](QWidget* p) -> QWidget* {
      return styled(new QPushButton(QStringLiteral("Add Plate"), p), "");
    }) << QPoint(-1, 6) << dark;
    QTest::newRow("outlined button") << Make([](QWidget* p) -> QWidget* {
      return styled(new QPushButton(QStringLiteral("Edit"), p), "outlined");
    }) << QPoint(-1, 4) << primary;
    QTest::newRow("dialog main button") << Make([](QWidget* p) -> QWidget* {
      return new DialogButton(QStringLiteral("Save"), [] {}, true, p);
    }) << QPoint(-1, 6) << dark;
    QTest::newRow("dialog text button") << Make([](QWidget* p) -> QWidget* {
      return new DialogButton(QStringLiteral("Cancel"), [] {}, false, p);
    }) << QPoint(-1, 4) << primary;
    QTest::newRow("icon button") << Make([](QWidget* p) -> QWidget* {
      auto* b = new QToolButton(p);
      b->setIcon(lineIcon(LineIcon::chevronLeft, AppTheme::onSurface, 18));
      b->setFixedSize(32, 32);
      b->setStyleSheet(QStringLiteral("QToolButton { background: transparent; border: none; border-radius: 6px; }"));
      return b;
    }) << QPoint(16, 4) << primary;
    QTest::newRow("drop-down") << Make([](QWidget* p) -> QWidget* {
      auto* c = new QComboBox(p);
      c->addItems({QStringLiteral("All cameras"), QStringLiteral("Gate North")});
      c->setStyleSheet(QStringLiteral("QComboBox { background: %1; border: 1px solid %2; border-radius: 10px; }")
                           .arg(AppTheme::css(AppTheme::surface), AppTheme::css(AppTheme::outline)));
      return c;
    }) << QPoint(-1, 4) << primary;
    QTest::newRow("table") << Make([](QWidget* p) -> QWidget* {
      auto* t = new QTableWidget(3, 2, p);
      t->horizontalHeader()->hide();
      t->verticalHeader()->hide();
      t->setCurrentCell(2, 1);  // away from the top edge; else the first focus picks one
      for (int column : {0, 1}) t->setItem(1, column, new QTableWidgetItem(QStringLiteral("KV7342 Gate North")));
      return t;
    }) << QPoint(-1, 4) << primary;
    // Rows with backgrounds of their own fill the whole viewport: the ring
    // still shows over them.
    QTest::newRow("scroll area") << Make([](QWidget* p) -> QWidget* {
      auto* area = new QScrollArea(p);
      area->setAccessibleName(QStringLiteral("Watchlist entries"));
      area->setWidgetResizable(true);
      area->setFrameShape(QFrame::NoFrame);
      auto* rows = new QWidget;
      auto* column = new QVBoxLayout(rows);
      column->setContentsMargins(0, 0, 0, 0);
      column->setSpacing(0);
      for (int i = 0; i < 6; ++i) {
        auto* row = new QLabel(QStringLiteral("KV7342 Gate North"), rows);
        row->setAutoFillBackground(true);
        row->setStyleSheet(QStringLiteral("QLabel { background: %1; padding: 8px; }").arg(AppTheme::css(AppTheme::surface)));
        column->addWidget(row);
      }
      area->setWidget(rows);
      return area;
    }) << QPoint(-1, 4) << primary;
  }

  void ringFollowsKeyboardFocus() {
    QFETCH(Make, make);
    QFETCH(QPoint, onRing);
    QFETCH(QColor, ring);
    Rig rig(make);
    QVERIFY(QTest::qWaitForWindowActive(&rig.window));
    QWidget* c = rig.control;
    if (onRing.x() < 0) onRing.setX(c->width() / 2);
    rig.before->setFocus(Qt::OtherFocusReason);
    const QImage plain = look(c);

    for (const Qt::FocusReason reason : {Qt::TabFocusReason, Qt::BacktabFocusReason, Qt::ShortcutFocusReason}) {
      c->setFocus(reason);
      QVERIFY(c->hasFocus());
      const QImage focused = look(c);
      QVERIFY2(focused != plain, qPrintable(QStringLiteral("no ring after focus reason %1").arg(int(reason))));
      QVERIFY2(near(focused.pixel(onRing), ring),
               qPrintable(QColor(focused.pixel(onRing)).name() + QStringLiteral(" where the ring runs")));
      QVERIFY(!near(plain.pixel(onRing), ring));
      // The ring stays inside the control: the window around it is unchanged.
      QCOMPARE(focused.size(), plain.size());
      // And the control is still drawn under it: a strip of its middle as
      // without the ring.
      const QRect middle(c->width() / 4, c->height() / 3, c->width() / 2, 4);
      QCOMPARE(focused.copy(middle), plain.copy(middle));
      rig.before->setFocus(Qt::TabFocusReason);
      QCOMPARE(look(c), plain);
    }

    // A click's focus: no ring, also after a keyboard focus.
    c->setFocus(Qt::TabFocusReason);
    rig.before->setFocus(Qt::MouseFocusReason);
    c->setFocus(Qt::MouseFocusReason);
    QVERIFY(c->hasFocus());
    QCOMPARE(edge(c), plain.copy(0, 0, c->width(), 8));

    // A click on the control that has the keyboard's focus ends the ring
    // (a drop-down's click opens its list instead).
    if (qobject_cast<QComboBox*>(c)) return;
    c->setFocus(Qt::TabFocusReason);
    QTest::mouseClick(c, Qt::LeftButton, {}, QPoint(c->width() / 2, c->height() / 2));
    QVERIFY(c->hasFocus());
    const QImage clicked = edge(c);  // the click may have chosen it: compared with itself unfocused
    rig.before->setFocus(Qt::TabFocusReason);
    QCOMPARE(clicked, edge(c));
  }

  // Arrows move the focus between the options of a choice; the ring goes along.
  void arrowsCarryTheRing() {
    QWidget window;
    auto* row = new QHBoxLayout(&window);
    auto* pdf = makeTile(&window);
    auto* csv = makeTile(&window);
    row->addWidget(pdf);
    row->addWidget(csv);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    static_cast<QAbstractButton*>(pdf)->setChecked(true);
    pdf->setFocus(Qt::MouseFocusReason);
    const QImage plainCsv = look(csv);
    const QImage clickedPdf = look(pdf);
    QTest::keyClick(pdf, Qt::Key_Right);
    QVERIFY(csv->hasFocus());
    QVERIFY(look(csv) != plainCsv);
    QTest::keyClick(csv, Qt::Key_Left);
    QVERIFY(pdf->hasFocus());
    QVERIFY(look(pdf) != clickedPdf);
  }
};

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  AppTheme::apply(app);
  FocusRingTest t;
  return QTest::qExec(&t, argc, argv);
}

#include "focus_ring_test.moc"
