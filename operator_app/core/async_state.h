#pragma once
// Base of every state holder (core/ and features/*/…_state): a QObject
// without widgets that publishes one of loading, data (a value) or error
// (the failure, the last value kept) and emits changed() on each publish.
//
// A feature's holder derives from AsyncState<T> and calls load() with a
// loader; the base applies only the newest load's answer (generation
// numbers) and retries failures by its RetryPolicy:
//
//   class CameraListNotifier : public AsyncState<QList<Camera>> {
//    public:
//     void fetchCameras() {
//       load([this](auto done) {
//         api_.get("/api/cameras", {}, this, [done](Result<QJsonObject> r) {
//           if (!r.ok()) return done(r.error());
//           done(parseCameras(r.value()));   // a RecordException is not retried
//         });
//       });
//     }
//   };
//
// Operations that are not loads (a mutation that then reloads) may use
// beginOperation()/isCurrent() for their own generation checks and the
// protected publish*() calls directly.
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

#include "core/retry_policy.h"
#include "core/result.h"

namespace korvane::app {

class StateHolderBase : public QObject {
  Q_OBJECT
 public:
  enum class Status { Loading, Data, Error };

  Status status() const { return status_; }
  bool isLoading() const { return status_ == Status::Loading; }
  bool hasError() const { return status_ == Status::Error; }
  // The failure of an error state (null otherwise).
  const ErrorPtr& error() const { return error_; }
  virtual bool hasValue() const = 0;
  // Bumped by each load or operation; answers of older ones are dropped.
  quint64 generation() const { return generation_; }
  RetryPolicy& retryPolicy() { return retry_; }

 signals:
  void changed();

 protected:
  explicit StateHolderBase(QObject* parent = nullptr, Scheduler& scheduler = QtScheduler::instance(),
                           RetryPolicy::Settings retry = RetryPolicy::Settings());
  quint64 beginOperation() { return ++generation_; }
  bool isCurrent(quint64 generation) const { return generation == generation_; }
  void setStatus(Status status, ErrorPtr error);

  RetryPolicy retry_;

 private:
  Status status_ = Status::Loading;
  ErrorPtr error_;
  quint64 generation_ = 0;
};

template <class T>
class AsyncState : public StateHolderBase {
 public:
  using LoadDone = std::function<void(Result<T>)>;
  // Same as LoadDone. Note: inside a holder, Done names this alias; the
  // empty success value of core/result.h is then app::Done.
  using Done = LoadDone;
  using Loader = std::function<void(LoadDone)>;

  const std::optional<T>& value() const { return value_; }
  bool hasValue() const override { return value_.has_value(); }

 protected:
  using StateHolderBase::StateHolderBase;

  // Publishes loading and runs loader; data on success, retries on a
  // retryable failure (staying loading), error after the last attempt.
  // Starting a load drops the answer and the pending retry of earlier ones.
  void load(Loader loader) {
    retry_.reset();
    runAttempt(beginOperation(), std::make_shared<Loader>(std::move(loader)));
  }

  void publishLoading() { setStatus(Status::Loading, nullptr); }
  void publishData(T value) {
    value_ = std::move(value);
    setStatus(Status::Data, nullptr);
  }
  void publishError(ErrorPtr error) { setStatus(Status::Error, std::move(error)); }
  // Drops the held value without publishing.
  void clearValue() { value_.reset(); }

 private:
  void runAttempt(quint64 gen, std::shared_ptr<Loader> loader) {
    publishLoading();
    QPointer<StateHolderBase> self(this);
    (*loader)([self, this, gen, loader](Result<T> r) {
      if (!self || !isCurrent(gen)) return;
      if (r.ok()) {
        retry_.reset();
        publishData(std::move(r.value()));
        return;
      }
      if (retry_.scheduleRetry(r.error(), this, [this, gen, loader] {
            if (isCurrent(gen)) runAttempt(gen, loader);
          }))
        return;
      publishError(r.error());
    });
  }

  std::optional<T> value_;
};

}  // namespace korvane::app
