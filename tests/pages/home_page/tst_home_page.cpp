/*
 * Exercises the home page through a real Router and RouterView: server tiles with their menus,
 * badges and swipe-to-remove dialog, the quick actions, the recent files list, the single- and
 * two-column layouts, theme changes and the one-time update check. Every test starts from a fresh
 * ServicesTestEnv, a ManualClock installed as the Clock instance and a RecentFilesManager that
 * takes its time from that clock. The state is set up through PacsServerManager and
 * RecentFilesManager before openHome() builds the page. The helpers then drive it the way a user
 * would, with synthetic mouse presses and drags, Tab presses and lifecycle notifications, and they
 * read the results back through object names and dynamic properties.
 */
#include "app/app_routes.h"
#include "pages/home_page/home_page_helpers.h"
#include "pages/home_page/home_page_parts.h"
#include "pages/home_page/home_page_widget.h"
#include "plugins/dcmtk_bridge/sync_wait.h"
#include "services/clock.h"
#include "services/credential_store.h"
#include "services/pacs_server_manager.h"
#include "services/preferences_store.h"
#include "services/recent_files_manager.h"
#include "shell/app_theme.h"
#include "shell/nav/navigator.h"
#include "shell/nav/app_state_notifier.h"
#include "shell/nav/router.h"
#include "shell/nav/router_view.h"
#include "shell/transient_message.h"
#include "support/services_test_env.h"

#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

namespace {
// A user server with only id, name and a fixed host set; all other fields keep their defaults.
PacsServer userServer(const QString &id, const QString &name)
{
    PacsServer server;
    server.id = id;
    server.name = name;
    server.host = QStringLiteral("10.0.0.5");
    return server;
}

// Returns the menu entries' texts in menu order; it expects the tile to have a serverMenuButton
// with a menu attached.
QStringList menuTexts(SwipeRow *tile)
{
    QStringList texts;
    auto *button = tile->findChild<QToolButton *>(QStringLiteral("serverMenuButton"));
    for (QAction *action : button->menu()->actions()) texts << action->text();
    return texts;
}

// Returns nullptr when no tile carries that serverId, which the removal tests use to show that a
// tile is gone.
SwipeRow *tileOf(HomePageWidget *page, const QString &id)
{
    for (SwipeRow *tile : page->serverTiles())
        if (tile->property("serverId").toString() == id) return tile;
    return nullptr;
}

// The paths in the order the rows are shown, which is newest first as the tests below expect.
QStringList shownRecentPaths(HomePageWidget *page)
{
    QStringList paths;
    for (SwipeRow *row : page->recentRows()) paths << row->property("filePath").toString();
    return paths;
}

// The event's own button is always LeftButton; `buttons` is the held state, so a release passes
// NoButton.
void sendMouse(QWidget *target, QEvent::Type type, QPointF pos, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, pos, target->mapToGlobal(pos), Qt::LeftButton, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &event);
}

// A drag from the end side toward the start, as a mouse or a finger does it.
void dragToStart(SwipeRow *row, qreal fraction)
{
    // Starts 10 px inside the right edge at mid-height and moves left by `fraction` of the width
    // in five equal steps. For example, width 400 and fraction 0.7 go from x=390 to x=110 in steps
    // of 56 px.
    const QPointF start(row->width() - 10, row->height() / 2.0);
    const QPointF end(start.x() - row->width() * fraction, start.y());
    sendMouse(row, QEvent::MouseButtonPress, start, Qt::LeftButton);
    for (int i = 1; i <= 5; ++i)
        sendMouse(row, QEvent::MouseMove, start + (end - start) * (i / 5.0), Qt::LeftButton);
    sendMouse(row, QEvent::MouseButtonRelease, end, Qt::NoButton);
}

// Tab from wherever the focus is, as the keyboard does, until `wanted` holds.
bool tabUntil(QWidget *window, const std::function<bool(QWidget *)> &wanted)
{
    // At most 80 presses, each sent to the focused widget, or to the window when nothing has
    // focus. Returns false if `wanted` never holds.
    for (int i = 0; i < 80; ++i) {
        QWidget *at = QApplication::focusWidget();
        QTest::keyClick(at ? at : window, Qt::Key_Tab);
        if (QApplication::focusWidget() && wanted(QApplication::focusWidget())) return true;
    }
    return false;
}

bool holdsPath(QWidget *w, const QString &path)
{
    // A recent-file row is recognised by its object name and its filePath property.
    return w->objectName() == QLatin1String("recentFileRow") && w->property("filePath").toString() == path;
}

// What the page shows changes for one of these reasons while the user is on it.
enum class Update { ServerAdded, ActiveServerChanged, RecentFilesReread, FileOpenedElsewhere, ThemeSwitched };

// A press and release at the centre with no move between, so it counts as a tap and not a drag.
void click(QWidget *target)
{
    const QPointF at(target->width() / 2.0, target->height() / 2.0);
    sendMouse(target, QEvent::MouseButtonPress, at, Qt::LeftButton);
    sendMouse(target, QEvent::MouseButtonRelease, at, Qt::NoButton);
}
}  // namespace

