#pragma once
// One page of the detection log: a fixed header, the rows (time, camera,
// thumbnails, plate, confidence, direction, details) and a footer with the
// result count and the pager. Holds no data of its own.
#include <QList>
#include <QWidget>

#include <functional>

#include "features/analytics/log_models.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace korvane::app {

class AppContext;

struct LogTablePage {
  QList<LogEntry> logs;
  int totalCount = 0;
  int currentPage = 1;
  int totalPages = 0;
  bool hasMore = false;
};

// From the whole days elapsed since the server stamp `moment` (read as UTC)
// until `now`: 0 "Today", 1 "Yesterday", else the stamp's date YYYY-MM-DD.
QString dayText(const QDateTime& moment, const QDateTime& now);
// The badge colour of a confidence: ≥ 0.9 green, ≥ 0.7 orange, else red;
// grey without one.
QColor confidenceColour(std::optional<double> confidence);

class LogTable : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kPageSize = 10;

  LogTable(AppContext& ctx, QWidget* parent = nullptr);

  std::function<void(const LogEntry&)> onRowTap;
  std::function<void()> onNextPage;
  std::function<void()> onPreviousPage;

  void setPage(const LogTablePage& page);
  const LogTablePage& page() const { return page_; }

  QLabel* summary() const { return summary_; }
  QPushButton* prevButton() const { return prev_; }
  QPushButton* nextButton() const { return next_; }
  QLabel* pageChip() const { return chip_; }
  QWidget* pager() const { return pager_; }
  QList<QWidget*> rows() const { return rows_; }

 private:
  AppContext& ctx_;
  LogTablePage page_;
  QVBoxLayout* body_;
  QList<QWidget*> rows_;
  QLabel* summary_;
  QWidget* pager_;
  QPushButton* prev_;
  QPushButton* next_;
  QLabel* chip_;
};

// A 40 × 40 crop with rounded corners, or its placeholder icon.
class ImageThumb : public QWidget {
  Q_OBJECT
 public:
  ImageThumb(AppContext& ctx, const QString& path, bool plate, QWidget* parent = nullptr);
  bool hasImage() const { return !image_.isNull(); }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QPixmap image_;
  bool plate_;
};

}  // namespace korvane::app
