/*
 * Drives the settings page through SettingsPagesEnv, with FakeChannelHandler answering the plug-in
 * channel. Each test scripts the answers to calls such as getStoreSCPStatus, startStoreSCP or
 * queryPatients, opens the page through the router, clicks tiles or presses keys, and then checks
 * tiles, dialogs, transient messages and the calls the fake recorded. hold and release on the fake
 * keep an answer back and deliver it at a chosen moment. The later tests use this to check that
 * the page ignores answers after it is closed and keeps focus, scroll position and an open menu
 * when an answer arrives. init resets the dev-mode and recent-files singletons, and cleanup clears
 * the URL launcher, so state set in one test does not carry into the next.
 */
#include "pages/settings/dev_mode_prompts.h"
#include "pages/settings/settings_logic.h"
#include "shell/settings_tiles.h"
#include "pages/settings/settings_widget.h"
#include "plugins/dcmtk_bridge/sync_wait.h"
#include "services/clock.h"
#include "services/dev_mode_service.h"
#include "services/pacs_server_manager.h"
#include "services/recent_files_manager.h"
#include "app/my_app.h"
#include "shell/nav/router.h"
#include "services/preferences_store.h"
#include "services/standard_folders.h"
#include "shell/progress_dialog.h"
#include "shell/transient_message.h"
#include "shell/url_launcher.h"
#include "support/fake_channel_handler.h"
#include "support/scripted_http_server.h"
#include "support/settings_pages_env.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include <memory>

// Lets ThemeMode values serve as columns in the data-driven theme test.
Q_DECLARE_METATYPE(ThemeMode)

namespace {
// The ARGB value that failure messages are expected to be shown in; it is compared with
// messageColour.
const QRgb red = 0xFFF44336;

// Records each URL the page launches instead of opening it, and returns nullopt for every URL.
class RecordingLauncher : public UrlLauncher {
public:
    std::optional<QString> launch(const QUrl &url) override
    {
        launched << url.toString();
        return std::nullopt;
    }
    QStringList launched;
};

void tap(QWidget *widget)
{
    // Clicks 20 px from the left edge at half the widget's height, whatever the widget's width.
    QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(20, widget->height() / 2));
}

// Lists the data strings of the tile's server-menu entries in menu order, for example activate,
// edit, delete. The tile must have a serverMenu button with a menu set.
QStringList menuOf(SettingsTile *tile)
{
    QStringList values;
    auto *button = tile->findChild<QToolButton *>(QStringLiteral("serverMenu"));
    for (QAction *action : button->menu()->actions()) values << action->data().toString();
    return values;
}

// Returns the first entry whose data equals value, or null when no entry does.
QAction *menuAction(SettingsTile *tile, const QString &value)
{
    for (QAction *action : tile->findChild<QToolButton *>(QStringLiteral("serverMenu"))->menu()->actions())
        if (action->data().toString() == value) return action;
    return nullptr;
}

// Pixels near the red of a destructive entry inside one entry of a shown menu.
int redPixelsOf(QMenu *menu, QAction *action)
{
    // Renders the whole menu to an image, then counts only the pixels inside the entry's rectangle
    // whose red is over 180 and whose green and blue are under 110. Each bool adds 0 or 1 to the
    // count.
    const QImage image = menu->grab().toImage();
    const QRect rect = menu->actionGeometry(action);
    int count = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            count += c.red() > 180 && c.green() < 110 && c.blue() < 110;
        }
    return count;
}

// Presses Tab until the keyboard is on a widget that passes the test.
template <typename Test>
auto tabTo(QWidget *window, Test test)
{
    using Found = std::remove_pointer_t<decltype(test(nullptr))>;
    // At most 60 Tab presses. If no widget passes the test by then, the result is null, which
    // every caller checks.
    for (int i = 0; i < 60; ++i) {
        // Keys go to the focused widget, or to the window while nothing has focus yet.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window, Qt::Key_Tab);
        // Found is the type the test returns a pointer to, so callers get a typed pointer back,
        // for example ToggleSwitch or SettingsTile.
        if (auto *found = test(QApplication::focusWidget())) return static_cast<Found *>(found);
    }
    return static_cast<Found *>(nullptr);
}

// Returns the first visible child of type T with the given object name; an empty name matches any
// name. A closed dialog that has not yet been deleted is skipped, so it already counts as gone.
template <typename T = QDialog>
T *openDialog(QWidget *window, const QString &name = QString())
{
    for (T *dialog : window->findChildren<T *>(name))
        if (dialog->isVisible()) return dialog;
    return nullptr;
}
}  // namespace

class TestSettingsPage : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // A fixed version, so the tests can compare subtitles such as "Version 3.2.1".
        QCoreApplication::setApplicationVersion(QStringLiteral("3.2.1"));
        // A 1 ms poll interval keeps the receiver start tests fast. receiver_startFailure_messages
        // counts the polls exactly.
        SettingsWidget::setPollIntervalMs(1);
    }
    void init()
    {
        m_env = std::make_unique<SettingsPagesEnv>();
        m_fake = std::make_unique<FakeChannelHandler>();
        // The default answer says the receiver is stopped, so every test opens the page with it
        // stopped unless it scripts otherwise.
        m_fake->replyWith(QStringLiteral("getStoreSCPStatus"), QVariantMap{{"running", false}});
        DevModeService::resetInstance();
        // Recent files are kept in memory, so no test touches a stored list.
        RecentFilesManager::resetInstance(std::make_shared<MemoryRecentFilesStorage>());
    }
    void cleanup()
    {
        m_fake.reset();
        m_env.reset();
        DevModeService::resetInstance();
        // Removes any launcher a test installed. The version test installs a local object that is
        // gone once the test returns.
        UrlLauncher::setInstance(nullptr);
    }

    void themePicker_table_data();
    void themePicker_table();
    void serverTiles_noActiveId_noneMarked_allOfferActivate();
    void serverTiles_activeBuiltIn_emptyMenu_customOpensEditor();
    void serverMenu_activateAndRemove();
    void addServer_pushesNewId();
    void noServers_showsHint();
    void clearRecentFiles_afterConfirm();
    void clearRecentFiles_failedWrite_showsRed();
    void receiverStatus_atOpening_data();
    void receiverStatus_atOpening();
    void receiver_startFailure_messages_data();
    void receiver_startFailure_messages();
    void receiver_startThenStop();
    void pageClosedWhileThePluginHoldsItsAnswer_data();
    void pageClosedWhileThePluginHoldsItsAnswer();
    void portDialog_table_data();
    void portDialog_table();
    void aeTitleDialog_table_data();
    void aeTitleDialog_table();
    void version_loadingThenVersion_aboutLinks();
    void devMode_twelveTaps_pin_card_disable();
    void pinDialog_rejects_blankAndWrong();
    void diagnostics_reportWithFailingFind();
    void diagnostics_page_showsReport_copies();
    void heldTile_keepsFocusAndScroll_throughAnswerSettingAndTheme();
    void serverMenu_staysOpen_whileTheReceiverAnswers();

