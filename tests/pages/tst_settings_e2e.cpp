// The settings pages against the real plug-in: the receiver started from the
// settings page takes a file from DCMTK's storescu, and "Test & Save" reaches
// a real Orthanc.

#include "pages/server_settings/server_settings_widget.h"
#include "shell/settings_tiles.h"
#include "pages/settings/settings_widget.h"
#include "plugins/dcmtk_bridge/dcmtk_bridge.h"
#include "plugins/dcmtk_bridge/native/plugin_host.h"
#include "plugins/dcmtk_bridge/sync_wait.h"
#include "services/pacs_server_manager.h"
#include "services/standard_folders.h"
#include "shell/nav/router.h"
#include "shell/transient_message.h"
#include "support/net_fixtures.h"
#include "support/orthanc_harness.h"
#include "support/settings_pages_env.h"

#include <QDialog>
#include <QDirIterator>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <memory>

// Runs the settings pages against the real DCMTK plug-in. Each test gets a fresh SettingsPagesEnv.
// The receiver test sends a file with the storescu tool through net_fixtures::runTool, and the
// save test uses an Orthanc that OrthancHarness attaches to or starts.
class TestSettingsE2e : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Registers the plug-in once for the whole run, before any test opens a page that calls it.
    void initTestCase() { dcmtk_plugin::registerPlugin(); }
    // A new environment for each test, so no page, router or window state carries over from one
    // test to the next.
    void init() { m_env = std::make_unique<SettingsPagesEnv>(); }
    void cleanup()
    {
        // The receiver test leaves the receiver running on purpose after leaving the page.
        // syncWait blocks until the plug-in answers the stop, so the next test does not find it
        // still running.
        syncWait(DcmtkBridge::instance().stopStoreSCP());
        m_env.reset();
    }

    void receiver_fromSettingsPage_takesFileFromStorescu();
    void testAndSave_againstOrthanc_savesServer();

private:
    // Created in init and destroyed in cleanup, so it lives for one test only.
    std::unique_ptr<SettingsPagesEnv> m_env;
};

void TestSettingsE2e::receiver_fromSettingsPage_takesFileFromStorescu()
{
    // push returns the widget the router built for the route name. The cast gives null if that
    // widget is not a SettingsWidget, which the QVERIFY catches.
    auto *page = qobject_cast<SettingsWidget *>(m_env->push(QStringLiteral("Settings")));
    QVERIFY(page);
    // The same port is used for the receiver and as the target of storescu below.
    const quint16 port = net_fixtures::freePort();

    // The port goes in through its dialog.
    QTest::mouseClick(page->tile(QStringLiteral("Listen Port")), Qt::LeftButton, {}, QPoint(20, 10));
    QDialog *dialog = nullptr;
    // The dialog only appears once the click has been processed, so it is looked up by object name
    // until it shows. The assignment inside the macro keeps the pointer for the lines below.
    QTRY_VERIFY((dialog = m_env->window()->findChild<QDialog *>(QStringLiteral("textDialog"))));
    dialog->findChild<QLineEdit *>()->setText(QString::number(port));
    dialog->findChild<QPushButton *>(QStringLiteral("saveButton"))->click();
    // The page takes the new port after the dialog closes, so the comparison retries.
    QTRY_COMPARE(page->scpPort(), int(port));

    // The click goes to the toggle inside the tile, not to the tile itself.
    QTest::mouseClick(page->tile(QStringLiteral("Receive Server"))->findChild<ToggleSwitch *>(), Qt::LeftButton);
    // Starting the real receiver is given up to 5 s.
    QTRY_VERIFY_WITH_TIMEOUT(page->scpRunning(), 5000);
    // The subtitle names the port and the AE title that storescu must use as called AE below.
    QTRY_COMPARE(page->tile(QStringLiteral("Receive Server"))->subtitle(),
                 QStringLiteral("Listening on port %1 (AE: VELMORA_SCP)").arg(port));

    // QTemporaryDir removes the written instance when the test returns.
    QTemporaryDir fixtures;
    net_fixtures::Instance instance;
    instance.patientId = QStringLiteral("E2E-1");
    const QString file = net_fixtures::writeInstance(fixtures.path(), instance);
    QString output;
    // storescu calls as SENDER to VELMORA_SCP on the loopback address at the chosen port, with a
    // 20 s limit. On failure its output becomes the test message.
    QVERIFY2(net_fixtures::runTool(QStringLiteral("storescu"),
                                   {QStringLiteral("-aet"), QStringLiteral("SENDER"), QStringLiteral("-aec"),
                                    QStringLiteral("VELMORA_SCP"), QStringLiteral("127.0.0.1"), QString::number(port),
                                    file},
                                   20000, &output),
             qPrintable(output));

    // This is the storageDir the page passes to startStoreSCP, as tst_settings_page checks.
    const QString downloads = StandardFolders::documents() + QStringLiteral("/DICOM Downloads");
    QStringList received;
    // The lambda rebuilds the list on each retry and walks subfolders too, so the check does not
    // depend on where under the folder the file is put.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            received.clear();
            QDirIterator it(downloads, QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext()) received << it.next();
            return !received.isEmpty();
        }(),
        5000);
    QCOMPARE(received.size(), 1);

    // Leaving the page keeps the receiver running.
    m_env->router()->pop();
    // The short wait lets anything triggered by the pop run before the status is read.
    QTest::qWait(5);
    // The status is asked of the plug-in directly, because the page is gone.
    QVERIFY(DcmtkBridge::isRunning(syncWait(DcmtkBridge::instance().getStoreSCPStatus())));
}

