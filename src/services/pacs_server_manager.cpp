#include "services/pacs_server_manager.h"

#include "services/credential_store.h"
#include "services/preferences_store.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>

#include <exception>
#include <memory>

namespace {
std::unique_ptr<PacsServerManager> &current()
{
    static std::unique_ptr<PacsServerManager> manager;
    return manager;
}

struct Decoded {
    QList<PacsServer> servers;
    // Ids of records that still carried a password in the preferences text.
    QSet<QString> withStoredPassword;
};

Decoded decodeServers(const QString &text)
{
    Decoded result;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) {
        qWarning() << "pacs servers: stored list is not a JSON array; read as empty";
        return result;
    }
    const QJsonArray array = document.array();
    for (qsizetype i = 0; i < array.size(); ++i) {
        const QJsonValue element = array.at(i);
        std::optional<PacsServer> server;
        if (element.isObject()) server = PacsServer::fromJson(element.toObject());
        if (!server) {
            qWarning() << "pacs servers: skipped unreadable record at" << i;
            continue;
        }
        if (element.toObject().contains(QLatin1String("httpPassword")))
            result.withStoredPassword.insert(server->id);
        result.servers.append(*server);
    }
    return result;
}

// Puts a preference back as it was; a write that fails again leaves at least
// the store's memory right, and the file as it was.
void restoreString(PreferencesStore &prefs, const QString &key, const std::optional<QString> &value)
{
    try {
        if (value)
            prefs.setString(key, *value);
        else
            prefs.remove(key);
    } catch (const PreferencesError &) {
    }
}

// Sets every field of `server` that differs from the demo record back; true
// when anything changed.
bool forceDemo(PacsServer &server)
{
    const PacsServer demo = PacsServer::demoServer();
    if (server == demo) return false;
    server = demo;
    return true;
}
}  // namespace

PacsServerManager &PacsServerManager::instance()
{
    auto &manager = current();
    if (!manager) manager.reset(new PacsServerManager);
    return *manager;
}

void PacsServerManager::resetInstance()
{
    current().reset();
}

QString PacsServerManager::credentialKey(const QString &serverId)
{
    return QStringLiteral("pacs_http_password/") + serverId;
}

PacsServerManager::Turn::~Turn()
{
    if (_manager) _manager->_passTurn();
}

void PacsServerManager::_passTurn()
{
    if (_waitingForTurn.empty()) {
        _turnTaken = false;
        return;
    }
    // The turn stays taken until the next one runs, so a change asked for
    // meanwhile queues behind it. It runs from the event loop, not inside the
    // frame of the change that just ended.
    const std::coroutine_handle<> next = _waitingForTurn.front();
    _waitingForTurn.pop_front();
    QMetaObject::invokeMethod(this, [next] { next.resume(); }, Qt::QueuedConnection);
}

QCoro::Task<void> PacsServerManager::load()
{
    const Turn turn = co_await _turn();
    PreferencesStore &prefs = PreferencesStore::instance();
    CredentialStore &credentials = CredentialStore::instance();

    Decoded decoded;
    if (const auto text = prefs.getString(QLatin1String(serversKey))) decoded = decodeServers(*text);
    _servers = decoded.servers;
    _activeServerId = prefs.getString(QLatin1String(activeServerIdKey));
    _storedPasswords.clear();

    // A credential entry wins over a password left in the preferences text.
    // Such a text is saved at once, so the password leaves the clear-text
    // file now rather than at the next change.
    bool mustSave = !decoded.withStoredPassword.isEmpty();
    _unreadPasswords.clear();
    for (PacsServer &server : _servers) {
        const QString id = server.id;
        // A keyring that cannot be read must not stop the start, nor lead the
        // next save to delete an entry that may well be there.
        std::optional<QString> secret;
        bool readFailed = false;
        try {
            secret = co_await credentials.readSecret(credentialKey(id));
        } catch (const CredentialError &) {
            readFailed = true;
        }
        if (readFailed) {
            qWarning().noquote() << "pacs servers: the password of" << id << "could not be read";
            if (!decoded.withStoredPassword.contains(id)) {
                server.httpPassword.clear();
                _unreadPasswords.insert(id);
            }
            continue;
        }
        if (secret) {
            server.httpPassword = *secret;
            _storedPasswords.insert(id, *secret);
        } else if (!decoded.withStoredPassword.contains(id)) {
            server.httpPassword.clear();
            _storedPasswords.insert(id, QString());
        }
    }

    qsizetype demoIndex = -1;
    for (qsizetype i = 0; i < _servers.size(); ++i) {
        if (_servers[i].isDemoServer()) {
            demoIndex = i;
            break;
        }
    }
    if (demoIndex < 0) {
        _servers.insert(0, PacsServer::demoServer());
        mustSave = true;
    } else if (forceDemo(_servers[demoIndex])) {
        mustSave = true;
    }

    if (mustSave) co_await _save();
    Q_EMIT changed();
}

std::optional<PacsServer> PacsServerManager::activeServer() const
{
    if (_activeServerId) {
        if (auto server = getById(*_activeServerId)) return server;
    }
    if (_servers.isEmpty()) return std::nullopt;
    return _servers.first();
}

