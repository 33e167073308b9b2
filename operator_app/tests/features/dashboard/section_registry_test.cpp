// Section registration: a registered slot builds its screen and actions
// under the given parent, an unregistered one the placeholder.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "features/dashboard/section_registry.h"

using namespace korvane::app;

namespace {
// Neither fake declares Q_OBJECT. Each passes the parent on to its Qt base, which is what the
// parentWidget() checks rely on.
class FakeScreen : public QLabel {
 public:
  FakeScreen(AppContext&, QWidget* parent) : QLabel(QStringLiteral("screen"), parent) {}
};
class FakeAction : public QPushButton {
 public:
  FakeAction(AppContext&, QWidget* parent) : QPushButton(QStringLiteral("act"), parent) {}
};
}  // namespace

class SectionRegistryTest : public QObject {
  Q_OBJECT

 private slots:
  void registeredAndPlaceholder() {
    SectionRegistry r;
    // The same action type is listed twice, so a result of two shows that each type argument
    // yields its own widget.
    r.add(SectionSlot::watchlist, screen<FakeScreen>(), actions<FakeAction, FakeAction>());
    r.add(SectionSlot::analyticsDwell, screen<FakeScreen>());
    // Widgets parented here are deleted along with it, so the test frees none itself.
    QWidget parent;
    HttpClient http;
    MemoryTokenStore tokens, plain;
    AppContext ctx(AppServices{.http = http, .tokens = tokens, .plain = plain, .credentials = {}});

    QWidget* s = r.createScreen(SectionSlot::watchlist, ctx, &parent);
    // dynamic_cast is needed because qobject_cast requires Q_OBJECT on the target class.
    QVERIFY(dynamic_cast<FakeScreen*>(s));
    QCOMPARE(s->parentWidget(), &parent);
    const auto acts = r.createActions(SectionSlot::watchlist, ctx, &parent);
    // A failed QCOMPARE returns from the test, so acts[1] below is reached only with two entries.
    QCOMPARE(acts.size(), 2);
    QCOMPARE(acts[1]->parentWidget(), &parent);
    QVERIFY(r.createActions(SectionSlot::analyticsDwell, ctx, &parent).isEmpty());

    for (auto slot : {SectionSlot::cameras, SectionSlot::analyticsLog, SectionSlot::settings}) {
      QVERIFY(!r.has(slot));
      auto* p = qobject_cast<SectionPlaceholder*>(r.createScreen(slot, ctx, &parent));
      QVERIFY(p);
      // Comparing titles per slot catches a placeholder built for the wrong section.
      QCOMPARE(p->title(), SectionRegistry::slotTitle(slot));
      QVERIFY(r.createActions(slot, ctx, &parent).isEmpty());
    }
  }
};

QTEST_MAIN(SectionRegistryTest)
#include "section_registry_test.moc"
