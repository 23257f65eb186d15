/*
 * Keeps secrets either in the platform keyring through QtKeychain jobs or in a hash for tests.
 * instance() fills one process-wide slot lazily and picks the in-memory store while
 * StandardFolders are redirected. Each keyring call builds a job, runs it through run() with a
 * three-second limit and maps the job's error code. The outcome is a value, none for a missing
 * entry, or a CredentialError that names the key. A keyring that timed out or has no backend is
 * marked unavailable, and later calls on that store throw before starting a job.
 */
#include "services/credential_store.h"

#include "services/standard_folders.h"

#include <QCoro/QCoroSignal>
#include <qt6keychain/keychain.h>

#include <QTimer>

namespace {
std::unique_ptr<CredentialStore> &current()
{
    static std::unique_ptr<CredentialStore> store;
    return store;
}

struct LaterDelete {
    // Jobs are freed through deleteLater, so a job is not destroyed while its own signal delivery
    // may still be running.
    void operator()(QObject *object) const { object->deleteLater(); }
};
template <typename T>
using JobPtr = std::unique_ptr<T, LaterDelete>;

constexpr std::chrono::milliseconds jobTimeout{3000};

// Runs a keychain job to its end; false when the keyring did not answer in
// time. The job starts from the event loop, after this coroutine waits, so a
// job that fails at once is not missed.
QCoro::Task<bool> run(QKeychain::Job *job)
{
    // The JobPtr owns the job, so the library must not also delete it when it finishes.
    job->setAutoDelete(false);
    job->setInsecureFallback(false);  // never a plain-text file when no keyring is there
    QTimer::singleShot(0, job, &QKeychain::Job::start);
    // With a time-out, qCoro yields an empty optional when finished was not emitted in time, and
    // run() then reports false.
    const auto finished = co_await qCoro(job, &QKeychain::Job::finished, jobTimeout);
    co_return finished.has_value();
}

QString failure(const QString &what, const QString &key, QKeychain::Job *job)
{
    // The key is a record id, never the secret.
    return QStringLiteral("Credential storage could not %1 the entry %2: %3")
        .arg(what, key, job->errorString());
}
}  // namespace

CredentialStore &CredentialStore::instance()
{
    auto &store = current();
    // The choice is made on first use only; after setInstance(nullptr) the next call chooses
    // again.
    if (!store) {
        if (StandardFolders::isRedirected())
            store = std::make_unique<MemoryCredentialStore>();
        else
            store = std::make_unique<KeychainCredentialStore>();
    }
    return *store;
}

void CredentialStore::setInstance(std::unique_ptr<CredentialStore> store)
{
    current() = std::move(store);
}

KeychainCredentialStore::KeychainCredentialStore(QString service) : _service(std::move(service)) {}

void KeychainCredentialStore::checkAvailable(const QString &key) const
{
    if (_unavailable)
        throw CredentialError(QStringLiteral("Credential storage could not reach the keyring for the entry %1")
                                  .arg(key).toStdString());
}

QCoro::Task<std::optional<QString>> KeychainCredentialStore::readSecret(QString key)
{
    // Throws before any job is built when an earlier call already marked the keyring unavailable.
    checkAvailable(key);
    JobPtr<QKeychain::ReadPasswordJob> job(new QKeychain::ReadPasswordJob(_service));
    job->setKey(key);
    const bool answered = co_await run(job.get());
    // A keyring that did not answer marks the store unavailable, and this same call then throws at
    // the second checkAvailable.
    if (!answered) _unavailable = true;
    checkAvailable(key);
    // A missing backend is remembered for later calls, but this call still throws its own failure
    // just below.
    if (job->error() == QKeychain::NoBackendAvailable) _unavailable = true;
    if (job->error() == QKeychain::EntryNotFound) co_return std::nullopt;
    if (job->error() != QKeychain::NoError)
        throw CredentialError(failure(QStringLiteral("read"), key, job.get()).toStdString());
    co_return job->textData();
}

QCoro::Task<void> KeychainCredentialStore::writeSecret(QString key, QString secret)
{
    checkAvailable(key);
    JobPtr<QKeychain::WritePasswordJob> job(new QKeychain::WritePasswordJob(_service));
    job->setKey(key);
    job->setTextData(secret);
    const bool answered = co_await run(job.get());
    if (!answered) _unavailable = true;
    checkAvailable(key);
    if (job->error() == QKeychain::NoBackendAvailable) _unavailable = true;
    if (job->error() != QKeychain::NoError)
        throw CredentialError(failure(QStringLiteral("write"), key, job.get()).toStdString());
}

QCoro::Task<void> KeychainCredentialStore::deleteSecret(QString key)
{
    checkAvailable(key);
    JobPtr<QKeychain::DeletePasswordJob> job(new QKeychain::DeletePasswordJob(_service));
    job->setKey(key);
    const bool answered = co_await run(job.get());
    if (!answered) _unavailable = true;
    checkAvailable(key);
    if (job->error() == QKeychain::NoBackendAvailable) _unavailable = true;
    // A missing entry counts as deleted, so deleting twice succeeds.
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        throw CredentialError(failure(QStringLiteral("delete"), key, job.get()).toStdString());
}

QCoro::Task<std::optional<QString>> MemoryCredentialStore::readSecret(QString key)
{
    // While the switch is on, every read fails and the entries stay as they are.
    if (_failReads) throw CredentialError("Credential storage could not read the entry " + key.toStdString());
    const auto it = _entries.constFind(key);
    if (it == _entries.constEnd()) co_return std::nullopt;
    co_return *it;
}

QCoro::Task<void> MemoryCredentialStore::writeSecret(QString key, QString secret)
{
    if (_failWrites) throw CredentialError("Credential storage could not write the entry " + key.toStdString());
    // Only writes that get past the failure switch are counted; deletes are never counted.
    ++_writeCount;
    _entries.insert(key, secret);
    co_return;
}

QCoro::Task<void> MemoryCredentialStore::deleteSecret(QString key)
{
    // Deletes obey the write switch, not a switch of their own.
    if (_failWrites) throw CredentialError("Credential storage could not delete the entry " + key.toStdString());
    _entries.remove(key);
    co_return;
}
