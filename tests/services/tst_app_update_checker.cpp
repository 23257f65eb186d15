// The update check against a scripted feed on loopback: the version
// comparison, the feed's stops and failures, the time limit, and the dialog's
// actions with what they may open.

#include "plugins/dcmtk_bridge/sync_wait.h"
#include "services/app_update_checker.h"
#include "shell/app_update_prompt.h"
#include "shell/update_dialog.h"
#include "shell/url_launcher.h"
#include "support/free_port.h"
#include "support/log_capture.h"
#include "support/scripted_http_server.h"

#include <QLabel>
#include <QPushButton>
#include <QtTest>

namespace {
using Reply = ScriptedHttpServer::Reply;
// The path every feed reply is scripted on and counted at, under the base URL that init points the
// checker to.
const QByteArray feedTarget = "/apps/versions.json";

// Records every address it is asked to open instead of opening it. init installs it as the
// UrlLauncher instance, so dialog buttons and _openUrl are checked by what lands in launched.
class RecordingLauncher : public UrlLauncher {
public:
    // Returns nullopt for every address; the tests read only the recorded list.
    std::optional<QString> launch(const QUrl &url) override
    {
        launched.append(url);
        return std::nullopt;
    }
    QList<QUrl> launched;
};

// Nests one raw entry under "velmora" and a platform key; feedWith("{}") gives {"velmora":
// {"linux": {}}}. Passing "windows" leaves the linux key absent, which is how the other-platform
// row is built.
QByteArray feedWith(const QByteArray &entry, const QByteArray &platform = "linux")
{
    return "{\"velmora\": {\"" + platform + "\": " + entry + "}}";
}

QStringList failures(const LogCapture &log)
{
    // filter keeps lines containing the prefix anywhere, so unrelated logging never changes the
    // comparisons.
    return log.lines().filter(QStringLiteral("Update check failed: "));
}

// The dialog on show; a closed one may linger until its deletion.
UpdateDialog *shownDialog(const QWidget *page)
{
    // findChildren searches all descendants, and the first visible dialog wins; null until one is
    // shown, which QTRY_VERIFY polls on.
    for (UpdateDialog *dialog : page->findChildren<UpdateDialog *>())
        if (dialog->isVisible()) return dialog;
    return nullptr;
}

QStringList buttonTexts(const UpdateDialog *dialog)
{
    QStringList texts;
    // Captions come in the order actionButtons returns them, and the dialog rows compare that
    // order exactly.
    for (const QPushButton *button : dialog->actionButtons()) texts << button->text();
    return texts;
}
}  // namespace

class TestAppUpdateChecker : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void isNewerVersion_table_data();
    void isNewerVersion_table();
    void buildNumber_notWholeIsZero();

    void fetch_feeds_data();
    void fetch_feeds();
    void fetch_lateAnswer_logsTimeout();
    void fetch_refusedConnection_logsFailure();
    void fetch_oversizedBody_isRefused();

    void dialog_actionsPerFeed_data();
    void dialog_actionsPerFeed();
    void dialog_pressOutside_closesWithoutOpening();
    void check_contextGone_showsNothing();
    void openUrl_onlyHttps_data();
    void openUrl_onlyHttps();

private:
    // A fresh server for each test function, made in init and dropped in cleanup, so scripted
    // replies and request counts never carry over.
    std::unique_ptr<ScriptedHttpServer> m_http;
    // One launcher shared by all test functions; init clears its list.
    RecordingLauncher m_launcher;
};

void TestAppUpdateChecker::init()
{
    // QVERIFY in init aborts the test function if the loopback server cannot listen.
    m_http = std::make_unique<ScriptedHttpServer>();
    QVERIFY(m_http->listen());
    AppUpdateChecker::setBaseUrl(m_http->baseUrl());
    // A generous 5000 ms limit; only the time-limit test shortens it.
    AppUpdateChecker::setTimeout(std::chrono::milliseconds(5000));
    // Running version 2.4.1 with build 7 is the baseline that the feed rows and the dialog's
    // version labels compare against.
    QCoreApplication::setApplicationVersion(QStringLiteral("2.4.1"));
    AppUpdateChecker::setRunningBuildText(QStringLiteral("7"));
    m_launcher.launched.clear();
    UrlLauncher::setInstance(&m_launcher);
}

