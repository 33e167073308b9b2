// Toasts (slots, overflow, the narrow form, durations, close button) and the
// dialog frame (footer only with actions, disabled buttons, the close box).
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QTest>

#include "support/wait.h"
#include "ui/app_notification.h"
#include "ui/app_theme.h"
#include "ui/base_dialog.h"

using namespace korvane::app;
using namespace korvane::app::testing;
using std::chrono::milliseconds;

namespace {

// Slot numbers in list order, so one comparison checks both which slots are taken and which card
// holds each.
QList<int> slotsOf(const QList<DesktopNotificationCard*>& cards) {
  QList<int> out;
  for (auto* c : cards) out << c->slot();
  return out;
}

}  // namespace

class ToastDialogTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test runs this before each test function. The toast list is reached through static calls
  // and outlives a test's window, and the tests compare absolute counts, so a card left over from
  // an earlier test would break them.
  void init() {
    for (auto* c : AppNotification::desktopToasts()) delete c;
  }

  void fourthToastPushesOutTheOldest() {
    QMainWindow w;
    w.resize(1200, 800);
    w.show();
    for (int i = 0; i < 4; ++i) AppNotification::showInfo(&w, QStringLiteral("toast %1").arg(i));
    auto cards = AppNotification::desktopToasts();
    QCOMPARE(cards.size(), 3);
    QCOMPARE(cards.first()->message(), QStringLiteral("toast 1"));
    QCOMPARE(cards.last()->message(), QStringLiteral("toast 3"));
    // Three cards remain, yet the newest sits at slot 3: its slot was chosen while "toast 0" still
    // counted as holding slot 0.
    QCOMPARE(cards.last()->bottomOffset(), 240);  // 24 + 72 * 3
  }

  void newToastTakesTheFirstFreeSlot() {
    QMainWindow w;
    w.resize(1200, 800);
    w.show();
    // The shortest toast takes slot 0, so its expiry leaves a gap below two live cards. A slot
    // taken from the card count would then be 2, which "long 2" still holds.
    AppNotification::show(&w, "short", NotificationType::success, milliseconds(100));
    AppNotification::show(&w, "long 1", NotificationType::info, milliseconds(10000));
    AppNotification::show(&w, "long 2", NotificationType::warning, milliseconds(10000));
    QCOMPARE(slotsOf(AppNotification::desktopToasts()), (QList<int>{0, 1, 2}));
    QVERIFY(waitFor([] { return AppNotification::desktopToasts().size() == 2; }, 3000));
    AppNotification::showError(&w, "next");
    auto cards = AppNotification::desktopToasts();
    QCOMPARE(cards.last()->message(), QStringLiteral("next"));
    QCOMPARE(cards.last()->slot(), 0);  // not on top of "long 2" at slot 2
    QCOMPARE(cards.last()->bottomOffset(), 24);
    // Placed at the lower left, its bottom 24 px above the window's.
    QVERIFY(waitFor([&] { return cards.last()->x() == 12; }, 2000));
    // The painted card ends 24 px above the window's bottom edge (the
    // widget keeps a 32 px shadow margin below the 8 px top margin).
    const int cardBottom = cards.last()->y() + 8 + (cards.last()->height() - 32);
    QCOMPARE(cardBottom, w.height() - 24);
  }

  void closeButtonRemovesOnceAndTimerFindsItGone() {
    QMainWindow w;
    w.resize(1200, 800);
    w.show();
    AppNotification::show(&w, "closing", NotificationType::info, milliseconds(500));
    auto* card = AppNotification::desktopToasts().first();
    // The click goes to the card itself, at a point inside its close rectangle.
    QTest::mouseClick(card, Qt::LeftButton, {}, card->closeButtonRect().center());
    QVERIFY(waitFor([] { return AppNotification::desktopToasts().isEmpty(); }, 2000));
    // Five seconds outlast the 700 ms spin, so a count of one shows that the late 500 ms timer did
    // not take this card instead.
    AppNotification::show(&w, "other", NotificationType::info, milliseconds(5000));
    spin(700);  // the first toast's timer fires into nothing
    QCOMPARE(AppNotification::desktopToasts().size(), 1);
    QCOMPARE(AppNotification::desktopToasts().first()->message(), QStringLiteral("other"));
  }

  // 768 px is the widest window that still gets snack bars; at 769 px the same call yields a
  // desktop toast.
  void narrowWindowShowsSnackBarsInTurn() {
    QMainWindow w;
    w.resize(768, 600);
    w.show();
    AppNotification::show(&w, "first", NotificationType::success, milliseconds(150));
    AppNotification::show(&w, "second", NotificationType::error, milliseconds(150));
    QVERIFY(AppNotification::desktopToasts().isEmpty());
    // Searches the window anew on each call, because the bar found earlier may be gone by the next
    // check.
    auto bars = [&] { return w.findChildren<SnackBar*>(); };
    QCOMPARE(bars().size(), 1);
    QCOMPARE(bars().first()->message(), QStringLiteral("first"));
    QCOMPARE(bars().first()->geometry().left(), 16);
    QVERIFY(waitFor([&] { return bars().size() == 1 && bars().first()->message() == "second"; }, 2000));

    QMainWindow wide;
    wide.resize(769, 600);
    wide.show();
    AppNotification::showInfo(&wide, "desktop");
    QCOMPARE(AppNotification::desktopToasts().size(), 1);
  }

  void dialogFrame() {
    QMainWindow w;
    w.resize(1200, 800);
    w.show();
    auto* plain = new BaseDialog("Details", new QLabel("body"), {}, &w);
    QVERIFY(!plain->hasFooter());

    int saved = 0;
    // Without a callback the button starts disabled.
    auto* disabled = new DialogButton("Later");
    auto* save = new DialogButton("Save", [&] { ++saved; }, true);
    auto* d = new BaseDialog("Edit", new QLabel("form"), {disabled, save}, &w);
    QVERIFY(d->hasFooter());
    QVERIFY(!disabled->isEnabled());
    QVERIFY(save->isEnabled() && save->isPrimary());

    // Neither Rejected (0) nor Accepted (1), so the final comparison can pass only if the callback
    // has delivered a result.
    int result = -1;
    bool finished = false;
    openDialog(d, [&](int r) {
      result = r;
      finished = true;
    });
    QVERIFY(waitFor([&] { return d->isVisible(); }));
    // The 728 px limit is what counts here, as 90% of this 1200 px window would allow 1080.
    QVERIFY(d->width() <= 680 + 48);
    QTest::mouseClick(save, Qt::LeftButton);
    QCOMPARE(saved, 1);
    QTest::mouseClick(d->closeBox(), Qt::LeftButton);
    // The callback writes to locals by reference, so the test must not return before it has run.
    QVERIFY(waitFor([&] { return finished; }));
    QCOMPARE(result, int(QDialog::Rejected));
    delete plain;
  }

  void dialogNarrowWindowKeepsInside() {
    QMainWindow w;
    w.resize(600, 500);
    w.show();
    auto* d = new BaseDialog("Narrow", new QLabel("x"), {}, &w);
    openDialog(d);
    QVERIFY(waitFor([&] { return d->isVisible(); }));
    // 90% of 600 is 540 px; the extra pixel allows for rounding.
    QVERIFY(d->width() <= 600 * 0.9 + 1);
    d->reject();
  }
};

// Written out instead of QTEST_MAIN so that the theme is applied before a test creates its first
// widget.
int main(int argc, char** argv) {
  QApplication app(argc, argv);
  AppTheme::apply(app);
  ToastDialogTest t;
  return QTest::qExec(&t, argc, argv);
}
#include "toast_dialog_test.moc"
