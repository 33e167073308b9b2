/*
 * Keeps one page factory per route pattern and reads whole-number route parameters.
 */
#include "ui/page_registry.h"

#include <QDebug>

namespace korvane::app {

std::optional<qint64> PageContext::intParam(const QString& name) const {
  bool ok = false;
  const qint64 v = route.params.value(name).toLongLong(&ok);
  if (!ok) return std::nullopt;
  return v;
}

// Created on first call, so registrations from other source files can run in whatever order static
// initialisation takes.
PageRegistry& PageRegistry::global() {
  static PageRegistry registry;
  return registry;
}

bool PageRegistry::add(const QString& routePattern, PageFactory factory) {
  if (factories_.contains(routePattern))
    qWarning().noquote() << "[Router] A second page registered for" << routePattern << "replaces the first";
  factories_.insert(routePattern, std::move(factory));
  return true;
}

// The pointer refers into the table; do not keep it across a later add.
const PageFactory* PageRegistry::find(const QString& routePattern) const {
  auto it = factories_.constFind(routePattern);
  return it == factories_.constEnd() ? nullptr : &*it;
}

}  // namespace korvane::app
