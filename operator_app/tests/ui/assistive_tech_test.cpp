// What assistive technology is told (offscreen, through the accessible
// objects a screen reader's bridge reads): the detection log and the dwell
// tables as tables of rows and cells under their column headers, "—" spelt
// out, a log row's details button inside its cell and still pressing, a
// toast's alert carrying its text, the export dialog's date choice told as a
// named group with its chosen mode (and entered at it with Tab), and the
// camera details named by their title with a named body.
#include <QAccessible>
#include <QApplication>
#include <QTest>
#include <QVBoxLayout>

#include "core/app_context.h"
#include "core/http_client.h"
#include "core/token_store.h"
#include <QAbstractButton>
#include <QScrollArea>

#include "features/analytics/export_dialog.h"
#include "features/analytics/fixed_clock.h"
#include "features/analytics/log_table.h"
#include "features/cameras/cameras_screen.h"
#include "features/dwell/dwell_tabs.h"
#include "ui/accessibility.h"
#include "ui/app_notification.h"
#include "ui/app_theme.h"
#include "ui/base_dialog.h"

using namespace korvane::app;
using namespace korvane::app::testing;

namespace {

// Searches depth first and tests a node before its children, so an outer match wins over one
// nested in it. A null node counts as no match, and null comes back when the whole subtree has
// none, so the result needs a check before use.
QAccessibleInterface* findRole(QAccessibleInterface* iface, QAccessible::Role role) {
  if (!iface) return nullptr;
  if (iface->role() == role) return iface;
  for (int i = 0; i < iface->childCount(); ++i)
    if (QAccessibleInterface* found = findRole(iface->child(i), role)) return found;
  return nullptr;
}

// Lists each child's name followed at once by the names in that child's own subtree; the starting
// node's name is left out. Neither the start nor a child may be null here.
QStringList namesBelow(QAccessibleInterface* iface) {
  QStringList out;
  for (int i = 0; i < iface->childCount(); ++i)
    out << iface->child(i)->text(QAccessible::Name) << namesBelow(iface->child(i));
  return out;
}

// Direct children only, one entry each. An unnamed child still adds an empty string, so positions
// in the list stay in step with the columns.
QStringList names(QAccessibleInterface* parent) {
  QStringList out;
  for (int i = 0; i < parent->childCount(); ++i) out << parent->child(i)->text(QAccessible::Name);
  return out;
}

// Comparing this list with an expected one checks the number of children and the role of each in
// one go.
QList<QAccessible::Role> roles(QAccessibleInterface* parent) {
  QList<QAccessible::Role> out;
  for (int i = 0; i < parent->childCount(); ++i) out << parent->child(i)->role();
  return out;
}

// The header texts as a screen reader finds them: through a cell's headers.
QStringList headers(QAccessibleTableInterface* table) {
  QStringList out;
  for (int c = 0; c < table->columnCount(); ++c) {
    // Headers are reached through the cells of row 0, so the table must hold at least one row.
    const auto cells = table->cellAt(0, c)->tableCellInterface()->columnHeaderCells();
    // The marker keeps one entry per column: a cell without a header then shows up as a mismatch
    // at its own place instead of shifting the names after it.
    out << (cells.isEmpty() ? QStringLiteral("<none>") : cells.first()->text(QAccessible::Name));
  }
  return out;
}

// Reads the row through the table interface, while names() walks the child tree. The tests use
// both, so the two routes have to give the same texts.
QStringList cellTexts(QAccessibleTableInterface* table, int row) {
  QStringList out;
  for (int c = 0; c < table->columnCount(); ++c) out << table->cellAt(row, c)->text(QAccessible::Name);
  return out;
}

// The parts of the tree a table must have: the header row of column
// headers, then one row of cells a table row, each knowing its parent.
void checkTree(QAccessibleInterface* t, const QStringList& columns, const QList<QStringList>& rows) {
  QCOMPARE(t->role(), QAccessible::Table);
  // The header row is itself a child, so two data rows make three children, and data row r is
  // child r + 1.
  QCOMPARE(t->childCount(), 1 + rows.size());
  QAccessibleInterface* header = t->child(0);
  QCOMPARE(header->role(), QAccessible::Row);
  QCOMPARE(header->parent(), t);
  // Builds a list holding the same role once per column: seven columns expect seven column
  // headers, no more and no fewer.
  QCOMPARE(roles(header), QList<QAccessible::Role>(columns.size(), QAccessible::ColumnHeader));
  QCOMPARE(names(header), columns);
  for (int r = 0; r < rows.size(); ++r) {
    QAccessibleInterface* row = t->child(r + 1);
    QCOMPARE(row->role(), QAccessible::Row);
    QCOMPARE(row->parent(), t);
    // The way back from child to index has to agree with child(), header row included.
    QCOMPARE(t->indexOfChild(row), r + 1);
    QCOMPARE(roles(row), QList<QAccessible::Role>(columns.size(), QAccessible::Cell));
    QCOMPARE(names(row), rows[r]);
    for (int c = 0; c < columns.size(); ++c) {
      QAccessibleInterface* cell = row->child(c);
      QCOMPARE(cell->parent(), row);
      // Cell indices count data rows only: the cells of child 1 report row 0, although the header
      // comes before them in the tree.
      QCOMPARE(cell->tableCellInterface()->rowIndex(), r);
      QCOMPARE(cell->tableCellInterface()->columnIndex(), c);
      QCOMPARE(cell->tableCellInterface()->table(), t);
      // On screen, under its column's header.
      const QRect box = cell->rect(), head = header->child(c)->rect();
      // Emptiness is ruled out first, as the position checks below mean little for an empty
      // rectangle. The expected cell text serves as the failure message.
      QVERIFY2(!box.isEmpty() && !head.isEmpty(), qPrintable(rows[r][c]));
      // QRect::bottom() is the last row of pixels inside the rectangle: a header at 0 with height
      // 40 has bottom 39, so a cell starting at 40 passes and one starting at 39 fails.
      QVERIFY(head.bottom() < box.top());
      // Asks for a horizontal overlap, not equal edges, so a cell may be narrower or wider than
      // its header.
      QVERIFY(box.left() < head.right() && head.left() < box.right());
    }
  }
}

// The three optional arguments let a caller leave out confidence, direction and location, the
// values whose absence the table has to put into words or drop. Fields not set here keep their
// defaults.
LogEntry logEntry(const QString& id, const QString& plate, std::optional<double> confidence,
                  std::optional<QString> direction, const QString& camera, std::optional<QString> location,
                  const QString& timestamp) {
  LogEntry e;
  e.logId = id;
  e.cameraId = 1;
  e.cameraName = camera;
  e.cameraLocation = location;
  e.plateNumber = plate;
  e.confidence = confidence;
  e.direction = direction;
  e.timestamp = timestamp;
  return e;
}

// Both dwell tables are expected to tell this moment as "Mar 10, 08:00"; the closed visit's exit
// is counted from it.
const QDateTime kEntry(QDate(2025, 3, 10), QTime(8, 0));

// Holds copies taken while the event is being delivered, so the later checks need neither the
// event nor the widget it came from.
struct Alert {
  QString objectName;
  QAccessible::Role role;
  QString text;
};
// Shared by the recorder, a plain function that can capture nothing, and the test that reads it.
// The list outlives each data row, so a test has to clear it before recording.
QList<Alert>& alerts() {
  static QList<Alert> list;
  return list;
}
// Events of other types are dropped. A missing object or interface is recorded as an empty text or
// NoRole, so it fails a comparison later instead of being dereferenced here.
void recordAlerts(QAccessibleEvent* event) {
  if (event->type() != QAccessible::Alert) return;
  QAccessibleInterface* iface = event->accessibleInterface();
  alerts().append({event->object() ? event->object()->objectName() : QString(),
                   iface ? iface->role() : QAccessible::NoRole, iface ? iface->text(QAccessible::Name) : QString()});
}

}  // namespace

