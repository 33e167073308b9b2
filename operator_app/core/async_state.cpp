/*
 * Stores status and failure before emitting changed(), so slots that read the holder see the new
 * state.
 */
#include "core/async_state.h"

namespace korvane::app {

StateHolderBase::StateHolderBase(QObject* parent, Scheduler& scheduler, RetryPolicy::Settings retry)
    : QObject(parent), retry_(scheduler, retry) {}

void StateHolderBase::setStatus(Status status, ErrorPtr error) {
  status_ = status;
  error_ = std::move(error);
  emit changed();
}

}  // namespace korvane::app
