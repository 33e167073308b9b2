#pragma once
// The watchlist screen: the watched plates with the alert rule's mode and
// switch, a client-side search, pages of 15 rows, and per row an edit and a
// remove action. Inside the dashboard's Watchlist section it stands below
// the shell's app bar (standalone false); on "/watchlist" it draws its own
// header with a back control that leads to the dashboard.
//
// It keeps no copy of the entries: every redraw is computed from the
// application's WatchlistNotifier and AlertConfigNotifier. Search text and
// page live in the screen and start over with each new screen.
#include <QFrame>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <optional>

#include "core/app_context.h"
#include "features/watchlist/alert_config_state.h"
#include "ui/line_icons.h"
#include "features/watchlist/watchlist_state.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;
class QVariantAnimation;
class QAction;

namespace korvane::app {

// Mode colours of the plate chips and the row hover.
inline const QColor kBlacklistPlate{0xFFB86060};
inline const QColor kWhitelistPlate{0xFF5A9A72};

class WatchlistKpiCard : public QFrame {
  Q_OBJECT
 public:
  WatchlistKpiCard(const QString& label, QWidget* parent);
  void set(LineIcon icon, const QString& value, const QColor& accent);
  QString value() const;
  QColor accent() const { return accent_; }

 private:
  LineIconTile* icon_;
  QLabel* value_;
  QColor accent_;
};

class WatchlistRow : public QWidget {
  Q_OBJECT
 public:
  WatchlistRow(const WatchlistEntry& entry, bool zebra, bool isBlacklist, QWidget* parent);
  const WatchlistEntry& entry() const { return entry_; }
  QPushButton* editButton() const { return edit_; }
  QPushButton* removeButton() const { return remove_; }
  QLabel* plateChip() const { return chip_; }
  QString labelText() const;
  QString notesText() const;
  QString dateText() const;
  qreal hover() const { return hover_; }

 signals:
  void editRequested();
  void removeRequested();

 protected:
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void paintEvent(QPaintEvent*) override;

 private:
  WatchlistEntry entry_;
  bool zebra_;
  QColor mode_;
  qreal hover_ = 0;
  QVariantAnimation* hoverAnim_;
  QLabel* chip_;
  QWidget* label_;
  QWidget* notes_;
  QLabel* date_;
  QPushButton* edit_;
  QPushButton* remove_;
};

// The previous/next control of the footer; disabled ones fade to 35 %.
class WatchlistPageButton : public QPushButton {
  Q_OBJECT
 public:
  WatchlistPageButton(LineIcon icon, const QString& tooltip, QWidget* parent);
  qreal opacity() const { return opacity_; }

 protected:
  void changeEvent(QEvent* e) override;
  void paintEvent(QPaintEvent*) override;

 private:
  LineIcon icon_;
  qreal opacity_ = 1;
  QVariantAnimation* fade_;
};

class WatchlistSkeleton : public QWidget {
  Q_OBJECT
 public:
  explicit WatchlistSkeleton(QWidget* parent);
  bool animating() const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;

 private:
  qreal phase_ = 0;
  QVariantAnimation* sweep_;
};

class WatchlistScreen : public QWidget {
  Q_OBJECT
 public:
  WatchlistScreen(AppContext& ctx, QWidget* parent = nullptr, bool standalone = false);

  bool standalone() const { return standalone_; }

  enum class Body { skeleton, error, empty, table };
  Body body() const;
  QLineEdit* searchField() const { return search_; }
  const QString& searchText() const { return searchText_; }
  int requestedPage() const { return page_; }
  int shownPage() const;
  int pageCount() const;
  QList<WatchlistRow*> rows() const;
  QString footerText() const;  // plain text, e.g. "Showing 1–15 of 16"
  QWidget* pager() const { return pager_; }
  WatchlistPageButton* previousButton() const { return prev_; }
  WatchlistPageButton* nextButton() const { return next_; }
  QString pageBadgeText() const;
  WatchlistKpiCard* kpi(int index) const { return kpis_[index]; }
  QLabel* errorText() const { return errorText_; }
  QPushButton* tryAgainButton() const { return tryAgain_; }
  QLabel* emptyTitle() const { return emptyTitle_; }
  QPushButton* emptyButton() const { return emptyButton_; }
  QPushButton* backButton() const { return back_; }
  // Header badges of the standalone form (hidden while their holder holds
  // no data).
  QLabel* countBadge() const { return countBadge_; }
  QLabel* statusBadge() const { return statusBadge_; }

  void setSearch(const QString& text);
  void clearSearch();
  void previousPage();
  void nextPage();
  // Row actions and the empty view's add (also what the buttons do).
  void editEntry(const WatchlistEntry& entry);
  void removeEntry(const WatchlistEntry& entry);
  void addFirstPlate();

 private:
  QWidget* buildHeader();
  QWidget* buildStats();
  QWidget* buildSearch();
  QWidget* buildError();
  QWidget* buildEmpty();
  QWidget* buildTable();
  void redraw();
  bool isBlacklist() const;

  AppContext& ctx_;
  bool standalone_;
  WatchlistNotifier& list_;
  AlertConfigNotifier& config_;
  QString searchText_;
  int page_ = 1;

  QPushButton* back_ = nullptr;
  QWidget* countBadgeBox_ = nullptr;
  QLabel* countBadge_ = nullptr;
  QWidget* statusBadgeBox_ = nullptr;
  LineIconTile* statusBadgeIcon_ = nullptr;
  QLabel* statusBadge_ = nullptr;
  WatchlistKpiCard* kpis_[3] = {};
  QLineEdit* search_ = nullptr;
  QAction* clearAction_ = nullptr;
  QStackedWidget* stack_ = nullptr;
  WatchlistSkeleton* skeleton_ = nullptr;
  QWidget* errorView_ = nullptr;
  QLabel* errorText_ = nullptr;
  QPushButton* tryAgain_ = nullptr;
  QWidget* emptyView_ = nullptr;
  LineIconTile* emptyIcon_ = nullptr;
  QLabel* emptyTitle_ = nullptr;
  QLabel* emptyText_ = nullptr;
  QPushButton* emptyButton_ = nullptr;
  QWidget* tableView_ = nullptr;
  QVBoxLayout* rowsLayout_ = nullptr;
  QList<WatchlistRow*> rows_;
  QLabel* footerText_ = nullptr;
  QWidget* pager_ = nullptr;
  WatchlistPageButton* prev_ = nullptr;
  WatchlistPageButton* next_ = nullptr;
  QLabel* pageBadge_ = nullptr;
};

}  // namespace korvane::app