// Lets the filter travel through a test data column. The macro has to stand outside any namespace
// and give the type's full name.
Q_DECLARE_METATYPE(korvane::app::LogQueryFilter)

class AssistiveTechTest : public QObject {
  Q_OBJECT
  HttpClient http_;
  MemoryTokenStore tokens_, plain_;
  // The fixed date settles the day words: a stamp on 2026-03-15 reads "Today" and one on
  // 2026-03-14 reads "Yesterday", whatever day the test runs.
  FixedClock clock_{QDateTime(QDate(2026, 3, 15), QTime(9, 30), Qt::UTC)};  // the stamps' clock
  std::unique_ptr<AppContext> ctx_;

 private slots:
  void initTestCase() {
    installAccessibility();  // as the main window does
    // Built from the members declared above it; as ctx_ is declared after them, it is destroyed
    // before they are.
    ctx_ = std::make_unique<AppContext>(
        AppServices{.http = http_, .tokens = tokens_, .plain = plain_, .credentials = {}, .clock = clock_});
  }

  void detectionLogIsATableWithItsDetailsButtons() {
    QWidget window;
    window.resize(1300, 700);
    auto* table = new LogTable(*ctx_, &window);
    table->setGeometry(window.rect());
    QList<QString> tapped;
    // Keeps the id of the tapped entry, so a press can be tied to its row and not merely counted.
    table->onRowTap = [&](const LogEntry& e) { tapped << e.logId; };
    // The first entry has every optional value and the second has none, so both forms of each cell
    // are covered: 0.934 becomes "93.4%", and no value becomes "No confidence".
    const LogEntry a = logEntry("a", "KV7342", 0.934, QStringLiteral("in"), "North Gate", QStringLiteral("Lot 2"),
                                "2026-03-15 08:00:00");
    const LogEntry b = logEntry("b", "UNREADABLE", std::nullopt, std::nullopt, "Car Park", std::nullopt,
                                "2026-03-14 07:05:09");
    table->setPage({{a, b}, 2, 1, 1, false});
    window.show();
    // The rectangles compared in checkTree are screen positions, so the window has to be up before
    // they are read.
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QAccessibleInterface* root = QAccessible::queryAccessibleInterface(table);
    QAccessibleInterface* t = findRole(root, QAccessible::Table);
    QVERIFY(t);
    // The column names are told once, by the table's header row, not again by
    // the labels drawn above it.
    QCOMPARE(namesBelow(root).count(QStringLiteral("TIMESTAMP")), 0);
    // The counts compare whole strings with case, so the drawn capitals and the header's name are
    // told apart. A second "Timestamp" would mean the column is told twice.
    QCOMPARE(namesBelow(root).count(QStringLiteral("Timestamp")), 1);
    QCOMPARE(t->text(QAccessible::Name), QStringLiteral("Detection logs"));
    QAccessibleTableInterface* ti = t->tableInterface();
    QVERIFY(ti);
    QCOMPARE(ti->rowCount(), 2);
    QCOMPARE(ti->columnCount(), 7);
    const QStringList columns{"Timestamp", "Camera", "Images", "Plate", "Confidence", "Direction", "Details"};
    QCOMPARE(headers(ti), columns);
    // The last text of each row is empty because the Details cell has no name of its own; what it
    // offers is the button below it.
    const QList<QStringList> rows{
        {"Today, 08:00:00", "North Gate, Lot 2", "No images", "KV7342", "93.4%", "IN", ""},
        {"Yesterday, 07:05:09", "Car Park", "No images", "UNREADABLE", "No confidence", "N/A", ""}};
    QCOMPARE(cellTexts(ti, 0), rows[0]);
    QCOMPARE(cellTexts(ti, 1), rows[1]);
    checkTree(t, columns, rows);

    // The details button is the one control of its cell, and presses.
    QAccessibleInterface* details = ti->cellAt(1, 6);
    QCOMPARE(details->childCount(), 1);
    QAccessibleInterface* button = details->child(0);
    QCOMPARE(button->role(), QAccessible::Button);
    QCOMPARE(button->parent(), details);
    QVERIFY(button->state().focusable);
    // Presses through the accessible action, with no mouse or key event. The next check follows at
    // once, so the tap has to be reported before doAction() returns.
    button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QCOMPARE(tapped, QList<QString>{"b"});
    // The other cells hold no controls: their texts are their names.
    QCOMPARE(ti->cellAt(0, 3)->childCount(), 0);

    // The next page: the table follows the rows shown.
    table->setPage({{b}, 11, 2, 2, false});
    // The interfaces fetched before the page change are used again on purpose: they must report
    // the new rows without being queried afresh. One row plus the header gives two children.
    QCOMPARE(ti->rowCount(), 1);
    QCOMPARE(cellTexts(ti, 0), rows[1]);
    QCOMPARE(t->childCount(), 2);
  }

