/*
 * Widget and logic tests for the PACS server settings page, in both its add and edit forms. init
 * rebuilds a SettingsPagesEnv and a FakeChannelHandler before every test function and data row. It
 * presets answers for the TLS plug-in calls, reloads the server manager and installs TitlePicker
 * as the file picker; cleanup destroys them in reverse order. Tests push pages through the env's
 * router, fill line edits and press buttons found by object name. They use the fake's
 * hold/release, or the credential store's held writes, to freeze an asynchronous save part-way
 * through. Checks cover button and spinner states, the shown message and its colour, router depth
 * and location, and what the manager, preferences and keyring end up holding.
 */
#include "pages/server_settings/server_settings_logic.h"
#include "pages/server_settings/server_settings_widget.h"
#include "shell/settings_tiles.h"
#include "plugins/dcmtk_bridge/sync_wait.h"
#include "services/credential_store.h"
#include "services/dicom_server_config.h"
#include "services/pacs_server_manager.h"
#include "services/preferences_store.h"
#include "services/standard_folders.h"
#include "shell/nav/router.h"
#include "shell/file_picker.h"
#include "support/fake_channel_handler.h"
#include "support/holding_credential_store.h"
#include "support/settings_pages_env.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <memory>

namespace {
// Compared against m_env->messageColour(): green is expected for successful saves and red for
// failed connections or errors.
const QRgb green = 0xFF4CAF50;
const QRgb red = 0xFFF44336;

// Looks the line edit up by its object name; the names used throughout are the page's field object
// names.
QString field(QWidget *page, const char *name)
{
    return page->findChild<QLineEdit *>(QString::fromLatin1(name))->text();
}
void setField(QWidget *page, const char *name, const QString &text)
{
    page->findChild<QLineEdit *>(QString::fromLatin1(name))->setText(text);
}
void pressTest(QWidget *page)
{
    page->findChild<QPushButton *>(QStringLiteral("testAndSave"))->click();
}
// Every TLS file row shares the object name "tlsRow" and is told apart by its "label" property;
// returns nullptr when no row carries that label.
QWidget *tlsRow(QWidget *page, const QString &label)
{
    for (QWidget *row : page->findChildren<QWidget *>(QStringLiteral("tlsRow")))
        if (row->property("label").toString() == label) return row;
    return nullptr;
}
QString tlsRowText(QWidget *page, const QString &label)
{
    return tlsRow(page, label)->findChild<QLabel *>(QStringLiteral("tlsFileName"))->text();
}
void clickTlsRow(QWidget *page, const QString &label)
{
    QWidget *row = tlsRow(page, label);
    // Clicks 10 px in from the left edge at half the row height, a point inside the row itself.
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(10, row->height() / 2));
}
QByteArray contentOf(const QString &path)
{
    QFile f(path);
    // An unreadable or absent file yields "<missing>", so a content comparison fails visibly
    // instead of matching an empty file.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}
void writeFile(const QString &path, const QByteArray &content)
{
    QFile f(path);
    // QVERIFY returns from this helper only, so a failed open records the failure but the calling
    // test keeps running.
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
}
}  // namespace

class TestServerSettingsPage : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs before every test function and every data row, so each gets fresh fakes and a fresh
    // environment.
    void init()
    {
        m_env = std::make_unique<SettingsPagesEnv>();
        m_fake = std::make_unique<FakeChannelHandler>();
        // These defaults make TLS available and let both TLS configuration calls succeed; a test
        // overrides one with replyWith before opening the page.
        m_fake->replyWith(QStringLiteral("isTlsAvailable"), true);
        m_fake->replyWith(QStringLiteral("clearTlsConfig"), true);
        m_fake->replyWith(QStringLiteral("setTlsConfig"), true);
        // The manager is a singleton, so it is reloaded after the environment is rebuilt and
        // awaited, letting the page see the current list.
        syncWait(PacsServerManager::instance().load());
        // With no picked path the picker answers with an empty list, which acts as a cancelled
        // dialog until a test sets m_picked.
        m_picked.reset();
        m_picker = std::make_unique<TitlePicker>(this);
    }
    void cleanup()
    {
        // The picker goes first so the FilePicker instance is cleared before the fakes and the
        // environment it may refer to are destroyed.
        m_picker.reset();
        m_fake.reset();
        m_env.reset();
    }

    void ports_table_data();
    void ports_table();
    void add_defaults_failedTestAddsNothing_passedTestAddsAndCloses_data();
    void add_defaults_failedTestAddsNothing_passedTestAddsAndCloses();
    void edit_showsRecord_saveReplacesWithoutTest();
    void edit_ofRemovedRecord_addsIt();
    void tlsOn_noFiles_sendsThreeEmptyTexts();
    void tlsUnavailable_switchFixed_recordKeepsTls_testWithout();
    void failingSetTlsConfig_reportsErrorAndSavesNothing();
    void pickTlsFile_copiesIntoCerts_replacesSafely();
    void failedPrefsWrite_onSave_isReported();
    void testAndSave_pageClosedWhileWaiting_data();
    void testAndSave_pageClosedWhileWaiting();
    void saveOrTestAndSave_disablesBothUntilItEnds_data();
    void saveOrTestAndSave_disablesBothUntilItEnds();