class TestHomePage : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void timeAgo_table_data();
    void timeAgo_table();
    void menu_table_data();
    void menu_table();
    void activeUnset_marksFirstServer();
    void menuActions_activateAndOpenSettings();
    void capture_needsAServer();
    void noServers_offersToAddOne();
    void removeDialog_answeredBothWays();
    void builtInServer_cannotBeDragged();
    void serverName_shownWholeWhenThereIsRoom_data();
    void serverName_shownWholeWhenThereIsRoom();
    void removal_whosePasswordStays_keepsTheTileGone();
    void tileTap_opensGallery_reloadsOnReturn();
    void recentFiles_hiddenWhenDeleted_untilForeground();
    void recentFiles_removeAndClear();
    void layout_switchesAt600();
    void themeChange_recoloursAndReloads();
    void updateCheck_runsOnceAfterFirstFrame();
    void updates_keepTilesFocusAndScroll_data();
    void updates_keepTilesFocusAndScroll();
    void serverMenu_staysOpenThroughAChangeOfTheList();
    void removalQuestion_outlivesAChangeOfTheList();

private:
    // The default of 900 px is above the 600 px switch, so the page opens in two columns.
    void openHome(int width = 900);
    // Also waits until the window is active, which the keyboard tests need so that focus and Tab
    // work.
    void openActiveHome(int width);
    // Null whenever the router's current page is not the home page, for example while the gallery
    // is pushed.
    HomePageWidget *page() const { return qobject_cast<HomePageWidget *>(m_router->currentPage()); }
    QString makeFile(const QString &name);
    void addServers(const QList<PacsServer> &servers);

    std::unique_ptr<ServicesTestEnv> m_env;
    // Points at the clock owned by Clock after setInstance; init replaces it on every test.
    ManualClock *m_clock = nullptr;
    std::unique_ptr<Router> m_router;
    std::unique_ptr<RouterView> m_view;
};

void TestHomePage::init()
{
    m_env = std::make_unique<ServicesTestEnv>();
    // Starting the clock at a fixed moment makes the "time ago" labels and the clock-derived
    // server ids predictable.
    auto clock = std::make_unique<ManualClock>(QDateTime(QDate(2024, 3, 5), QTime(10, 0)));
    m_clock = clock.get();
    Clock::setInstance(std::move(clock));
    // The manager stamps entries with Clock::instance().now(), so advancing m_clock changes how
    // old an entry looks.
    RecentFilesManager::resetInstance(std::make_shared<PreferencesRecentFilesStorage>(),
                                      [] { return Clock::instance().now(); });
}

void TestHomePage::cleanup()
{
    // Clears the update-check hook first, so a lambda capturing a test's local variables is not
    // called after that test returns.
    HomePageWidget::setUpdateCheck({});
    // The view is destroyed before the router it was built on, and both before the services they
    // read.
    m_view.reset();
    m_router.reset();
    m_env.reset();
}

void TestHomePage::openHome(int width)
{
    // A new router is built per test on the app state notifier and sent to /homePage before the
    // view shows it.
    m_router.reset(createRouter(AppStateNotifier::instance()));
    m_router->go(QStringLiteral("/homePage"));
    m_view = std::make_unique<RouterView>(m_router.get());
    m_view->resize(width, 700);
    m_view->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
    // On failure, the message names the class of the page that opened instead, or "none".
    QVERIFY2(page(), m_router->currentPage() ? m_router->currentPage()->metaObject()->className() : "none");
}

void TestHomePage::openActiveHome(int width)
{
    openHome(width);
    m_view->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_view.get()));
}

QString TestHomePage::makeFile(const QString &name)
{
    // The file only needs to exist; the path is returned even if writing fails.
    const QString path = m_env->root() + QLatin1Char('/') + name;
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write("DICM");
    return path;
}

void TestHomePage::addServers(const QList<PacsServer> &servers)
{
    // Each add is awaited in turn, so the servers are stored in the order given.
    for (const PacsServer &server : servers) syncWait(PacsServerManager::instance().addServer(server));
}

// Boundaries of _timeAgo: under a minute, including any moment in the future, is "Just now"; then
// whole minutes up to 59, whole hours up to 23 and whole days up to 6. From 7 days it shows the
// date as month/day/year.
void TestHomePage::timeAgo_table_data()
{
    QTest::addColumn<qint64>("secondsAgo");
    QTest::addColumn<QString>("expected");
    const qint64 minute = 60, hour = 3600, day = 86400;
    QTest::newRow("now") << qint64(0) << QStringLiteral("Just now");
    QTest::newRow("59 seconds") << qint64(59) << QStringLiteral("Just now");
    QTest::newRow("the future") << -3 * hour << QStringLiteral("Just now");
    QTest::newRow("1 minute") << minute << QStringLiteral("1m ago");
    QTest::newRow("59 minutes") << 59 * minute << QStringLiteral("59m ago");
    QTest::newRow("60 minutes") << 60 * minute << QStringLiteral("1h ago");
    QTest::newRow("23 hours 59 minutes") << 23 * hour + 59 * minute << QStringLiteral("23h ago");
    QTest::newRow("24 hours") << day << QStringLiteral("1d ago");
    QTest::newRow("6 days 23 hours") << 6 * day + 23 * hour << QStringLiteral("6d ago");
    // 2024-03-05 10:00 minus 7 days: no leading zeros in the date.
    QTest::newRow("7 days") << 7 * day << QStringLiteral("2/27/2024");
    QTest::newRow("a year") << 366 * day << QStringLiteral("3/5/2023");
}