  void dwellTablesAreTables_data() {
    QTest::addColumn<bool>("visits");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("columns");
    QTest::addColumn<QList<QStringList>>("rows");
    // In both tables the first row is complete and the second lacks values, which must be told in
    // words such as "No exit" and not as a dash.
    QTest::newRow("visits") << true << "Visits"
                            << QStringList{"Plate", "Camera", "Location", "Entry", "Exit", "Duration", "Status"}
                            << QList<QStringList>{
                                   {"KV7342", "Gate", "North", "Mar 10, 08:00", "Mar 10, 09:30", "1h 30m 0s", "Closed"},
                                   {"PL1", "Gate", "No location", "Mar 10, 08:00", "No exit", "No duration", "Active"}};
    QTest::newRow("vehicles inside") << false << "Vehicles inside"
                                     << QStringList{"Plate", "Camera", "Entry Time", "Time Inside"}
                                     << QList<QStringList>{{"KV7342", "Gate", "Mar 10, 08:00", "2h 5m"},
                                                           {"PL1", "Car Park", "No entry time", "No time inside"}};
  }

  void dwellTablesAreTables() {
    QFETCH(bool, visits);
    QFETCH(QString, name);
    QFETCH(QStringList, columns);
    QFETCH(QList<QStringList>, rows);
    dwell_ui::DwellTableView* view = nullptr;
    if (visits) {
      // The second visit is given no location, exit or duration, only the active flag, which is
      // what leads to the "No ..." texts and "Active".
      DwellVisit closed, inside;
      closed.plateNumber = QStringLiteral("KV7342");
      inside.plateNumber = QStringLiteral("PL1");
      closed.cameraName = inside.cameraName = QStringLiteral("Gate");
      closed.cameraLocation = QStringLiteral("North");
      closed.entryTime = inside.entryTime = kEntry;
      // 5400 seconds are 90 minutes, so 08:00 becomes the expected "Mar 10, 09:30". The duration
      // text is set by hand and not worked out from the two times.
      closed.exitTime = kEntry.addSecs(5400);
      closed.dwellFormatted = QStringLiteral("1h 30m 0s");
      inside.isActive = true;
      auto* v = new VisitsTableView;
      v->setVisits({closed, inside});
      view = v;
    } else {
      ActiveVehicle known, unknown;
      known.plateNumber = QStringLiteral("KV7342");
      known.cameraName = QStringLiteral("Gate");
      known.entryTime = kEntry;
      known.dwellFormatted = QStringLiteral("2h 5m");
      unknown.plateNumber = QStringLiteral("PL1");
      unknown.cameraName = QStringLiteral("Car Park");
      auto* v = new ActiveTableView;
      v->setVehicles({known, unknown});
      view = v;
    }
    QWidget window;
    window.resize(1200, 500);
    auto* column = new QVBoxLayout(&window);
    // Has to be the column set of the view made above, so the same flag chooses both.
    const QList<dwell_ui::TableColumn> painted = visits ? VisitsTableView::columns() : ActiveTableView::columns();
    column->addWidget(dwell_ui::tableCard(painted, view, &window));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // Here the view's own interface must be the table; the log test searches for one below its
    // widget instead.
    QAccessibleInterface* t = QAccessible::queryAccessibleInterface(view);
    QCOMPARE(t->text(QAccessible::Name), name);
    QAccessibleTableInterface* ti = t->tableInterface();
    QVERIFY(ti);
    QCOMPARE(ti->rowCount(), rows.size());
    QCOMPARE(ti->columnCount(), columns.size());
    QCOMPARE(headers(ti), columns);
    for (int r = 0; r < rows.size(); ++r) QCOMPARE(cellTexts(ti, r), rows[r]);
    checkTree(t, columns, rows);
    // The plate's cell covers the pill drawn for it.
    const QRect pill = view->plateRect(0);
    // plateRect() is in viewport coordinates and accessible rectangles are in screen coordinates,
    // so the corner is mapped first. The size carries over unchanged.
    QVERIFY(ti->cellAt(0, 0)->rect().contains(QRect(view->viewport()->mapToGlobal(pill.topLeft()), pill.size())));
  }

