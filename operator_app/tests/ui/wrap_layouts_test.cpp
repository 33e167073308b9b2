// The wrapping rows: how many tiles share a row and how many lines a row
// of controls takes at a width, that nothing placed overlaps or leaves the
// row, and that the height asked for is the height the lines take.
#include <QApplication>
#include <QTest>
#include <QWidget>

#include "ui/wrap_layouts.h"

using namespace korvane::app;

namespace {

QWidget* box(int width, int height, QWidget* parent) {
  auto* w = new QWidget(parent);
  w->setMinimumSize(width, height);
  w->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  return w;
}

// Every placed child inside the row and apart from the others.
QString placementFault(const QWidget& row) {
  const QList<QWidget*> kids = row.findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  for (qsizetype i = 0; i < kids.size(); ++i) {
    if (!row.rect().contains(kids[i]->geometry())) return QStringLiteral("child %1 leaves the row").arg(i);
    if (kids[i]->width() < kids[i]->minimumWidth()) return QStringLiteral("child %1 squeezed").arg(i);
    for (qsizetype j = i + 1; j < kids.size(); ++j)
      if (kids[i]->geometry().intersects(kids[j]->geometry())) return QStringLiteral("%1 over %2").arg(i).arg(j);
  }
  return {};
}

}  // namespace

class WrapLayoutsTest : public QObject {
  Q_OBJECT

 private slots:
  void tilesShareRowsEvenly_data() {
    QTest::addColumn<int>("tiles");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("height");  // rows of 100 px, 12 px apart
    // Tiles at least 200 px wide, 12 px apart.
    QTest::newRow("five in a row") << 5 << 1048 << 5 << 100;
    QTest::newRow("four fit: three and two") << 5 << 900 << 3 << 212;
    QTest::newRow("three fit: three and two") << 5 << 700 << 3 << 212;
    QTest::newRow("two fit: two, two and one") << 5 << 500 << 2 << 324;
    QTest::newRow("four, two fit: two and two") << 4 << 500 << 2 << 212;
    QTest::newRow("narrower than a tile") << 3 << 150 << 1 << 324;
  }
  void tilesShareRowsEvenly() {
    QFETCH(int, tiles);
    QFETCH(int, width);
    QWidget row;
    auto* grid = new TileGridLayout(12, &row);
    for (int i = 0; i < tiles; ++i) grid->addWidget(box(200, 100, &row));
    QTEST(grid->columnsFor(width), "columns");
    QTEST(grid->heightForWidth(width), "height");
    row.resize(width, grid->heightForWidth(width));
    grid->activate();
    grid->setGeometry(row.rect());
    if (width >= 200) QCOMPARE(placementFault(row), QString());
  }

  void controlsWrapAndTrailingOnesStayRight_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("lines");
    QTest::addColumn<bool>("besideLast");  // the trailing group shares the last leading control's line
    // Leading 250 + 180 + 170 and trailing 44 + 110, 12 px apart: 802 px in all.
    QTest::newRow("one line") << 802 << 1 << true;
    QTest::newRow("trailing group beside the wrapped control") << 500 << 2 << true;
    QTest::newRow("trailing group on its own line") << 640 << 2 << false;
    QTest::newRow("a control per line") << 260 << 4 << false;
  }
  void controlsWrapAndTrailingOnesStayRight() {
    QFETCH(int, width);
    QWidget row;
    auto* bar = new WrapRowLayout(12, 10, &row);
    QList<QWidget*> leading;
    for (int w : {250, 180, 170}) {
      leading << box(w, 44, &row);
      bar->addWidget(leading.last());
    }
    QWidget* clear = box(44, 44, &row);
    QWidget* exportButton = box(110, 44, &row);
    bar->addTrailingWidget(clear);
    bar->addTrailingWidget(exportButton);
    QTEST(bar->linesFor(width), "lines");
    QFETCH(int, lines);
    QCOMPARE(bar->heightForWidth(width), lines * 44 + (lines - 1) * 10);
    row.resize(width, bar->heightForWidth(width));
    bar->setGeometry(row.rect());
    QCOMPARE(placementFault(row), QString());
    // The trailing controls end at the right edge, in their order.
    QCOMPARE(exportButton->geometry().right(), width - 1);
    QCOMPARE(clear->geometry().right() + 12 + 1, exportButton->x());
    QTEST(exportButton->y() == leading.last()->y(), "besideLast");
    // A hidden control takes no room.
    leading.first()->hide();
    QVERIFY(bar->linesFor(width) <= lines);
  }
};

QTEST_MAIN(WrapLayoutsTest)
#include "wrap_layouts_test.moc"