private:
    // Pushes the Settings route and waits for the version. On timeout qFail marks the test failed,
    // but the page is still returned to the caller.
    SettingsWidget *open()
    {
        auto *page = qobject_cast<SettingsWidget *>(m_env->push(QStringLiteral("Settings")));
        // The version arrives asynchronously; a test that needs it checks it.
        if (!QTest::qWaitFor([page] { return !page->appVersion().isEmpty(); }))
            QTest::qFail("the version never came", __FILE__, __LINE__);
        return page;
    }
    void addCustomServer()
    {
        PacsServer s;
        s.id = QStringLiteral("pacs_1");
        s.name = QStringLiteral("Ward PACS");
        s.host = QStringLiteral("10.0.0.5");
        s.port = 104;
        s.calledAeTitle = QStringLiteral("WARD");
        s.tlsEnabled = true;
        syncWait(PacsServerManager::instance().addServer(s));
    }

    std::unique_ptr<SettingsPagesEnv> m_env;
    std::unique_ptr<FakeChannelHandler> m_fake;
};

void TestSettingsPage::themePicker_table_data()
{
    // Columns: the theme before opening, the radio text to click, and the theme expected
    // afterwards. An empty pick closes the picker with Escape.
    QTest::addColumn<ThemeMode>("before");
    QTest::addColumn<QString>("pick");
    QTest::addColumn<ThemeMode>("after");
    QTest::newRow("system to dark") << ThemeMode::System << "Dark" << ThemeMode::Dark;
    QTest::newRow("dark to light") << ThemeMode::Dark << "Light" << ThemeMode::Light;
    QTest::newRow("light to system") << ThemeMode::Light << "System default" << ThemeMode::System;
    QTest::newRow("closed: no change") << ThemeMode::Dark << "" << ThemeMode::Dark;
}

void TestSettingsPage::themePicker_table()
{
    QFETCH(ThemeMode, before);
    QFETCH(QString, pick);
    QFETCH(ThemeMode, after);
    // The lambda gives a light system brightness. The mode set here is what the Theme tile must
    // show when the page opens.
    MyAppState app([] { return Brightness::Light; });
    app.setThemeMode(before);
    SettingsWidget *page = open();
    QCOMPARE(page->tile(QStringLiteral("Theme"))->subtitle(), SettingsLogic::themeLabel(before));
    tap(page->tile(QStringLiteral("Theme")));
    QDialog *picker = openDialog(m_env->window(), QStringLiteral("themePicker"));
    QVERIFY(picker);
    const QList<QRadioButton *> radios = picker->findChildren<QRadioButton *>();
    // Exactly three choices.
    QCOMPARE(radios.size(), 3);
    // Only the radio of the current theme starts checked.
    for (QRadioButton *radio : radios)
        QCOMPARE(radio->isChecked(), radio->text() == SettingsLogic::themeLabel(before));
    if (pick.isEmpty()) {
        QTest::keyClick(picker, Qt::Key_Escape);
    } else {
        // Clicking a radio both picks the theme and closes the picker, as the checks below expect.
        for (QRadioButton *radio : radios)
            if (radio->text() == pick) radio->click();
    }
    QTRY_VERIFY(!openDialog(m_env->window(), QStringLiteral("themePicker")));
    QTRY_COMPARE(AppTheme::themeMode(), after);
    QTRY_COMPARE(page->tile(QStringLiteral("Theme"))->subtitle(), SettingsLogic::themeLabel(after));
}

void TestSettingsPage::serverTiles_noActiveId_noneMarked_allOfferActivate()
{
    // The server is added and the stored active ID removed. Then the services restart and the list
    // loads again, so the manager starts with no active server.
    syncWait(PacsServerManager::instance().load());
    addCustomServer();
    PreferencesStore::instance().remove(QString::fromLatin1(PacsServerManager::activeServerIdKey));
    m_env->services().restart();
    syncWait(PacsServerManager::instance().load());
    QCOMPARE(PacsServerManager::instance().activeServerId(), std::nullopt);

    SettingsWidget *page = open();
    // With no server active, no tile shows the active badge.
    QVERIFY(page->findChildren<QLabel *>(QStringLiteral("activeBadge")).isEmpty());
    SettingsTile *demo = page->tile(QStringLiteral("Demo Server"));
    SettingsTile *ward = page->tile(QStringLiteral("Ward PACS"));
    QVERIFY(demo && ward);
    // With nothing active, the built-in demo server can only be activated, while the custom server
    // can also be edited and deleted.
    QCOMPARE(menuOf(demo), QStringList{QStringLiteral("activate")});
    QCOMPARE(menuOf(ward), (QStringList{"activate", "edit", "delete"}));
    QCOMPARE(demo->subtitle(), QStringLiteral("Built-in demo PACS server"));
    QCOMPARE(ward->subtitle(), QStringLiteral("10.0.0.5:104 \u2022 AE: WARD\nStorage \u00B7 Q/R"));
    // The lock shows because addCustomServer turned TLS on; the demo server has none.
    QVERIFY(ward->findChild<QLabel *>(QStringLiteral("tlsLock")));
    QVERIFY(!demo->findChild<QLabel *>(QStringLiteral("tlsLock")));
}

