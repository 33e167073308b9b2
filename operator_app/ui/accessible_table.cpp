/*
 * Turns a widget that implements AccessibleTableSource into an accessible table with one header
 * row followed by its data rows. Qt asks tableFactory for an object, and the factory chooses by
 * the source interface or by dynamic properties that the mark functions put on row, cell and
 * header bar widgets. TableAccessible answers for the table: where the source names a widget it
 * hands out that widget's own accessible object, otherwise it makes a VirtualRow or VirtualCell
 * and keeps its id in a cache. Texts, rectangles and counts are fetched from the source at each
 * question. Only the cached ids can outlive a change of rows, so accessibleTableReset has to
 * follow such a change to drop them.
 */
#include "ui/accessible_table.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QPair>
#include <QWidget>

#include "ui/accessibility.h"

namespace korvane::app {
namespace {

// Dynamic property names: kPart tells tableFactory which kind of object a widget needs, kColumn
// carries a cell widget's column number.
constexpr char kPart[] = "korvaneTablePart";
constexpr char kColumn[] = "korvaneTableColumn";

// The source is not a QObject, so it is reached by a cross-cast from QWidget. The cast succeeds
// only once the object is constructed as far as its AccessibleTableSource base: while QWidget's
// constructor runs, the same widget still answers null.
AccessibleTableSource* sourceOf(QObject* o) {
  return o && o->isWidgetType() ? dynamic_cast<AccessibleTableSource*>(static_cast<QWidget*>(o)) : nullptr;
}

// Looks at direct children only and returns the first whose screen rectangle holds the point. A
// child may be null, for example when a widget has no accessible object, and is passed over.
QAccessibleInterface* childAtPoint(const QAccessibleInterface* iface, int x, int y) {
  for (int i = 0; i < iface->childCount(); ++i) {
    QAccessibleInterface* c = iface->child(i);
    if (c && c->rect().contains(x, y)) return c;
  }
  return nullptr;
}

class TableAccessible;

// A header cell (row -1) or a cell of a painted row.
class VirtualCell : public QAccessibleInterface, public QAccessibleTableCellInterface {
 public:
  // The table pointer is not owned. The table's cache deletes its cells in clear(), which its
  // destructor also runs, so a cell must not be kept beyond that.
  VirtualCell(TableAccessible* table, int row, int column) : table_(table), row_(row), column_(column) {}
  bool isValid() const override;
  // No QObject stands behind a painted cell, so Qt cannot find this object through a widget. It is
  // registered by hand in TableAccessible::cached.
  QObject* object() const override { return nullptr; }
  QWindow* window() const override;
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QAccessibleInterface* parent() const override;
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QString text(QAccessible::Text t) const override;
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override;
  QAccessible::Role role() const override { return row_ < 0 ? QAccessible::ColumnHeader : QAccessible::Cell; }
  QAccessible::State state() const override {
    QAccessible::State s;
    // An empty rectangle is the source's way to say that the cell is not shown.
    s.invisible = rect().isEmpty();
    return s;
  }
  void* interface_cast(QAccessible::InterfaceType t) override {
    // A header cell withholds the cell interface, since its row of -1 is no valid table row. The
    // static_cast matters with two base classes: the void pointer has to point at the cell
    // interface part of the object.
    if (t == QAccessible::TableCellInterface && row_ >= 0) return static_cast<QAccessibleTableCellInterface*>(this);
    return nullptr;
  }

  // QAccessibleTableCellInterface
  bool isSelected() const override { return false; }
  QList<QAccessibleInterface*> columnHeaderCells() const override;
  QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
  int columnIndex() const override { return column_; }
  int rowIndex() const override { return row_; }
  int columnExtent() const override { return 1; }
  int rowExtent() const override { return 1; }
  QAccessibleInterface* table() const override;

  int row() const { return row_; }