void TestHomePage::timeAgo_table()
{
    QFETCH(qint64, secondsAgo);
    QFETCH(QString, expected);
    const QDateTime now(QDate(2024, 3, 5), QTime(10, 0));
    // _timeAgo takes "now" explicitly, so this table does not depend on the manual clock.
    QCOMPARE(HomePage::_timeAgo(now.addSecs(-secondsAgo), now), expected);
}

// Expected menus: a built-in server never gets "Settings", and an active server never gets "Set as
// Active", so a built-in active server has an empty menu.
void TestHomePage::menu_table_data()
{
    QTest::addColumn<bool>("builtIn");
    QTest::addColumn<bool>("active");
    QTest::addColumn<QStringList>("entries");
    QTest::newRow("built-in, active") << true << true << QStringList{};
    QTest::newRow("built-in, not active") << true << false << QStringList{QStringLiteral("Set as Active")};
    QTest::newRow("user, active") << false << true << QStringList{QStringLiteral("Settings")};
    QTest::newRow("user, not active") << false << false
                                      << QStringList{QStringLiteral("Set as Active"), QStringLiteral("Settings")};
}

void TestHomePage::menu_table()
{
    QFETCH(bool, builtIn);
    QFETCH(bool, active);
    QFETCH(QStringList, entries);

    const PacsServer demo = PacsServer::demoServer();
    const PacsServer mine = userServer(QStringLiteral("pacs_1"), QStringLiteral("Radiology"));
    // Both servers exist, so that `other` can be the active one whenever the subject is not.
    addServers({demo, mine});
    const PacsServer &subject = builtIn ? demo : mine;
    const PacsServer &other = builtIn ? mine : demo;
    syncWait(PacsServerManager::instance().setActiveServer(active ? subject.id : other.id));
    openHome();

    SwipeRow *tile = tileOf(page(), subject.id);
    QVERIFY(tile);
    QCOMPARE(menuTexts(tile), entries);
    // An empty menu leaves the menu button disabled.
    QCOMPARE(tile->findChild<QToolButton *>(QStringLiteral("serverMenuButton"))->isEnabled(), !entries.isEmpty());
    QCOMPARE(tile->property("active").toBool(), active);
    QCOMPARE(tile->findChild<QLabel *>(QStringLiteral("activeLabel")) != nullptr, active);
    // Only user servers can be swiped to remove.
    QCOMPARE(tile->swipeable(), !builtIn);
    // Badge: a cloud for the built-in server, a server icon for the others;
    // primary when active.
    auto *badge = tile->findChild<GlyphView *>(QStringLiteral("serverBadge"));
    QCOMPARE(badge->glyph(), builtIn ? Icon::Cloud : Icon::Server);
    const AppTheme theme = AppTheme::of(page());
    QCOMPARE(badge->badgeColor(), active ? theme.primary() : theme.secondaryText());
}

void TestHomePage::activeUnset_marksFirstServer()
{
    addServers({userServer(QStringLiteral("pacs_a"), QStringLiteral("A")),
                userServer(QStringLiteral("pacs_b"), QStringLiteral("B"))});
    // Removing the stored active id and restarting the environment makes the manager load with no
    // active server.
    PreferencesStore::instance().remove(QLatin1String(PacsServerManager::activeServerIdKey));
    m_env->restart();
    syncWait(PacsServerManager::instance().load());
    QVERIFY(!PacsServerManager::instance().activeServerId());
    openHome();

    const QList<SwipeRow *> tiles = page()->serverTiles();
    // Two servers were added, yet three tiles are shown: the demo server's tile comes first and is
    // the one marked active.
    QCOMPARE(tiles.size(), 3);  // the demo server first, then the list's order
    QCOMPARE(tiles.at(0)->property("serverId").toString(), QString::fromLatin1(PacsServer::demoServerId));
    QCOMPARE(tiles.at(1)->property("serverId").toString(), QStringLiteral("pacs_a"));
    int marked = 0;
    for (SwipeRow *tile : tiles) marked += tile->property("active").toBool() ? 1 : 0;
    QCOMPARE(marked, 1);
    QVERIFY(tiles.at(0)->property("active").toBool());
    // Only the active tile's card has a valid border colour.
    QVERIFY(qobject_cast<CardFrame *>(tiles.at(0)->content())->borderColor().isValid());
    QVERIFY(!qobject_cast<CardFrame *>(tiles.at(1)->content())->borderColor().isValid());
}

void TestHomePage::menuActions_activateAndOpenSettings()
{
    addServers({userServer(QStringLiteral("pacs_a"), QStringLiteral("A")),
                userServer(QStringLiteral("pacs_b"), QStringLiteral("B"))});
    openHome();
    QVERIFY(tileOf(page(), QStringLiteral("pacs_a"))->property("active").toBool());

    // Finds a tile's menu action by its data value ("activate" or "settings"), not by its text;
    // returns nullptr if there is none.
    auto actionOf = [&](const QString &id, const QString &value) -> QAction * {
        for (QAction *a : tileOf(page(), id)->findChild<QToolButton *>(QStringLiteral("serverMenuButton"))->menu()->actions())
            if (a->data().toString() == value) return a;
        return nullptr;
    };
    actionOf(QStringLiteral("pacs_b"), QStringLiteral("activate"))->trigger();
    // The tiles follow the manager's notification.
    QCOMPARE(PacsServerManager::instance().activeServerId(), std::optional<QString>(QStringLiteral("pacs_b")));
    QVERIFY(tileOf(page(), QStringLiteral("pacs_b"))->property("active").toBool());
    QVERIFY(!tileOf(page(), QStringLiteral("pacs_a"))->property("active").toBool());

    actionOf(QStringLiteral("pacs_a"), QStringLiteral("settings"))->trigger();
    QCOMPARE(m_router->location(), QStringLiteral("/serverSettings?serverId=pacs_a"));
}

