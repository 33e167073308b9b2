#pragma once
// The page of "/dashboard": a collapsible side panel with the four sections
// and a content area with the section's app bar, its screen and a small
// footer. Section screens come from the section registry
// (features/dashboard/section_registry.h); the Analytics section stacks its
// two screens under a segmented control in the app bar.
//
// The page opens on Cameras with the panel collapsed and the Analytics
// segment on "Detection Logs"; nothing of this is stored. The keyboard focus
// starts on the content's first control (the app bar's first action).
#include <QAbstractButton>
#include <QFrame>
#include <QLabel>
#include <QStackedWidget>
#include <QList>
#include <QPointer>
#include <QWidget>

#include "core/app_context.h"
#include "features/dashboard/section_registry.h"
#include "features/dashboard/shell_icons.h"

class QVariantAnimation;
class QVBoxLayout;

namespace korvane::app {

// The section's side-panel label, title, subtitle and symbol.
struct SectionLook {
  QString label;
  QString title;
  QString subtitle;
  shell::Glyph icon;
};
SectionLook sectionLook(DashboardSection section);

// The bell of every app bar: the unread count of the notification state
// (0 unless it holds data); a click opens the notifications panel.
class NotificationBell : public QAbstractButton {
  Q_OBJECT
 public:
  NotificationBell(AppContext& ctx, QWidget* parent = nullptr);
  qint64 unread() const { return unread_; }
  // "" below 1, the number below 10, else "9+".
  static QString badgeText(qint64 unread);
  static QString tooltipText(qint64 unread);
  QSize sizeHint() const override { return {44, 44}; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void update_();
  AppContext& ctx_;
  qint64 unread_ = 0;
};

// The number of cameras after the Cameras title, only while the camera list
// holds data.
class CameraCountBadge : public QLabel {
  Q_OBJECT
 public:
  CameraCountBadge(AppContext& ctx, QWidget* parent = nullptr);

 private:
  void update_();
  AppContext& ctx_;
};

// "Detection Logs" / "Dwell Time".
class AnalyticsSegmentedControl : public QWidget {
  Q_OBJECT
 public:
  explicit AnalyticsSegmentedControl(int index, QWidget* parent = nullptr);
  int index() const { return index_; }
  QAbstractButton* segment(int i) const { return segments_.value(i); }

 signals:
  void indexChanged(int index);

 private:
  void setIndex(int index);
  int index_;
  QList<QAbstractButton*> segments_;
};

class UnifiedAppBar : public QFrame {
  Q_OBJECT
 public:
  UnifiedAppBar(AppContext& ctx, shell::Glyph icon, const QString& title, const QString& subtitle,
                QWidget* titleTrailing, QWidget* segmentedControl, const QList<QWidget*>& actions,
                QWidget* parent = nullptr);
  QString title() const;
  QString subtitle() const;
  QWidget* titleTrailing() const { return titleTrailing_; }
  QWidget* segmentedControl() const { return segmented_; }
  const QList<QWidget*>& actions() const { return actions_; }
  NotificationBell* bell() const { return bell_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QLabel* title_;
  QLabel* subtitle_;
  QWidget* titleTrailing_;
  QWidget* segmented_;
  QList<QWidget*> actions_;
  NotificationBell* bell_;
};

class NavItem : public QAbstractButton {
  Q_OBJECT
 public:
  NavItem(DashboardSection section, QWidget* parent = nullptr);
  DashboardSection section() const { return section_; }
  void setSelected(bool selected);
  bool selected() const { return selected_; }
  void setExpanded(bool expanded);
  QSize sizeHint() const override { return {72, 48}; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  DashboardSection section_;
  bool selected_ = false;
  bool expanded_ = false;
  qreal selection_ = 0;  // animated 0..1
  QVariantAnimation* anim_;
};

class SidePanel : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kExpandedWidth = 220;
  static constexpr int kCollapsedWidth = 72;

  explicit SidePanel(QWidget* parent = nullptr);
  bool expanded() const { return expanded_; }
  void setExpanded(bool expanded, bool animate = true);
  void setSelected(DashboardSection section);
  NavItem* item(DashboardSection section) const;
  QAbstractButton* toggle() const { return toggle_; }
  QLabel* productName() const { return name_; }

 signals:
  void sectionChosen(DashboardSection section);
  void expandedChanged(bool expanded);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void applyExpanded();
  bool expanded_ = false;
  QList<NavItem*> items_;
  QLabel* name_;
  QWidget* header_;
  QAbstractButton* toggle_;
  QVariantAnimation* widthAnim_;
};

class ContentFooter : public QWidget {
  Q_OBJECT
 public:
  explicit ContentFooter(QWidget* parent = nullptr);
};

class ContentArea : public QWidget {
  Q_OBJECT
 public:
  ContentArea(AppContext& ctx, QWidget* parent = nullptr);
  void setSection(DashboardSection section);
  DashboardSection section() const { return section_; }
  UnifiedAppBar* appBar() const { return appBar_; }
  // The section's screen (for Analytics the stack of its two screens).
  QWidget* screen() const { return screen_; }
  int analyticsTabIndex() const { return analyticsTabIndex_; }
  // The Analytics screens (null outside that section).
  QStackedWidget* analyticsStack() const { return analyticsStack_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void rebuild();
  AppContext& ctx_;
  DashboardSection section_ = DashboardSection::cameras;
  int analyticsTabIndex_ = 0;
  QVBoxLayout* layout_;
  QPointer<UnifiedAppBar> appBar_;
  QPointer<QWidget> screen_;
  QPointer<QWidget> screenScroll_;  // holds screen_
  QPointer<QStackedWidget> analyticsStack_;
  bool built_ = false;
};

class DashboardLayout : public QWidget {
  Q_OBJECT
 public:
  explicit DashboardLayout(AppContext& ctx, QWidget* parent = nullptr);
  DashboardSection section() const { return content_->section(); }
  // Selecting the selected section changes nothing.
  void setSection(DashboardSection section);
  SidePanel* sidePanel() const { return panel_; }
  ContentArea* contentArea() const { return content_; }

 private:
  SidePanel* panel_;
  ContentArea* content_;
};

}  // namespace korvane::app
