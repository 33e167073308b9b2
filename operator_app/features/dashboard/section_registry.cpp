/*
 * Maps dashboard slots to the factories that build their screens and app-bar actions, and calls
 * those factories when a widget is asked for. registerSections() fills the map inside the first
 * instance() call, so later lookups through that singleton find it ready. A slot without a screen
 * factory gets a SectionPlaceholder titled by slotTitle().
 */
#include "features/dashboard/section_registry.h"

#include <QLabel>
#include <QVBoxLayout>

#include "ui/app_theme.h"

namespace korvane::app {

SectionRegistry& SectionRegistry::instance() {
  // The lambda runs once, even if several threads call at the same time. registerSections() is
  // handed *r because calling instance() from inside it would re-enter this unfinished
  // initialisation. The object is never deleted, so it stays usable during static destruction.
  static SectionRegistry* registry = [] {
    auto* r = new SectionRegistry;
    registerSections(*r);
    return r;
  }();
  return *registry;
}

void SectionRegistry::add(SectionSlot slot, ScreenFactory screen, ActionsFactory actions) {
  entries_[slot] = Entry{std::move(screen), std::move(actions)};
}

QWidget* SectionRegistry::createScreen(SectionSlot slot, AppContext& ctx, QWidget* parent) const {
  auto it = entries_.find(slot);
  // An entry can exist with an empty screen, and calling an empty std::function throws, so both
  // are tested.
  if (it != entries_.end() && it->second.screen) return it->second.screen(ctx, parent);
  return new SectionPlaceholder(slotTitle(slot), parent);
}

QList<QWidget*> SectionRegistry::createActions(SectionSlot slot, AppContext& ctx, QWidget* parent) const {
  auto it = entries_.find(slot);
  if (it == entries_.end() || !it->second.actions) return {};
  return it->second.actions(ctx, parent);
}

QString SectionRegistry::slotTitle(SectionSlot slot) {
  switch (slot) {
    case SectionSlot::cameras:
      return QStringLiteral("Cameras");
    case SectionSlot::analyticsLog:
      return QStringLiteral("Detection Logs");
    case SectionSlot::analyticsDwell:
      return QStringLiteral("Dwell Time");
    case SectionSlot::watchlist:
      return QStringLiteral("Watchlist");
    case SectionSlot::settings:
      return QStringLiteral("Settings");
  }
  return {};
}

SectionPlaceholder::SectionPlaceholder(const QString& title, QWidget* parent) : QWidget(parent), title_(title) {
  setObjectName(QStringLiteral("sectionPlaceholder"));
  auto* layout = new QVBoxLayout(this);
  layout->setAlignment(Qt::AlignCenter);
  layout->setSpacing(8);
  auto* heading = new QLabel(title, this);
  heading->setAlignment(Qt::AlignCenter);
  AppTheme::applyTextStyle(heading, AppTheme::titleLarge);
  auto* note = new QLabel(QStringLiteral("This section is not available yet."), this);
  note->setAlignment(Qt::AlignCenter);
  note->setProperty("muted", true);
  AppTheme::applyTextStyle(note, AppTheme::bodyMedium);
  layout->addWidget(heading);
  layout->addWidget(note);
}

}  // namespace korvane::app
