/*
 * Tests the app's navigation layer: location strings are built and parsed, route paths are
 * matched, and a Router from createRouter is driven through pushNamed, go, pop and safePop while
 * its shown page, depth, location and RouterView are checked. Every test starts with a fresh
 * in-memory settings store installed as the default store. Privacy acceptance is then reloaded
 * from that empty store, so the shared AppStateNotifier singleton begins each test unaccepted;
 * cleanup uninstalls the store again. Acceptance decides which page stands at "/", so several
 * tests flip it and watch the start page change. The last tests cover URL launching through a
 * replaceable UrlLauncher, one-time model initialisation, guarded state updates and the mapping of
 * dialog results to answers.
 */
#include "app/app_routes.h"
#include "pages/home_page/home_page_widget.h"
#include "pages/privacy_page/privacy_page_widget.h"
#include "plugins/dcmtk_bridge/sync_wait.h"
#include "shell/dialog_actions.h"
#include "shell/nav/navigator.h"
#include "shell/nav/app_state_notifier.h"
#include "shell/nav/route_location.h"
#include "shell/nav/router.h"
#include "shell/nav/router_view.h"
#include "shell/page_model.h"
#include "shell/placeholder_page.h"
#include "shell/safe_set_state.h"
#include "shell/shell_settings.h"
#include "shell/url_launcher.h"
#include "support/services_test_env.h"

#include <QDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

namespace {
// Gives the router's current page as a PlaceholderPage, or null when another page type (such as
// the home or privacy page) is shown, so callers must check it before reading parameters.
PlaceholderPage *shownPage(Router *router)
{
    return qobject_cast<PlaceholderPage *>(router->currentPage());
}

// True only when the current page is a HomePageWidget; a null current page gives false.
bool showsHome(Router *router)
{
    return qobject_cast<HomePageWidget *>(router->currentPage()) != nullptr;
}

// UrlLauncher double that records each URL it is asked to open, in call order, and answers with
// failWith. An empty optional is success, while a set text is the reason that launchURL puts after
// the colon of its error message.
class RecordingLauncher : public UrlLauncher {
public:
    std::optional<QString> launch(const QUrl &url) override
    {
        launched.append(url);
        return failWith;
    }
    QList<QUrl> launched;
    std::optional<QString> failWith;
};

// Pushes the named route and sets *ended once the awaited push finishes. The caller never awaits
// this task: it runs at once up to its first suspension, so the route is already pushed when the
// call returns, and the caller then polls the flag, which must outlive the task.
QCoro::Task<void> pushWaitAndMark(Router *router, QString name, bool *ended)
{
    co_await router->pushNamedAndWait(name);
    *ended = true;
}

// Counts initState calls so a test can tell whether createModel or a later _init ran a model's
// initialisation more than once.
class CountingModel : public PageModel {
public:
    void initState(QWidget *) override { ++initCount; }
    int initCount = 0;
};
}  // namespace

class TestRouter : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A new store per test keeps a flag written by one test, such as the accepted privacy flag,
    // from reaching the next. The notifier singleton outlives the tests, so its acceptance must be
    // reloaded from the empty store as well.
    void init()
    {
        m_store = std::make_unique<MemoryShellSettings>();
        ShellSettings::setDefaultStore(m_store.get());
        syncWait(AppStateNotifier::instance()->loadPrivacyAcceptance());  // not accepted
    }
    // Uninstalls the store before the fixture's unique_ptr replaces or destroys it, so
    // ShellSettings holds no pointer to a freed store.
    void cleanup() { ShellSettings::setDefaultStore(nullptr); }

    void location_roundTripsValues_data();
    void location_roundTripsValues();
    void location_parsesForeignEncodings_data();
    void location_parsesForeignEncodings();
    void matchRoutePath_table_data();
    void matchRoutePath_table();

    void start_showsPrivacyUntilAccepted();
    void unknownLocation_showsHome_evenBeforeAcceptance();
    void namedRoutes_reachTheirPages();
    void extraValue_winsOverQuery();
    void filePathsExtra_onlyWhenAList();
    void safePop_backOrToStart();
    void pushNamedAndWait_endsWhenItsPageLeaves();
    void acceptPrivacy_onStartPage_leavesHomeShown();
    void acceptPrivacy_storesFlagAndNotifies();

    void launchURL_reportsFailureText();
    void createModel_initialisesEachModelOnce();
    void safeSetState_skipsClosedPage();
    void dialogActions_mapToAnswers();

