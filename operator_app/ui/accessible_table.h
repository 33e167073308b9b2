#pragma once
// Tables the application draws itself (painted rows, rows of widgets) told to
// assistive technology as tables: a header row of column headers, then rows
// of cells, each cell with its text and its place on screen.
//
// The table widget implements AccessibleTableSource beside QWidget; the
// accessible objects ask it each time, so they hold nothing that can go
// stale. Rows and cells come in two kinds:
//   - painted tables: rows and cells are accessible objects of their own;
//   - widget tables: the source names each row's widget and each cell's
//     widget (marked with markAccessibleTableCell), and the accessible tree
//     follows those widgets, so a control inside a cell (a row's button)
//     sits under its cell.
#include <QRect>
#include <QString>
#include <QStringList>

class QWidget;

namespace korvane::app {

class AccessibleTableSource {
 public:
  virtual ~AccessibleTableSource() = default;
  virtual int accessibleRowCount() const = 0;
  // The column headers' names, one a column.
  virtual QStringList accessibleColumns() const = 0;
  // What a cell says: its shown text, a placeholder spelt out.
  virtual QString accessibleCellText(int row, int column) const = 0;
  // Screen rectangles; empty when not shown.
  virtual QRect accessibleCellRect(int row, int column) const = 0;
  virtual QRect accessibleHeaderRect(int column) const = 0;
  // Widget tables: a row's widget (a child of the table widget) and a cell's
  // widget (a child of its row's widget); null for painted tables.
  virtual QWidget* accessibleRowWidget(int) const { return nullptr; }
  virtual QWidget* accessibleCellWidget(int, int) const { return nullptr; }
};

// Called by the table widget's constructor: makes its accessible object a
// table (once per process, the factory is installed).
void useAccessibleTable(QWidget* table);
// Marks a row widget and a cell widget of a widget table.
void markAccessibleTableRow(QWidget* row);
void markAccessibleTableCell(QWidget* cell, int column);
// Marks the bar of labels drawn above a widget table: the table's header row
// already names the columns, so the bar's labels are not told again.
void markAccessibleTableHeaderBar(QWidget* bar);
// The rows changed: assistive technology is told, and cached rows and cells
// are dropped.
void accessibleTableReset(QWidget* table);

}  // namespace korvane::app
