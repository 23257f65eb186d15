/*
 * Held writes queue oldest first. releaseWrite resumes one suspended writeSecret coroutine inside
 * the call, and setHoldWrites(false) drains the whole queue the same way.
 */
#include "support/holding_credential_store.h"

void HoldingCredentialStore::setHoldWrites(bool hold)
{
    // This is set before the drain, so the resumed writers, and any write they start, go straight
    // to storage instead of queueing again.
    _hold = hold;
    if (!hold) {
        while (!_held.empty()) releaseWrite(false);
    }
}

void HoldingCredentialStore::releaseWrite(bool fail)
{
    if (_held.empty()) return;
    const std::shared_ptr<Held> held = _held.front();
    _held.pop_front();
    held->fail = fail;
    held->waiter.resume();
}

QCoro::Task<void> HoldingCredentialStore::writeSecret(QString key, QString secret)
{
    if (_hold) {
        auto held = std::make_shared<Held>();
        _held.push_back(held);
        co_await HeldAwaiter{held.get()};
        if (held->fail)
            throw CredentialError("Credential storage could not write the entry " + key.toStdString());
    }
    co_await MemoryCredentialStore::writeSecret(std::move(key), std::move(secret));
}
