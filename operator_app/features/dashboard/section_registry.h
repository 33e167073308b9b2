#pragma once
// How the dashboard's sections get their screens and app-bar actions.
//
// Each section's screen (and, where it has them, its app-bar actions) is
// plugged in by one line in features/sections.cpp:
//
//   r.add(SectionSlot::cameras, screen<CamerasScreen>(), actions<CameraActions>());
//   r.add(SectionSlot::analyticsLog, screen<AnalyticsScreen>());
//
// A factory gets the application's context and the parent the dashboard
// gives it, and builds the screen in its embedded form (the dashboard's app
// bar stands above it). screen<W>() and actions<W...>() call
// W(AppContext&, QWidget* parent). A slot
// nobody registered shows a placeholder with the section's name.
//
// The Analytics section holds two screens (detection log, dwell time) under
// its segmented control: the slots analyticsLog and analyticsDwell.
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <map>

#include "core/app_context.h"

namespace korvane::app {

enum class DashboardSection { cameras, analytics, watchlist, settings };
enum class SectionSlot { cameras, analyticsLog, analyticsDwell, watchlist, settings };

using ScreenFactory = std::function<QWidget*(AppContext& ctx, QWidget* parent)>;
using ActionsFactory = std::function<QList<QWidget*>(AppContext& ctx, QWidget* parent)>;

template <class W>
ScreenFactory screen() {
  return [](AppContext& ctx, QWidget* parent) -> QWidget* { return new W(ctx, parent); };
}
template <class... W>
ActionsFactory actions() {
  return [](AppContext& ctx, QWidget* parent) { return QList<QWidget*>{new W(ctx, parent)...}; };
}

class SectionRegistry {
 public:
  // The application's registry, filled by registerSections() on first use.
  static SectionRegistry& instance();

  // A later add for the same slot replaces the earlier one.
  void add(SectionSlot slot, ScreenFactory screen, ActionsFactory actions = {});
  bool has(SectionSlot slot) const { return entries_.count(slot) != 0; }

  // The slot's screen, or the placeholder when none is registered.
  QWidget* createScreen(SectionSlot slot, AppContext& ctx, QWidget* parent) const;
  // The slot's app-bar actions in order (empty when none).
  QList<QWidget*> createActions(SectionSlot slot, AppContext& ctx, QWidget* parent) const;

  // The name a slot's placeholder shows.
  static QString slotTitle(SectionSlot slot);

 private:
  struct Entry {
    ScreenFactory screen;
    ActionsFactory actions;
  };
  std::map<SectionSlot, Entry> entries_;
};

// The one registration file: features/sections.cpp.
void registerSections(SectionRegistry& registry);

// Shown for a slot without a screen: the section's name and a short note.
class SectionPlaceholder : public QWidget {
  Q_OBJECT
 public:
  explicit SectionPlaceholder(const QString& title, QWidget* parent = nullptr);
  QString title() const { return title_; }

 private:
  QString title_;
};

}  // namespace korvane::app
