/*
 * Tests PacsServerManager, a singleton, against a fresh ServicesTestEnv in each test. The env
 * supplies a preferences file and a fake credential store whose reads and writes can be made to
 * fail or be held. The manager keeps the server list and the active id in PreferencesStore under
 * "pacs_servers" and "pacs_active_server_id", and each password in the credential store under
 * credentialKey(id). load, addServer, updateServer, removeServer and setActiveServer return QCoro
 * tasks, which syncWait runs to the end and whose exceptions it passes on. The tests cover the
 * built-in demo record, skipping bad stored records, moving passwords out of the file, and putting
 * the list back after a failed save; env.restart followed by instance() stands for a new start.
 */
#include "plugins/dcmtk_bridge/sync_wait.h"
#include "services/credential_store.h"
#include "services/dicom_server_config.h"
#include "services/pacs_server_manager.h"
#include "services/preferences_store.h"
#include "support/services_test_env.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

namespace {
// A minimal record whose name equals its id, with every other field at its default, so it has no
// password unless a test sets one.
PacsServer server(const QString &id)
{
    PacsServer s;
    s.id = id;
    s.name = id;
    return s;
}

// Reads the raw list text the manager saved; a missing key gives an empty array, and text that is
// not an array yields an empty array from the null document.
QJsonArray storedServers()
{
    const auto text = PreferencesStore::instance().getString(QStringLiteral("pacs_servers"));
    return text ? QJsonDocument::fromJson(text->toUtf8()).array() : QJsonArray();
}

QStringList ids(const QList<PacsServer> &servers)
{
    QStringList out;
    for (const auto &s : servers) out << s.id;
    return out;
}

// Builds a whole preferences file: a "strings" object holding the list as JSON text, not as a
// nested array, so tests can store malformed text byte for byte. For example, "[]" with active id
// "ok" gives {"strings": {"pacs_servers": "[]", "pacs_active_server_id": "ok"}}.
QByteArray prefsWithServers(const QByteArray &serversJson, const QByteArray &activeId = {})
{
    QJsonObject strings{{QStringLiteral("pacs_servers"), QString::fromUtf8(serversJson)}};
    if (!activeId.isEmpty()) strings.insert(QStringLiteral("pacs_active_server_id"), QString::fromUtf8(activeId));
    return QJsonDocument(QJsonObject{{QStringLiteral("strings"), strings}}).toJson();
}

// Makes every later preferences write fail: the file's place is taken by a folder.
void refusePreferenceWrites(const ServicesTestEnv &env)
{
    QFile::remove(env.preferencesPath());
    // On failure, QVERIFY inside this void helper returns only from the helper, not from the
    // calling test.
    QVERIFY(QDir().mkpath(env.preferencesPath()));
}
}  // namespace

class TestPacsServerManager : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void firstStartHoldsOnlyTheDemoServer();
    void changedDemoServerIsRestoredInPlace();
    void untouchedListIsNotRewritten();
    void malformedStoredList_data();
    void malformedStoredList();
    void removingTheDemoServerIsRefused();
    void removingTheActiveServerActivatesTheFirst();
    void removingTheLastActiveServerClearsTheId();
    void addActivatesWhenNoneIsActive();
    void updateWithUnknownIdDoesNothing();
    void passwordsLiveInTheCredentialStore();
    void legacyPasswordIsMovedAtLoad();
    void credentialEntryWinsOverLegacyPassword();
    void failedCredentialWriteKeepsLegacyPassword();
    void unreadableKeyringKeepsItsEntries();
    void serversWithoutPasswordNeedNoKeyring();
    void dicomServerConfigRoundTrip();
    void failedSavePutsTheListBack_data();
    void failedSavePutsTheListBack();
    void removedServerWhosePasswordStaysIsStillGone();
    void failedSaveKeepsALaterChange_data();
    void failedSaveKeepsALaterChange();
};