 private:
  TableAccessible* table_;
  int row_;
  int column_;
};

// The header row (row -1) or a painted row.
class VirtualRow : public QAccessibleInterface {
 public:
  VirtualRow(TableAccessible* table, int row) : table_(table), row_(row) {}
  bool isValid() const override;
  QObject* object() const override { return nullptr; }
  QWindow* window() const override;
  QAccessibleInterface* childAt(int x, int y) const override { return childAtPoint(this, x, y); }
  QAccessibleInterface* parent() const override;
  QAccessibleInterface* child(int index) const override;
  int childCount() const override;
  // The row is compared too, because every row has a cell with the same column index: cell (2, 1)
  // is child 1 of row 2 and no child of row 3.
  int indexOfChild(const QAccessibleInterface* child) const override {
    auto* cell = dynamic_cast<const VirtualCell*>(child);
    return cell && cell->row() == row_ ? cell->columnIndex() : -1;
  }
  QString text(QAccessible::Text) const override { return {}; }
  void setText(QAccessible::Text, const QString&) override {}
  // The row has no rectangle of its own in the source, so it is the union of its cells. Cells with
  // a null rectangle add nothing, and a row without shown cells comes out empty, which state()
  // reports as invisible.
  QRect rect() const override {
    QRect r;
    for (int i = 0; i < childCount(); ++i)
      if (QAccessibleInterface* c = child(i)) r |= c->rect();
    return r;
  }
  QAccessible::Role role() const override { return QAccessible::Row; }
  QAccessible::State state() const override {
    QAccessible::State s;
    s.invisible = rect().isEmpty();
    return s;
  }
  int row() const { return row_; }

 private:
  TableAccessible* table_;
  int row_;
};

// The table widget: the header row, then one row a table row.
class TableAccessible : public QAccessibleWidget, public QAccessibleTableInterface {
 public:
  explicit TableAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::Table) {}
  // The cached rows and cells point back to this object, so they have to go first.
  ~TableAccessible() override { clear(); }

  AccessibleTableSource* source() const { return sourceOf(object()); }
  int columns() const { return source() ? static_cast<int>(source()->accessibleColumns().size()) : 0; }
  int rows() const { return source() ? source()->accessibleRowCount() : 0; }

  // Cache keys are (row, column) with -1 for "none": (-1, -1) is the header row, (-1, 2) the
  // header of column 2, (4, -1) row 4 as a whole and (4, 2) a cell in it.
  QAccessibleInterface* headerRow() const { return cached(-1, -1, [&] { return new VirtualRow(self(), -1); }); }
  QAccessibleInterface* headerCell(int column) const {
    if (column < 0 || column >= columns()) return nullptr;
    return cached(-1, column, [&] { return new VirtualCell(self(), -1, column); });
  }
  QAccessibleInterface* rowAt(int row) const {
    if (row < 0 || row >= rows()) return nullptr;
    // A row widget's object belongs to Qt and is looked up each time, so it never enters the
    // cache.
    if (QWidget* w = source()->accessibleRowWidget(row)) return QAccessible::queryAccessibleInterface(w);
    return cached(row, -1, [&] { return new VirtualRow(self(), row); });
  }

  // QAccessibleInterface
  int childCount() const override { return source() ? 1 + rows() : 0; }
  // Children are shifted by one against table rows: child 0 is the header row and child 3 is row
  // 2.
  QAccessibleInterface* child(int index) const override { return index == 0 ? headerRow() : rowAt(index - 1); }
  int indexOfChild(const QAccessibleInterface* child) const override {
    if (!child) return -1;
    // The same shift backwards. The header row holds -1, so it gives index 0 without a special
    // case.
    if (auto* row = dynamic_cast<const VirtualRow*>(child)) return row->row() + 1;
    for (int r = 0; r < rows(); ++r)
      if (child->object() && source()->accessibleRowWidget(r) == child->object()) return r + 1;
    return -1;
  }
  QAccessibleInterface* childAt(int x, int y) const override { return childAtPoint(this, x, y); }
  void* interface_cast(QAccessible::InterfaceType t) override {
    if (t == QAccessible::TableInterface) return static_cast<QAccessibleTableInterface*>(this);
    return QAccessibleWidget::interface_cast(t);
  }