void TestHomePage::capture_needsAServer()
{
    openHome();
    const QList<QuickAction *> quick = page()->findChildren<QuickAction *>();
    // The quick actions come in order: local files, pick a file, capture.
    QCOMPARE(quick.size(), 3);
    // The other two open the gallery on local files and on a picked file.
    for (auto [index, source] : {std::pair{0, "local"}, std::pair{1, "pick"}}) {
        click(quick.at(index));
        QCOMPARE(m_router->currentState().name, QStringLiteral("Gallery"));
        QCOMPARE(m_router->currentState().queryParameters, (QVariantMap{{"source", QString::fromLatin1(source)}}));
        // Pops back to the home page so the next click starts from it again.
        m_router->pop();
    }
    auto capture = quick.at(2);
    QCOMPARE(capture->label(), QStringLiteral("Capture"));
    click(capture);
    // Capture with no server shows a 4 s message and does not navigate: the router stays at depth
    // 1.
    TransientMessage *message = TransientMessage::current(page());
    QVERIFY(message);
    QCOMPARE(message->text(), QStringLiteral("Add a PACS server first"));
    QCOMPARE(message->durationMs(), 4000);
    QCOMPARE(m_router->depth(), 1);

    addServers({userServer(QStringLiteral("pacs_a"), QStringLiteral("A"))});
    click(capture);
    QCOMPARE(m_router->location(), QStringLiteral("/upload?serverId=pacs_a"));
}

void TestHomePage::noServers_offersToAddOne()
{
    openHome();
    QVERIFY(page()->serverTiles().isEmpty());
    auto *card = page()->findChild<CardFrame *>(QStringLiteral("noServersCard"));
    QVERIFY(card);
    QVERIFY(card->findChild<QLabel *>()->text() == QStringLiteral("No servers configured"));
    // New server ids are "pacs_" plus the clock's milliseconds since the epoch: 1700000000123
    // gives pacs_1700000000123, and after advance(5) the id is pacs_1700000000128.
    m_clock->set(QDateTime::fromMSecsSinceEpoch(1700000000123));
    card->findChild<QPushButton *>(QStringLiteral("addPacsServerButton"))->click();
    QCOMPARE(m_router->currentState().name, QStringLiteral("ServerSettings"));
    QCOMPARE(m_router->currentState().queryParameters,
             (QVariantMap{{"serverId", "pacs_1700000000123"}, {"isNew", "true"}}));
    m_router->pop();
    // The header's "Add" does the same.
    m_clock->advance(5);
    page()->findChild<QPushButton *>(QStringLiteral("addServerButton"))->click();
    QCOMPARE(m_router->currentState().queryParameters,
             (QVariantMap{{"serverId", "pacs_1700000000128"}, {"isNew", "true"}}));
}

void TestHomePage::removeDialog_answeredBothWays()
{
    addServers({PacsServer::demoServer(), userServer(QStringLiteral("pacs_a"), QStringLiteral("Radiology")),
                userServer(QStringLiteral("pacs_b"), QStringLiteral("Cardio"))});
    syncWait(PacsServerManager::instance().setActiveServer(QStringLiteral("pacs_a")));
    openHome();

    // A short drag springs back without asking.
    SwipeRow *tile = tileOf(page(), QStringLiteral("pacs_a"));
    // A drag of 0.2 of the width falls short of the removal threshold and 0.7 passes it, so the
    // threshold lies between the two.
    dragToStart(tile, 0.2);
    QVERIFY(!page()->findChild<QDialog *>());
    // QTRY because the tile animates back to offset 0 rather than jumping.
    QTRY_COMPARE(tile->offset(), 0.0);

    // Far enough: the question, answered "Cancel".
    dragToStart(tile, 0.7);
    QDialog *dialog = nullptr;
    // The doubled parentheses assign the dialog inside the retried condition.
    QTRY_VERIFY((dialog = page()->findChild<QDialog *>(QStringLiteral("removeServerDialog"))));
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Remove Server"));
    QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("removeServerText"))->text(),
             QStringLiteral("Remove \"Radiology\"?"));
    dialog->findChild<QPushButton *>(QStringLiteral("cancelButton"))->click();
    QTRY_COMPARE(tile->offset(), 0.0);
    QVERIFY(!tile->isAsking());
    QCOMPARE(PacsServerManager::instance().servers().size(), 3);

    // Closed another way (Escape): also no.
    dragToStart(tile, 0.7);
    QTRY_VERIFY((dialog = page()->findChild<QDialog *>(QStringLiteral("removeServerDialog"))));
    // reject() is how Escape closes a QDialog, so this stands in for the key.
    dialog->reject();
    QTRY_COMPARE(tile->offset(), 0.0);
    QCOMPARE(PacsServerManager::instance().servers().size(), 3);

    // "Remove": the active server goes, and the manager picks the new active one.
    QTRY_VERIFY(!page()->findChild<QDialog *>(QStringLiteral("removeServerDialog")));
    dragToStart(tile, 0.7);
    QTRY_VERIFY((dialog = page()->findChild<QDialog *>(QStringLiteral("removeServerDialog"))));
    dialog->findChild<QPushButton *>(QStringLiteral("removeButton"))->click();
    QTRY_VERIFY(!PacsServerManager::instance().getById(QStringLiteral("pacs_a")));
    QTRY_VERIFY(!tileOf(page(), QStringLiteral("pacs_a")));
    QCOMPARE(page()->serverTiles().size(), 2);
    // Dereferences without a check: removing the active server must leave the manager with a new
    // active id.
    const QString newActive = *PacsServerManager::instance().activeServerId();
    QVERIFY(tileOf(page(), newActive)->property("active").toBool());
}