// On an empty env, load yields only the demo record, equal to demoServer(), emits changed once,
// and also writes that record to the preferences.
void TestPacsServerManager::firstStartHoldsOnlyTheDemoServer()
{
    ServicesTestEnv env;
    auto &manager = PacsServerManager::instance();
    QSignalSpy notified(&manager, &PacsServerManager::changed);
    syncWait(manager.load());

    QCOMPARE(ids(manager.servers()), QStringList{QStringLiteral("demo_server")});
    QCOMPARE(manager.servers().first(), PacsServer::demoServer());
    // activeServerId reports only a stored choice, while activeServer falls back to a record when
    // none is chosen, here the demo one.
    QCOMPARE(manager.activeServerId(), std::nullopt);
    QCOMPARE(manager.activeServer()->id, QStringLiteral("demo_server"));
    QCOMPARE(notified.count(), 1);
    const QJsonArray stored = storedServers();
    QCOMPARE(stored.size(), 1);
    QCOMPARE(stored.at(0).toObject().value(QStringLiteral("id")).toString(), QStringLiteral("demo_server"));
    QCOMPARE(stored.at(0).toObject().value(QStringLiteral("httpPort")).toInteger(), 443);
}

// A stored record with the id demo_server but other fields, even with isBuiltIn false, is replaced
// by demoServer() at its own position (third, after a and b) rather than moved, and the
// replacement is saved.
void TestPacsServerManager::changedDemoServerIsRestoredInPlace()
{
    ServicesTestEnv env;
    PacsServer demo = PacsServer::demoServer();
    demo.host = QStringLiteral("other.example");
    demo.aeTitle = QStringLiteral("MINE");
    demo.roleMwl = true;
    demo.isBuiltIn = false;
    const QByteArray list = "[" + server(QStringLiteral("a")).toStoredJson() + "," +
                            server(QStringLiteral("b")).toStoredJson() + "," + demo.toStoredJson() + "]";
    env.writePreferencesFile(prefsWithServers(list));

    auto &manager = PacsServerManager::instance();
    syncWait(manager.load());
    QCOMPARE(ids(manager.servers()),
             (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("demo_server")}));
    QCOMPARE(manager.servers().at(2), PacsServer::demoServer());
    // Saved: a fresh start reads the restored record from the file.
    const QJsonObject stored = storedServers().at(2).toObject();
    QCOMPARE(stored.value(QStringLiteral("host")).toString(), QStringLiteral(VELMORA_DEMO_HOST));
    QCOMPARE(stored.value(QStringLiteral("roleMwl")).toBool(), false);
    QCOMPARE(stored.value(QStringLiteral("isBuiltIn")).toBool(), true);
}

void TestPacsServerManager::untouchedListIsNotRewritten()
{
    ServicesTestEnv env;
    // A list whose text differs from what the manager writes (spacing), with
    // a correct demo record: load must leave the file alone.
    const QByteArray list = "[ " + PacsServer::demoServer().toStoredJson() + " ]";
    env.writePreferencesFile(prefsWithServers(list));
    syncWait(PacsServerManager::instance().load());
    // Comparing the whole text proves that no save happened, because any rewrite would drop the
    // spaces inside the brackets.
    QCOMPARE(PreferencesStore::instance().getString(QStringLiteral("pacs_servers")),
             std::optional<QString>(QString::fromUtf8(list)));
}

// Text that does not parse, or that is not an array, leaves only the demo record; inside an array,
// each element that is not an object, has no id or has a field of the wrong kind is skipped alone,
// and the demo record is put first when it is absent.
void TestPacsServerManager::malformedStoredList_data()
{
    QTest::addColumn<QByteArray>("list");
    QTest::addColumn<QStringList>("expectedIds");
    const QStringList demoOnly{QStringLiteral("demo_server")};
    QTest::newRow("not JSON") << QByteArray("[{\"id\":") << demoOnly;
    QTest::newRow("an object") << QByteArray(R"({"id": "a"})") << demoOnly;
    // Of the seven elements only "ok" is kept: 7, "x" and null are not objects, one has no id, and
    // "a" and "b" carry a port and a roleMwl of the wrong kind.
    QTest::newRow("bad elements skipped")
        << QByteArray(R"([7, "x", null, {"name": "no id"}, {"id": "a", "port": "104"},
                         {"id": "ok", "port": 104}, {"id": "b", "roleMwl": "yes"}])")
        << QStringList{QStringLiteral("demo_server"), QStringLiteral("ok")};
}