  // QAccessibleTableInterface
  QAccessibleInterface* caption() const override { return nullptr; }
  QAccessibleInterface* summary() const override { return nullptr; }
  // Rows count from 0 without the header here, unlike child(): rowCount() is one less than
  // childCount(). The bounds check comes first, so the source is not asked about cells that do not
  // exist.
  QAccessibleInterface* cellAt(int row, int column) const override {
    if (row < 0 || row >= rows() || column < 0 || column >= columns()) return nullptr;
    if (QWidget* w = source()->accessibleCellWidget(row, column)) return QAccessible::queryAccessibleInterface(w);
    return cached(row, column, [&] { return new VirtualCell(self(), row, column); });
  }
  int selectedCellCount() const override { return 0; }
  QList<QAccessibleInterface*> selectedCells() const override { return {}; }
  QString columnDescription(int column) const override {
    return source() ? source()->accessibleColumns().value(column) : QString();
  }
  QString rowDescription(int) const override { return {}; }
  int selectedColumnCount() const override { return 0; }
  int selectedRowCount() const override { return 0; }
  int columnCount() const override { return columns(); }
  int rowCount() const override { return rows(); }
  QList<int> selectedColumns() const override { return {}; }
  QList<int> selectedRows() const override { return {}; }
  bool isColumnSelected(int) const override { return false; }
  bool isRowSelected(int) const override { return false; }
  bool selectRow(int) override { return false; }
  bool selectColumn(int) override { return false; }
  bool unselectRow(int) override { return false; }
  bool unselectColumn(int) override { return false; }
  // Qt hands the event of accessibleTableReset to this method. Dropping the whole cache is enough,
  // as objects are made again when they are next asked for.
  void modelChange(QAccessibleTableModelChangeEvent*) override { clear(); }

 private:
  // Qt's query methods are const, while the rows and cells made in them keep a non-const pointer
  // to the table.
  TableAccessible* self() const { return const_cast<TableAccessible*>(this); }

  // Returns the object stored under the key, and calls make only when there is none. This keeps
  // the identity of a cell stable between questions until the next clear().
  template <typename Make>
  QAccessibleInterface* cached(int row, int column, Make make) const {
    const auto key = qMakePair(row, column);
    if (auto it = ids_.find(key); it != ids_.end()) {
      // The cache holds ids, not pointers: an object that Qt has dropped meanwhile shows up as a
      // null lookup, and its entry is replaced by a new object.
      if (QAccessibleInterface* iface = QAccessible::accessibleInterface(*it)) return iface;
      ids_.erase(it);
    }
    QAccessibleInterface* iface = make();
    // Registering passes ownership to Qt, so the object has to be removed by its id, as clear()
    // does, and not with delete.
    ids_.insert(key, QAccessible::registerAccessibleInterface(iface));
    return iface;
  }
  void clear() {
    for (QAccessible::Id id : std::as_const(ids_)) QAccessible::deleteAccessibleInterface(id);
    ids_.clear();
  }