private:
    // Opens the add form for id pacs_42 and waits until tlsChecked(), meaning the TLS availability
    // answer has arrived; qWaitFor gives up after its default five seconds and fails the test.
    ServerSettingsWidget *openAdd()
    {
        auto *page = qobject_cast<ServerSettingsWidget *>(m_env->push(
            QStringLiteral("ServerSettings"),
            {{QStringLiteral("serverId"), QStringLiteral("pacs_42")}, {QStringLiteral("isNew"), QStringLiteral("true")}}));
        if (!QTest::qWaitFor([page] { return page->tlsChecked(); }))
            QTest::qFail("the TLS answer never came", __FILE__, __LINE__);
        return page;
    }

    std::unique_ptr<SettingsPagesEnv> m_env;
    std::unique_ptr<FakeChannelHandler> m_fake;
    // Answers every pick with m_picked and keeps the dialog titles.
    class TitlePicker : public FilePicker {
    public:
        explicit TitlePicker(TestServerSettingsPage *test) : m_test(test) { FilePicker::setInstance(this); }
        ~TitlePicker() override { FilePicker::setInstance(nullptr); }
        // Records each dialog title, then returns the single picked path or an empty list when
        // m_picked is unset.
        QCoro::Task<QStringList> pick(QWidget *, FilePickRequest request) override
        {
            m_test->m_pickerTitles << request.title;
            co_return m_test->m_picked ? QStringList{*m_test->m_picked} : QStringList();
        }

    private:
        TestServerSettingsPage *m_test;
    };
    std::optional<QString> m_picked;
    QStringList m_pickerTitles;
    std::unique_ptr<TitlePicker> m_picker;
};

void TestServerSettingsPage::ports_table_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("dicom");
    QTest::addColumn<qint64>("http");
    // Surrounding blanks are trimmed, while text that is not a port in 1–65535 falls back to 4242
    // for DICOM and 8042 for HTTP, the same values the add form shows.
    QTest::newRow("plain") << "104" << qint64(104) << qint64(104);
    QTest::newRow("between spaces") << "  104 " << qint64(104) << qint64(104);
    QTest::newRow("letters") << "abc" << qint64(4242) << qint64(8042);
    QTest::newRow("empty") << "" << qint64(4242) << qint64(8042);
    QTest::newRow("zero") << "0" << qint64(4242) << qint64(8042);
    QTest::newRow("beyond 65535") << "70000" << qint64(4242) << qint64(8042);
    QTest::newRow("negative") << "-1" << qint64(4242) << qint64(8042);
    QTest::newRow("highest") << "65535" << qint64(65535) << qint64(65535);
}

void TestServerSettingsPage::ports_table()
{
    QFETCH(QString, text);
    QFETCH(qint64, dicom);
    QFETCH(qint64, http);
    // formFor(nullopt) gives the new-record form; both port fields are then overwritten with the
    // row's text.
    ServerSettingsLogic::Form form = ServerSettingsLogic::formFor(std::nullopt);
    form.port = text;
    form.httpPort = text;
    form.name = QStringLiteral("  Ward PACS ");
    // buildServer also trims the name, and the record it builds is never marked built-in.
    const PacsServer server = ServerSettingsLogic::buildServer(QStringLiteral("pacs_1"), form);
    QCOMPARE(server.port, dicom);
    QCOMPARE(server.httpPort, http);
    QCOMPARE(server.name, QStringLiteral("Ward PACS"));
    QVERIFY(!server.isBuiltIn);
}