void TestPacsServerManager::malformedStoredList()
{
    QFETCH(QByteArray, list);
    QFETCH(QStringList, expectedIds);
    ServicesTestEnv env;
    env.writePreferencesFile(prefsWithServers(list, "ok"));
    auto &manager = PacsServerManager::instance();
    syncWait(manager.load());
    QCOMPARE(ids(manager.servers()), expectedIds);
    // The stored id "ok" stays active even in the rows where no record "ok" survives, so load does
    // not check the active id against the list.
    QCOMPARE(manager.activeServerId(), std::optional<QString>(QStringLiteral("ok")));
}

// Removing the built-in record is refused: no changed signal, an unchanged list and unchanged
// stored text.
void TestPacsServerManager::removingTheDemoServerIsRefused()
{
    ServicesTestEnv env;
    auto &manager = PacsServerManager::instance();
    syncWait(manager.load());
    const auto before = PreferencesStore::instance().getString(QStringLiteral("pacs_servers"));
    QSignalSpy notified(&manager, &PacsServerManager::changed);
    syncWait(manager.removeServer(QStringLiteral("demo_server")));
    QCOMPARE(notified.count(), 0);
    QCOMPARE(ids(manager.servers()), QStringList{QStringLiteral("demo_server")});
    QCOMPARE(PreferencesStore::instance().getString(QStringLiteral("pacs_servers")), before);
}

// Removing the active record activates the first record, demo_server, not the next one added (a),
// and saves both the shorter list and the new active id.
void TestPacsServerManager::removingTheActiveServerActivatesTheFirst()
{
    ServicesTestEnv env;
    auto &manager = PacsServerManager::instance();
    syncWait(manager.load());
    syncWait(manager.addServer(server(QStringLiteral("a"))));
    syncWait(manager.addServer(server(QStringLiteral("b"))));
    syncWait(manager.setActiveServer(QStringLiteral("b")));
    QSignalSpy notified(&manager, &PacsServerManager::changed);
    syncWait(manager.removeServer(QStringLiteral("b")));
    QCOMPARE(notified.count(), 1);
    QCOMPARE(ids(manager.servers()), (QStringList{QStringLiteral("demo_server"), QStringLiteral("a")}));
    QCOMPARE(manager.activeServerId(), std::optional<QString>(QStringLiteral("demo_server")));
    QCOMPARE(PreferencesStore::instance().getString(QStringLiteral("pacs_active_server_id")),
             std::optional<QString>(QStringLiteral("demo_server")));
    QCOMPARE(storedServers().size(), 2);

    // Removing an id nobody has still saves and notifies.
    syncWait(manager.removeServer(QStringLiteral("nobody")));
    QCOMPARE(notified.count(), 2);
}

void TestPacsServerManager::removingTheLastActiveServerClearsTheId()
{
    ServicesTestEnv env;
    auto &manager = PacsServerManager::instance();
    // Before load the list is empty; the only record goes and nothing stays active.
    syncWait(manager.addServer(server(QStringLiteral("a"))));
    QCOMPARE(PreferencesStore::instance().getString(QStringLiteral("pacs_active_server_id")),
             std::optional<QString>(QStringLiteral("a")));
    syncWait(manager.removeServer(QStringLiteral("a")));
    // Removing the only and active record clears the active id and deletes its key from the
    // preferences rather than storing an empty value.
    QCOMPARE(manager.activeServerId(), std::nullopt);
    QCOMPARE(manager.activeServer(), std::nullopt);
    QVERIFY(!PreferencesStore::instance().containsKey(QStringLiteral("pacs_active_server_id")));
}