void TestSettingsPage::serverTiles_activeBuiltIn_emptyMenu_customOpensEditor()
{
    syncWait(PacsServerManager::instance().load());
    addCustomServer();
    syncWait(PacsServerManager::instance().setActiveServer(QString::fromLatin1(PacsServer::demoServerId)));
    SettingsWidget *page = open();
    SettingsTile *demo = page->tile(QStringLiteral("Demo Server"));
    QVERIFY(demo->findChild<QLabel *>(QStringLiteral("activeBadge")));
    // The active built-in server has an empty, disabled menu and a tile that cannot be tapped, so
    // tapping it leaves the router on the settings page.
    QVERIFY(menuOf(demo).isEmpty());
    QVERIFY(!demo->findChild<QToolButton *>(QStringLiteral("serverMenu"))->isEnabled());
    QVERIFY(!demo->tappable());
    tap(demo);
    QCOMPARE(m_env->router()->currentPage(), page);

    // A tap on another server opens its editor; on return the list is
    // refreshed, and a server that shows as before keeps its tile.
    tap(page->tile(QStringLiteral("Ward PACS")));
    QTRY_COMPARE(m_env->router()->currentState().name, QStringLiteral("ServerSettings"));
    QCOMPARE(m_env->router()->currentState().queryParameters.value(QStringLiteral("serverId")),
             QVariant(QStringLiteral("pacs_1")));
    // The QPointer turns null if the list refresh on return deletes this tile.
    QPointer<SettingsTile> before = page->tile(QStringLiteral("Ward PACS"));
    m_env->router()->pop();
    QTRY_COMPARE(m_env->router()->currentPage(), page);
    // Gives the refresh time to run before the tile is compared.
    QTest::qWait(5);
    QVERIFY(before);
    QCOMPARE(page->tile(QStringLiteral("Ward PACS")), before.data());
}

void TestSettingsPage::serverMenu_activateAndRemove()
{
    syncWait(PacsServerManager::instance().load());
    addCustomServer();
    syncWait(PacsServerManager::instance().setActiveServer(QString::fromLatin1(PacsServer::demoServerId)));
    SettingsWidget *page = open();
    // trigger runs the entry's action without showing the menu.
    menuAction(page->tile(QStringLiteral("Ward PACS")), QStringLiteral("activate"))->trigger();
    QTRY_COMPARE(PacsServerManager::instance().activeServerId(), std::optional<QString>(QStringLiteral("pacs_1")));
    QTRY_VERIFY(page->tile(QStringLiteral("Ward PACS"))->findChild<QLabel *>(QStringLiteral("activeBadge")));
    // Once the server is active, its own menu no longer offers activate.
    QCOMPARE(menuOf(page->tile(QStringLiteral("Ward PACS"))), (QStringList{"edit", "delete"}));

    // "Remove" is written in red, "Edit" is not.
    QMenu *menu = page->tile(QStringLiteral("Ward PACS"))->findChild<QToolButton *>(QStringLiteral("serverMenu"))->menu();
    // redPixelsOf grabs the menu, so it must be shown and laid out first.
    menu->popup(QPoint(0, 0));
    QTRY_VERIFY(menu->isVisible());
    // More than 10 red pixels for delete. Edit must have none at all, so any red in it fails the
    // test.
    QVERIFY(redPixelsOf(menu, menuAction(page->tile(QStringLiteral("Ward PACS")), QStringLiteral("delete"))) > 10);
    QCOMPARE(redPixelsOf(menu, menuAction(page->tile(QStringLiteral("Ward PACS")), QStringLiteral("edit"))), 0);
    menu->hide();

    // Cancel keeps it, Remove removes it.
    for (const char *button : {"cancelButton", "confirmButton"}) {
        menuAction(page->tile(QStringLiteral("Ward PACS")), QStringLiteral("delete"))->trigger();
        QDialog *question = nullptr;
        QTRY_VERIFY((question = openDialog(m_env->window())));
        bool text = false;
        for (QLabel *label : question->findChildren<QLabel *>())
            text |= label->text() == QLatin1String("Remove \"Ward PACS\"?");
        QVERIFY(text);
        question->findChild<QPushButton *>(QString::fromLatin1(button))->click();
        QTRY_VERIFY(!openDialog(m_env->window()));
        // Lets the answer take effect before the next pass triggers the entry again.
        QTest::qWait(5);
    }
    QVERIFY(!PacsServerManager::instance().getById(QStringLiteral("pacs_1")));
    QTRY_VERIFY(!page->tile(QStringLiteral("Ward PACS")));
}

void TestSettingsPage::addServer_pushesNewId()
{
    // A ManualClock fixed at 1700000000123 ms. The new server ID is "pacs_" followed by this
    // millisecond count, as the comparison below shows.
    Clock::setInstance(std::make_unique<ManualClock>(QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC)));
    SettingsWidget *page = open();
    tap(page->tile(QStringLiteral("Add Server")));
    QTRY_COMPARE(m_env->router()->currentState().name, QStringLiteral("ServerSettings"));
    const QVariantMap query = m_env->router()->currentState().queryParameters;
    QCOMPARE(query.value(QStringLiteral("serverId")), QVariant(QStringLiteral("pacs_1700000000123")));
    QCOMPARE(query.value(QStringLiteral("isNew")), QVariant(QStringLiteral("true")));
}

void TestSettingsPage::noServers_showsHint()
{
    // Nothing is loaded into the manager here, so it holds no servers, not even the demo server,
    // and the hint shows.
    SettingsWidget *page = open();
    auto *hint = page->findChild<QLabel *>(QStringLiteral("noServers"));
    QVERIFY(hint);
    QCOMPARE(hint->text(), QStringLiteral("No servers configured.\nTap + to add a PACS server."));
}

void TestSettingsPage::clearRecentFiles_afterConfirm()
{
    // One file, so a cancel that cleared the list would be caught.
    syncWait(RecentFilesManager::instance().addFile(QStringLiteral("/data/a.dcm")));
    SettingsWidget *page = open();
    // Cancel first, then confirm. The file must survive the cancel.
    for (const char *button : {"cancelButton", "confirmButton"}) {
        tap(page->tile(QStringLiteral("Clear Recent Files")));
        QDialog *question = nullptr;
        QTRY_VERIFY((question = openDialog(m_env->window())));
        QCOMPARE(question->windowTitle(), QStringLiteral("Clear Recent Files"));
        question->findChild<QPushButton *>(QString::fromLatin1(button))->click();
        QTRY_VERIFY(!openDialog(m_env->window()));
        QTest::qWait(5);
        // The file count is checked only after the cancel pass.
        if (QByteArray(button) == "cancelButton") QCOMPARE(RecentFilesManager::instance().files().size(), 1);
    }
    QTRY_COMPARE(m_env->messageText(), QStringLiteral("Recent files cleared"));
    QVERIFY(RecentFilesManager::instance().files().isEmpty());
}