void TestServerSettingsPage::add_defaults_failedTestAddsNothing_passedTestAddsAndCloses_data()
{
    QTest::addColumn<bool>("activeBefore");
    QTest::newRow("no active server") << false;
    QTest::newRow("an active server") << true;
}

void TestServerSettingsPage::add_defaults_failedTestAddsNothing_passedTestAddsAndCloses()
{
    QFETCH(bool, activeBefore);
    PacsServerManager &manager = PacsServerManager::instance();
    // Only the second row makes a server active, using the demo server's id, so both the "no
    // active" and "keep active" branches are covered.
    if (activeBefore) syncWait(manager.setActiveServer(QString::fromLatin1(PacsServer::demoServerId)));
    const std::optional<QString> activeId = manager.activeServerId();
    QCOMPARE(activeId.has_value(), activeBefore);

    ServerSettingsWidget *page = openAdd();
    QCOMPARE(page->title(), QStringLiteral("Add PACS Server"));
    QVERIFY(page->findChild<QPushButton *>(QStringLiteral("saveAction"))->isHidden());
    QCOMPARE(field(page, "hostField"), QStringLiteral("127.0.0.1"));
    QCOMPARE(field(page, "portField"), QStringLiteral("4242"));
    QCOMPARE(field(page, "httpPortField"), QStringLiteral("8042"));
    QCOMPARE(field(page, "aeTitleField"), QStringLiteral("DESKTOP_SCU"));
    QCOMPARE(field(page, "calledAeTitleField"), QStringLiteral("ORTHANC"));
    QCOMPARE(field(page, "nameField"), QString());
    const QList<QCheckBox *> roles = page->findChildren<QCheckBox *>();
    QCOMPARE(roles.size(), 3);
    // findChildren returns the three role boxes in creation order; the first two default to
    // checked and the third, the one the edit test ties to roleMwl, does not.
    QVERIFY(roles[0]->isChecked() && roles[1]->isChecked() && !roles[2]->isChecked());
    QVERIFY(!page->tlsEnabled());
    QVERIFY(!tlsRow(page, QStringLiteral("Client Certificate"))->isVisible());

    setField(page, "nameField", QStringLiteral("Ward PACS"));
    setField(page, "portField", QStringLiteral(" 104 "));
    m_fake->replyWith(QStringLiteral("testServerConnection"), false);
    // The reply is set to false and the call is held pending, so the testing state can be
    // inspected while the request is still outstanding.
    m_fake->hold(QStringLiteral("testServerConnection"));
    pressTest(page);
    // A held count of 1 proves the connection request actually went out.
    QTRY_COMPARE(m_fake->heldCount(), 1);
    auto *button = page->findChild<QPushButton *>(QStringLiteral("testAndSave"));
    QVERIFY(page->isTesting());
    QCOMPARE(button->text(), QStringLiteral("Testing..."));
    QVERIFY(!button->isEnabled());
    QVERIFY(button->findChild<QWidget *>(QStringLiteral("testSpinner"))->isVisible());
    // Holding is switched off before the release so the pending call answers with false and later
    // calls are not held.
    m_fake->hold(QStringLiteral("testServerConnection"), false);
    m_fake->release();
    QTRY_COMPARE(m_env->messageText(), QStringLiteral("Connection failed"));
    QVERIFY(button->isEnabled());
    QVERIFY(!button->findChild<QWidget *>(QStringLiteral("testSpinner"))->isVisible());
    QCOMPARE(m_env->messageColour(), red);
    QVERIFY(!manager.getById(QStringLiteral("pacs_42")));
    QCOMPARE(m_env->router()->currentPage(), page);
    QVERIFY(!page->isTesting());
    const FakeChannelHandler::Call echo = m_fake->lastCall();
    QCOMPARE(echo.method, QStringLiteral("testServerConnection"));
    // The " 104 " typed into the port field reaches the plug-in as the number 104.
    QCOMPARE(echo.values.value("serverPort"), QVariant(qint64(104)));
    QCOMPARE(echo.values.value("aeTitle"), QVariant(QStringLiteral("DESKTOP_SCU")));
    // With TLS off the page clears the TLS configuration once before testing.
    QCOMPARE(m_fake->callCount(QStringLiteral("clearTlsConfig")), 1);

    // The QPointer becomes null when the page is deleted, which is how the test sees that the page
    // closed.
    QPointer<ServerSettingsWidget> guard(page);
    m_fake->replyWith(QStringLiteral("testServerConnection"), true);
    pressTest(page);
    QTRY_COMPARE(m_env->messageText(), QStringLiteral("Connected! Server saved."));
    QCOMPARE(m_env->messageColour(), green);
    QTRY_VERIFY(!guard);
    QCOMPARE(m_env->router()->depth(), 1);
    const std::optional<PacsServer> saved = manager.getById(QStringLiteral("pacs_42"));
    QVERIFY(saved);
    QCOMPARE(saved->name, QStringLiteral("Ward PACS"));
    QCOMPARE(saved->port, qint64(104));
    // When no server was active, the new record becomes active; otherwise the previously active id
    // stays.
    QCOMPARE(manager.activeServerId(), activeBefore ? activeId : std::optional<QString>(QStringLiteral("pacs_42")));
    // The single-server settings follow the saved record.
    QCOMPARE(DicomServerConfig::instance().port, qint64(104));
    // The port is also written to preferences under DicomServerConfig's key.
    QCOMPARE(PreferencesStore::instance().getInt(QString::fromLatin1(DicomServerConfig::portKey)),
             std::optional<qint64>(104));
}

