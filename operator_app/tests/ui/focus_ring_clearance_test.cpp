// The keyboard's focus ring never covers a control's text or icon: on the
// controls whose text runs close to their border (the export dialog's date
// buttons, its clear cross and calendar mark, its mode chips and drop-down,
// the custom range's fields, a dialog's close box and main button), every
// pixel of the text or icon looks the same focused as unfocused. The text
// and icon pixels are those that change when the control loses its text
// and icon.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <functional>

#include "features/analytics/export_dialog.h"
#include "features/analytics/filter_bar.h"
#include "support/ring_clearance.h"
#include "support/test_app.h"
#include "support/wait.h"
#include "ui/app_theme.h"
#include "ui/base_dialog.h"
#include "ui/focus_ring.h"

using namespace korvane::app;
using namespace korvane::app::testing;

namespace {

struct Found {
  QWidget* control;
  QWidget* elsewhere;  // takes the focus away
};

// The export dialog of a range whose start is set and whose end is not.
ExportDialog* exportDialog(TestApp& app) {
  LogQueryFilter f;
  f.startDate = QDateTime(QDate(2026, 3, 14), QTime(0, 0));
  auto* d = new ExportDialog(app.ctx(), 250, f, {});
  d->resize(560, 640);
  d->show();
  return d;
}

QWidget* named(QWidget* in, const char* objectName, int index = 0) {
  QList<QWidget*> all;
  for (QWidget* w : in->findChildren<QWidget*>(QLatin1String(objectName)))
    if (w->isVisible()) all << w;
  return all.value(index);
}

}  // namespace

using Find = std::function<Found(TestApp& app, QList<QWidget*>& owned)>;
Q_DECLARE_METATYPE(Find)

class FocusRingClearanceTest : public QObject {
  Q_OBJECT

 private slots:
  void ringLeavesTextAndIconsClear_data() {
    QTest::addColumn<Find>("find");
    auto inExport = [](const char* objectName, int index) {
      return Find([objectName, index](TestApp& app, QList<QWidget*>& owned) {
        auto* d = exportDialog(app);
        owned << d;
        return Found{named(d, objectName, index), d->findChild<QLineEdit*>(QStringLiteral("exportPlate"))};
      });
    };
    QTest::newRow("date button with a date") << inExport("dateButtonText", 0);
    QTest::newRow("date button without a date") << inExport("dateButtonText", 1);
    QTest::newRow("date clear cross") << inExport("dateClear", 0);
    QTest::newRow("chosen mode chip") << inExport("modeChip", 2);
    QTest::newRow("mode chip") << inExport("modeChip", 0);
    QTest::newRow("drop-down") << inExport("exportLimit", 0);
    QTest::newRow("dialog close box") << inExport("dialogCloseBox", 0);
    QTest::newRow("dialog main button") << Find([](TestApp& app, QList<QWidget*>& owned) {
      auto* d = exportDialog(app);
      owned << d;
      return Found{dialogMainButton(d), d->findChild<QLineEdit*>(QStringLiteral("exportPlate"))};
    });
    QTest::newRow("date picker mark") << Find([](TestApp& app, QList<QWidget*>& owned) {
      auto* d = exportDialog(app);
      owned << d;
      QToolButton* mark = nullptr;
      for (auto* t : d->findChildren<QToolButton*>())
        if (t->isVisible() && t->objectName().isEmpty() && !t->icon().isNull()) mark = t;
      return Found{mark, d->findChild<QLineEdit*>(QStringLiteral("exportPlate"))};
    });
    QTest::newRow("custom range field") << Find([](TestApp&, QList<QWidget*>& owned) {
      auto* d = new DateRangeDialog(QDate(2026, 3, 1), QDate(2026, 3, 14), QDate(2026, 3, 20), {});
      d->resize(560, 400);
      d->show();
      owned << d;
      return Found{d->fromField(), d->toField()};
    });
  }

  void ringLeavesTextAndIconsClear() {
    QFETCH(Find, find);
    TestApp app(QUrl("http://127.0.0.1:1"), QUrl("ws://127.0.0.1:1"), {});
    QList<QWidget*> owned;
    const Found f = find(app, owned);
    const auto cleanup = qScopeGuard([&] { qDeleteAll(owned); });
    QVERIFY(f.control && f.elsewhere);
    QVERIFY(QTest::qWaitForWindowExposed(f.control->window()));
    spin(50);

    const RingClearance r = ringClearance(f.control, f.elsewhere);
    QVERIFY2(r.ringShown, "no ring");
    QVERIFY2(r.contentPixels > 0, "no text or icon found");
    QVERIFY2(r.covered.isEmpty(), qPrintable("the ring covers the content of " + r.covered));
  }
};

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  AppTheme::apply(app);
  FocusRingClearanceTest t;
  return QTest::qExec(&t, argc, argv);
}

#include "focus_ring_clearance_test.moc"
