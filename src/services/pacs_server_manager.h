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

#include <coroutine>
#include <deque>
#include <optional>
#include <utility>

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
    // Changes of the list are saved one at a time, in the order they were
    // asked for: each starts from the list the one before it left, so a save
    // that fails puts back its own change and nobody else's.
    class Turn {
    public:
        explicit Turn(PacsServerManager *manager) : _manager(manager) {}
        Turn(Turn &&other) noexcept : _manager(std::exchange(other._manager, nullptr)) {}
        Turn(const Turn &) = delete;
        Turn &operator=(const Turn &) = delete;
        Turn &operator=(Turn &&) = delete;
        ~Turn();

    private:
        PacsServerManager *_manager;
    };
    struct TurnAwaiter {
        PacsServerManager *manager;
        bool await_ready() const noexcept { return !manager->_turnTaken; }
        void await_suspend(std::coroutine_handle<> waiter) { manager->_waitingForTurn.push_back(waiter); }
        Turn await_resume() noexcept
        {
            manager->_turnTaken = true;
            return Turn(manager);
        }
    };
    // Resolves to the turn once every change asked for earlier is done.
    TurnAwaiter _turn() { return TurnAwaiter{this}; }
    void _passTurn();

    // Saves the list; when that fails, puts the list and the active id back
    // as they were (memory and preferences), notifies, and rethrows. An
    // active id chosen while the save waited stays.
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
    bool _turnTaken = false;
    std::deque<std::coroutine_handle<>> _waitingForTurn;
};
