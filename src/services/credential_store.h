#pragma once

// The current user's protected credential storage: one secret a key. The
// program keeps there what must never be written to the preferences (the
// HTTP passwords of the PACS servers). The real store is the platform's
// keyring through QtKeychain; tests use the in-memory store.

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>

#include <memory>
#include <optional>
#include <stdexcept>

class CredentialError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class CredentialStore {
public:
    virtual ~CredentialStore() = default;

    // None when there is no entry; throws CredentialError when the storage fails.
    virtual QCoro::Task<std::optional<QString>> readSecret(QString key) = 0;
    virtual QCoro::Task<void> writeSecret(QString key, QString secret) = 0;
    // Deleting a missing entry is not an error.
    virtual QCoro::Task<void> deleteSecret(QString key) = 0;

    // The keyring store; while StandardFolders are redirected (tests) an
    // in-memory store instead, so that no test reaches the real keyring.
    static CredentialStore &instance();
    static void setInstance(std::unique_ptr<CredentialStore> store);
};

class KeychainCredentialStore : public CredentialStore {
public:
    explicit KeychainCredentialStore(QString service = QStringLiteral("Velmora"));
    QCoro::Task<std::optional<QString>> readSecret(QString key) override;
    QCoro::Task<void> writeSecret(QString key, QString secret) override;
    QCoro::Task<void> deleteSecret(QString key) override;

private:
    // A keyring that did not answer in time is not asked again this run, so
    // a machine without one does not wait at every server.
    void checkAvailable(const QString &key) const;
    QString _service;
    bool _unavailable = false;
};

// Test double: entries in memory, with switches that make the next operations fail.
class MemoryCredentialStore : public CredentialStore {
public:
    QCoro::Task<std::optional<QString>> readSecret(QString key) override;
    QCoro::Task<void> writeSecret(QString key, QString secret) override;
    QCoro::Task<void> deleteSecret(QString key) override;

    QHash<QString, QString> entries() const { return _entries; }
    void setEntry(const QString &key, const QString &secret) { _entries.insert(key, secret); }
    void setFailReads(bool fail) { _failReads = fail; }
    void setFailWrites(bool fail) { _failWrites = fail; }
    int writeCount() const { return _writeCount; }

private:
    QHash<QString, QString> _entries;
    bool _failReads = false;
    bool _failWrites = false;
    int _writeCount = 0;
};