void TestServerSettingsPage::edit_showsRecord_saveReplacesWithoutTest()
{
    PacsServer record;
    record.id = QStringLiteral("pacs_7");
    record.name = QStringLiteral("Radiology");
    record.host = QStringLiteral("pacs.example.org");
    record.port = 11112;
    record.httpPort = 8080;
    record.aeTitle = QStringLiteral("WS1");
    record.calledAeTitle = QStringLiteral("RADPACS");
    record.httpUsername = QStringLiteral("reader");
    record.httpPassword = QStringLiteral("s3cret");
    record.roleMwl = true;
    PacsServerManager &manager = PacsServerManager::instance();
    syncWait(manager.addServer(record));
    // The count is taken so the save can be shown to replace the record rather than add a second
    // one.
    const int before = manager.servers().size();

    auto *page = qobject_cast<ServerSettingsWidget *>(
        m_env->push(QStringLiteral("ServerSettings"), {{QStringLiteral("serverId"), QStringLiteral("pacs_7")}}));
    QVERIFY(page);
    QCOMPARE(page->title(), QStringLiteral("Server Settings"));
    QCOMPARE(field(page, "nameField"), QStringLiteral("Radiology"));
    QCOMPARE(field(page, "hostField"), QStringLiteral("pacs.example.org"));
    QCOMPARE(field(page, "portField"), QStringLiteral("11112"));
    QCOMPARE(field(page, "httpPortField"), QStringLiteral("8080"));
    QCOMPARE(field(page, "httpPasswordField"), QStringLiteral("s3cret"));
    // The password is shown masked even though the field holds the real text.
    QCOMPARE(page->findChild<QLineEdit *>(QStringLiteral("httpPasswordField"))->echoMode(), QLineEdit::Password);
    QVERIFY(page->findChildren<QCheckBox *>().at(2)->isChecked());

    setField(page, "nameField", QStringLiteral("Radiology 2"));
    setField(page, "httpPasswordField", QStringLiteral("n3w"));
    QPointer<ServerSettingsWidget> guard(page);
    QPushButton *save = page->findChild<QPushButton *>(QStringLiteral("saveAction"));
    QVERIFY(!save->isHidden());
    // Save, unlike Test & Save, sends no connection test, as the zero count below confirms.
    save->click();
    QTRY_COMPARE(m_env->messageText(), QStringLiteral("Server saved"));
    QCOMPARE(m_env->messageColour(), green);
    QTRY_VERIFY(!guard);
    QCOMPARE(m_fake->callCount(QStringLiteral("testServerConnection")), 0);
    QCOMPARE(manager.servers().size(), before);
    QCOMPARE(manager.getById(QStringLiteral("pacs_7"))->name, QStringLiteral("Radiology 2"));
    // The new password goes to the credential store under the record's key, and the servers list
    // stored in preferences must not contain it.
    QCOMPARE(m_env->services().credentials().entries().value(PacsServerManager::credentialKey("pacs_7")),
             QStringLiteral("n3w"));
    QVERIFY(!PreferencesStore::instance().getString(QString::fromLatin1(PacsServerManager::serversKey))
                 .value_or(QString())
                 .contains(QStringLiteral("n3w")));
}