void TestAppUpdateChecker::cleanup()
{
    // Undoes init's global settings, leaving resetForTests to restore the checker's defaults
    // before the server goes away.
    UrlLauncher::setInstance(nullptr);
    AppUpdateChecker::resetForTests();
    m_http.reset();
}

// Parts compare as numbers, major first: "2.9.0" against "2.10.0" is newer because 10 > 9, though
// as text "10" sorts before "9". The build only decides when the parts compared are equal, so
// 2.4.0 with build 99 is still older than 2.4.1 with build 7.
void TestAppUpdateChecker::isNewerVersion_table_data()
{
    QTest::addColumn<QString>("running");
    QTest::addColumn<qint64>("runningBuild");
    QTest::addColumn<QString>("published");
    QTest::addColumn<qint64>("publishedBuild");
    QTest::addColumn<bool>("newer");
    QTest::newRow("same version, later build") << "2.4.1" << qint64(7) << "2.4.1" << qint64(8) << true;
    QTest::newRow("same version, same build") << "2.4.1" << qint64(7) << "2.4.1" << qint64(7) << false;
    QTest::newRow("older version, higher build") << "2.4.1" << qint64(7) << "2.4.0" << qint64(99) << false;
    QTest::newRow("short newer version, no build") << "2.4.1" << qint64(7) << "2.5" << qint64(0) << true;
    QTest::newRow("fourth part ignored") << "2.4.1" << qint64(7) << "2.4.1.9" << qint64(7) << false;
    QTest::newRow("major decides first") << "2.9.9" << qint64(7) << "3.0.0" << qint64(0) << true;
    QTest::newRow("numeric, not text, order") << "2.9.0" << qint64(0) << "2.10.0" << qint64(0) << true;
    // "3-beta" is not a whole number, so the major is 0 and 0.9.9 is older than 2.4.1, whatever
    // the build.
    QTest::newRow("non-number part is 0") << "2.4.1" << qint64(7) << "3-beta.9.9" << qint64(99) << false;
    // On the running side "1-rc" reads as 0, so the running version counts as 2.4.0 and the
    // published 2.4.1 is newer.
    QTest::newRow("running non-number part is 0") << "2.4.1-rc" << qint64(7) << "2.4.1" << qint64(7) << true;
    // An empty running version reads as 0.0.0, so any real version is newer.
    QTest::newRow("empty running version") << "" << qint64(0) << "0.0.1" << qint64(0) << true;
}

void TestAppUpdateChecker::isNewerVersion_table()
{
    QFETCH(QString, running);
    QFETCH(qint64, runningBuild);
    QFETCH(QString, published);
    QFETCH(qint64, publishedBuild);
    QFETCH(bool, newer);
    QCOMPARE(AppUpdateChecker::_isNewerVersion(running, runningBuild, published, publishedBuild), newer);
}

// Only whole numbers count: "7.5", "abc" and an empty string all give 0. runningBuild reads the
// text set by setRunningBuildText through the same rule, so "nightly" gives 0.
void TestAppUpdateChecker::buildNumber_notWholeIsZero()
{
    QCOMPARE(AppUpdateChecker::parseBuildNumber(QStringLiteral("12")), qint64(12));
    QCOMPARE(AppUpdateChecker::parseBuildNumber(QStringLiteral("7.5")), qint64(0));
    QCOMPARE(AppUpdateChecker::parseBuildNumber(QStringLiteral("abc")), qint64(0));
    QCOMPARE(AppUpdateChecker::parseBuildNumber(QString()), qint64(0));
    AppUpdateChecker::setRunningBuildText(QStringLiteral("nightly"));
    QCOMPARE(AppUpdateChecker::runningBuild(), qint64(0));
}