void TestSettingsPage::clearRecentFiles_failedWrite_showsRed()
{
    auto storage = std::make_shared<MemoryRecentFilesStorage>();
    RecentFilesManager::resetInstance(storage);
    syncWait(RecentFilesManager::instance().addFile(QStringLiteral("/data/a.dcm")));
    // Writes fail only from here on, after the file was stored, so only the write made by the
    // clear fails.
    storage->setFailWrites(true);
    SettingsWidget *page = open();
    tap(page->tile(QStringLiteral("Clear Recent Files")));
    QDialog *question = nullptr;
    QTRY_VERIFY((question = openDialog(m_env->window())));
    question->findChild<QPushButton *>(QStringLiteral("confirmButton"))->click();
    // The failing write shows as an exception message in red.
    QTRY_COMPARE(m_env->messageText(), QStringLiteral("Exception: The recent files could not be stored"));
    QCOMPARE(m_env->messageColour(), red);
}

void TestSettingsPage::receiverStatus_atOpening_data()
{
    // Shows how the status's running value is read. A true bool, the text "TRUE", the text "1" and
    // the number 1 count as running; any other text, or no key, do not.
    QTest::addColumn<QVariant>("running");
    QTest::addColumn<bool>("shown");
    QTest::newRow("flag") << QVariant(true) << true;
    QTest::newRow("TRUE as text") << QVariant(QStringLiteral("TRUE")) << true;
    QTest::newRow("1 as text") << QVariant(QStringLiteral("1")) << true;
    QTest::newRow("number 1") << QVariant(qint64(1)) << true;
    QTest::newRow("other text") << QVariant(QStringLiteral("running")) << false;
    QTest::newRow("absent") << QVariant() << false;
}

void TestSettingsPage::receiverStatus_atOpening()
{
    QFETCH(QVariant, running);
    QFETCH(bool, shown);
    // The port and AE title in the status differ from the page's own values. The checks below show
    // that the tiles ignore them.
    QVariantMap status{{"port", qint64(4000)}, {"aeTitle", "OTHER"}};
    // An invalid QVariant row leaves the running key out of the map entirely.
    if (running.isValid()) status.insert(QStringLiteral("running"), running);
    m_fake->replyWith(QStringLiteral("getStoreSCPStatus"), status);
    SettingsWidget *page = open();
    QTRY_COMPARE(page->scpRunning(), shown);
    // The list is built again after the answer.
    QTRY_COMPARE(page->tile(QStringLiteral("Receive Server"))->findChild<ToggleSwitch *>()->value(), shown);
    SettingsTile *receive = page->tile(QStringLiteral("Receive Server"));
    // The tiles show the defaults, not what the receiver was started with.
    QCOMPARE(receive->subtitle(), shown ? QStringLiteral("Listening on port 11112 (AE: VELMORA_SCP)")
                                        : QStringLiteral("Start to receive DICOM files from PACS via C-MOVE"));
    // While the receiver runs, its port and AE title cannot be edited.
    QCOMPARE(page->tile(QStringLiteral("Listen Port"))->isEnabled(), !shown);
    QCOMPARE(page->tile(QStringLiteral("AE Title"))->isEnabled(), !shown);
}

void TestSettingsPage::receiver_startFailure_messages_data()
{
    // Columns: the status read after a failed start, and the expected message. The reason comes
    // from errorMessage or error, or reads "Unknown startup error" when neither is present.
    QTest::addColumn<QVariantMap>("status");
    QTest::addColumn<QString>("message");
    QTest::newRow("errorMessage") << QVariantMap{{"running", false}, {"errorMessage", "Address in use"}}
                                  << "Receive Server failed to start: Address in use";
    // A running value of the number 0 counts as not running.
    QTest::newRow("error") << QVariantMap{{"running", qint64(0)}, {"error", "bind failed"}}
                           << "Receive Server failed to start: bind failed";
    QTest::newRow("neither") << QVariantMap{{"running", false}}
                             << "Receive Server failed to start: Unknown startup error";
}

void TestSettingsPage::receiver_startFailure_messages()
{
    QFETCH(QVariantMap, status);
    QFETCH(QString, message);
    // Start answers with started false, so the page goes on to read the status for the reason.
    m_fake->replyWith(QStringLiteral("startStoreSCP"), QVariantMap{{"started", false}});
    m_fake->replyWith(QStringLiteral("getStoreSCPStatus"), status);
    SettingsWidget *page = open();
    // Clears the calls made while the page opened, so the count below covers only the calls after
    // the click.
    m_fake->clearCalls();
    tap(page->tile(QStringLiteral("Receive Server"))->findChild<ToggleSwitch *>());
    QTRY_COMPARE(m_env->messageText(), message);
    QCOMPARE(m_env->messageColour(), red);
    // Eight polls, then the one status read that sets the switch.
    QTRY_COMPARE(m_fake->callCount(QStringLiteral("getStoreSCPStatus")), 9);
    QVERIFY(!page->scpRunning());
}

void TestSettingsPage::pageClosedWhileThePluginHoldsItsAnswer_data()
{
    QTest::addColumn<QString>("held");
    QTest::newRow("receiver status at opening") << QStringLiteral("getStoreSCPStatus");
    QTest::newRow("receiver start") << QStringLiteral("startStoreSCP");
}

// Closed while the plug-in holds an answer: the page is not touched
// afterwards (no message, no rebuild, no crash).
void TestSettingsPage::pageClosedWhileThePluginHoldsItsAnswer()
{
    QFETCH(QString, held);
    // This start answer is used by the start row.
    m_fake->replyWith(QStringLiteral("startStoreSCP"), QVariantMap{{"started", false}, {"error", "port in use"}});
    // PrivacyPage goes under Settings, so popping Settings returns there; the location check at
    // the end relies on it.
    m_env->push(QStringLiteral("PrivacyPage"));
    // The fake keeps back every answer to this call until it is released.
    m_fake->hold(held);
    QPointer<SettingsWidget> page = qobject_cast<SettingsWidget *>(m_env->push(QStringLiteral("Settings")));
    QVERIFY(page);
    // In the start row the test waits until the page has its version, then clicks the switch so
    // that startStoreSCP goes out and is held.
    if (held == QLatin1String("startStoreSCP")) {
        QTRY_VERIFY(!page->appVersion().isEmpty());
        tap(page->tile(QStringLiteral("Receive Server"))->findChild<ToggleSwitch *>());
    }
    // Exactly one answer must be held before the page is closed.
    QTRY_COMPARE(m_fake->heldCount(), 1);
    m_env->router()->pop();
    // The QPointer turns null once the popped page is deleted.
    QTRY_VERIFY(!page);
    // Stops holding new calls, then release delivers the kept answer after the page is gone.
    m_fake->hold(held, false);
    m_fake->release();
    // Gives the late answer time to be processed before the checks.
    QTest::qWait(50);
    QCOMPARE(m_env->messageText(), QString());
    QCOMPARE(m_env->router()->location(), QStringLiteral("/privacyPage"));
}