// Only the first add, made while nothing is active, sets the active id; a later add leaves it
// alone, and each add emits changed once.
void TestPacsServerManager::addActivatesWhenNoneIsActive()
{
    ServicesTestEnv env;
    auto &manager = PacsServerManager::instance();
    syncWait(manager.load());
    QSignalSpy notified(&manager, &PacsServerManager::changed);
    syncWait(manager.addServer(server(QStringLiteral("a"))));
    QCOMPARE(manager.activeServerId(), std::optional<QString>(QStringLiteral("a")));
    syncWait(manager.addServer(server(QStringLiteral("b"))));
    QCOMPARE(manager.activeServerId(), std::optional<QString>(QStringLiteral("a")));
    QCOMPARE(notified.count(), 2);

    // After restart the singleton is taken again and loaded, so what it shows comes only from the
    // saved list and active id, including their order.
    env.restart();
    auto &reloaded = PacsServerManager::instance();
    syncWait(reloaded.load());
    QCOMPARE(ids(reloaded.servers()),
             (QStringList{QStringLiteral("demo_server"), QStringLiteral("a"), QStringLiteral("b")}));
    QCOMPARE(reloaded.activeServer()->id, QStringLiteral("a"));
}

// An update whose id matches no record emits nothing and saves nothing; a matching one replaces
// the record in place.
void TestPacsServerManager::updateWithUnknownIdDoesNothing()
{
    ServicesTestEnv env;
    auto &manager = PacsServerManager::instance();
    syncWait(manager.load());
    syncWait(manager.addServer(server(QStringLiteral("a"))));
    const auto before = PreferencesStore::instance().getString(QStringLiteral("pacs_servers"));
    QSignalSpy notified(&manager, &PacsServerManager::changed);

    syncWait(manager.updateServer(server(QStringLiteral("unknown"))));
    QCOMPARE(notified.count(), 0);
    QCOMPARE(PreferencesStore::instance().getString(QStringLiteral("pacs_servers")), before);

    PacsServer changed = server(QStringLiteral("a"));
    changed.host = QStringLiteral("10.1.1.1");
    syncWait(manager.updateServer(changed));
    QCOMPARE(notified.count(), 1);
    QCOMPARE(manager.getById(QStringLiteral("a"))->host, QStringLiteral("10.1.1.1"));
    // Index 1 because demo_server stays at index 0 and a follows it.
    QCOMPARE(storedServers().at(1).toObject().value(QStringLiteral("host")).toString(),
             QStringLiteral("10.1.1.1"));
}