void TestHomePage::serverName_shownWholeWhenThereIsRoom_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("name");
    // Four rows: 1280 px, which lays out two columns, and 500 px, which uses one, each with a
    // short and a longer name.
    for (int width : {1280, 500}) {
        for (const QString &name : {QStringLiteral("Bars"), QStringLiteral("Bars Orthanc Main")})
            QTest::addRow("%d px, %s", width, qPrintable(name)) << width << name;
    }
}

// The name takes the room up to the menu button; beside the "Active" label
// too it is cut only when it really does not fit.
void TestHomePage::serverName_shownWholeWhenThereIsRoom()
{
    QFETCH(int, width);
    QFETCH(QString, name);
    // Both servers get the same name, so it is checked both beside the "Active" label (pacs_a) and
    // without it (pacs_b).
    addServers({userServer(QStringLiteral("pacs_a"), name), userServer(QStringLiteral("pacs_b"), name)});
    openHome(width);
    for (const QString &id : {QStringLiteral("pacs_a"), QStringLiteral("pacs_b")}) {
        SwipeRow *tile = tileOf(page(), id);
        QVERIFY(tile);
        auto *label = tile->findChild<ElidedLabel *>(QStringLiteral("serverName"));
        // QTRY because the shown text is only settled once the layout has given the label its
        // width.
        QTRY_COMPARE(label->shownText(), name);
    }
    // A name far wider than the tile is still cut, and stops before the menu.
    PacsServer longer = userServer(QStringLiteral("pacs_a"), QString(200, QLatin1Char('W')));
    syncWait(PacsServerManager::instance().updateServer(longer));
    SwipeRow *tile = tileOf(page(), QStringLiteral("pacs_a"));
    auto *label = tile->findChild<ElidedLabel *>(QStringLiteral("serverName"));
    auto *menu = tile->findChild<QToolButton *>(QStringLiteral("serverMenuButton"));
    // Waits until the menu button has been laid out, so its position can be compared with the
    // label.
    QTRY_VERIFY(tile->isVisible() && menu->isVisible() && menu->x() > 0);
    // U+2026 is the ellipsis the label appends when it cuts the text.
    QVERIFY(label->shownText().endsWith(QChar(0x2026)));
    // In tile coordinates, the label's right edge must not pass the menu button's left edge.
    QVERIFY(label->mapTo(tile, QPoint(label->width(), 0)).x() <= menu->mapTo(tile, QPoint(0, 0)).x());
}

void TestHomePage::removal_whosePasswordStays_keepsTheTileGone()
{
    PacsServer server = userServer(QStringLiteral("pacs_a"), QStringLiteral("Radiology"));
    server.httpPassword = QStringLiteral("pw");
    addServers({server, userServer(QStringLiteral("pacs_b"), QStringLiteral("Other"))});
    openHome();
    // Makes the credential store fail writes, so deleting the password fails after the server
    // itself is removed.
    m_env->credentials().setFailWrites(true);
    dragToStart(tileOf(page(), QStringLiteral("pacs_a")), 0.7);
    QDialog *dialog = nullptr;
    QTRY_VERIFY((dialog = page()->findChild<QDialog *>(QStringLiteral("removeServerDialog"))));
    dialog->findChild<QPushButton *>(QStringLiteral("removeButton"))->click();
    // The failure is reported as a message on the view, yet the server and its tile stay gone.
    QTRY_VERIFY(TransientMessage::current(m_view.get()));
    QVERIFY2(TransientMessage::current(m_view.get())->text().startsWith(
                 QStringLiteral("Exception: The server was removed, but its password could not be deleted")),
             qPrintable(TransientMessage::current(m_view.get())->text()));
    QVERIFY(!PacsServerManager::instance().getById(QStringLiteral("pacs_a")));
    QVERIFY(!tileOf(page(), QStringLiteral("pacs_a")));
    QCOMPARE(page()->serverTiles().size(), 1);
}

void TestHomePage::builtInServer_cannotBeDragged()
{
    addServers({PacsServer::demoServer()});
    openHome();
    SwipeRow *tile = tileOf(page(), QString::fromLatin1(PacsServer::demoServerId));
    // A drag of 0.8 would be past the threshold on a user tile; the built-in tile does not move at
    // all.
    dragToStart(tile, 0.8);
    QCOMPARE(tile->offset(), 0.0);
    // Gives any queued dialog a chance to appear before checking that none did.
    QTest::qWait(20);
    QVERIFY(!page()->findChild<QDialog *>());
    QCOMPARE(PacsServerManager::instance().servers().size(), 1);
}

