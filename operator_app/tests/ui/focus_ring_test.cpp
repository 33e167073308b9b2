// Keyboard focus on the controls that paint themselves (tiles, the alert
// switch and mode options, side-panel items): a focus from the keyboard
// changes their pixels with a ring in the primary colour along the box; the
// look comes back when the focus leaves, and a click's focus leaves it as is.
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <functional>

#include "features/dashboard/dashboard_layout.h"
#include "features/settings/setting_screen.h"
#include "ui/app_theme.h"
#include "ui/tile_button.h"

using namespace korvane::app;

namespace {

using Make = std::function<QAbstractButton*(QWidget* parent)>;

// A choice tile as the export dialogs build it: a style sheet box around labels.
QAbstractButton* makeTile(QWidget* parent) {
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

bool nearPrimary(QRgb c) {
  const QColor p = AppTheme::primary;
  return std::abs(qRed(c) - p.red()) < 40 && std::abs(qGreen(c) - p.green()) < 40 && std::abs(qBlue(c) - p.blue()) < 40;
}

struct Rig {
  QWidget window;
  QLineEdit* before;
  QAbstractButton* control;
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
    // with a border, at the box's edge for the others.
    QTest::addColumn<QPoint>("onRing");
    QTest::newRow("tile") << Make(makeTile) << QPoint(-1, 4);
    QTest::newRow("alert switch") << Make([](QWidget* p) -> QAbstractButton* { return new AlertSwitch(p); })
                                  << QPoint(24, 3);
    QTest::newRow("alert mode option") << Make([](QWidget* p) -> QAbstractButton* {
      return new AlertModeOption(QStringLiteral("Blacklist"), QStringLiteral("Alert on listed plates"),
                                 LineIcon::block, AppTheme::error, p);
    }) << QPoint(-1, 4);
    QTest::newRow("side panel item") << Make([](QWidget* p) -> QAbstractButton* {
      return new NavItem(DashboardSection::settings, p);
    }) << QPoint(-1, 3);
  }

  void ringFollowsKeyboardFocus() {
    QFETCH(Make, make);
    QFETCH(QPoint, onRing);
    Rig rig(make);
    QVERIFY(QTest::qWaitForWindowActive(&rig.window));
    QAbstractButton* c = rig.control;
    if (onRing.x() < 0) onRing.setX(c->width() / 2);
    rig.before->setFocus(Qt::OtherFocusReason);
    const QImage plain = look(c);

    for (const Qt::FocusReason reason : {Qt::TabFocusReason, Qt::BacktabFocusReason, Qt::ShortcutFocusReason}) {
      c->setFocus(reason);
      QVERIFY(c->hasFocus());
      const QImage focused = look(c);
      QVERIFY2(focused != plain, qPrintable(QStringLiteral("no ring after focus reason %1").arg(int(reason))));
      QVERIFY2(nearPrimary(focused.pixel(onRing)),
               qPrintable(QColor(focused.pixel(onRing)).name() + QStringLiteral(" where the ring runs")));
      QVERIFY(!nearPrimary(plain.pixel(onRing)));
      // The ring stays inside the control: the window around it is unchanged.
      QCOMPARE(focused.size(), plain.size());
      rig.before->setFocus(Qt::TabFocusReason);
      QCOMPARE(look(c), plain);
    }

    // A click's focus: the look as before, also after a keyboard focus.
    c->setFocus(Qt::TabFocusReason);
    rig.before->setFocus(Qt::MouseFocusReason);
    c->setFocus(Qt::MouseFocusReason);
    QVERIFY(c->hasFocus());
    QCOMPARE(look(c), plain);

    // A click on the control that has the keyboard's focus ends the ring.
    c->setFocus(Qt::TabFocusReason);
    QTest::mouseClick(c, Qt::LeftButton, {}, QPoint(c->width() / 2, c->height() / 2));
    QVERIFY(c->hasFocus());
    const QImage clicked = look(c);  // the click may have chosen it: compared with itself unfocused
    rig.before->setFocus(Qt::TabFocusReason);
    QCOMPARE(clicked, look(c));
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
    pdf->setChecked(true);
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