std::optional<PacsServer> PacsServerManager::getById(const QString &id) const
{
    for (const PacsServer &server : _servers) {
        if (server.id == id) return server;
    }
    return std::nullopt;
}

QCoro::Task<void> PacsServerManager::addServer(PacsServer server)
{
    const Turn turn = co_await _turn();
    const QList<PacsServer> before = _servers;
    const std::optional<QString> activeBefore = _activeServerId;
    _servers.append(server);
    if (_servers.size() == 1 || !_activeServerId) _activeServerId = server.id;
    co_await _commit(before, activeBefore);
}

QCoro::Task<void> PacsServerManager::updateServer(PacsServer server)
{
    const Turn turn = co_await _turn();
    const QList<PacsServer> before = _servers;
    for (PacsServer &existing : _servers) {
        if (existing.id == server.id) {
            existing = server;
            co_await _commit(before, _activeServerId);
            co_return;
        }
    }
}

QCoro::Task<void> PacsServerManager::removeServer(QString id)
{
    const Turn turn = co_await _turn();
    for (const PacsServer &server : std::as_const(_servers)) {
        if (server.id == id && server.isBuiltIn) co_return;
    }
    const QList<PacsServer> before = _servers;
    const std::optional<QString> activeBefore = _activeServerId;
    _servers.removeIf([&](const PacsServer &server) { return server.id == id; });
    if (_activeServerId == id) {
        if (_servers.isEmpty())
            _activeServerId.reset();
        else
            _activeServerId = _servers.first().id;
    }
    co_await _commit(before, activeBefore);
    // The list no longer holds the server; a password entry that cannot be
    // deleted is an error of its own.
    const auto known = _storedPasswords.constFind(id);
    if (known == _storedPasswords.constEnd() || !known->isEmpty()) {
        try {
            co_await CredentialStore::instance().deleteSecret(credentialKey(id));
        } catch (const CredentialError &e) {
            throw CredentialError(QStringLiteral("The server was removed, but its password could not be deleted: %1")
                                      .arg(QString::fromUtf8(e.what()))
                                      .toStdString());
        }
    }
    _storedPasswords.remove(id);
    _unreadPasswords.remove(id);
}

QCoro::Task<void> PacsServerManager::setActiveServer(QString id)
{
    _activeServerId = id;
    storeActiveServerId();
    Q_EMIT changed();
    co_return;
}

void PacsServerManager::storeActiveServerId()
{
    PreferencesStore &prefs = PreferencesStore::instance();
    if (_activeServerId)
        prefs.setString(QLatin1String(activeServerIdKey), *_activeServerId);
    else
        prefs.remove(QLatin1String(activeServerIdKey));
}

QCoro::Task<void> PacsServerManager::_commit(QList<PacsServer> before, std::optional<QString> activeBefore)
{
    PreferencesStore &prefs = PreferencesStore::instance();
    const std::optional<QString> textBefore = prefs.getString(QLatin1String(serversKey));
    const std::optional<QString> storedActiveBefore = prefs.getString(QLatin1String(activeServerIdKey));
    const std::optional<QString> activeAfter = _activeServerId;
    std::exception_ptr failure;
    try {
        if (_activeServerId != activeBefore) storeActiveServerId();
        co_await _save();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // What the user sees must be what a restart reads.
        _servers = before;
        if (activeAfter != activeBefore && _activeServerId == activeAfter) {
            _activeServerId = activeBefore;
            restoreString(prefs, QLatin1String(activeServerIdKey), storedActiveBefore);
        }
        restoreString(prefs, QLatin1String(serversKey), textBefore);
        try {
            co_await _saveSecrets();
        } catch (const CredentialError &) {
            qWarning().noquote() << "pacs servers: a password could not be put back after a failed save";
        }
    }
    Q_EMIT changed();
    if (failure) std::rethrow_exception(failure);
}

QCoro::Task<void> PacsServerManager::_saveSecrets()
{
    // Passwords go to the credential store first: should that fail, the
    // preferences still hold whatever password they held, and nothing is lost.
    CredentialStore &credentials = CredentialStore::instance();
    const QList<PacsServer> servers = _servers;
    for (const PacsServer &server : servers) {
        const auto known = _storedPasswords.constFind(server.id);
        const bool knownHere = known != _storedPasswords.constEnd();
        if (knownHere && *known == server.httpPassword) continue;
        if (server.httpPassword.isEmpty()) {
            if (_unreadPasswords.contains(server.id)) continue;
            // Only an entry known to hold a password needs deleting, so a
            // machine without a keyring can still keep servers without one.
            if (knownHere) co_await credentials.deleteSecret(credentialKey(server.id));
        } else {
            co_await credentials.writeSecret(credentialKey(server.id), server.httpPassword);
        }
        _storedPasswords.insert(server.id, server.httpPassword);
        _unreadPasswords.remove(server.id);
    }
}

QCoro::Task<void> PacsServerManager::_save()
{
    co_await _saveSecrets();
    const QList<PacsServer> servers = _servers;
    QByteArray text = "[";
    for (qsizetype i = 0; i < servers.size(); ++i) {
        if (i) text += ',';
        text += servers[i].toStoredJson();
    }
    text += ']';
    PreferencesStore::instance().setString(QLatin1String(serversKey), QString::fromUtf8(text));
}