  // The date modes are one choice: a group named "Date" whose value is the
  // chosen mode, with the chosen mode its one Tab stop.
  void dateChoiceIsAGroupTellingItsMode_data() {
    QTest::addColumn<LogQueryFilter>("filter");
    QTest::addColumn<QString>("chosen");
    // Each filter sets the fields of one mode only, and "any" sets none, so the dialog has to tell
    // its opening mode from which fields are filled.
    LogQueryFilter any, day, range, month;
    day.day = QDateTime(QDate(2026, 3, 15), QTime(0, 0));
    range.startDate = QDateTime(QDate(2026, 3, 8), QTime(0, 0));
    range.endDate = QDateTime(QDate(2026, 3, 15), QTime(0, 0));
    month.month = 3;
    month.year = 2026;
    QTest::newRow("any") << any << "Any";
    QTest::newRow("day") << day << "Day";
    QTest::newRow("range") << range << "Range";
    QTest::newRow("month and year") << month << "Month / Year";
  }

  void dateChoiceIsAGroupTellingItsMode() {
    QFETCH(LogQueryFilter, filter);
    QFETCH(QString, chosen);
    QWidget window;
    window.resize(1000, 800);
    window.show();
    auto* dialog = new ExportDialog(*ctx_, 0, filter, [](std::optional<ExportChoice>) {}, &window);
    openDialog(dialog);
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* modes = dialog->findChild<QWidget*>(QStringLiteral("dateModes"));
    QVERIFY(modes);
    QAccessibleInterface* group = QAccessible::queryAccessibleInterface(modes);
    QCOMPARE(group->role(), QAccessible::Grouping);
    QCOMPARE(group->text(QAccessible::Name), QStringLiteral("Date"));
    QCOMPARE(group->text(QAccessible::Value), chosen);
    QStringList stops, checked;
    // One chain serves the whole loop, as the mode does not change while it runs.
    const QList<QWidget*> chain = dialogTabChain(dialog);
    for (auto* b : modes->findChildren<QAbstractButton*>()) {
      QAccessibleInterface* option = QAccessible::queryAccessibleInterface(b);
      QCOMPARE(option->role(), QAccessible::RadioButton);
      // The checked option is collected by its accessible name and the Tab stop by its drawn text,
      // so both must match the chosen mode. Being lists, they also fail when no option or more
      // than one qualifies.
      if (option->state().checked) checked << option->text(QAccessible::Name);
      if (chain.contains(b)) stops << b->text();
    }
    QCOMPARE(checked, QStringList{chosen});
    QCOMPARE(stops, QStringList{chosen});
    // Choosing another mode moves the group's value and its Tab stop.
    dialog->setMode(ExportDialog::DateMode::monthYear);
    QCOMPARE(group->text(QAccessible::Value), QStringLiteral("Month / Year"));
    // Works the chain out afresh on each call, since the earlier one was taken before the mode
    // changed.
    const auto stopsNow = [&] {
      QStringList out;
      for (auto* b : modes->findChildren<QAbstractButton*>())
        if (dialogTabChain(dialog).contains(b)) out << b->text();
      return out;
    };
    // Retries while events are processed, so the Tab stop may move a little later; the group's
    // value above has to be right at once.
    QTRY_COMPARE(stopsNow(), QStringList{"Month / Year"});
    dialog->reject();
  }