void TestSettingsPage::receiver_startThenStop()
{
    // The start succeeds.
    m_fake->replyWith(QStringLiteral("startStoreSCP"), QVariantMap{{"started", true}});
    SettingsWidget *page = open();
    // Opening the page saw the receiver stopped; from now on the status says running, so the reads
    // after the start see it.
    m_fake->replyWith(QStringLiteral("getStoreSCPStatus"), QVariantMap{{"running", true}});
    m_fake->clearCalls();
    tap(page->tile(QStringLiteral("Receive Server"))->findChild<ToggleSwitch *>());
    QTRY_VERIFY(page->scpRunning());
    QTRY_VERIFY(!page->tile(QStringLiteral("Listen Port"))->isEnabled());
    // The first call after the click carries the storage folder, the DICOM Downloads folder under
    // documents.
    QCOMPARE(m_fake->calls().first().values.value(QStringLiteral("storageDir")),
             QVariant(StandardFolders::documents() + QStringLiteral("/DICOM Downloads")));
    QCOMPARE(m_fake->callCount(QStringLiteral("getStoreSCPStatus")), 2);  // one poll, one read
    QVERIFY(m_env->messageText().isEmpty());
    QVERIFY(!page->tile(QStringLiteral("Listen Port"))->isEnabled());

    // From here the stop succeeds and the status reads stopped.
    m_fake->replyWith(QStringLiteral("stopStoreSCP"), QVariantMap{{"stopped", true}});
    m_fake->replyWith(QStringLiteral("getStoreSCPStatus"), QVariantMap{{"running", false}});
    tap(page->tile(QStringLiteral("Receive Server"))->findChild<ToggleSwitch *>());
    QTRY_VERIFY(!page->scpRunning());
    QTRY_VERIFY(page->tile(QStringLiteral("Listen Port"))->isEnabled());
    // Exactly one stop call for one click.
    QCOMPARE(m_fake->callCount(QStringLiteral("stopStoreSCP")), 1);

    // Closing the page leaves the receiver alone.
    m_fake->clearCalls();
    m_env->router()->pop();
    QTest::qWait(5);
    QCOMPARE(m_fake->callCount(QStringLiteral("stopStoreSCP")), 0);
}

void TestSettingsPage::portDialog_table_data()
{
    // Columns: the text typed, whether Save or Cancel is clicked, and the port expected. 0, 65536,
    // letters and an empty field keep 11112; 1 and 65535 are taken; Cancel keeps 11112 even for a
    // valid number.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("save");
    QTest::addColumn<int>("port");
    QTest::newRow("zero") << "0" << true << 11112;
    QTest::newRow("65536") << "65536" << true << 11112;
    QTest::newRow("letters") << "abc" << true << 11112;
    QTest::newRow("nothing") << "" << true << 11112;
    QTest::newRow("65535") << "65535" << true << 65535;
    QTest::newRow("1") << "1" << true << 1;
    QTest::newRow("cancelled") << "4006" << false << 11112;
}

void TestSettingsPage::portDialog_table()
{
    QFETCH(QString, typed);
    QFETCH(bool, save);
    QFETCH(int, port);
    SettingsWidget *page = open();
    tap(page->tile(QStringLiteral("Listen Port")));
    QDialog *dialog = nullptr;
    QTRY_VERIFY((dialog = openDialog(m_env->window(), QStringLiteral("textDialog"))));
    auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("textField"));
    // The field starts with the current port, 11112.
    QCOMPARE(field->text(), QStringLiteral("11112"));
    QCOMPARE(field->placeholderText(), QStringLiteral("Port number (e.g. 11112)"));
    QVERIFY(field->inputMethodHints() & Qt::ImhDigitsOnly);  // the number keyboard
    field->setText(typed);
    dialog->findChild<QPushButton *>(QString::fromLatin1(save ? "saveButton" : "cancelButton"))->click();
    QTRY_VERIFY(!openDialog(m_env->window(), QStringLiteral("textDialog")));
    QTRY_COMPARE(page->tile(QStringLiteral("Listen Port"))->subtitle(), QString::number(port));
    QCOMPARE(page->scpPort(), port);
}

void TestSettingsPage::aeTitleDialog_table_data()
{
    // Columns: the text typed and the title expected. Blanks around the text are trimmed and 16
    // characters are kept. 17 characters, or blanks only, are rejected and VELMORA_SCP stays.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("title");
    QTest::newRow("blanks around") << "  my_scp  " << "my_scp";
    QTest::newRow("sixteen") << "ABCDEFGHIJKLMNOP" << "ABCDEFGHIJKLMNOP";
    QTest::newRow("seventeen") << "ABCDEFGHIJKLMNOPQ" << "VELMORA_SCP";
    QTest::newRow("blanks only") << "   " << "VELMORA_SCP";
}

void TestSettingsPage::aeTitleDialog_table()
{
    QFETCH(QString, typed);
    QFETCH(QString, title);
    SettingsWidget *page = open();
    tap(page->tile(QStringLiteral("AE Title")));
    QDialog *dialog = nullptr;
    QTRY_VERIFY((dialog = openDialog(m_env->window(), QStringLiteral("textDialog"))));
    auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("textField"));
    QCOMPARE(field->placeholderText(), QStringLiteral("AE Title (e.g. VELMORA_SCP)"));
    field->setText(typed);
    dialog->findChild<QPushButton *>(QStringLiteral("saveButton"))->click();
    QTRY_VERIFY(!openDialog(m_env->window(), QStringLiteral("textDialog")));
    // For a rejected title the expected value equals the current one, so the retrying comparison
    // would pass at once. The wait gives a wrong change the chance to land first.
    if (title == QLatin1String("VELMORA_SCP")) QTest::qWait(20);
    QTRY_COMPARE(page->tile(QStringLiteral("AE Title"))->subtitle(), title);
    QCOMPARE(page->scpAeTitle(), title);
}

