// The helper that uses drop-downs by the pointer tells apart what went
// wrong: a window that is not the active one, a list that closed before the
// click, a click that left another entry chosen; and a choice that works
// gives no fault.
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QTest>
#include <QVBoxLayout>

#include <functional>

#include "support/drop_down.h"
#include "support/screen_walk.h"
#include "ui/app_theme.h"

using namespace korvane::app::testing;

namespace {

struct Form {
  QWidget window;
  QComboBox* box = new QComboBox;

  Form() {
    window.setObjectName(QStringLiteral("form"));
    window.resize(320, 120);
    auto* layout = new QVBoxLayout(&window);
    box->addItems({QStringLiteral("None"), QStringLiteral("In"), QStringLiteral("Out")});
    layout->addWidget(box);
    layout->addStretch();
  }
};

enum class Setup { active, shownInactive, listClosedWhileOpen, choiceRefused };

}  // namespace

Q_DECLARE_METATYPE(Setup)

class DropDownHelperWTest : public QObject {
  Q_OBJECT

 private slots:
  void tellsWhatWentWrong_data() {
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QString>("fault");  // empty: none
    QTest::addColumn<QString>("chosen");
    // First: no window of the test has been active yet.
    QTest::newRow("window shown, not active")
        << Setup::shownInactive
        << "direction: its window \"form\" is not the active one (application inactive, active window none); "
           "show it active before the press"
        << "None";
    QTest::newRow("chosen") << Setup::active << QString() << "Out";
    QTest::newRow("list closed before the click")
        << Setup::listClosedWhileOpen << "direction: the list closed while its entry was brought into view, before the click"
        << "None";
    QTest::newRow("control refuses the choice")
        << Setup::choiceRefused << "direction: a click on \"Out\" left \"None\"" << "None";
  }

  void tellsWhatWentWrong() {
    QFETCH(Setup, setup);
    QFETCH(QString, fault);
    QFETCH(QString, chosen);
    Form f;
    if (setup == Setup::shownInactive) {
      f.window.show();
      QVERIFY(QTest::qWaitForWindowExposed(&f.window));
      QVERIFY(!f.window.isActiveWindow());
    } else {
      QVERIFY(showActive(f.window));
    }
    if (setup == Setup::choiceRefused)
      QObject::connect(f.box, &QComboBox::activated, f.box, [&f] { f.box->setCurrentIndex(0); });
    std::function<void()> whileOpen;
    if (setup == Setup::listClosedWhileOpen) whileOpen = [&f] { f.box->hidePopup(); };

    const QStringList faults = chooseByClick(f.box, 2, QStringLiteral("direction"), whileOpen);
    QCOMPARE(faults.join('\n'), fault);
    QCOMPARE(f.box->currentText(), chosen);
    QVERIFY(!f.box->view()->isVisible());
  }
};

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  korvane::app::AppTheme::apply(app);
  DropDownHelperWTest t;
  return QTest::qExec(&t, argc, argv);
}
#include "drop_down_helper_wtest.moc"