void TestHomePage::tileTap_opensGallery_reloadsOnReturn()
{
    addServers({userServer(QStringLiteral("pacs_a"), QStringLiteral("A"))});
    const QString first = makeFile(QStringLiteral("a.dcm"));
    syncWait(RecentFilesManager::instance().addFile(first));
    openHome();
    QCOMPARE(shownRecentPaths(page()), QStringList{first});

    click(tileOf(page(), QStringLiteral("pacs_a")));
    QCOMPARE(m_router->currentState().name, QStringLiteral("Gallery"));
    QCOMPARE(m_router->currentState().queryParameters, (QVariantMap{{"source", "pacs"}, {"serverId", "pacs_a"}}));
    // While the gallery is open the viewer records another file.
    const QString second = makeFile(QStringLiteral("b.dcm"));
    syncWait(RecentFilesManager::instance().addFile(second));
    // The home page stays in the router's stack under the gallery and keeps its old list until it
    // is shown again.
    HomePageWidget *home = qobject_cast<HomePageWidget *>(m_router->pages().first());
    QCOMPARE(home->recentFiles().size(), 1);
    m_router->pop();
    // Returning reloads the list, newest first.
    QCOMPARE(shownRecentPaths(page()), (QStringList{second, first}));

    // A recent file's row opens the viewer with its path.
    click(page()->recentRows().at(1));
    QCOMPARE(m_router->currentState().name, QStringLiteral("DicomViewer"));
    QCOMPARE(m_router->currentState().queryParameters.value(QStringLiteral("filePath")).toString(), first);
}

void TestHomePage::recentFiles_hiddenWhenDeleted_untilForeground()
{
    const QString kept = makeFile(QStringLiteral("kept.dcm"));
    const QString doomed = makeFile(QStringLiteral("doomed.dcm"));
    syncWait(RecentFilesManager::instance().addFile(kept));
    // With 59 minutes between the two adds, `kept` shows as "59m ago" next to `doomed`.
    m_clock->advance(59 * 60 * 1000);
    syncWait(RecentFilesManager::instance().addFile(doomed));
    openHome();
    QCOMPARE(shownRecentPaths(page()), (QStringList{doomed, kept}));
    QCOMPARE(page()->recentRows().at(1)->findChild<QLabel *>(QStringLiteral("recentFileTime"))->text(),
             QStringLiteral("59m ago"));

    // Another program deletes a file; the page learns of it on return to the foreground.
    QFile::remove(doomed);
    // Going inactive does not reread the list; becoming active rereads it and hides files that no
    // longer exist, while storage keeps them.
    page()->didChangeAppLifecycleState(Qt::ApplicationInactive);
    QCOMPARE(page()->recentRows().size(), 2);
    page()->didChangeAppLifecycleState(Qt::ApplicationActive);
    QCOMPARE(shownRecentPaths(page()), QStringList{kept});
    QCOMPARE(page()->recentFiles().size(), 2);  // still stored

    // With no file left to show, "Clear" stays while entries are stored.
    QFile::remove(kept);
    page()->didChangeAppLifecycleState(Qt::ApplicationActive);
    QVERIFY(page()->recentRows().isEmpty());
    QVERIFY(page()->findChild<QPushButton *>(QStringLiteral("clearRecentButton"))->isVisible());
}

void TestHomePage::recentFiles_removeAndClear()
{
    const QString a = makeFile(QStringLiteral("a.dcm"));
    const QString b = makeFile(QStringLiteral("b.dcm"));
    syncWait(RecentFilesManager::instance().addFile(a));
    syncWait(RecentFilesManager::instance().addFile(b));
    openHome();

    // A dragged-away row goes without a question.
    dragToStart(page()->recentRows().at(0), 0.7);
    QTRY_COMPARE(shownRecentPaths(page()), QStringList{a});
    QVERIFY(!page()->findChild<QDialog *>());
    QCOMPARE(RecentFilesManager::decode(*PreferencesStore::instance().getString(RecentFilesManager::storageKey)).size(), 1);

    auto *clear = page()->findChild<QPushButton *>(QStringLiteral("clearRecentButton"));
    clear->click();
    QTRY_VERIFY(page()->recentFiles().isEmpty());
    // Clearing stores an empty list, not a missing key.
    QCOMPARE(PreferencesStore::instance().getString(RecentFilesManager::storageKey), std::optional<QString>("[]"));
    QVERIFY(!clear->isVisible());
    // Looks for a visible card with this name, since more than one widget may carry it.
    auto shownEmptyCard = [this]() -> CardFrame * {
        for (CardFrame *card : page()->findChildren<CardFrame *>(QStringLiteral("noRecentFilesCard")))
            if (card->isVisible()) return card;
        return nullptr;
    };
    QTRY_VERIFY(shownEmptyCard());
    CardFrame *empty = shownEmptyCard();
    QCOMPARE(empty->findChild<QLabel *>()->text(), QStringLiteral("No recent files"));
}