// The password never reaches the preferences file: it is kept under credentialKey("a"), read back
// into the record on the next load, and deleted when the server is removed.
void TestPacsServerManager::passwordsLiveInTheCredentialStore()
{
    ServicesTestEnv env;
    auto &manager = PacsServerManager::instance();
    syncWait(manager.load());
    PacsServer withPassword = server(QStringLiteral("a"));
    withPassword.httpUsername = QStringLiteral("orthanc");
    withPassword.httpPassword = QStringLiteral("s3cret-pw");
    syncWait(manager.addServer(withPassword));

    QFile file(env.preferencesPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(!file.readAll().contains("s3cret-pw"));
    const QString key = PacsServerManager::credentialKey(QStringLiteral("a"));
    QCOMPARE(env.credentials().entries().value(key), QStringLiteral("s3cret-pw"));

    env.restart();
    auto &reloaded = PacsServerManager::instance();
    syncWait(reloaded.load());
    QCOMPARE(reloaded.getById(QStringLiteral("a"))->httpPassword, QStringLiteral("s3cret-pw"));

    syncWait(reloaded.removeServer(QStringLiteral("a")));
    QVERIFY(!env.credentials().entries().contains(key));
}

void TestPacsServerManager::legacyPasswordIsMovedAtLoad()
{
    ServicesTestEnv env;
    // The record is built from toJson(true) with an httpPassword key added, which is what a list
    // saved with the password in the file looks like.
    QJsonObject legacy = server(QStringLiteral("old")).toJson(true);
    legacy.insert(QStringLiteral("httpPassword"), QStringLiteral("legacy-pw"));
    env.writePreferencesFile(
        prefsWithServers(QJsonDocument(QJsonArray{legacy}).toJson(QJsonDocument::Compact)));

    auto &manager = PacsServerManager::instance();
    syncWait(manager.load());
    // load keeps the password in memory, copies it into the credential store, and rewrites the
    // file with neither the value nor the key.
    QCOMPARE(manager.getById(QStringLiteral("old"))->httpPassword, QStringLiteral("legacy-pw"));
    QCOMPARE(env.credentials().entries().value(PacsServerManager::credentialKey(QStringLiteral("old"))),
             QStringLiteral("legacy-pw"));
    QFile file(env.preferencesPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray onDisk = file.readAll();
    QVERIFY(!onDisk.contains("legacy-pw"));
    QVERIFY(!onDisk.contains("httpPassword"));
}

// When the credential store already holds an entry, it wins over the password in the file, and the
// stale text is still removed from the file; the list already holds the demo record, so the
// rewrite is not due to a missing demo entry.
void TestPacsServerManager::credentialEntryWinsOverLegacyPassword()
{
    ServicesTestEnv env;
    const QString key = PacsServerManager::credentialKey(QStringLiteral("old"));
    env.credentials().setEntry(key, QStringLiteral("from-keyring"));
    QJsonObject legacy = server(QStringLiteral("old")).toJson(true);
    legacy.insert(QStringLiteral("httpPassword"), QStringLiteral("stale"));
    env.writePreferencesFile(
        prefsWithServers(QJsonDocument(QJsonArray{legacy, PacsServer::demoServer().toJson(false)})
                             .toJson(QJsonDocument::Compact)));

    auto &manager = PacsServerManager::instance();
    syncWait(manager.load());
    QCOMPARE(manager.getById(QStringLiteral("old"))->httpPassword, QStringLiteral("from-keyring"));
    QCOMPARE(env.credentials().entries().value(key), QStringLiteral("from-keyring"));
    QFile file(env.preferencesPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(!file.readAll().contains("stale"));
}

void TestPacsServerManager::failedCredentialWriteKeepsLegacyPassword()
{
    ServicesTestEnv env;
    QJsonObject legacy = server(QStringLiteral("old")).toJson(true);
    legacy.insert(QStringLiteral("httpPassword"), QStringLiteral("legacy-pw"));
    env.writePreferencesFile(
        prefsWithServers(QJsonDocument(QJsonArray{legacy}).toJson(QJsonDocument::Compact)));
    env.credentials().setFailWrites(true);

    // The credential store refuses the copy, so load throws CredentialError through syncWait
    // instead of removing the password from the file.
    QVERIFY_THROWS_EXCEPTION(CredentialError, syncWait(PacsServerManager::instance().load()));
    // The password is not lost: the preferences still hold it for the next start.
    QFile file(env.preferencesPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().contains("legacy-pw"));
}

// If the credential store cannot be read, load still completes with an empty password; later saves
// treat that empty password neither as a value to write nor as one to delete, so the entry
// survives until a new password is given.
void TestPacsServerManager::unreadableKeyringKeepsItsEntries()
{
    ServicesTestEnv env;
    const QString key = PacsServerManager::credentialKey(QStringLiteral("a"));
    env.credentials().setEntry(key, QStringLiteral("kept-pw"));
    env.writePreferencesFile(prefsWithServers("[" + server(QStringLiteral("a")).toStoredJson() + "]"));
    env.credentials().setFailReads(true);

    auto &manager = PacsServerManager::instance();
    syncWait(manager.load());  // the start goes on
    QCOMPARE(ids(manager.servers()), (QStringList{QStringLiteral("demo_server"), QStringLiteral("a")}));
    QCOMPARE(manager.getById(QStringLiteral("a"))->httpPassword, QString());
    // Saves of other changes leave the unread entry alone.
    syncWait(manager.addServer(server(QStringLiteral("b"))));
    QCOMPARE(env.credentials().entries().value(key), QStringLiteral("kept-pw"));
    // A password the user gives again replaces it.
    PacsServer renewed = server(QStringLiteral("a"));
    renewed.httpPassword = QStringLiteral("new-pw");
    syncWait(manager.updateServer(renewed));
    QCOMPARE(env.credentials().entries().value(key), QStringLiteral("new-pw"));
}

// Records without a password need no credential writes, so add, update and remove all succeed
// while every write fails.
void TestPacsServerManager::serversWithoutPasswordNeedNoKeyring()
{
    ServicesTestEnv env;
    env.credentials().setFailWrites(true);  // as on a machine without a keyring
    auto &manager = PacsServerManager::instance();
    syncWait(manager.load());
    syncWait(manager.addServer(server(QStringLiteral("a"))));
    syncWait(manager.updateServer(server(QStringLiteral("a"))));
    syncWait(manager.removeServer(QStringLiteral("a")));
    QCOMPARE(ids(manager.servers()), QStringList{QStringLiteral("demo_server")});

    // A password, though, cannot go anywhere else: the failure reaches the caller.
    PacsServer withPassword = server(QStringLiteral("b"));
    withPassword.httpPassword = QStringLiteral("pw");
    QVERIFY_THROWS_EXCEPTION(CredentialError, syncWait(manager.addServer(withPassword)));
    QFile file(env.preferencesPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The value is searched with its quotes so that only the stored string "pw" matches, not those
    // letters inside other text.
    QVERIFY(!file.readAll().contains("\"pw\""));
}

// On empty preferences load gives the defaults checked here; save emits changed once, stores
// pacs_configured as true and the ports as integers, and a reload after restart returns all five
// fields.
void TestPacsServerManager::dicomServerConfigRoundTrip()
{
    ServicesTestEnv env;
    auto &config = DicomServerConfig::instance();
    config.load();
    QCOMPARE(config.host, QStringLiteral("127.0.0.1"));
    QCOMPARE(config.port, 4242);
    QCOMPARE(config.httpPort, 8042);
    QCOMPARE(config.aeTitle, QStringLiteral("DESKTOP_SCU"));
    QCOMPARE(config.calledAeTitle, QStringLiteral("ORTHANC"));

    QSignalSpy notified(&config, &DicomServerConfig::changed);
    config.host = QStringLiteral("pacs.ward");
    config.port = 104;
    config.httpPort = 443;
    config.aeTitle = QStringLiteral("ME");
    config.calledAeTitle = QStringLiteral("THEM");
    config.save();
    QCOMPARE(notified.count(), 1);
    const auto &prefs = PreferencesStore::instance();
    QCOMPARE(prefs.getBool(QStringLiteral("pacs_configured")), std::optional<bool>(true));
    QCOMPARE(prefs.getInt(QStringLiteral("pacs_port")), std::optional<qint64>(104));
    QCOMPARE(prefs.getInt(QStringLiteral("pacs_http_port")), std::optional<qint64>(443));

    env.restart();
    auto &reloaded = DicomServerConfig::instance();
    reloaded.load();
    QCOMPARE(reloaded.host, QStringLiteral("pacs.ward"));
    QCOMPARE(reloaded.port, 104);
    QCOMPARE(reloaded.httpPort, 443);
    QCOMPARE(reloaded.aeTitle, QStringLiteral("ME"));
    QCOMPARE(reloaded.calledAeTitle, QStringLiteral("THEM"));
}

// Remove is tested only with the preferences refusing; a credential failure on remove keeps the
// removal, which removedServerWhosePasswordStaysIsStillGone covers.
void TestPacsServerManager::failedSavePutsTheListBack_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<bool>("keyringRefuses");
    QTest::newRow("add, keyring refuses") << QStringLiteral("add") << true;
    QTest::newRow("add, preferences refuse") << QStringLiteral("add") << false;
    QTest::newRow("update, keyring refuses") << QStringLiteral("update") << true;
    QTest::newRow("update, preferences refuse") << QStringLiteral("update") << false;
    QTest::newRow("remove, preferences refuse") << QStringLiteral("remove") << false;
}

// A failed save must not leave the list (or the active id) changed in memory
// while the preferences still hold the old one: the page would show a server
// that is gone after a restart.
void TestPacsServerManager::failedSavePutsTheListBack()
{
    QFETCH(QString, operation);
    QFETCH(bool, keyringRefuses);
    ServicesTestEnv env;
    auto &manager = PacsServerManager::instance();
    syncWait(manager.load());
    PacsServer a = server(QStringLiteral("a"));
    a.httpPassword = QStringLiteral("old-pw");
    // For update and remove, a is added first with old-pw, so both stores hold a state to restore;
    // for add, a is new and arrives with the changes below.
    if (operation != QLatin1String("add")) syncWait(manager.addServer(a));
    const QList<PacsServer> before = manager.servers();
    const auto activeBefore = manager.activeServerId();
    PreferencesStore &prefs = PreferencesStore::instance();
    const auto storedListBefore = prefs.getString(QStringLiteral("pacs_servers"));
    const auto storedActiveBefore = prefs.getString(QStringLiteral("pacs_active_server_id"));
    const auto keyringBefore = env.credentials().entries();

    if (keyringRefuses)
        env.credentials().setFailWrites(true);
    else
        refusePreferenceWrites(env);
    QSignalSpy notified(&manager, &PacsServerManager::changed);
    PacsServer changed = a;
    changed.name = QStringLiteral("renamed");
    changed.httpPassword = QStringLiteral("new-pw");
    bool threw = false;
    try {
        if (operation == QLatin1String("add"))
            syncWait(manager.addServer(changed));
        else if (operation == QLatin1String("update"))
            syncWait(manager.updateServer(changed));
        else
            syncWait(manager.removeServer(a.id));
    } catch (const std::exception &) {
        threw = true;
    }
    QVERIFY(threw);
    // A failed save still emits changed exactly once, so listeners see one notice and not zero.
    QCOMPARE(notified.count(), 1);
    QCOMPARE(manager.servers(), before);
    QCOMPARE(manager.activeServerId(), activeBefore);
    QCOMPARE(prefs.getString(QStringLiteral("pacs_servers")), storedListBefore);
    QCOMPARE(prefs.getString(QStringLiteral("pacs_active_server_id")), storedActiveBefore);
    // The credential store is compared as a whole, so neither the new password nor the deletion of
    // old-pw may remain after the failure.
    QCOMPARE(env.credentials().entries(), keyringBefore);

    if (keyringRefuses) {
        // The file was written by the steps before; a restart reads the old list.
        env.restart();
        // Writes are allowed again so that this load is not stopped by the credential store; the
        // list and active id it reads must equal the ones from before the failed change.
        env.credentials().setFailWrites(false);
        syncWait(PacsServerManager::instance().load());
        QCOMPARE(PacsServerManager::instance().servers(), before);
        QCOMPARE(PacsServerManager::instance().activeServerId(), activeBefore);
    }
}

// Unlike the failures above, a remove whose password deletion fails keeps the removal in memory
// and in the preferences, emits changed once, and reports this in the CredentialError message.
void TestPacsServerManager::removedServerWhosePasswordStaysIsStillGone()
{
    ServicesTestEnv env;
    auto &manager = PacsServerManager::instance();
    syncWait(manager.load());
    PacsServer a = server(QStringLiteral("a"));
    a.httpPassword = QStringLiteral("pw");
    syncWait(manager.addServer(a));
    env.credentials().setFailWrites(true);
    QSignalSpy notified(&manager, &PacsServerManager::changed);
    QString failure;
    try {
        syncWait(manager.removeServer(a.id));
    } catch (const CredentialError &e) {
        failure = QString::fromUtf8(e.what());
    }
    QVERIFY2(failure.startsWith(QStringLiteral("The server was removed, but its password could not be deleted")),
             qPrintable(failure));
    QCOMPARE(notified.count(), 1);
    QCOMPARE(ids(manager.servers()), QStringList{QStringLiteral("demo_server")});
    QCOMPARE(storedServers().size(), 1);
}

// What a change does, by name: "update a" (its name and password become
// the second argument), "add b" (with a password), "remove c", "activate c".
QCoro::Task<void> change(PacsServerManager &manager, const QString &what, const QString &tag)
{
    // words.at(1) is the id, and the tag becomes the name and, with "-pw" added, the password; for
    // example "update a" with tag "second" gives name second and password second-pw. As a plain
    // function rather than a coroutine, it hands back the manager's task, so the test can start
    // both changes before awaiting either.
    const QStringList words = what.split(QLatin1Char(' '));
    PacsServer record = server(words.at(1));
    record.name = tag;
    record.httpPassword = tag + QStringLiteral("-pw");
    if (words.at(0) == QLatin1String("update")) return manager.updateServer(record);
    if (words.at(0) == QLatin1String("add")) return manager.addServer(record);
    if (words.at(0) == QLatin1String("remove")) return manager.removeServer(record.id);
    return manager.setActiveServer(record.id);
}

// The first change always fails in the credential store, and the second succeeds. Update then
// update ends with a named second. After add then update, b is gone and a is updated. In update
// then remove, a returns to its name a and old-pw while the removal of c stays. In add then
// activate, b is gone and c stays active although the add would have activated b. An empty
// expectedActive means no active id.
void TestPacsServerManager::failedSaveKeepsALaterChange_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<QStringList>("expectedIds");
    QTest::addColumn<QString>("expectedAName");
    QTest::addColumn<QString>("expectedAPassword");
    QTest::addColumn<QString>("expectedActive");
    const QString demo = QStringLiteral("demo_server");
    QTest::newRow("update, then update")
        << "update a" << "update a" << QStringList{demo, "a", "c"} << "second" << "second-pw" << QString();
    QTest::newRow("add, then update")
        << "add b" << "update a" << QStringList{demo, "a", "c"} << "second" << "second-pw" << QString();
    QTest::newRow("update, then remove")
        << "update a" << "remove c" << QStringList{demo, "a"} << "a" << "old-pw" << QString();
    QTest::newRow("add, then activate")
        << "add b" << "activate c" << QStringList{demo, "a", "c"} << "a" << "old-pw" << "c";
}

// A save that waits on the keyring and then fails must put back only its own
// change: a change asked for meanwhile, already reported done, stays in
// memory, in the preferences and in the keyring.
void TestPacsServerManager::failedSaveKeepsALaterChange()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(QStringList, expectedIds);
    QFETCH(QString, expectedAName);
    QFETCH(QString, expectedAPassword);
    QFETCH(QString, expectedActive);
    ServicesTestEnv env;
    const QString keyA = PacsServerManager::credentialKey(QStringLiteral("a"));
    // a's password starts in the credential store, so when a's update fails, old-pw must remain
    // both there and in memory.
    env.credentials().setEntry(keyA, QStringLiteral("old-pw"));
    // No active server, so that an add makes its record the active one.
    env.writePreferencesFile(prefsWithServers("[" + server(QStringLiteral("a")).toStoredJson() + "," +
                                              server(QStringLiteral("c")).toStoredJson() + "]"));
    auto &manager = PacsServerManager::instance();
    syncWait(manager.load());

    // With writes held, the first change's credential write waits, and the second change is
    // requested while it waits.
    env.credentials().setHoldWrites(true);
    QCoro::Task<void> firstDone = change(manager, first, QStringLiteral("first"));
    QCoro::Task<void> secondDone = change(manager, second, QStringLiteral("second"));
    QVERIFY(env.credentials().heldWrites() >= 1);
    // Releasing the held write this way makes the first change throw CredentialError, as checked
    // below; holding is then switched off so that the second change's writes are not parked.
    env.credentials().releaseWrite(true);
    env.credentials().setHoldWrites(false);
    QVERIFY_THROWS_EXCEPTION(CredentialError, syncWait(std::move(firstDone)));
    syncWait(std::move(secondDone));

    const std::optional<QString> active =
        expectedActive.isEmpty() ? std::nullopt : std::optional<QString>(expectedActive);
    QCOMPARE(ids(manager.servers()), expectedIds);
    QCOMPARE(manager.getById(QStringLiteral("a"))->name, expectedAName);
    QCOMPARE(manager.getById(QStringLiteral("a"))->httpPassword, expectedAPassword);
    QCOMPARE(manager.activeServerId(), active);
    // b's add failed, so no credential entry may remain for b.
    QVERIFY(!env.credentials().entries().contains(PacsServerManager::credentialKey(QStringLiteral("b"))));

    // A restart reads the same.
    const QList<PacsServer> shown = manager.servers();
    env.restart();
    auto &reloaded = PacsServerManager::instance();
    syncWait(reloaded.load());
    // The reloaded list equals the one in memory, so after the first change is put back, the
    // preferences and the credential store agree with what was shown.
    QCOMPARE(reloaded.servers(), shown);
    QCOMPARE(reloaded.activeServerId(), active);
}

QTEST_GUILESS_MAIN(TestPacsServerManager)
#include "tst_pacs_server_manager.moc"