void TestServerSettingsPage::edit_ofRemovedRecord_addsIt()
{
    PacsServer record;
    record.id = QStringLiteral("pacs_9");
    record.name = QStringLiteral("Gone");
    PacsServerManager &manager = PacsServerManager::instance();
    syncWait(manager.addServer(record));
    auto *page = m_env->push(QStringLiteral("ServerSettings"), {{QStringLiteral("serverId"), QStringLiteral("pacs_9")}});
    // The record is removed while its page is open; saving then adds it back from the form's
    // values.
    syncWait(manager.removeServer(QStringLiteral("pacs_9")));
    page->findChild<QPushButton *>(QStringLiteral("saveAction"))->click();
    QTRY_COMPARE(m_env->messageText(), QStringLiteral("Server saved"));
    QVERIFY(manager.getById(QStringLiteral("pacs_9")));
    QCOMPARE(manager.getById(QStringLiteral("pacs_9"))->name, QStringLiteral("Gone"));
}

void TestServerSettingsPage::tlsOn_noFiles_sendsThreeEmptyTexts()
{
    ServerSettingsWidget *page = openAdd();
    QTRY_VERIFY(page->tlsAvailable());
    auto *toggle = page->findChild<ToggleSwitch *>(QStringLiteral("tlsSwitch"));
    QVERIFY(toggle->isEnabled());
    QTest::mouseClick(toggle, Qt::LeftButton);
    QVERIFY(page->tlsEnabled());
    QVERIFY(tlsRow(page, QStringLiteral("Private Key"))->isVisible());
    QCOMPARE(tlsRowText(page, QStringLiteral("Private Key")), QStringLiteral("Not set (optional)"));
    m_fake->replyWith(QStringLiteral("testServerConnection"), true);
    pressTest(page);
    QTRY_COMPARE(m_env->messageText(), QStringLiteral("Connected! Server saved."));
    // With TLS on, clearTlsConfig is not called; setTlsConfig is sent instead with three empty
    // paths.
    QCOMPARE(m_fake->callCount(QStringLiteral("clearTlsConfig")), 0);
    const QList<FakeChannelHandler::Call> calls = m_fake->calls();
    const auto tls = std::find_if(calls.begin(), calls.end(),
                                  [](const auto &c) { return c.method == QLatin1String("setTlsConfig"); });
    QVERIFY(tls != calls.end());
    QCOMPARE(tls->values, (QVariantMap{{"certFile", QString()}, {"keyFile", QString()}, {"caFile", QString()}}));
    // The saved record keeps TLS on even with no files set.
    QVERIFY(PacsServerManager::instance().getById(QStringLiteral("pacs_42"))->tlsEnabled);
}