  mutable QHash<QPair<int, int>, QAccessible::Id> ids_;
};

// Checks against the present size, so a cell held by a client turns invalid when the table
// shrinks: with 3 rows left, a cell of row 4 fails. Header cells, with row -1, pass the row test
// even in an empty table.
bool VirtualCell::isValid() const {
  if (!table_->isValid() || column_ >= table_->columns()) return false;
  return row_ < table_->rows();
}
QWindow* VirtualCell::window() const { return table_->window(); }
QAccessibleInterface* VirtualCell::parent() const { return row_ < 0 ? table_->headerRow() : table_->rowAt(row_); }
QAccessibleInterface* VirtualCell::table() const { return table_; }
QList<QAccessibleInterface*> VirtualCell::columnHeaderCells() const {
  if (QAccessibleInterface* h = table_->headerCell(column_)) return {h};
  return {};
}
// Only the name carries text; descriptions, values and the like stay empty.
QString VirtualCell::text(QAccessible::Text t) const {
  AccessibleTableSource* s = table_->source();
  if (t != QAccessible::Name || !s) return {};
  return row_ < 0 ? s->accessibleColumns().value(column_) : s->accessibleCellText(row_, column_);
}
QRect VirtualCell::rect() const {
  AccessibleTableSource* s = table_->source();
  if (!s) return {};
  return row_ < 0 ? s->accessibleHeaderRect(column_) : s->accessibleCellRect(row_, column_);
}

bool VirtualRow::isValid() const { return table_->isValid() && row_ < table_->rows(); }
QWindow* VirtualRow::window() const { return table_->window(); }
QAccessibleInterface* VirtualRow::parent() const { return table_; }
// The header row gets header cells. Other rows go through cellAt, so a cell widget named by the
// source is used here as well.
QAccessibleInterface* VirtualRow::child(int index) const {
  return row_ < 0 ? table_->headerCell(index) : table_->cellAt(row_, index);
}
int VirtualRow::childCount() const { return table_->columns(); }

// The widget of a cell of a widget table: its text from the table; of its
// child widgets only the controls (a row's button) are told, the labels
// that draw the text are not.
class CellWidgetAccessible : public QAccessibleWidget, public QAccessibleTableCellInterface {
 public:
  explicit CellWidgetAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::Cell) {}

  // An accessible name set on the cell widget itself wins over the table's text. A cell whose row
  // is not found among the source's rows has an empty name.
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name && widget()->accessibleName().isEmpty()) {
      AccessibleTableSource* s = tableSource();
      const int row = rowIndex();
      return s && row >= 0 ? s->accessibleCellText(row, columnIndex()) : QString();
    }
    return QAccessibleWidget::text(t);
  }
  int childCount() const override { return static_cast<int>(controls().size()); }
  QAccessibleInterface* child(int index) const override {
    return QAccessible::queryAccessibleInterface(controls().value(index));
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    return child ? static_cast<int>(controls().indexOf(qobject_cast<QWidget*>(child->object()))) : -1;
  }
  void* interface_cast(QAccessible::InterfaceType t) override {
    if (t == QAccessible::TableCellInterface) return static_cast<QAccessibleTableCellInterface*>(this);
    return QAccessibleWidget::interface_cast(t);
  }

  bool isSelected() const override { return false; }
  QList<QAccessibleInterface*> columnHeaderCells() const override {
    auto* t = dynamic_cast<TableAccessible*>(table());
    QAccessibleInterface* h = t ? t->headerCell(columnIndex()) : nullptr;
    return h ? QList<QAccessibleInterface*>{h} : QList<QAccessibleInterface*>{};
  }
  QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
  // The column was stored by markAccessibleTableCell, unlike the row, which is searched for.
  int columnIndex() const override { return widget()->property(kColumn).toInt(); }
  // The row is found by comparing the parent widget with each row widget of the source. Inserting
  // or removing rows therefore needs no new marking, at the price of a walk through the rows for
  // each question.
  int rowIndex() const override {
    AccessibleTableSource* s = tableSource();
    if (!s) return -1;
    for (int r = 0; r < s->accessibleRowCount(); ++r)
      if (s->accessibleRowWidget(r) == widget()->parentWidget()) return r;
    return -1;
  }
  int columnExtent() const override { return 1; }
  int rowExtent() const override { return 1; }
  QAccessibleInterface* table() const override {
    return tableSource() ? QAccessible::queryAccessibleInterface(tableWidget()) : nullptr;
  }

 private:
  // Relies on the nesting cell, row, table. A further widget between them would leave the cell
  // without a source, and so without text, row or table.
  QWidget* tableWidget() const {
    QWidget* row = widget()->parentWidget();
    return row ? row->parentWidget() : nullptr;
  }
  AccessibleTableSource* tableSource() const { return sourceOf(tableWidget()); }
  QList<QWidget*> controls() const {
    QList<QWidget*> out;
    // Keeps direct children that can take the focus. Labels usually have Qt::NoFocus and drop out,
    // as does a button that is given that policy; child windows such as dialogs are left out too.
    for (QWidget* c : widget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
      if (!c->isWindow() && c->focusPolicy() != Qt::NoFocus) out.append(c);
    return out;
  }
};