void TestSettingsE2e::testAndSave_againstOrthanc_savesServer()
{
    OrthancHarness orthanc;
    // On failure the harness's error string becomes the test message.
    QVERIFY2(orthanc.attachOrStart(), qPrintable(orthanc.errorString()));
    // The server list is loaded before the editor opens, so the saved server can be looked up
    // through the manager afterwards.
    syncWait(PacsServerManager::instance().load());
    // The same query parameters that the Add Server tile pushes: a server ID and isNew set to
    // "true".
    auto *page = qobject_cast<ServerSettingsWidget *>(m_env->push(
        QStringLiteral("ServerSettings"),
        {{QStringLiteral("serverId"), QStringLiteral("pacs_e2e")}, {QStringLiteral("isNew"), QStringLiteral("true")}}));
    QVERIFY(page);
    QTRY_VERIFY(page->tlsAvailable());
    page->findChild<QLineEdit *>(QStringLiteral("nameField"))->setText(QStringLiteral("Local Orthanc"));
    page->findChild<QLineEdit *>(QStringLiteral("portField"))->setText(QString::number(orthanc.dicomPort()));
    page->findChild<QLineEdit *>(QStringLiteral("httpPortField"))->setText(QString::number(orthanc.httpPort()));
    page->findChild<QLineEdit *>(QStringLiteral("calledAeTitleField"))->setText(orthanc.dicomAet());
    page->findChild<QLineEdit *>(QStringLiteral("aeTitleField"))->setText(orthanc.clientAet());
    // QPointer turns null when the page is deleted, which is how the test sees the page close
    // after a successful save.
    QPointer<ServerSettingsWidget> guard(page);
    page->findChild<QPushButton *>(QStringLiteral("testAndSave"))->click();
    // Up to 15 s for the test against the real Orthanc before the page closes.
    QTRY_VERIFY_WITH_TIMEOUT(!guard, 15000);
    // The transient message belongs to the window, so it can still be read after the page is gone.
    QCOMPARE(TransientMessage::current(m_env->window())->text(), QStringLiteral("Connected! Server saved."));
    const std::optional<PacsServer> saved = PacsServerManager::instance().getById(QStringLiteral("pacs_e2e"));
    QVERIFY(saved);
    // The port is stored as qint64, hence the cast.
    QCOMPARE(saved->port, qint64(orthanc.dicomPort()));
    QCOMPARE(saved->name, QStringLiteral("Local Orthanc"));
}

QTEST_MAIN(TestSettingsE2e)
#include "tst_settings_e2e.moc"