private:
    // The home page reads the preferences: keep them out of the real home folder.
    ServicesTestEnv m_env;
    // Owns the store that ShellSettings uses as its default; the default is a plain pointer, so
    // this object must stay alive until cleanup clears it.
    std::unique_ptr<MemoryShellSettings> m_store;
};

// Each value holds something with a meaning in a URL query (&, +, #, %, ?, /, spaces) or needs
// UTF-8 percent-encoding, so each row would break if any of these were written raw; the empty row
// checks that an empty value comes back empty.
void TestRouter::location_roundTripsValues_data()
{
    QTest::addColumn<QString>("value");
    QTest::newRow("ampersand") << QStringLiteral("a&b=c");
    QTest::newRow("plus") << QStringLiteral("1+1");
    QTest::newRow("hash") << QStringLiteral("#tag");
    QTest::newRow("percent") << QStringLiteral("100%25 sure %");
    QTest::newRow("spaces") << QStringLiteral("  two  spaces ");
    QTest::newRow("windows path") << QStringLiteral("C:\\Users\\Me\\My Scans\\a+b#1.dcm");
    QTest::newRow("question and slash") << QStringLiteral("/x?y=z/");
    QTest::newRow("non-ascii") << QStringLiteral("Müller^Zoë 日本");
    QTest::newRow("empty") << QString();
}

// Every row also carries serverId "s&1", so an ampersand inside a value is checked next to the one
// real separator between the two parameters.
void TestRouter::location_roundTripsValues()
{
    QFETCH(QString, value);
    const QVariantMap params{{QStringLiteral("filePath"), value}, {QStringLiteral("serverId"), QStringLiteral("s&1")}};
    const QString location = buildLocation(QStringLiteral("/dicomViewer"), params);
    // Only the separators of the query itself are left unencoded.
    QCOMPARE(location.count(QLatin1Char('?')), 1);
    // Exactly one '&' means both the '&' of "s&1" and any '&' in the value were encoded; only the
    // separator between filePath and serverId is left.
    QCOMPARE(location.count(QLatin1Char('&')), 1);
    QVERIFY(!location.contains(QLatin1Char('#')));
    QVERIFY(!location.contains(QLatin1Char(' ')));
    // A raw '+' must not appear because parseLocation reads '+' as a blank, so an unencoded "1+1"
    // would come back as "1 1".
    QVERIFY(!location.contains(QLatin1Char('+')));

    const ParsedLocation parsed = parseLocation(location);
    QCOMPARE(parsed.path, QStringLiteral("/dicomViewer"));
    QCOMPARE(parsed.queryParameters.value(QStringLiteral("filePath")).toString(), value);
    QCOMPARE(parsed.queryParameters.value(QStringLiteral("serverId")).toString(), QStringLiteral("s&1"));

    // Through the router too: what the page reads is what was sent.
    std::unique_ptr<Router> router(createRouter(AppStateNotifier::instance()));
    // "DicomViewer" is the route at "/dicomViewer", so the location the router builds must match
    // what buildLocation produced from the same parameters.
    router->pushNamed(QStringLiteral("DicomViewer"), params);
    PlaceholderPage *page = shownPage(router.get());
    QVERIFY(page);
    QCOMPARE(page->parameters().textParam(QStringLiteral("filePath")), std::optional<QString>(value));
    QCOMPARE(router->location(), location);
}