// Reports no children, which keeps the labels inside the bar out of the accessible tree while the
// bar itself remains.
class HeaderBarAccessible : public QAccessibleWidget {
 public:
  explicit HeaderBarAccessible(QWidget* w) : QAccessibleWidget(w) {}
  int childCount() const override { return 0; }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
};

// A null answer leaves the object to Qt's other factories. The source test comes before the
// property, so a table widget is a table whatever mark it carries.
QAccessibleInterface* tableFactory(const QString&, QObject* object) {
  if (!object || !object->isWidgetType()) return nullptr;
  auto* w = static_cast<QWidget*>(object);
  if (sourceOf(w)) return new TableAccessible(w);
  const QByteArray part = w->property(kPart).toByteArray();
  if (part == "row") return new QAccessibleWidget(w, QAccessible::Row);
  if (part == "cell") return new CellWidgetAccessible(w);
  if (part == "headerBar") return new HeaderBarAccessible(w);
  return nullptr;
}

void installFactory() {
  // The static's initialiser runs once per process, however many tables and cells call this.
  static const bool installed = [] {
    QAccessible::installFactory(tableFactory);
    return true;
  }();
  Q_UNUSED(installed);
}

}  // namespace

// Belongs in the constructor body of the table class: earlier, sourceOf would not recognise the
// widget yet. The factory is installed before the old object is dropped, so that the replacement
// comes from it.
void useAccessibleTable(QWidget* table) {
  installFactory();
  dropStaleAccessible(table, [](QAccessibleInterface* i) { return dynamic_cast<TableAccessible*>(i) != nullptr; });
}

void markAccessibleTableRow(QWidget* row) {
  installFactory();
  row->setProperty(kPart, QByteArrayLiteral("row"));
  // The property is set before this check, since the factory reads it for the next object. A row
  // uses a plain QAccessibleWidget, so its role is tested and not its type.
  dropStaleAccessible(row, [](QAccessibleInterface* i) { return i->role() == QAccessible::Row; });
}

void markAccessibleTableCell(QWidget* cell, int column) {
  installFactory();
  // The column is in place before the stale object goes, so a new cell object can answer
  // columnIndex() from the start.
  cell->setProperty(kColumn, column);
  cell->setProperty(kPart, QByteArrayLiteral("cell"));
  dropStaleAccessible(cell, [](QAccessibleInterface* i) { return dynamic_cast<CellWidgetAccessible*>(i) != nullptr; });
}

void markAccessibleTableHeaderBar(QWidget* bar) {
  installFactory();
  bar->setProperty(kPart, QByteArrayLiteral("headerBar"));
  dropStaleAccessible(bar, [](QAccessibleInterface* i) { return dynamic_cast<HeaderBarAccessible*>(i) != nullptr; });
}

// Call it after the source already answers with the new rows, because a listener may ask for them
// as soon as it gets the event.
void accessibleTableReset(QWidget* table) {
  QAccessibleTableModelChangeEvent event(table, QAccessibleTableModelChangeEvent::ModelReset);
  QAccessible::updateAccessibility(&event);
}

}  // namespace korvane::app