// Each row holds the status, the body, whether an update is offered, the build it carries and the
// start of the one failure line expected. A 404 or a missing entry gives no offer and logs
// nothing; type mismatches and an unparsable body each log one line.
void TestAppUpdateChecker::fetch_feeds_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("offered");
    QTest::addColumn<qint64>("build");
    QTest::addColumn<QString>("failure");  // the logged line, empty when none

    const QByteArray dl = "\"downloadUrl\": \"https://velmora.app/dl/app.AppImage\"";
    QTest::newRow("newer build") << 200 << feedWith("{\"version\": \"2.4.1\", \"build\": 8, " + dl + "}")
                                 << true << qint64(8) << QString();
    // The JSON number 8.9 is offered as build 8, which still beats the running build 7.
    QTest::newRow("fraction cut to whole") << 200 << feedWith("{\"version\": \"2.4.1\", \"build\": 8.9, " + dl + "}")
                                           << true << qint64(8) << QString();
    QTest::newRow("same build") << 200 << feedWith("{\"version\": \"2.4.1\", \"build\": 7, " + dl + "}") << false
                                << qint64(0) << QString();
    // A missing version is taken as the running 2.4.1, so build 9 against 7 decides.
    QTest::newRow("no version is the running one")
        << 200 << feedWith("{\"build\": 9, " + dl + "}") << true << qint64(9) << QString();
    // Even a far newer version is not offered without a download address, and an empty address
    // counts as none.
    QTest::newRow("no downloadUrl") << 200 << feedWith("{\"version\": \"9.0.0\", \"build\": 1}") << false
                                    << qint64(0) << QString();
    QTest::newRow("empty downloadUrl") << 200 << feedWith("{\"version\": \"9.0.0\", \"downloadUrl\": \"\"}")
                                       << false << qint64(0) << QString();
    QTest::newRow("only another platform") << 200 << feedWith("{\"version\": \"9.0.0\", " + dl + "}", "windows")
                                           << false << qint64(0) << QString();
    QTest::newRow("no program entry") << 200 << QByteArray("{\"other\": {}}") << false << qint64(0) << QString();
    QTest::newRow("404") << 404 << feedWith("{\"version\": \"9.0.0\", " + dl + "}") << false << qint64(0)
                         << QString();
    QTest::newRow("version as number") << 200 << feedWith("{\"version\": 3, " + dl + "}") << false << qint64(0)
                                       << "Update check failed: velmora.linux.version is a number, not a text";
    QTest::newRow("build as text") << 200 << feedWith("{\"version\": \"9.0\", \"build\": \"8\", " + dl + "}")
                                   << false << qint64(0)
                                   << "Update check failed: velmora.linux.build is a text, not a number";
    // Types are checked even when the entry could not be offered for lack of downloadUrl, so a
    // numeric debUrl still logs.
    QTest::newRow("wrong type even without download")
        << 200 << feedWith("{\"version\": \"9.0\", \"debUrl\": 5}") << false << qint64(0)
        << "Update check failed: velmora.linux.debUrl is a number, not a text";
    QTest::newRow("platform entry a list") << 200 << feedWith("[]") << false << qint64(0)
                                           << "Update check failed: velmora.linux is a list, not an object";
    // Only this prefix is matched, because the parser's own error text follows it.
    QTest::newRow("not JSON") << 200 << QByteArray("<html>maintenance</html>") << false << qint64(0)
                              << "Update check failed: the feed is not JSON: ";
}

void TestAppUpdateChecker::fetch_feeds()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, offered);
    QFETCH(qint64, build);
    QFETCH(QString, failure);
    m_http->on("GET", feedTarget, Reply::json(body, status));

    LogCapture log;
    const std::optional<AppUpdateInfo> info = syncWait(AppUpdateChecker::fetchUpdate());
    // Exactly one GET for each check, whatever the status or body.
    QCOMPARE(m_http->count("GET", feedTarget), 1);
    QCOMPARE(info.has_value(), offered);
    if (offered) {
        QCOMPARE(info->build, build);
        // An offer carries the running version and build from init next to the feed's values.
        QCOMPARE(info->runningVersion, QStringLiteral("2.4.1"));
        QCOMPARE(info->runningBuild, qint64(7));
        QCOMPARE(info->downloadUrl, QStringLiteral("https://velmora.app/dl/app.AppImage"));
    }
    if (failure.isEmpty()) {
        QCOMPARE(failures(log), QStringList());
    } else {
        QCOMPARE(failures(log).size(), 1);
        // startsWith lets the parser's detail follow the prefix; on failure the whole line is
        // printed.
        QVERIFY2(failures(log).first().startsWith(failure), qPrintable(failures(log).first()));
    }
}