void TestHomePage::layout_switchesAt600()
{
    // 599 px is one below the switch, so one scroll area holds all three sections.
    openHome(599);
    QCOMPARE(page()->width(), 599);
    QVERIFY(!page()->twoColumns());
    auto *single = page()->findChild<QScrollArea *>(QStringLiteral("singleColumn"));
    QVERIFY(single);
    QVERIFY(single->isAncestorOf(page()->findChild<QWidget *>(QStringLiteral("serversSection"))));
    QVERIFY(single->isAncestorOf(page()->findChild<QWidget *>(QStringLiteral("recentSection"))));
    QVERIFY(single->isAncestorOf(page()->findChild<QWidget *>(QStringLiteral("quickActions"))));

    // At exactly 600 px the page switches to two columns, with quick actions outside the left
    // column.
    m_view->resize(600, 700);
    QTRY_VERIFY(page()->twoColumns());
    QTRY_VERIFY(!page()->findChild<QScrollArea *>(QStringLiteral("singleColumn")));
    auto *left = page()->findChild<QScrollArea *>(QStringLiteral("serversColumn"));
    auto *right = page()->findChild<QScrollArea *>(QStringLiteral("recentColumn"));
    QVERIFY(left && right);
    QVERIFY(left->isAncestorOf(page()->findChild<QWidget *>(QStringLiteral("serversSection"))));
    QVERIFY(right->isAncestorOf(page()->findChild<QWidget *>(QStringLiteral("recentSection"))));
    QVERIFY(!left->isAncestorOf(page()->findChild<QWidget *>(QStringLiteral("quickActions"))));
    // Side by side, of equal width, together no wider than the page.
    QTRY_VERIFY(left->x() < right->x());
    QVERIFY(qAbs(left->width() - right->width()) <= 1);
    // geometry().right() is x + width - 1, so this holds when the right column ends within the 600
    // px page.
    QVERIFY(right->geometry().right() < 600);
    QVERIFY(page()->findChild<QWidget *>(QStringLiteral("quickActions"))->isVisible());

    m_view->resize(599, 700);
    QTRY_VERIFY(!page()->twoColumns());
}

void TestHomePage::themeChange_recoloursAndReloads()
{
    // Starts from the light palette, so switching to dark later is a real change.
    QApplication::setPalette(LightModeTheme().palette());
    addServers({userServer(QStringLiteral("pacs_a"), QStringLiteral("A"))});
    openHome();
    auto badgeColour = [this] {
        return page()->serverTiles().at(0)->findChild<GlyphView *>(QStringLiteral("serverBadge"))->badgeColor();
    };
    QCOMPARE(badgeColour(), LightModeTheme().primary());
    QVERIFY(page()->recentRows().isEmpty());

    // Recorded behind the page's back; the theme change makes it read again.
    const QString file = makeFile(QStringLiteral("seen.dcm"));
    syncWait(RecentFilesManager::instance().addFile(file));
    QApplication::setPalette(DarkModeTheme().palette());
    QTRY_COMPARE(badgeColour(), DarkModeTheme().primary());
    QCOMPARE(shownRecentPaths(page()), QStringList{file});
    // Restores the light palette, so the next test does not start dark.
    QApplication::setPalette(LightModeTheme().palette());
}

void TestHomePage::updateCheck_runsOnceAfterFirstFrame()
{
    QList<QWidget *> calls;
    // The hook records the widget it is called with; cleanup removes it again.
    HomePageWidget::setUpdateCheck([&calls](QWidget *context) { calls.append(context); });
    openHome();
    QTRY_COMPARE(calls.size(), 1);
    QCOMPARE(calls.first(), page());
    // Hiding and showing again must not call the hook a second time.
    m_view->hide();
    m_view->show();
    QTest::qWait(20);
    QCOMPARE(calls.size(), 1);

    // A page closed before its first frame starts nothing.
    {
        // This page is destroyed before the event loop runs, so it never draws a frame and the
        // hook count stays at 1.
        HomePageWidget closed;
        closed.show();
    }
    QTest::qWait(20);
    QCOMPARE(calls.size(), 1);
}

void TestHomePage::updates_keepTilesFocusAndScroll_data()
{
    QTest::addColumn<Update>("update");
    QTest::newRow("a server added") << Update::ServerAdded;
    QTest::newRow("the active server changed") << Update::ActiveServerChanged;
    QTest::newRow("the recent files read again") << Update::RecentFilesReread;
    QTest::newRow("a file opened elsewhere, read on return") << Update::FileOpenedElsewhere;
    QTest::newRow("the theme switched") << Update::ThemeSwitched;
}