void TestServerSettingsPage::tlsUnavailable_switchFixed_recordKeepsTls_testWithout()
{
    // TLS reported unavailable for this test only; the record itself has TLS on with a CA file.
    m_fake->replyWith(QStringLiteral("isTlsAvailable"), false);
    PacsServer record;
    record.id = QStringLiteral("pacs_tls");
    record.tlsEnabled = true;
    record.tlsCaFile = QStringLiteral("/docs/certs/ca.pem");
    syncWait(PacsServerManager::instance().addServer(record));
    auto *page = qobject_cast<ServerSettingsWidget *>(
        m_env->push(QStringLiteral("ServerSettings"), {{QStringLiteral("serverId"), QStringLiteral("pacs_tls")}}));
    // Disabled because the plug-in said so, not because no answer came yet.
    QTRY_VERIFY(page->tlsChecked());
    auto *toggle = page->findChild<ToggleSwitch *>(QStringLiteral("tlsSwitch"));
    QVERIFY(!toggle->isEnabled());
    // Clicking the disabled switch leaves TLS on, as the record had it.
    QTest::mouseClick(toggle, Qt::LeftButton);
    QVERIFY(page->tlsEnabled());
    bool subtitleShown = false;
    for (QLabel *label : page->findChildren<QLabel *>())
        subtitleShown |= label->isVisibleTo(page) && label->text() == QLatin1String("OpenSSL not available in this build");
    QVERIFY(subtitleShown);
    // The row shows only the file name of the stored path.
    QCOMPARE(tlsRowText(page, QStringLiteral("CA Certificate")), QStringLiteral("ca.pem"));

    m_fake->replyWith(QStringLiteral("testServerConnection"), true);
    pressTest(page);
    QTRY_COMPARE(m_env->messageText(), QStringLiteral("Connected! Server saved."));
    // Since TLS is unavailable, the connection test runs without TLS: the configuration is cleared
    // and never set, while the record still keeps tlsEnabled.
    QCOMPARE(m_fake->callCount(QStringLiteral("setTlsConfig")), 0);
    QCOMPARE(m_fake->callCount(QStringLiteral("clearTlsConfig")), 1);
    QVERIFY(PacsServerManager::instance().getById(QStringLiteral("pacs_tls"))->tlsEnabled);
}

void TestServerSettingsPage::failingSetTlsConfig_reportsErrorAndSavesNothing()
{
    ServerSettingsWidget *page = openAdd();
    QTRY_VERIFY(page->tlsAvailable());
    QTest::mouseClick(page->findChild<ToggleSwitch *>(QStringLiteral("tlsSwitch")), Qt::LeftButton);
    // A failing setTlsConfig must stop the sequence before the connection test and leave the page
    // ready to retry.
    m_fake->failWith(QStringLiteral("setTlsConfig"), QStringLiteral("tls"), QStringLiteral("cannot read key"));
    m_fake->replyWith(QStringLiteral("testServerConnection"), true);
    pressTest(page);
    QTRY_VERIFY(m_env->messageText().startsWith(QStringLiteral("Error: ")));
    QVERIFY(m_env->messageText().contains(QStringLiteral("cannot read key")));
    QCOMPARE(m_env->messageColour(), red);
    QCOMPARE(m_fake->callCount(QStringLiteral("testServerConnection")), 0);
    QVERIFY(!PacsServerManager::instance().getById(QStringLiteral("pacs_42")));
    QVERIFY(!page->isTesting());
    QVERIFY(!page->testPassed());
    QVERIFY(page->findChild<QPushButton *>(QStringLiteral("testAndSave"))->isEnabled());
    QCOMPARE(m_env->router()->currentPage(), page);
}

void TestServerSettingsPage::pickTlsFile_copiesIntoCerts_replacesSafely()
{
    ServerSettingsWidget *page = openAdd();
    QTRY_VERIFY(page->tlsAvailable());
    QTest::mouseClick(page->findChild<ToggleSwitch *>(QStringLiteral("tlsSwitch")), Qt::LeftButton);

    const QString elsewhere = m_env->services().root() + QStringLiteral("/elsewhere");
    QDir().mkpath(elsewhere);
    writeFile(elsewhere + QStringLiteral("/client.pem"), "first");
    m_picked = elsewhere + QStringLiteral("/client.pem");
    clickTlsRow(page, QStringLiteral("Client Certificate"));
    // A picked file is copied into the documents folder's certs directory under the same name, and
    // the row shows that name.
    const QString copy = StandardFolders::documents() + QStringLiteral("/certs/client.pem");
    QTRY_COMPARE(tlsRowText(page, QStringLiteral("Client Certificate")), QStringLiteral("client.pem"));
    // The dialog title is "Select " followed by the row's label.
    QCOMPARE(m_pickerTitles.last(), QStringLiteral("Select Client Certificate"));
    QCOMPARE(contentOf(copy), QByteArray("first"));

    // Choosing the copy itself keeps it.
    m_picked = copy;
    clickTlsRow(page, QStringLiteral("Client Certificate"));
    // A fixed short wait is used because nothing changes here, and QTRY cannot wait for an absence
    // of change.
    QTest::qWait(5);
    QCOMPARE(contentOf(copy), QByteArray("first"));

    // A new file of that name replaces the copy.
    writeFile(elsewhere + QStringLiteral("/client.pem"), "second");
    m_picked = elsewhere + QStringLiteral("/client.pem");
    clickTlsRow(page, QStringLiteral("Client Certificate"));
    QTRY_COMPARE(contentOf(copy), QByteArray("second"));
    // Hidden files are listed too, so any leftover temporary file next to the copy would make this
    // fail.
    QCOMPARE(QDir(StandardFolders::documents() + QStringLiteral("/certs")).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("client.pem")});

    // A cancelled pick or a file that cannot be copied leaves the row.
    m_picked.reset();
    clickTlsRow(page, QStringLiteral("Private Key"));
    m_picked = elsewhere + QStringLiteral("/missing.key");
    // The source file does not exist, so the copy cannot be made and the row stays unset.
    clickTlsRow(page, QStringLiteral("Private Key"));
    QTest::qWait(5);
    QCOMPARE(tlsRowText(page, QStringLiteral("Private Key")), QStringLiteral("Not set (optional)"));

    // The clear button empties the row.
    QWidget *row = tlsRow(page, QStringLiteral("Client Certificate"));
    row->findChild<QPushButton *>(QStringLiteral("tlsClear"))->click();
    QCOMPARE(tlsRowText(page, QStringLiteral("Client Certificate")), QStringLiteral("Not set (optional)"));
    // The clear button is hidden whenever its row holds no file.
    QVERIFY(row->findChild<QPushButton *>(QStringLiteral("tlsClear"))->isHidden());
}