void TestAppUpdateChecker::fetch_lateAnswer_logsTimeout()
{
    const QByteArray newer = feedWith("{\"version\": \"9.0.0\", \"downloadUrl\": \"https://velmora.app/dl\"}");
    Reply late = Reply::json(newer);
    // 3000 ms is far past the 150 ms limit, so the time limit fires first.
    late.delayMs = 3000;
    m_http->on("GET", feedTarget, late);
    AppUpdateChecker::setTimeout(std::chrono::milliseconds(150));

    QWidget page;
    LogCapture log;
    syncWait(AppUpdatePrompt::check(&page));
    QCOMPARE(failures(log), QStringList{QStringLiteral("Update check failed: no answer within 150 ms")});
    // findChild finds any UpdateDialog, shown or not, so none was created at all.
    QVERIFY(!page.findChild<UpdateDialog *>());

    // Silence after the request counts the same.
    log.clear();
    Reply silent;
    silent.silent = true;
    m_http->on("GET", feedTarget, silent);
    // The second check calls fetchUpdate directly, without the prompt.
    QVERIFY(!syncWait(AppUpdateChecker::fetchUpdate()));
    QCOMPARE(failures(log), QStringList{QStringLiteral("Update check failed: no answer within 150 ms")});
}

void TestAppUpdateChecker::fetch_refusedConnection_logsFailure()
{
    // freeTcpPort gives a port nothing listens on, so the connection is refused. Only "refused" is
    // matched, case-insensitively, because the wording comes from the network stack.
    AppUpdateChecker::setBaseUrl(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(freeTcpPort())));
    LogCapture log;
    QVERIFY(!syncWait(AppUpdateChecker::fetchUpdate()));
    QCOMPARE(failures(log).size(), 1);
    QVERIFY(failures(log).first().contains(QStringLiteral("refused"), Qt::CaseInsensitive));
}

void TestAppUpdateChecker::fetch_oversizedBody_isRefused()
{
    QByteArray padded = feedWith("{\"version\": \"9.0.0\", \"downloadUrl\": \"https://velmora.app/dl\"}");
    // Spaces keep the body valid JSON but push it past maxFeedBytes by the feed's own length, so
    // the refusal is about size, not parsing. The logged line names the limit.
    padded.append(QByteArray(AppUpdateChecker::maxFeedBytes, ' '));
    m_http->on("GET", feedTarget, Reply::json(padded));
    LogCapture log;
    QVERIFY(!syncWait(AppUpdateChecker::fetchUpdate()));
    QCOMPARE(failures(log),
             QStringList{QStringLiteral("Update check failed: the answer is larger than %1 bytes")
                             .arg(AppUpdateChecker::maxFeedBytes)});
}

// Rows hold the feed's address fields, the captions in order and the address the main button must
// open. The main button reads "Download" when only downloadUrl is given and "AppImage" once a
// package address is present; "Later" comes first. The empty debUrl in the rpm row counts as
// absent.
void TestAppUpdateChecker::dialog_actionsPerFeed_data()
{
    QTest::addColumn<QByteArray>("urls");
    QTest::addColumn<QStringList>("buttons");
    QTest::addColumn<QString>("main");
    QTest::newRow("download only") << QByteArray("\"downloadUrl\": \"https://velmora.app/dl/setup\"")
                                   << QStringList{"Later", "Download"} << "https://velmora.app/dl/setup";
    QTest::newRow("deb only") << QByteArray("\"downloadUrl\": \"https://velmora.app/dl/a.AppImage\", "
                                            "\"debUrl\": \"https://velmora.app/dl/a.deb\"")
                              << QStringList{"Later", ".deb", "AppImage"} << "https://velmora.app/dl/a.AppImage";
    QTest::newRow("rpm only") << QByteArray("\"downloadUrl\": \"https://velmora.app/dl/a.AppImage\", "
                                            "\"rpmUrl\": \"https://velmora.app/dl/a.rpm\", \"debUrl\": \"\"")
                              << QStringList{"Later", ".rpm", "AppImage"} << "https://velmora.app/dl/a.AppImage";
    QTest::newRow("all three") << QByteArray("\"downloadUrl\": \"https://velmora.app/dl/a.AppImage\", "
                                             "\"debUrl\": \"https://velmora.app/dl/a.deb\", "
                                             "\"rpmUrl\": \"https://velmora.app/dl/a.rpm\"")
                               << QStringList{"Later", ".deb", ".rpm", "AppImage"}
                               << "https://velmora.app/dl/a.AppImage";
}