void TestRouter::location_parsesForeignEncodings_data()
{
    QTest::addColumn<QString>("location");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("source");
    // These are forms that other producers may send: '+' is read as a blank while "%2B" is a plus,
    // a fragment is dropped, a trailing slash is removed from the path, the last of several equal
    // keys wins, a key with no '=' gives empty text, and an empty location parses as "/" with no
    // source.
    QTest::newRow("plus is a blank") << "/gallery?source=a+b" << "/gallery" << "a b";
    QTest::newRow("encoded plus") << "/gallery?source=a%2Bb" << "/gallery" << "a+b";
    QTest::newRow("fragment dropped") << "/gallery?source=pacs#top" << "/gallery" << "pacs";
    QTest::newRow("trailing slash") << "/gallery/?source=x" << "/gallery" << "x";
    QTest::newRow("last repeat wins") << "/gallery?source=a&source=b" << "/gallery" << "b";
    QTest::newRow("no value") << "/gallery?source" << "/gallery" << "";
    QTest::newRow("empty is root") << "" << "/" << QString();
}

void TestRouter::location_parsesForeignEncodings()
{
    QFETCH(QString, location);
    QFETCH(QString, path);
    QFETCH(QString, source);
    const ParsedLocation parsed = parseLocation(location);
    QCOMPARE(parsed.path, path);
    QCOMPARE(parsed.queryParameters.value(QStringLiteral("source")).toString(), source);
}

void TestRouter::matchRoutePath_table_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("index");
    // Matching compares whole paths, case-sensitively, allowing only a single trailing slash, and
    // gives the index of the match in the list or -1 otherwise: "/homePage/" gives 1, while
    // "/homepage", "/homePageX" and "/homePage/more" each give -1.
    QTest::newRow("root") << "/" << 0;
    QTest::newRow("exact") << "/homePage" << 1;
    QTest::newRow("trailing slash") << "/homePage/" << 1;
    QTest::newRow("case differs") << "/homepage" << -1;
    QTest::newRow("prefix only") << "/homePageX" << -1;
    QTest::newRow("deeper") << "/homePage/more" << -1;
}

void TestRouter::matchRoutePath_table()
{
    QFETCH(QString, path);
    QFETCH(int, index);
    QCOMPARE(matchRoutePath({QStringLiteral("/"), QStringLiteral("/homePage")}, path), index);
}

void TestRouter::start_showsPrivacyUntilAccepted()
{
    std::unique_ptr<Router> router(createRouter(AppStateNotifier::instance()));
    // Creating a router also registers it with the application navigator key, which is how pages
    // that are not yet shown find it.
    QCOMPARE(appNavigatorKey().router(), router.get());
    // A page not yet shown reaches its router through the key.
    QCOMPARE(Router::of(router->currentPage()), router.get());
    QCOMPARE(router->location(), QStringLiteral("/"));
    // Before acceptance, "/" is the "_initialize" route and shows the privacy page in its required
    // mode: an accept button and no back button, so the user cannot leave without accepting.
    QCOMPARE(router->currentState().name, QStringLiteral("_initialize"));
    auto *privacy = qobject_cast<PrivacyPageWidget *>(router->currentPage());
    QVERIFY(privacy && privacy->requireAccept());
    QVERIFY(privacy->findChild<QPushButton *>(QStringLiteral("acceptButton")));
    QVERIFY(!privacy->findChild<QAbstractButton *>(QStringLiteral("backButton")));

    // Writing the flag to the store alone does not change the notifier; the acceptance must be
    // loaded again before a new router puts the home page at "/".
    m_store->setBool(AppStateNotifier::privacyAcceptedKey, true);
    syncWait(AppStateNotifier::instance()->loadPrivacyAcceptance());
    std::unique_ptr<Router> accepted(createRouter(AppStateNotifier::instance()));
    QVERIFY(showsHome(accepted.get()));
}

void TestRouter::unknownLocation_showsHome_evenBeforeAcceptance()
{
    QVERIFY(!AppStateNotifier::instance()->privacyAccepted());
    std::unique_ptr<Router> router(createRouter(AppStateNotifier::instance()));
    // An unknown path still shows the home page, even while privacy is unaccepted, with an empty
    // route name; the location keeps the unknown text, query included, exactly as given.
    router->go(QStringLiteral("/noSuchPage?x=1"));
    QVERIFY(showsHome(router.get()));
    QCOMPARE(router->currentState().name, QString());
    QCOMPARE(router->location(), QStringLiteral("/noSuchPage?x=1"));

    // ignoreMessage both hides the warning and fails the test if it is not logged; the unknown
    // name pushes nothing, so depth stays at the single start page.
    QTest::ignoreMessage(QtWarningMsg, "router: no route named NoSuchName");
    router->pushNamed(QStringLiteral("NoSuchName"));
    QCOMPARE(router->depth(), 1);
}

