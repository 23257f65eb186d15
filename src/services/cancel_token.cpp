/*
 * Copies of a token share one CancelState, so cancel() on any copy reaches every copy; the flag is
 * set before the signal so that handlers already see isCancelled() as true.
 */
#include "services/cancel_token.h"

CancelToken::CancelToken() : _state(std::make_shared<CancelState>()) {}

void CancelToken::cancel() const
{
    // Repeated cancel() calls emit nothing, so each onCancel action runs at most once.
    if (_state->cancelled) return;
    _state->cancelled = true;
    Q_EMIT _state->cancelRequested();
}

void CancelToken::throwIfCancelled() const
{
    if (_state->cancelled) throw OperationCancelled();
}

void CancelToken::onCancel(QObject *context, std::function<void()> action) const
{
    if (_state->cancelled) {
        action();
        return;
    }
    QObject::connect(_state.get(), &CancelState::cancelRequested, context, std::move(action));
}