void TestSettingsPage::version_loadingThenVersion_aboutLinks()
{
    // A local object; cleanup removes it from UrlLauncher before it goes.
    RecordingLauncher launcher;
    UrlLauncher::setInstance(&launcher);
    // Pushed directly rather than through open(), so the subtitle can be read before the version
    // arrives.
    m_env->router()->pushNamed(QStringLiteral("Settings"));
    auto *page = qobject_cast<SettingsWidget *>(m_env->router()->currentPage());
    QCOMPARE(page->tile(QStringLiteral("Velmora"))->subtitle(), QStringLiteral("Loading..."));
    QTRY_COMPARE(page->tile(QStringLiteral("Velmora"))->subtitle(), QStringLiteral("Version 3.2.1"));
    QCOMPARE(page->tile(QStringLiteral("End User License Agreement"))->subtitle(),
             QStringLiteral("View EULA on velmora.app"));
    // The DCMTK tile cannot be tapped.
    QVERIFY(!page->tile(QStringLiteral("Powered by DCMTK"))->tappable());
    tap(page->tile(QStringLiteral("End User License Agreement")));
    tap(page->tile(QStringLiteral("Support & Info")));
    // Both URLs, in the order their tiles were tapped.
    QTRY_COMPARE(launcher.launched, (QStringList{QStringLiteral("https://velmora.app/apps/velmora/eula.html"),
                                                 QStringLiteral("https://velmora.app/apps/velmora/")}));
    // This tile pushes the privacy route rather than launching a URL.
    tap(page->tile(QStringLiteral("Privacy Policy & Licenses")));
    QTRY_COMPARE(m_env->router()->currentState().name, QStringLiteral("PrivacyPage"));
}

void TestSettingsPage::devMode_twelveTaps_pin_card_disable()
{
    // A local HTTP server answers the PIN check with valid true, and DevModeService is pointed at
    // it.
    ScriptedHttpServer server;
    QVERIFY(server.listen());
    server.on("POST", "/api/dev_pin.php", ScriptedHttpServer::Reply::json(R"({"valid":true})"));
    DevModeService::instance().setWebBaseUrl(server.baseUrl());
    SettingsWidget *page = open();
    QVERIFY(!page->findChild<QFrame *>(QStringLiteral("developerCard")));
    // After eleven taps the message counts down to one more tap and shows for 700 ms.
    for (int i = 1; i <= 11; ++i) tap(page->tile(QStringLiteral("Velmora")));
    QCOMPARE(m_env->messageText(), QStringLiteral("1 more tap\u2026"));
    QCOMPARE(TransientMessage::current(m_env->window())->durationMs(), 700);
    // The twelfth tap opens the PIN dialog.
    tap(page->tile(QStringLiteral("Velmora")));
    PinDialog *dialog = nullptr;
    QTRY_VERIFY((dialog = openDialog<PinDialog>(m_env->window())));
    QCOMPARE(dialog->field()->echoMode(), QLineEdit::Password);
    // Typed with blanks around it; the request body carries the trimmed "2468".
    QTest::keyClicks(dialog->field(), QStringLiteral(" 2468 "));
    QTest::keyClick(dialog->field(), Qt::Key_Return);
    QTRY_VERIFY(!openDialog<PinDialog>(m_env->window()));
    QTRY_VERIFY(DevModeService::instance().active);
    QCOMPARE(QJsonDocument::fromJson(server.requests().first().body).object().value("pin").toString(),
             QStringLiteral("2468"));
    QTRY_COMPARE(m_env->messageText(), QStringLiteral("Developer mode activated \u2713"));
    QTRY_VERIFY(page->findChild<QFrame *>(QStringLiteral("developerCard")));
    // Dev mode appends a symbol to the version.
    QCOMPARE(page->tile(QStringLiteral("Velmora"))->subtitle(), QStringLiteral("Version 3.2.1 \U0001F6E0"));

    // Leaving the page and coming back keeps it on.
    m_env->router()->pop();
    SettingsWidget *again = open();
    QVERIFY(again->findChild<QFrame *>(QStringLiteral("developerCard")));
    // Disabling takes effect at once, as the check without retry shows, and the card goes
    // afterwards.
    again->findChild<QPushButton *>(QStringLiteral("disableDevMode"))->click();
    QVERIFY(!DevModeService::instance().active);
    QTRY_VERIFY(!again->findChild<QFrame *>(QStringLiteral("developerCard")));
}

void TestSettingsPage::pinDialog_rejects_blankAndWrong()
{
    ScriptedHttpServer server;
    QVERIFY(server.listen());
    server.on("POST", "/api/dev_pin.php", ScriptedHttpServer::Reply::json(R"({"valid":false})"));
    DevModeService::instance().setWebBaseUrl(server.baseUrl());
    SettingsWidget *page = open();
    // Opens the PIN dialog directly, without the twelve taps. shown resolves when the dialog
    // closes.
    auto shown = WidgetDevModePrompts::instance().showPinDialog(page);
    PinDialog *dialog = nullptr;
    QTRY_VERIFY((dialog = openDialog<PinDialog>(m_env->window())));
    // Blanks only are rejected inside the dialog; no request is sent.
    QTest::keyClicks(dialog->field(), QStringLiteral("   "));
    dialog->verify();
    QTRY_COMPARE(dialog->errorText(), QStringLiteral("Invalid PIN"));
    QVERIFY(server.requests().isEmpty());
    dialog->field()->setText(QStringLiteral("1111"));
    dialog->verify();
    // While the request is out, the dialog is checking, Verify is disabled and the earlier error
    // is cleared.
    QVERIFY(dialog->checking());
    QVERIFY(!dialog->findChild<QPushButton *>(QStringLiteral("verifyButton"))->isEnabled());
    QVERIFY(dialog->errorText().isEmpty());
    // The valid false answer brings back the error and enables Verify again.
    QTRY_COMPARE(dialog->errorText(), QStringLiteral("Invalid PIN"));
    QVERIFY(dialog->findChild<QPushButton *>(QStringLiteral("verifyButton"))->isEnabled());
    QCOMPARE(server.requests().size(), 1);
    dialog->findChild<QPushButton *>(QStringLiteral("cancelButton"))->click();
    // Cancel resolves shown with false, and dev mode stays off.
    QVERIFY(!syncWait(std::move(shown)));
    QVERIFY(!DevModeService::instance().active);
}