void TestRouter::namedRoutes_reachTheirPages()
{
    std::unique_ptr<Router> router(createRouter(AppStateNotifier::instance()));
    const QList<QPair<QString, QString>> expected = {
        {"_initialize", "/"}, {"HomePage", "/homePage"}, {"Gallery", "/gallery"},
        {"DicomViewer", "/dicomViewer"}, {"ServerSettings", "/serverSettings"},
        {"CreatePatient", "/createPatient"}, {"Upload", "/upload"}, {"Settings", "/settings"},
        {"PrivacyPage", "/privacyPage"}};
    // Route order is checked index by index, not just the set of names and paths.
    QCOMPARE(router->routes().size(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        QCOMPARE(router->routes().at(i).name, expected.at(i).first);
        QCOMPARE(router->routes().at(i).path, expected.at(i).second);
    }
    // Pushed above the start page, hence depth 2; opened this way the privacy page shows a back
    // button and no accept button.
    router->pushNamed(QStringLiteral("PrivacyPage"));
    // Opened from the settings page: no accept button, a way back.
    auto *privacy = qobject_cast<PrivacyPageWidget *>(router->currentPage());
    QVERIFY(privacy && !privacy->requireAccept());
    QVERIFY(!privacy->findChild<QPushButton *>(QStringLiteral("acceptButton")));
    QVERIFY(privacy->findChild<QAbstractButton *>(QStringLiteral("backButton")));
    QCOMPARE(router->depth(), 2);
}

void TestRouter::extraValue_winsOverQuery()
{
    std::unique_ptr<Router> router(createRouter(AppStateNotifier::instance()));
    const QVariantMap query{{QStringLiteral("serverId"), QStringLiteral("from-query")},
                            {QStringLiteral("source"), QStringLiteral("pacs")}};
    const QVariantMap extra{{QStringLiteral("serverId"), QStringLiteral("from-extra")},
                            {QStringLiteral("count"), qint64(3)}};
    router->pushNamed(QStringLiteral("Upload"), query, extra);
    const RouteParameters &params = shownPage(router.get())->parameters();
    // When a key is in both the query and the extra map, getParam returns the extra value; keys
    // found in only one of them come from there.
    QCOMPARE(params.getParam(QStringLiteral("serverId")), QVariant(QStringLiteral("from-extra")));
    QCOMPARE(params.getParam(QStringLiteral("source")), QVariant(QStringLiteral("pacs")));
    // Non-text values come back unchanged; a missing one is none.
    QCOMPARE(params.getParam(QStringLiteral("count")), QVariant(qint64(3)));
    // textParam gives none for a value that is not text, even though getParam returns it.
    QCOMPARE(params.textParam(QStringLiteral("count")), std::nullopt);
    QVERIFY(params.getParam(QStringLiteral("patientId")).isNull());
    // The extra value is not part of the location.
    QCOMPARE(router->location(), QStringLiteral("/upload?serverId=from-query&source=pacs"));

    // Each navigation has its own extra value.
    router->pushNamed(QStringLiteral("Upload"), query);
    // This push passes no extra map, so serverId comes from the query again: an extra value does
    // not carry over from the previous navigation.
    QCOMPARE(shownPage(router.get())->parameters().getParam(QStringLiteral("serverId")),
             QVariant(QStringLiteral("from-query")));
}

void TestRouter::filePathsExtra_onlyWhenAList()
{
    // Built straight from a RouterState, with no router involved.
    RouterState state;
    state.queryParameters.insert(QStringLiteral("filePath"), QStringLiteral("/a.dcm"));
    state.extra = QVariantMap{{QStringLiteral("filePaths"), QVariantList{QStringLiteral("/a.dcm"), QStringLiteral("/b.dcm")}}};
    // extraTextList gives a list only when the extra map holds a list under that key.
    QCOMPARE(RouteParameters(state).extraTextList(QStringLiteral("filePaths")),
             std::optional<QStringList>(QStringList{QStringLiteral("/a.dcm"), QStringLiteral("/b.dcm")}));

    state.extra = QVariantMap{{QStringLiteral("filePaths"), QStringLiteral("/a.dcm")}};
    // A single string under "filePaths" does not count as a list, even though the same path is
    // reachable as the query's filePath.
    QCOMPARE(RouteParameters(state).extraTextList(QStringLiteral("filePaths")), std::nullopt);
    QCOMPARE(RouteParameters(state).textParam(QStringLiteral("filePath")), std::optional<QString>(QStringLiteral("/a.dcm")));

    state.extra = QVariant();
    QCOMPARE(RouteParameters(state).extraTextList(QStringLiteral("filePaths")), std::nullopt);
    // An extra value that is not a map counts as none.
    state.extra = QStringLiteral("not a map");
    QVERIFY(RouteStateExtensions::extraMap(state).isEmpty());
    // With the extra value ignored, allParams still holds the query keys, here just filePath.
    QCOMPARE(RouteStateExtensions::allParams(state).keys(), QStringList{QStringLiteral("filePath")});
}

void TestRouter::safePop_backOrToStart()
{
    std::unique_ptr<Router> router(createRouter(AppStateNotifier::instance()));
    RouterView view(router.get());
    // A second router exists so that the lookup below has two routers to choose from and must pick
    // the one owning the view.
    std::unique_ptr<Router> other(createRouter(AppStateNotifier::instance()));
    router->go(QStringLiteral("/settings"));
    // A shown page finds the router of its view, not the application's.
    QCOMPARE(Router::of(router->currentPage()), router.get());
    QCOMPARE(appNavigatorKey().currentContext(), nullptr);
    QCOMPARE(router->depth(), 1);
    QPointer<QWidget> settings = router->currentPage();

    // With only one page on the stack there is nothing to go back to, so safePop resets to the
    // start location: depth stays 1 and the location becomes "/". The old widget is deleted later,
    // after its handler ends, so QTRY runs the event loop until the pointer clears.
    safePop(settings);
    QCOMPARE(router->depth(), 1);
    QCOMPARE(router->location(), QStringLiteral("/"));
    QCOMPARE(view.currentWidget(), router->currentPage());
    QTRY_VERIFY(!settings);  // deleted once its handler is done

    router->pushNamed(QStringLiteral("Upload"), {{QStringLiteral("serverId"), QStringLiteral("7")}});
    QCOMPARE(router->depth(), 2);
    QWidget *upload = router->currentPage();
    QCOMPARE(view.currentWidget(), upload);
    // Exactly one locationChanged is expected for the pop that the back button causes.
    QSignalSpy moved(router.get(), &Router::locationChanged);
    // The back button of the page is safePop.
    upload->findChild<QPushButton *>(QStringLiteral("backButton"))->click();
    QCOMPARE(router->depth(), 1);
    QCOMPARE(router->location(), QStringLiteral("/"));
    QCOMPARE(moved.size(), 1);
    QCOMPARE(view.currentWidget(), router->currentPage());
}

void TestRouter::pushNamedAndWait_endsWhenItsPageLeaves()
{
    std::unique_ptr<Router> router(createRouter(AppStateNotifier::instance()));
    bool ended = false;
    pushWaitAndMark(router.get(), QStringLiteral("Upload"), &ended);
    QCOMPARE(router->currentState().name, QStringLiteral("Upload"));
    // A page pushed above it and popped again is not its leaving.
    router->pushNamed(QStringLiteral("CreatePatient"));
    router->pop();
    // The short wait lets the coroutine resume if the inner pop had wrongly ended the wait; ended
    // must still be false afterwards.
    QTest::qWait(5);
    QVERIFY(!ended);
    // Popping the awaited Upload page is what ends the wait.
    router->pop();
    QTRY_VERIFY(ended);

    // Replaced by go(), or the router gone.
    ended = false;
    pushWaitAndMark(router.get(), QStringLiteral("Upload"), &ended);
    // go() replaces the stack, which also counts as the awaited page leaving.
    router->go(QStringLiteral("/createPatient"));
    QTRY_VERIFY(ended);
    ended = false;
    pushWaitAndMark(router.get(), QStringLiteral("Upload"), &ended);
    QTest::qWait(5);
    QVERIFY(!ended);
    // Destroying the router also releases a pending wait.
    router.reset();
    QTRY_VERIFY(ended);

    // Nothing pushed: done at once.
    std::unique_ptr<Router> other(createRouter(AppStateNotifier::instance()));
    ended = false;
    QTest::ignoreMessage(QtWarningMsg, "router: no route named NoSuchName");
    // An unknown name pushes nothing, so the wait is done before the call returns; plain QVERIFY,
    // not QTRY, checks that no event loop turn was needed.
    pushWaitAndMark(other.get(), QStringLiteral("NoSuchName"), &ended);
    QVERIFY(ended);
}

void TestRouter::acceptPrivacy_onStartPage_leavesHomeShown()
{
    std::unique_ptr<Router> router(createRouter(AppStateNotifier::instance()));
    RouterView view(router.get());
    // The view is shown so that the accept button's click runs as it would on screen.
    view.show();
    QPointer<PrivacyPageWidget> privacy = qobject_cast<PrivacyPageWidget *>(router->currentPage());
    QVERIFY(privacy);

    // Accepting replaces the privacy page with home at "/homePage"; the privacy widget is deleted
    // later, hence QTRY, and a view count of 1 shows its widget also left the view.
    privacy->findChild<QPushButton *>(QStringLiteral("acceptButton"))->click();
    QTRY_VERIFY(!privacy);
    QCOMPARE(router->location(), QStringLiteral("/homePage"));
    QVERIFY(showsHome(router.get()));
    QCOMPARE(view.currentWidget(), router->currentPage());
    QCOMPARE(view.count(), 1);

    // "/" itself is the home page from now on.
    router->go(QStringLiteral("/"));
    QVERIFY(showsHome(router.get()));
}

void TestRouter::acceptPrivacy_storesFlagAndNotifies()
{
    std::unique_ptr<Router> router(createRouter(AppStateNotifier::instance()));
    router->pushNamed(QStringLiteral("Settings"));
    QPointer<QWidget> settings = router->currentPage();
    // The first page is the start page at "/", lying under the pushed Settings page.
    QPointer<QWidget> start = router->pages().first();
    QSignalSpy changed(AppStateNotifier::instance(), &AppStateNotifier::changed);

    // acceptPrivacy writes true under privacyAcceptedKey and emits changed exactly once.
    syncWait(AppStateNotifier::instance()->acceptPrivacy());
    QCOMPARE(changed.size(), 1);
    QCOMPARE(m_store->getBool(AppStateNotifier::privacyAcceptedKey), std::optional<bool>(true));
    // Only the page at "/" is built again; the page above keeps its widget.
    QCOMPARE(router->currentPage(), settings.data());
    QVERIFY(qobject_cast<HomePageWidget *>(router->pages().first()));
    // The replaced start widget is deleted later, so QTRY waits for the event loop.
    QTRY_VERIFY(!start);

    // A failed write still lets the user in for this run.
    syncWait(AppStateNotifier::instance()->loadPrivacyAcceptance());
    m_store = std::make_unique<MemoryShellSettings>();
    // The new store refuses writes, so storing the acceptance fails and logs a warning, yet the
    // notifier's in-memory flag is still set.
    m_store->setFailWrites(true);
    ShellSettings::setDefaultStore(m_store.get());
    syncWait(AppStateNotifier::instance()->loadPrivacyAcceptance());
    QVERIFY(!AppStateNotifier::instance()->privacyAccepted());
    QTest::ignoreMessage(QtWarningMsg, "privacy: the acceptance could not be stored");
    syncWait(AppStateNotifier::instance()->acceptPrivacy());
    QVERIFY(AppStateNotifier::instance()->privacyAccepted());
}

void TestRouter::launchURL_reportsFailureText()
{
    RecordingLauncher launcher;
    // launchURL opens through the installed launcher; it is uninstalled at the end so no later
    // code reaches this local object.
    UrlLauncher::setInstance(&launcher);
    syncWait(launchURL(QStringLiteral("https://velmora.app/apps/velmora/")));
    QCOMPARE(launcher.launched, QList<QUrl>{QUrl(QStringLiteral("https://velmora.app/apps/velmora/"))});

    launcher.failWith = QStringLiteral("no browser");
    try {
        // A failed launch raises LaunchUrlError whose message is "Could not launch <text>:
        // <reason>", with the reason taken from the launcher.
        syncWait(launchURL(QStringLiteral("https://velmora.app/x")));
        QFAIL("a failed launch must raise");
    } catch (const LaunchUrlError &error) {
        QCOMPARE(error.message(), QStringLiteral("Could not launch https://velmora.app/x: no browser"));
    }

    // Text that is no address never reaches the launcher.
    launcher.launched.clear();
    bool raised = false;
    try {
        syncWait(launchURL(QStringLiteral("not a url")));
    } catch (const LaunchUrlError &error) {
        // Only the prefix is checked; the reason after the colon for a text that is no address is
        // not fixed here.
        raised = error.message().startsWith(QStringLiteral("Could not launch not a url: "));
    }
    QVERIFY(raised);
    QVERIFY(launcher.launched.isEmpty());

    // Callers that do not wait get the failure in the log only.
    QTest::ignoreMessage(QtWarningMsg, "Could not launch https://velmora.app/y: no browser");
    // The background form reports the failure as a warning with the same message instead of
    // raising; failWith is still set, so the launch fails.
    launchURLInBackground(QStringLiteral("https://velmora.app/y"));
    UrlLauncher::setInstance(nullptr);
}

void TestRouter::createModel_initialisesEachModelOnce()
{
    QWidget page;
    // Each createModel call builds a new model from the factory and initialises it for the page
    // exactly once.
    auto first = createModel(&page, [] { return std::make_unique<CountingModel>(); });
    auto second = createModel(&page, [] { return std::make_unique<CountingModel>(); });
    QVERIFY(first.get() != second.get());
    QCOMPARE(first->initCount, 1);
    QCOMPARE(second->initCount, 1);
    QVERIFY(first->initialised());
    // A second _init on a model already initialised does not call initState again, so the count
    // stays 1.
    first->_init(&page);
    QCOMPARE(first->initCount, 1);
}

void TestRouter::safeSetState_skipsClosedPage()
{
    auto *page = new QWidget;
    QPointer<QWidget> guard(page);
    int runs = 0;
    // safeSetState runs the callback only while the guarded widget exists and returns whether it
    // ran; QPointer goes null on delete, so the second call skips it and runs stays 1.
    QVERIFY(safeSetState(guard, [&] { ++runs; }));
    delete page;
    QVERIFY(!safeSetState(guard, [&] { ++runs; }));
    QCOMPARE(runs, 1);
}

void TestRouter::dialogActions_mapToAnswers()
{
    QDialog dialog;
    // Each answer needs the dialog opened again, since every close action ends it.
    dialog.open();
    DialogActions::closeWithTrue(&dialog);
    // closeWithTrue maps to true and closeWithFalse to false. Both closeWithoutResult and a plain
    // reject map to none, and answerOf sees only the result code, so closeWithFalse must leave a
    // code different from the one reject sets.
    QCOMPARE(DialogActions::answerOf(dialog.result()), std::optional<bool>(true));
    dialog.open();
    DialogActions::closeWithFalse(&dialog);
    QCOMPARE(DialogActions::answerOf(dialog.result()), std::optional<bool>(false));
    dialog.open();
    DialogActions::closeWithoutResult(&dialog);
    QCOMPARE(DialogActions::answerOf(dialog.result()), std::nullopt);
    dialog.open();
    dialog.reject();  // Escape or a click outside
    QCOMPARE(DialogActions::answerOf(dialog.result()), std::nullopt);
}

QTEST_MAIN(TestRouter)
#include "tst_router.moc"
