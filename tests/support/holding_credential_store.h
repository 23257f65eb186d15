#pragma once

// The in-memory credential store, whose writes the test can hold: each held
// write waits until the test lets it go on, then fails as a refusing keyring
// would or completes. For saves that overlap a slow keyring.

#include "services/credential_store.h"

#include <coroutine>
#include <deque>
#include <memory>

class HoldingCredentialStore : public MemoryCredentialStore {
public:
    // While on, every write waits. Turning it off lets every held write
    // complete.
    void setHoldWrites(bool hold);
    int heldWrites() const { return int(_held.size()); }
    // Lets the oldest held write go on: it throws CredentialError when
    // `fail`, else it is stored. The writer runs on before this returns.
    void releaseWrite(bool fail);

    QCoro::Task<void> writeSecret(QString key, QString secret) override;

private:
    struct Held {
        std::coroutine_handle<> waiter;
        bool fail = false;
    };
    // A plain pointer: g++ 12 may destroy a co_await operand twice.
    struct HeldAwaiter {
        Held *held;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiter) noexcept { held->waiter = waiter; }
        void await_resume() const noexcept {}
    };

    bool _hold = false;
    std::deque<std::shared_ptr<Held>> _held;
};