// The tiles stay the same widgets through a change of what they show, so the
// row the keyboard is on keeps the focus, the column keeps its scroll, and
// Tab goes on to the next row.
void TestHomePage::updates_keepTilesFocusAndScroll()
{
    QFETCH(Update, update);
    QApplication::setPalette(LightModeTheme().palette());
    addServers({userServer(QStringLiteral("pacs_a"), QStringLiteral("A")),
                userServer(QStringLiteral("pacs_b"), QStringLiteral("B"))});
    QStringList paths;
    // Twelve files, with each path prepended so paths.at(0) is the newest, matching the order the
    // rows are shown in.
    for (int i = 0; i < 12; ++i) {
        paths.prepend(makeFile(QStringLiteral("f%1.dcm").arg(i)));
        syncWait(RecentFilesManager::instance().addFile(paths.first()));
    }
    // At 420 px the page is a single column, so focusing the tenth recent row scrolls it.
    openActiveHome(420);
    QVERIFY(tabUntil(m_view.get(), [&](QWidget *w) { return holdsPath(w, paths.at(9)); }));
    QPointer<QWidget> focused = QApplication::focusWidget();
    QScrollBar *scroll = page()->findChild<QScrollArea *>(QStringLiteral("singleColumn"))->verticalScrollBar();
    // Lets the scroll caused by the focus change settle before its value is recorded.
    QTest::qWait(20);
    const int scrolled = scroll->value();
    QVERIFY(scrolled > 0);
    // Guarded pointers become null if a tile is deleted, so any widget that was rebuilt instead of
    // updated fails the check below.
    QList<QPointer<SwipeRow>> before;
    for (SwipeRow *tile : page()->serverTiles() + page()->recentRows()) before.append(tile);

    switch (update) {
    case Update::ServerAdded: addServers({userServer(QStringLiteral("pacs_c"), QStringLiteral("C"))}); break;
    case Update::ActiveServerChanged: syncWait(PacsServerManager::instance().setActiveServer(QStringLiteral("pacs_b"))); break;
    case Update::RecentFilesReread: page()->didChangeAppLifecycleState(Qt::ApplicationActive); break;
    case Update::FileOpenedElsewhere:
        syncWait(RecentFilesManager::instance().addFile(makeFile(QStringLiteral("new.dcm"))));
        page()->didChangeAppLifecycleState(Qt::ApplicationActive);
        break;
    case Update::ThemeSwitched: QApplication::setPalette(DarkModeTheme().palette()); break;
    }
    QTest::qWait(20);

    QVERIFY2(focused && QApplication::focusWidget() == focused,
             QApplication::focusWidget() ? qPrintable(QApplication::focusWidget()->objectName()) : "no focus");
    QCOMPARE(scroll->value(), scrolled);
    const QList<SwipeRow *> after = page()->serverTiles() + page()->recentRows();
    for (const QPointer<SwipeRow> &tile : before) QVERIFY(tile && after.contains(tile.data()));
    if (update == Update::ThemeSwitched)
        QCOMPARE(page()->serverTiles().at(0)->findChild<GlyphView *>(QStringLiteral("serverBadge"))->badgeColor(),
                 DarkModeTheme().primary());
    // Tab moves on from the row for paths.at(9) to the row for paths.at(10), which shows the focus
    // chain was kept.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QVERIFY(holdsPath(QApplication::focusWidget(), paths.at(10)));
    QApplication::setPalette(LightModeTheme().palette());
}

// The menu a keyboard user opened on a tile is not closed by a change of the
// server list made elsewhere.
void TestHomePage::serverMenu_staysOpenThroughAChangeOfTheList()
{
    addServers({userServer(QStringLiteral("pacs_a"), QStringLiteral("A")),
                userServer(QStringLiteral("pacs_b"), QStringLiteral("B"))});
    openActiveHome(900);
    QVERIFY(tabUntil(m_view.get(), [this](QWidget *w) {
        return w->objectName() == QLatin1String("serverMenuButton")
               && tileOf(page(), QStringLiteral("pacs_b"))->isAncestorOf(w);
    }));
    auto *button = qobject_cast<QToolButton *>(QApplication::focusWidget());
    // Guarded, since the menu could be deleted when the list changes.
    QPointer<QMenu> menu = button->menu();
    bool openBefore = false, openAfter = false;
    QStringList entriesAfter;
    // The menu runs its own loop: the change arrives while it is open.
    QTimer::singleShot(100, this, [&] {
        openBefore = menu && menu->isVisible();
        syncWait(PacsServerManager::instance().updateServer(userServer(QStringLiteral("pacs_a"), QStringLiteral("A2"))));
        QTest::qWait(50);
        openAfter = menu && menu->isVisible();
        if (menu) {
            for (QAction *action : menu->actions()) entriesAfter << action->text();
            QTest::keyClick(menu, Qt::Key_Escape);
        }
    });
    QTest::keyClick(button, Qt::Key_Space);
    QTRY_VERIFY(!menu || !menu->isVisible());
    QVERIFY(openBefore);
    QVERIFY(openAfter);
    // pacs_b is a user server that is not active, so its menu keeps both entries after the change.
    QCOMPARE(entriesAfter, (QStringList{QStringLiteral("Set as Active"), QStringLiteral("Settings")}));
}

// A change of the list while the removal question is open does not swallow
// the answer: "Remove" still removes.
void TestHomePage::removalQuestion_outlivesAChangeOfTheList()
{
    addServers({userServer(QStringLiteral("pacs_a"), QStringLiteral("A")),
                userServer(QStringLiteral("pacs_b"), QStringLiteral("B"))});
    openActiveHome(900);
    dragToStart(tileOf(page(), QStringLiteral("pacs_b")), 0.7);
    QDialog *dialog = nullptr;
    QTRY_VERIFY((dialog = page()->findChild<QDialog *>(QStringLiteral("removeServerDialog"))));
    // The list changes while the removal question for pacs_b is still open.
    addServers({userServer(QStringLiteral("pacs_c"), QStringLiteral("C"))});
    QTest::qWait(20);
    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("removeButton")), Qt::LeftButton);
    QTRY_VERIFY(!PacsServerManager::instance().getById(QStringLiteral("pacs_b")));
    QTRY_VERIFY(!tileOf(page(), QStringLiteral("pacs_b")));
    // Two tiles remain: pacs_a and the newly added pacs_c.
    QCOMPARE(page()->serverTiles().size(), 2);
}

QTEST_MAIN(TestHomePage)
#include "tst_home_page.moc"
