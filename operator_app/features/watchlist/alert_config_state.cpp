#include "features/watchlist/alert_config_state.h"

#include <QDebug>

namespace korvane::app {
namespace {
const QString kConfigPath = QStringLiteral("/api/alerts/config");
}

AlertConfigNotifier::AlertConfigNotifier(AppContext& ctx) : AlertConfigNotifier(ctx.api(), nullptr, ctx.scheduler()) {
  connect(&ctx.auth(), &AuthNotifier::sessionRenewed, this, &AlertConfigNotifier::build);
}

AlertConfigNotifier::AlertConfigNotifier(ApiService api, QObject* parent, Scheduler& scheduler)
    : AsyncState<AlertConfig>(parent, scheduler), api_(api) {
  build();
}

void AlertConfigNotifier::build() {
  load([this](Done done) {
    api_.get(kConfigPath, {}, this, [done](Result<QJsonObject> r) {
      if (!r.ok()) return done(r.error());
      done(AlertConfig::fromJson(r.value()));
    });
  });
}

void AlertConfigNotifier::setMode(const QString& mode, Completion done) {
  change(QJsonObject{{QStringLiteral("mode"), mode}}, mode, std::nullopt, std::move(done));
}

void AlertConfigNotifier::setActive(bool active, Completion done) {
  // The server takes an integer, never a JSON boolean.
  change(QJsonObject{{QStringLiteral("active"), active ? 1 : 0}}, std::nullopt, active, std::move(done));
}

void AlertConfigNotifier::change(const QJsonObject& body, std::optional<QString> mode, std::optional<bool> active,
                                 Completion done) {
  std::optional<AlertConfig> previous;
  if (status() == Status::Data && value()) previous = *value();
  if (previous) publishData(previous->copyWith(mode, active));
  ++inFlight_;
  ++changeSerial_;
  api_.put(kConfigPath, body, this, [this, previous, done = std::move(done)](Result<QJsonObject> r) {
    --inFlight_;
    if (r.ok()) {
      readBackWhenIdle();
      if (done) done(nullptr);
      return;
    }
    qWarning().noquote() << "✗ [AlertConfig] change refused:" << r.error()->displayText();
    if (previous) publishData(*previous);
    publishError(r.error());
    if (previous) publishData(*previous);
    // The restored value is only what this call saw when it started; the
    // server's own value settles overlapping changes.
    readBackWanted_ = true;
    readBackWhenIdle();
    if (done) done(r.error());
  });
}

void AlertConfigNotifier::readBackWhenIdle() {
  if (!readBackWanted_ || inFlight_ > 0 || readBackRunning_) return;
  readBackRunning_ = true;
  const quint64 serial = changeSerial_;
  api_.get(kConfigPath, {}, this, [this, serial](Result<QJsonObject> r) {
    readBackRunning_ = false;
    if (inFlight_ > 0) return;  // the running change reads back when it ends
    if (serial != changeSerial_) return readBackWhenIdle();  // a change came and went meanwhile
    if (!r.ok()) return;  // keep the restored value; the next change tries again
    auto config = AlertConfig::fromJson(r.value());
    if (!config.ok()) return;
    readBackWanted_ = false;
    if (status() != Status::Data || !value() || !(*value() == config.value())) publishData(config.value());
  });
}


}  // namespace korvane::app
