#pragma once
// Small pieces the dwell screen, its tabs and its dialogs share: date texts, the loading, empty and error views, and the painted tables.
//
// DwellTableView paints only the rows in view (a page holds at most 50
// visits, the vehicles present have no bound). Rows are 52 px with
// alternating backgrounds; the row under the pointer is tinted and gets an
// accent bar, fading in and out over 120 ms. A click on a plate pill copies
// the plate and shows "Plate copied".
#include <QAbstractScrollArea>
#include <QColor>
#include <QDateTime>
#include <QFrame>
#include <QHash>
#include <QIcon>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

#include "ui/accessible_table.h"
#include "ui/line_icons.h"
#include "ui/shimmer.h"

class QLabel;
class QPainter;
class QPushButton;
class QTimer;
class QVariantAnimation;

namespace korvane::app::dwell_ui {

// Month names and digits in US English whatever the system's language.
QString formatDate(const QDate& date, const QString& format);
// "MMM d, HH:mm" of the date-time's own fields (no zone conversion), "—"
// when none.
QString tableTime(const std::optional<QDateTime>& time);
inline const QString kDash = QStringLiteral("\u2014");

// The dwell placeholders: light ones on the table header, dark ones on rows.
ShimmerLook shimmerLook(bool light);

// The table card while the first page loads: a header with three light
// blocks and 12 placeholder rows.
class TableSkeleton : public QFrame {
  Q_OBJECT
 public:
  explicit TableSkeleton(QWidget* parent = nullptr);
};

// The turning arc of the dwell screens.
SpinnerLook spinnerLook();

class EmptyState : public QWidget {
  Q_OBJECT
 public:
  EmptyState(LineIcon icon, const QString& title, const QString& message, QWidget* parent = nullptr);
};

class CenteredError : public QWidget {
  Q_OBJECT
 public:
  CenteredError(const QString& message, std::function<void()> onRetry, QWidget* parent = nullptr);
  QString message() const;
  QPushButton* retryButton() const { return retry_; }

 private:
  QLabel* message_;
  QPushButton* retry_;
};

struct TableColumn {
  QString header;
  int width = 0;  // 0: shares the free width with the other flexible columns
  Qt::Alignment align = Qt::AlignLeft;
};

// Cell rectangles of a row of the given width (16 px padding either side).
QList<QRect> columnRects(const QList<TableColumn>& columns, int width, int height);

// The 44-px gradient bar with the upper-case column labels.
class TableHeader : public QWidget {
  Q_OBJECT
 public:
  explicit TableHeader(QList<TableColumn> columns, QWidget* parent = nullptr);
  // A label as shown: upper case.
  static QString label(const QString& text) { return text.toUpper(); }
  // Labels line up with the cells of rows as wide as this widget.
  void followRows(QWidget* rows);

 protected:
  void paintEvent(QPaintEvent*) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QList<TableColumn> columns_;
  QPointer<QWidget> rows_;
};

// The row list of a table card; subclasses paint the cells. Assistive
// technology sees it as a table of the labelled columns (the gap column
// after the plate belongs to the plate's cell), with "—" spelt out as "No
// <column>".
class DwellTableView : public QAbstractScrollArea, public AccessibleTableSource {
  Q_OBJECT
 public:
  static constexpr int kRowHeight = 52;

  DwellTableView(QList<TableColumn> columns, QColor accent, QWidget* parent = nullptr);
  virtual int rowCount() const = 0;
  // The texts of a row's cells, in column order (tests and accessibility).
  virtual QStringList rowTexts(int row) const = 0;
  // Where the plate pill of a row is, in viewport coordinates.
  QRect plateRect(int row) const;
  int hoveredRow() const { return hovered_; }
  // The header bar drawn above the rows (where its column names are).
  void setHeader(QWidget* header) { header_ = header; }

  int accessibleRowCount() const override { return rowCount(); }
  QStringList accessibleColumns() const override;
  QString accessibleCellText(int row, int column) const override;
  QRect accessibleCellRect(int row, int column) const override;
  QRect accessibleHeaderRect(int column) const override;

 protected:
  virtual QString plateOf(int row) const = 0;
  virtual void paintCells(QPainter& p, int row, const QList<QRect>& cells) const = 0;
  // The pill with the plate text, sized to the text within the cell.
  void paintPlate(QPainter& p, const QRect& cell, const QString& plate, const QColor& text) const;
  QRect pillRect(const QRect& cell, const QString& plate) const;
  void contentsChanged();
  // New rows: contentsChanged, and assistive technology is told.
  void rowsChanged();

  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void leaveEvent(QEvent*) override;
  bool viewportEvent(QEvent*) override;

 private:
  int rowAt(int y) const;
  // The painted columns an accessible column spans: [first, last].
  QPair<int, int> paintedColumns(int column) const;
  // A span of painted columns in a strip of the given height.
  QRect spanRect(int column, int width, int height) const;
  void setHovered(int row);
  void stepHover();

  QList<TableColumn> columns_;
  QColor accent_;
  QPointer<QWidget> header_;
  int hovered_ = -1;
  QHash<int, qreal> hover_;  // row -> 0..1 while fading
  QTimer* fade_;
  qint64 lastStep_ = 0;
};

// The card around a header and a table view.
QFrame* tableCard(const QList<TableColumn>& columns, QWidget* table, QWidget* parent);

}  // namespace korvane::app::dwell_ui
