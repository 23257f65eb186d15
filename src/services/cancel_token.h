#pragma once

// A caller's way to stop an operation it started: the caller keeps a copy
// and calls cancel(); the operation checks isCancelled() between steps and
// aborts what is in flight through onCancel(). Copies share one state; a
// default-made token is simply never cancelled.

#include <QObject>

#include <functional>
#include <memory>
#include <stdexcept>

// Thrown by an operation that stopped because its token was cancelled.
class OperationCancelled : public std::runtime_error {
public:
    OperationCancelled() : std::runtime_error("Cancelled") {}
};

class CancelState : public QObject {
    Q_OBJECT
public:
    bool cancelled = false;
Q_SIGNALS:
    void cancelRequested();
};

class CancelToken {
public:
    CancelToken();

    void cancel() const;
    bool isCancelled() const { return _state->cancelled; }
    // Throws OperationCancelled once cancel() was called.
    void throwIfCancelled() const;
    // Runs action on cancel() (at once when cancelled already), as long as
    // context lives.
    void onCancel(QObject *context, std::function<void()> action) const;

private:
    std::shared_ptr<CancelState> _state;
};