void TestSettingsPage::diagnostics_reportWithFailingFind()
{
    // The TLS clear succeeds, C-ECHO fails, and C-FIND fails with a platform error code and
    // message.
    m_fake->replyWith(QStringLiteral("clearTlsConfig"), true);
    m_fake->replyWith(QStringLiteral("testServerConnection"), false);
    m_fake->failWith(QStringLiteral("queryPatients"), QStringLiteral("CFIND_FAILED"), QStringLiteral("no association"));
    PacsServer demo = PacsServer::demoServer();
    demo.host = QStringLiteral("192.0.2.1");
    // With a blank AE title the report lists VELMORA as the configured AE.
    demo.aeTitle = QStringLiteral("  ");
    // The report has a header with host:port and the called and configured AE, then one block for
    // each probed AE, VELMORA and DESKTOP_SCU. A failed C-FIND gives a patient count of -1 and an
    // error line.
    const QString report = syncWait(SettingsLogic::runDiagnostics(demo));
    QCOMPARE(report, QStringLiteral("Demo Server Diagnostics\n"
                                    "Host: 192.0.2.1:4242\n"
                                    "Called AE: ORTHANC\n"
                                    "Configured AE: VELMORA\n"
                                    "\n"
                                    "AE: VELMORA\n"
                                    "  C-ECHO: FAIL\n"
                                    "  C-FIND patient count: -1\n"
                                    "  Error: C-FIND error: PlatformException(CFIND_FAILED, no association)\n"
                                    "\n"
                                    "AE: DESKTOP_SCU\n"
                                    "  C-ECHO: FAIL\n"
                                    "  C-FIND patient count: -1\n"
                                    "  Error: C-FIND error: PlatformException(CFIND_FAILED, no association)\n"
                                    "\n"));
    QStringList callers;
    // Each call becomes "method:aeTitle"; calls without an aeTitle leave the part after the colon
    // empty.
    for (const auto &call : m_fake->calls()) callers << call.method + QLatin1Char(':') + call.values.value("aeTitle").toString();
    // Each call under the demo server's own TLS (none), whatever another page set.
    QCOMPARE(callers, (QStringList{"clearTlsConfig:", "testServerConnection:VELMORA", "clearTlsConfig:",
                                   "queryPatients:VELMORA", "clearTlsConfig:", "testServerConnection:DESKTOP_SCU",
                                   "clearTlsConfig:", "queryPatients:DESKTOP_SCU"}));

    // Both steps failing: the errors on two lines; both passing: no error line.
    m_fake->script(QStringLiteral("testServerConnection"), FakeChannelHandler::Response::notImplemented());
    const SettingsLogic::Probe both = syncWait(SettingsLogic::probeDemoServerWithAe(QStringLiteral("X"), demo));
    QVERIFY(both.error->startsWith(QStringLiteral("C-ECHO error: ")));
    QVERIFY(both.error->contains(QStringLiteral("\nC-FIND error: ")));
    m_fake->replyWith(QStringLiteral("testServerConnection"), true);
    // Two entries, one of them an empty map, give a patient count of 2.
    m_fake->replyWith(QStringLiteral("queryPatients"), QVariantList{QVariantMap{{"patientId", "1"}}, QVariantMap{}});
    const SettingsLogic::Probe ok = syncWait(SettingsLogic::probeDemoServerWithAe(QStringLiteral("X"), demo));
    // When nothing failed, appendResult writes no error line.
    QCOMPARE(SettingsLogic::appendResult(ok), QStringLiteral("AE: X\n  C-ECHO: OK\n  C-FIND patient count: 2\n\n"));
}

void TestSettingsPage::diagnostics_page_showsReport_copies()
{
    // Dev mode on, so the page shows the diagnostics tile.
    DevModeService::instance().active = true;
    SettingsWidget *page = open();
    // Without the demo server there is nothing to probe.
    tap(page->tile(QStringLiteral("Run Demo Server Diagnostics")));
    QTRY_COMPARE(m_env->messageText(), QStringLiteral("Demo server not found in settings"));

    // Loading the servers now makes the demo server present.
    syncWait(PacsServerManager::instance().load());
    m_fake->replyWith(QStringLiteral("clearTlsConfig"), true);
    m_fake->replyWith(QStringLiteral("testServerConnection"), true);
    // The held queries keep the diagnostics running, so the progress dialog can be checked.
    m_fake->hold(QStringLiteral("queryPatients"));
    m_fake->replyWith(QStringLiteral("queryPatients"), QVariantList{});
    tap(page->tile(QStringLiteral("Run Demo Server Diagnostics")));
    ProgressDialog *progress = nullptr;
    QTRY_VERIFY((progress = openDialog<ProgressDialog>(m_env->window())));
    QCOMPARE(progress->message(), QStringLiteral("Running demo server diagnostics..."));
    QVERIFY(!progress->dismissable());
    // Releases the held queries one at a time until both AEs' queries have gone out and none is
    // held; each release lets the next step run.
    while (m_fake->heldCount() || m_fake->callCount(QStringLiteral("queryPatients")) < 2) {
        QTRY_VERIFY(m_fake->heldCount() > 0);
        m_fake->release();
    }
    QDialog *report = nullptr;
    QTRY_VERIFY((report = openDialog(m_env->window(), QStringLiteral("diagnosticsReport"))));
    // The progress dialog is gone once the report shows.
    QVERIFY(!openDialog<ProgressDialog>(m_env->window()));
    const QString text = report->findChild<QPlainTextEdit *>()->toPlainText();
    QVERIFY(text.startsWith(QStringLiteral("Demo Server Diagnostics\nHost: ")));
    // The demo server's configured AE here is VELMORA_SCP, and the empty query answer gives a
    // count of 0.
    QVERIFY(text.contains(QStringLiteral("Configured AE: VELMORA_SCP\n\nAE: VELMORA_SCP\n  C-ECHO: OK\n  C-FIND patient count: 0\n")));
    QVERIFY(text.contains(QStringLiteral("AE: DESKTOP_SCU\n")));
    report->findChild<QPushButton *>(QStringLiteral("copyButton"))->click();
    // Copy puts the whole report text on the clipboard.
    QCOMPARE(QGuiApplication::clipboard()->text(), text);
    QCOMPARE(m_env->messageText(), QStringLiteral("Diagnostics copied"));
    report->findChild<QPushButton *>(QStringLiteral("closeButton"))->click();
    QTRY_VERIFY(!openDialog(m_env->window(), QStringLiteral("diagnosticsReport")));
}