void TestAppUpdateChecker::dialog_actionsPerFeed()
{
    QFETCH(QByteArray, urls);
    QFETCH(QStringList, buttons);
    QFETCH(QString, main);
    m_http->on("GET", feedTarget,
               Reply::json(feedWith("{\"version\": \"2.5.0\", \"releaseNotes\": \"<b>Faster</b> loading\", " +
                                    urls + "}")));
    QWidget page;
    page.resize(800, 600);
    page.show();
    // The check runs unawaited; QTRY_VERIFY spins the event loop until the dialog appears, and the
    // task is awaited only after a button has closed it.
    QCoro::Task<> task = AppUpdatePrompt::check(&page);
    QTRY_VERIFY(shownDialog(&page));
    // A QPointer turns null once the dialog is deleted, which lets QTRY_VERIFY(!dialog) below wait
    // for the deletion.
    QPointer<UpdateDialog> dialog = shownDialog(&page);
    QCOMPARE(buttonTexts(dialog), buttons);

    // The versions and the notes, as plain text.
    QStringList versions;
    // Two labels share the name versionValue: the running version, then the published one.
    for (const QLabel *label : dialog->findChildren<QLabel *>(QStringLiteral("versionValue")))
        versions << label->text();
    QCOMPARE(versions, (QStringList{QStringLiteral("2.4.1"), QStringLiteral("2.5.0")}));
    const QLabel *notes = dialog->findChild<QLabel *>(QStringLiteral("releaseNotes"));
    QVERIFY(notes);
    QCOMPARE(notes->textFormat(), Qt::PlainText);
    QCOMPARE(notes->text(), QStringLiteral("<b>Faster</b> loading"));
    // The screenshot is taken only when the variable is set and only for the row that shows every
    // button.
    if (!qEnvironmentVariable("VELMORA_SCREENSHOT_DIR").isEmpty() && QTest::currentDataTag() == QByteArray("all three")) {
        QTest::qWait(200);
        dialog->grab().save(qEnvironmentVariable("VELMORA_SCREENSHOT_DIR") + QStringLiteral("/update_dialog.png"));
    }

    // "Later" opens nothing; the main button opens the main address.
    dialog->findChild<QPushButton *>(QStringLiteral("laterButton"))->click();
    syncWait(std::move(task));
    QVERIFY(m_launcher.launched.isEmpty());
    QTRY_VERIFY(!dialog);

    // Each further check fetches the feed again and shows a new dialog; shownDialog skips the
    // closed one that may still await deletion.
    task = AppUpdatePrompt::check(&page);
    QTRY_VERIFY(shownDialog(&page));
    shownDialog(&page)->findChild<QPushButton *>(QStringLiteral("downloadButton"))->click();
    syncWait(std::move(task));
    QCOMPARE(m_launcher.launched, QList<QUrl>{QUrl(main)});

    // Each package button opens its own address.
    for (const QString &name : {QStringLiteral("debButton"), QStringLiteral("rpmButton")}) {
        m_launcher.launched.clear();
        task = AppUpdatePrompt::check(&page);
        QTRY_VERIFY(shownDialog(&page));
        QPushButton *button = shownDialog(&page)->findChild<QPushButton *>(name);
        // Rows without this package button close through "Later", so the task still ends.
        if (!button) {
            shownDialog(&page)->findChild<QPushButton *>(QStringLiteral("laterButton"))->click();
            syncWait(std::move(task));
            continue;
        }
        button->click();
        syncWait(std::move(task));
        // The button's name picks the suffix its address must end with.
        const QString suffix = name == QStringLiteral("debButton") ? QStringLiteral(".deb") : QStringLiteral(".rpm");
        QCOMPARE(m_launcher.launched.size(), 1);
        QVERIFY(m_launcher.launched.first().toString().endsWith(suffix));
    }
}