void TestServerSettingsPage::failedPrefsWrite_onSave_isReported()
{
    PacsServer record;
    record.id = QStringLiteral("pacs_ro");
    syncWait(PacsServerManager::instance().addServer(record));
    auto *page = m_env->push(QStringLiteral("ServerSettings"), {{QStringLiteral("serverId"), QStringLiteral("pacs_ro")}});
    // The preferences file cannot be written: a folder stands in its place.
    const QString prefs = m_env->services().preferencesPath();
    QFile::remove(prefs);
    // With a folder at the preferences path, the save's preferences write fails.
    QVERIFY(QDir().mkpath(prefs));
    page->findChild<QPushButton *>(QStringLiteral("saveAction"))->click();
    QTRY_VERIFY(!m_env->messageText().isEmpty());
    // The folder is removed before the remaining checks, because a failing QVERIFY returns at once
    // and would otherwise leave it behind.
    QDir(prefs).removeRecursively();
    QVERIFY(m_env->messageText().startsWith(QStringLiteral("Error: ")));
    QCOMPARE(m_env->router()->currentPage(), page);
}

void TestServerSettingsPage::testAndSave_pageClosedWhileWaiting_data()
{
    QTest::addColumn<QString>("held");
    QTest::addColumn<bool>("connects");
    // With TLS off, clearTlsConfig is the first plug-in step of Test & Save, so holding it freezes
    // the save before the connection test.
    QTest::newRow("TLS settings") << QStringLiteral("clearTlsConfig") << true;
    QTest::newRow("connection test, passes") << QStringLiteral("testServerConnection") << true;
    QTest::newRow("connection test, fails") << QStringLiteral("testServerConnection") << false;
}

// The page goes while the plug-in still holds its answer: nothing of the page
// is touched afterwards, no message is shown and no page is popped.
void TestServerSettingsPage::testAndSave_pageClosedWhileWaiting()
{
    QFETCH(QString, held);
    QFETCH(bool, connects);
    // The Settings page is pushed first so popping the server page lands on /settings.
    m_env->push(QStringLiteral("Settings"));
    QPointer<ServerSettingsWidget> page = openAdd();
    QVERIFY(page);
    m_fake->replyWith(QStringLiteral("testServerConnection"), connects);
    m_fake->hold(held);
    pressTest(page);
    QTRY_COMPARE(m_fake->heldCount(), 1);
    const QString settingsLocation = QStringLiteral("/settings");
    // The pop happens while the plug-in call is still held, and the page is deleted.
    m_env->router()->pop();
    QTRY_VERIFY(!page);
    QCOMPARE(m_env->router()->location(), settingsLocation);
    m_fake->hold(held, false);
    m_fake->release();
    // The wait gives the released answer time to arrive; afterwards there must be no message and
    // no further navigation.
    QTest::qWait(50);
    QCOMPARE(m_env->messageText(), QString());
    QCOMPARE(m_env->router()->location(), settingsLocation);
}