  // Named by the title it shows (the camera's name); its scrolling body, a
  // Tab stop, has a name of its own.
  void cameraDetailsAreNamed() {
    QWidget window;
    window.resize(1000, 800);
    window.show();
    Camera camera;
    camera.cameraId = 7;
    camera.name = QStringLiteral("Gate North");
    camera.location = QStringLiteral("Main entrance");
    // A loopback address, so the test needs no real camera and looks for none on the network.
    camera.rtspUrl = QStringLiteral("rtsp://127.0.0.1:9/none");
    auto* details = new CameraDetailsDialog(*ctx_, camera, &window);
    openDialog(details);
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QAccessibleInterface* d = QAccessible::queryAccessibleInterface(details);
    QCOMPARE(d->role(), QAccessible::Dialog);
    // The expected name is the one given to this camera, so a fixed dialog title would not pass.
    QCOMPARE(d->text(QAccessible::Name), QStringLiteral("Gate North"));
    auto* body = details->findChild<QScrollArea*>(QStringLiteral("detailsBody"));
    QVERIFY(body);
    QVERIFY(dialogTabChain(details).contains(body));
    QCOMPARE(QAccessible::queryAccessibleInterface(body)->text(QAccessible::Name), QStringLiteral("Camera details"));
    details->reject();
  }

