#pragma once

// The process-wide list of PACS servers, the id of the active one and the
// built-in demo server, stored in the preferences under "pacs_servers" and
// "pacs_active_server_id". The HTTP passwords live only in the credential
// store, one entry a server id. Listeners hear changed() after each change.

#include "services/pacs_server.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <optional>

class PacsServerManager : public QObject {
    Q_OBJECT
public:
    static constexpr const char *serversKey = "pacs_servers";
    static constexpr const char *activeServerIdKey = "pacs_active_server_id";

    static PacsServerManager &instance();
    // Drops the process-wide list; tests start each case from a fresh one.
    static void resetInstance();

    // The credential-store key of a server's HTTP password.
    static QString credentialKey(const QString &serverId);

    QCoro::Task<void> load();

    QList<PacsServer> servers() const { return _servers; }
    std::optional<QString> activeServerId() const { return _activeServerId; }
    std::optional<PacsServer> activeServer() const;
    std::optional<PacsServer> getById(const QString &id) const;

    QCoro::Task<void> addServer(PacsServer server);
    QCoro::Task<void> updateServer(PacsServer server);
    QCoro::Task<void> removeServer(QString id);
    QCoro::Task<void> setActiveServer(QString id);

Q_SIGNALS:
    void changed();

private:
    // Saves the list; when that fails, puts the list and the active id back
    // as they were (memory and preferences), notifies, and rethrows.
    QCoro::Task<void> _commit(QList<PacsServer> before, std::optional<QString> activeBefore);
    QCoro::Task<void> _save();
    QCoro::Task<void> _saveSecrets();
    void storeActiveServerId();

    QList<PacsServer> _servers;
    std::optional<QString> _activeServerId;
    // Ids whose password entry is known to match memory, to spare the keyring
    // needless writes.
    QHash<QString, QString> _storedPasswords;
    // Ids whose entry could not be read at load; left alone until the user
    // gives a new password.
    QSet<QString> _unreadPasswords;
};