void TestAppUpdateChecker::dialog_pressOutside_closesWithoutOpening()
{
    m_http->on("GET", feedTarget,
               Reply::json(feedWith("{\"version\": \"3.0.0\", \"downloadUrl\": \"https://velmora.app/dl\"}")));
    QWidget page;
    page.resize(800, 600);
    page.show();
    QCoro::Task<> task = AppUpdatePrompt::check(&page);
    QTRY_VERIFY(shownDialog(&page));
    QPointer<UpdateDialog> dialog = shownDialog(&page);
    // A press on the card itself keeps the dialog open.
    QTest::mouseClick(dialog->card(), Qt::LeftButton, {}, QPoint(5, 5));
    QVERIFY(dialog->isVisible());
    // (2, 2) is on the dialog itself, outside the card; this closes it like "Later": nothing
    // opened, dialog deleted.
    QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(2, 2));
    syncWait(std::move(task));
    QVERIFY(m_launcher.launched.isEmpty());
    QTRY_VERIFY(!dialog);
}

void TestAppUpdateChecker::check_contextGone_showsNothing()
{
    // The 200 ms delay keeps the reply from arriving until after the page is deleted.
    Reply late = Reply::json(feedWith("{\"version\": \"3.0.0\", \"downloadUrl\": \"https://velmora.app/dl\"}"));
    late.delayMs = 200;
    m_http->on("GET", feedTarget, late);
    auto *page = new QWidget;
    QCoro::Task<> task = AppUpdatePrompt::check(page);
    // The page goes away while the request is in flight: the request is still sent once, nothing
    // is logged as a failure, and no UpdateDialog appears among the top-level widgets.
    delete page;
    // Created before the await, so it catches anything logged while the reply is handled.
    LogCapture log;
    syncWait(std::move(task));
    QCOMPARE(m_http->count("GET", feedTarget), 1);
    QCOMPARE(failures(log), QStringList());
    for (QWidget *widget : QApplication::topLevelWidgets()) QVERIFY(!qobject_cast<UpdateDialog *>(widget));
}

// Only https with a host is launched; the scheme check ignores case, as the upper-case row shows.
// Any refused address logs a line with the prefix "Update download not opened".
void TestAppUpdateChecker::openUrl_onlyHttps_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("opened");
    QTest::newRow("https") << "https://velmora.app/dl/a.deb" << true;
    QTest::newRow("http") << "http://velmora.app/dl/a.deb" << false;
    QTest::newRow("file") << "file:///etc/passwd" << false;
    QTest::newRow("custom scheme") << "javascript:alert(1)" << false;
    QTest::newRow("no host") << "https:///dl" << false;
    QTest::newRow("not an address") << "velmora app" << false;
    QTest::newRow("upper-case scheme") << "HTTPS://velmora.app/dl" << true;
}

void TestAppUpdateChecker::openUrl_onlyHttps()
{
    QFETCH(QString, url);
    QFETCH(bool, opened);
    LogCapture log;
    AppUpdatePrompt::_openUrl(url);
    QCOMPARE(m_launcher.launched.size(), opened ? 1 : 0);
    QCOMPARE(log.containsPrefix(QStringLiteral("Update download not opened")), !opened);

    // Through the dialog too: a plain-http address from the feed is never launched.
    if (url.startsWith(QStringLiteral("http://"))) {
        m_launcher.launched.clear();
        // For the http row the feed still offers the update and the dialog is shown, so the
        // refusal happens when the address is opened, not when the feed is read.
        m_http->on("GET", feedTarget,
                   Reply::json(feedWith("{\"version\": \"3.0.0\", \"downloadUrl\": \"" + url.toUtf8() + "\"}")));
        QWidget page;
        page.show();
        QCoro::Task<> task = AppUpdatePrompt::check(&page);
        QTRY_VERIFY(shownDialog(&page));
        shownDialog(&page)->findChild<QPushButton *>(QStringLiteral("downloadButton"))->click();
        syncWait(std::move(task));
        QVERIFY(m_launcher.launched.isEmpty());
    }
}

// QTEST_MAIN with QtTest's widget support creates a QApplication, which the page and dialog
// widgets here need.
QTEST_MAIN(TestAppUpdateChecker)
#include "tst_app_update_checker.moc"
