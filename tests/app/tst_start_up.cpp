/*
 * Checks that loadStoredSettings keeps loading the other settings when the server list fails. The
 * preferences file holds a server list with a password next to the privacy flag, and the
 * credential store refuses writes. Privacy acceptance must still read true, a log line must begin
 * with the start-up prefix, and server "a" must still be found by id.
 */
#include "app/start_up.h"
#include "plugins/dcmtk_bridge/sync_wait.h"
#include "services/credential_store.h"
#include "services/pacs_server_manager.h"
#include "shell/nav/app_state_notifier.h"
#include "support/log_capture.h"
#include "support/services_test_env.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

class TestStartUp : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void aFailingServerListLeavesTheOtherLoads();
};

// A legacy password that the keyring refuses makes the server list's load
// throw; the privacy acceptance is read all the same.
void TestStartUp::aFailingServerListLeavesTheOtherLoads()
{
    ServicesTestEnv env;
    const QString legacy = QStringLiteral(R"([{"id":"a","name":"A","httpPassword":"secret"}])");
    const QJsonObject prefs{
        {QStringLiteral("strings"), QJsonObject{{QStringLiteral("pacs_servers"), legacy}}},
        {QStringLiteral("flags"), QJsonObject{{AppStateNotifier::privacyAcceptedKey, true}}}};
    env.writePreferencesFile(QJsonDocument(prefs).toJson());
    env.credentials().setFailWrites(true);

    LogCapture log;
    syncWait(loadStoredSettings());
    QVERIFY(AppStateNotifier::instance()->privacyAccepted());
    // On failure the message prints every captured log line, to show what was logged instead.
    QVERIFY2(log.containsPrefix(QStringLiteral("start-up: server list not loaded: ")), qPrintable(log.lines().join('\n')));
    QVERIFY(PacsServerManager::instance().getById(QStringLiteral("a")));
}

QTEST_GUILESS_MAIN(TestStartUp)
#include "tst_start_up.moc"