// What the keyboard is on, and how far the list is scrolled, stay through
// the receiver's answer, a changed setting and a new theme: the page updates
// the tiles it has, it does not build new ones.
void TestSettingsPage::heldTile_keepsFocusAndScroll_throughAnswerSettingAndTheme()
{
    MyAppState app([] { return Brightness::Light; });
    app.setThemeMode(ThemeMode::Light);
    // The window is small, so the list must scroll to show the switch.
    m_env->window()->resize(600, 300);
    m_env->window()->activateWindow();
    // Keyboard focus needs an active window.
    QVERIFY(QTest::qWaitForWindowActive(m_env->window()));
    // The status is held, so its answer can arrive after focus and scroll are set.
    m_fake->hold(QStringLiteral("getStoreSCPStatus"));
    m_fake->replyWith(QStringLiteral("getStoreSCPStatus"), QVariantMap{{"running", true}});
    SettingsWidget *page = open();
    auto *scroll = page->findChild<QScrollArea *>();
    QPointer<QWidget> toggle = tabTo(m_env->window(), [](QWidget *w) { return qobject_cast<ToggleSwitch *>(w); });
    QVERIFY(toggle);
    const int scrolled = scroll->verticalScrollBar()->value();
    QVERIFY(scrolled > 0);  // the keyboard brought the switch into view

    // The receiver's answer arrives.
    QTRY_COMPARE(m_fake->heldCount(), 1);
    // Stops holding new calls, then delivers the held answer.
    m_fake->hold(QStringLiteral("getStoreSCPStatus"), false);
    m_fake->release();
    QTRY_VERIFY(page->scpRunning());
    QTRY_VERIFY(!page->tile(QStringLiteral("Listen Port"))->isEnabled());
    QVERIFY(toggle);
    // The answer updates the tiles without taking focus from the switch or moving the list.
    QCOMPARE(QApplication::focusWidget(), toggle.data());
    QCOMPARE(scroll->verticalScrollBar()->value(), scrolled);

    // Space stops it; Tab goes on to the port, Return opens its dialog.
    m_fake->replyWith(QStringLiteral("stopStoreSCP"), QVariantMap{{"stopped", true}});
    m_fake->replyWith(QStringLiteral("getStoreSCPStatus"), QVariantMap{{"running", false}});
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QTRY_VERIFY(!page->scpRunning());
    QTRY_VERIFY(page->tile(QStringLiteral("Listen Port"))->isEnabled());
    QCOMPARE(QApplication::focusWidget(), toggle.data());
    QPointer<SettingsTile> port = tabTo(m_env->window(), [](QWidget *w) {
        auto *tile = qobject_cast<SettingsTile *>(w);
        return tile && tile->title() == QLatin1String("Listen Port") ? tile : nullptr;
    });
    QVERIFY(port);
    // The scroll position before the dialog opens; it must be the same after the dialog closes.
    const int before = scroll->verticalScrollBar()->value();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QDialog *dialog = nullptr;
    QTRY_VERIFY((dialog = openDialog(m_env->window(), QStringLiteral("textDialog"))));
    QTRY_VERIFY(QApplication::focusWidget() == dialog->findChild<QLineEdit *>(QStringLiteral("textField")));
    // The typed digits replace the 11112 in the field, since the port ends up as 4100.
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("4100"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QTRY_VERIFY(!openDialog(m_env->window(), QStringLiteral("textDialog")));
    QTRY_COMPARE(page->scpPort(), 4100);
    QTRY_COMPARE(page->tile(QStringLiteral("Listen Port"))->subtitle(), QStringLiteral("4100"));
    QTest::qWait(20);
    QVERIFY(port);
    // The same tile object after the change.
    QCOMPARE(page->tile(QStringLiteral("Listen Port")), port.data());
    // The window gives the keyboard back to the tile (the offscreen platform
    // does not activate it again by itself).
    QCOMPARE(m_env->window()->focusWidget(), port.data());
    QCOMPARE(scroll->verticalScrollBar()->value(), before);

    // A new theme restyles the same tiles.
    app.setThemeMode(ThemeMode::Dark);
    QTRY_COMPARE(page->tile(QStringLiteral("Theme"))->subtitle(), QStringLiteral("Dark"));
    QTest::qWait(20);
    QVERIFY(port);
    QCOMPARE(m_env->window()->focusWidget(), port.data());
    QCOMPARE(scroll->verticalScrollBar()->value(), before);
    // The dark colours are checked on labels that already existed.
    const AppTheme dark = AppTheme::of(page);
    QCOMPARE(dark.brightness(), Brightness::Dark);
    QCOMPARE(port->titleLabel()->palette().color(QPalette::WindowText), dark.primaryText());
    QCOMPARE(page->findChild<QLabel *>(QStringLiteral("noServers"))->palette().color(QPalette::WindowText),
             dark.secondaryText());
}

// A server's menu opened from the keyboard stays open while the receiver's
// answer changes the page.
void TestSettingsPage::serverMenu_staysOpen_whileTheReceiverAnswers()
{
    syncWait(PacsServerManager::instance().load());
    addCustomServer();
    m_env->window()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_env->window()));
    // The status is held, so its answer can be delivered inside the menu's own loop.
    m_fake->hold(QStringLiteral("getStoreSCPStatus"));
    m_fake->replyWith(QStringLiteral("getStoreSCPStatus"), QVariantMap{{"running", true}});
    SettingsWidget *page = open();
    // Tabs to the first server-menu button. Its server is read from the tile that owns it.
    QPointer<QToolButton> more = tabTo(m_env->window(), [](QWidget *w) {
        auto *button = qobject_cast<QToolButton *>(w);
        return button && button->objectName() == QLatin1String("serverMenu") ? button : nullptr;
    });
    QVERIFY(more);
    auto *owner = qobject_cast<SettingsTile *>(more->parentWidget());
    QVERIFY(owner);
    const QString server = owner->title();
    QPointer<QMenu> menu = more->menu();
    bool shown = false, stayed = false;
    // The menu runs its own loop from the key press; the answer comes in it.
    QTimer::singleShot(0, this, [&] {
        shown = QTest::qWaitFor([&] { return menu && menu->isVisible(); });
        m_fake->hold(QStringLiteral("getStoreSCPStatus"), false);
        m_fake->release();
        QTest::qWaitFor([&] { return page->scpRunning(); });
        QTest::qWait(20);
        // The menu must still be visible and its button still alive after the answer.
        stayed = menu && menu->isVisible() && more;
        // Closes the menu so that the key press returns.
        if (menu) menu->close();
    });
    QTest::keyClick(more, Qt::Key_Space);
    QTRY_VERIFY(page->scpRunning());
    QVERIFY(shown);
    QVERIFY(stayed);
    // The same button object is still on the server's tile after the answer.
    QCOMPARE(page->tile(server)->findChild<QToolButton *>(QStringLiteral("serverMenu")), more.data());
}

QTEST_MAIN(TestSettingsPage)
#include "tst_settings_page.moc"