  void toastsAreAnnounced_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("objectName");
    // The call is the same in both rows; only the window's width differs, and with it the kind of
    // toast expected.
    QTest::newRow("desktop toast") << 1000 << "desktopToast";
    QTest::newRow("snack bar") << 600 << "snackBar";
  }

  void toastsAreAnnounced() {
    QFETCH(int, width);
    QFETCH(QString, objectName);
    QWidget window;
    window.resize(width, 700);
    window.show();
    // Without this the second data row would still hold the first one's alert and count two.
    alerts().clear();
    // The recorder goes in before the toast is shown, and the handler it replaces is kept so that
    // it can be put back.
    const auto previous = AppNotification::watchAnnouncements(&recordAlerts);
    const QString text = QStringLiteral("Plate \"KV7342\" added to watchlist.");
    AppNotification::showSuccess(&window, text);
    // Put back before the comparisons, because a failed one leaves the function at once and would
    // leave the recorder in place. It also means the alert must be sent during showSuccess()
    // itself to be counted.
    AppNotification::watchAnnouncements(previous);
    // Exactly one: none would leave the toast unspoken, and two would have it read out twice.
    QCOMPARE(alerts().size(), 1);
    QCOMPARE(alerts()[0].objectName, objectName);
    QCOMPARE(alerts()[0].role, QAccessible::AlertMessage);
    QCOMPARE(alerts()[0].text, text);
  }
};

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // The theme is applied before the tests build any widget, so sizes and positions are checked
  // under the application's own look.
  AppTheme::apply(app);
  AssistiveTechTest t;
  // The result is the number of failed tests, so the process exits with zero only when none
  // failed.
  return QTest::qExec(&t, argc, argv);
}
#include "assistive_tech_test.moc"