void TestServerSettingsPage::saveOrTestAndSave_disablesBothUntilItEnds_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("held");  // the keyring's write or the connection test
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<QString>("message");  // how the shown message begins
    QTest::newRow("Save, keyring refuses") << "save" << "write" << false << "Error: ";
    QTest::newRow("Save, saved") << "save" << "write" << true << "Server saved";
    QTest::newRow("Test & Save, connection fails") << "test" << "echo" << false << "Connection failed";
    QTest::newRow("Test & Save, keyring refuses") << "test" << "write" << false << "Error: ";
    QTest::newRow("Test & Save, saved") << "test" << "write" << true << "Connected! Server saved.";
}

// While one save of the page runs, neither button starts another: a second
// save overlapping the first is how an edit got lost.
void TestServerSettingsPage::saveOrTestAndSave_disablesBothUntilItEnds()
{
    QFETCH(QString, action);
    QFETCH(QString, held);
    QFETCH(bool, succeeds);
    QFETCH(QString, message);
    PacsServer record;
    record.id = QStringLiteral("pacs_7");
    record.httpPassword = QStringLiteral("s3cret");
    syncWait(PacsServerManager::instance().addServer(record));
    m_env->push(QStringLiteral("Settings"));
    QPointer<QWidget> page =
        m_env->push(QStringLiteral("ServerSettings"), {{QStringLiteral("serverId"), QStringLiteral("pacs_7")}});
    QTRY_VERIFY(qobject_cast<ServerSettingsWidget *>(page)->tlsChecked());
    auto *save = page->findChild<QPushButton *>(QStringLiteral("saveAction"));
    auto *test = page->findChild<QPushButton *>(QStringLiteral("testAndSave"));
    // Changing the password makes the save write to the keyring, which gives the test a step it
    // can hold.
    setField(page, "httpPasswordField", QStringLiteral("n3w"));  // so that the save writes to the keyring

    HoldingCredentialStore &keyring = m_env->services().credentials();
    // The connection test answers false only in the "connection fails" row; rows that hold the
    // keyring write need the test to pass so the save reaches the keyring.
    m_fake->replyWith(QStringLiteral("testServerConnection"), held == QLatin1String("write") || succeeds);
    if (held == QLatin1String("write"))
        keyring.setHoldWrites(true);
    else
        m_fake->hold(QStringLiteral("testServerConnection"));
    (action == QLatin1String("save") ? save : test)->click();
    if (held == QLatin1String("write"))
        QTRY_COMPARE(keyring.heldWrites(), 1);
    else
        QTRY_COMPARE(m_fake->heldCount(), 1);

    QVERIFY(!save->isEnabled());
    QVERIFY(!test->isEnabled());
    // Clicks on the disabled buttons must start nothing: the connection count stays at 1 for Test
    // & Save and 0 for Save, and exactly one step stays held.
    save->click();
    test->click();
    QTest::qWait(20);
    QCOMPARE(m_fake->callCount(QStringLiteral("testServerConnection")), action == QLatin1String("test") ? 1 : 0);
    QCOMPARE(keyring.heldWrites() + m_fake->heldCount(), 1);

    if (held == QLatin1String("write")) {
        // The argument is !succeeds, so rows expecting an error release the write with true and
        // successful rows release it with false.
        keyring.releaseWrite(!succeeds);
        keyring.setHoldWrites(false);
    } else {
        m_fake->hold(QStringLiteral("testServerConnection"), false);
        m_fake->release();
    }
    // The actual message is printed if its beginning does not match.
    QTRY_VERIFY2(m_env->messageText().startsWith(message), qPrintable(m_env->messageText()));
    if (succeeds) {
        QTRY_VERIFY(!page);
        QCOMPARE(m_env->router()->location(), QStringLiteral("/settings"));
        return;
    }
    // On failure the page stays current and both buttons are enabled again.
    QCOMPARE(m_env->router()->currentPage(), page.data());
    QVERIFY(save->isEnabled());
    QVERIFY(test->isEnabled());
}

// A full application main is used because these tests build and click real widgets.
QTEST_MAIN(TestServerSettingsPage)
#include "tst_server_settings_page.moc"
