// The gallery's send and import on the scripted plug-in: TLS right before
// the call, the dialogs' texts, raised errors, the page closed while the
// plug-in still works, and the refresh by a pull past the list's top; the
// source each mode gets and what it starts, and a theme change in selection.

#include "pages/gallery/gallery_page_widget.h"
#include "pages/gallery/pacs/pacs_import.h"
#include "pages/gallery/gallery_style.h"
#include "pages/gallery/local/local_files_view.h"
#include "pages/gallery/local_files_logic.h"
#include "plugins/dcmtk_bridge/sync_wait.h"
#include "services/annotation_storage_service.h"
#include "services/pacs_server_manager.h"
#include "services/standard_folders.h"
#include "shell/nav/router.h"
#include "shell/press_gestures.h"
#include "shell/progress_dialog.h"
#include "shell/theme_controller.h"
#include "shell/transient_message.h"
#include "support/badge_facts_script.h"
#include "support/fake_channel_handler.h"
#include "support/local_rows.h"
#include "support/scripted_file_picker.h"
#include "support/settings_pages_env.h"
#include "support/pacs_browser_probe.h"
#include "support/tls_in_force.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

#include <memory>

namespace {
// Drives the gallery page against a scripted channel handler and checks PACS sends and imports
// from local files. It checks which TLS call comes before each store or query, the progress dialog
// and message texts and colours, raised errors, and that popping a page while a call is held
// brings no further calls, messages or dialogs. init gives every test a fresh environment, a
// default reply for each channel method the page uses, a scripted file picker and two one-byte
// files, a.dcm and b.dcm, in the downloads folder. Other tests cover the source parameter's modes,
// pull-to-refresh and a theme switch during selection.
const QRgb red = 0xFFF44336;
const QRgb orange = 0xFFFF9800;

// Returns the first visible descendant of type T with that object name, or nullptr when none is
// visible; hidden widgets with the same name are skipped rather than returned.
template <typename T>
T *shown(QWidget *root, const char *name)
{
    for (T *w : root->findChildren<T *>(QString::fromLatin1(name)))
        if (w->isVisible()) return w;
    return nullptr;
}

// Creates the parent folders, then writes a one-byte file, truncating any file already there;
// QVERIFY returns from touch only, so a failed open is recorded while the caller carries on.
void touch(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("x");
}

PacsServer server(const QString &id, bool tls)
{
    PacsServer s;
    s.id = id;
    s.name = QStringLiteral("Ward");
    s.host = QStringLiteral("10.1.1.1");
    s.port = 104;
    s.aeTitle = QStringLiteral("ME");
    s.calledAeTitle = QStringLiteral("WARD");
    s.tlsEnabled = tls;
    if (tls) {
        s.tlsCertFile = QStringLiteral("/c.pem");
        s.tlsKeyFile = QStringLiteral("/k.pem");
        s.tlsCaFile = QStringLiteral("/ca.pem");
    }
    return s;
}
}  // namespace

// Each slot runs on a fresh environment from init; the helpers open the gallery in local or PACS
// mode and find a visible progress dialog by name.
class TestGalleryLocalFake : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The defaults: both TLS calls succeed, the patient query is empty, tag reads give an empty
    // string, the badge scan finds nothing, and storeFiles reports 2 sent and 0 failed, which is
    // why a send of one path still reads "Sent 2 file(s)". Tests replace single replies
    // afterwards.
    void init()
    {
        m_env = std::make_unique<SettingsPagesEnv>();
        AnnotationStorageService::setDatabaseDirectoryForTesting(StandardFolders::applicationSupport());
        m_fake = std::make_unique<FakeChannelHandler>();
        m_fake->replyWith(QStringLiteral("clearTlsConfig"), true);
        m_fake->replyWith(QStringLiteral("setTlsConfig"), true);
        m_fake->replyWith(QStringLiteral("queryPatients"), QVariantList());
        m_fake->replyWith(QStringLiteral("getDicomTag"), QString());
        m_fake->scriptBy(QStringLiteral("readBadgeFacts"), badge_facts_script::nothingToBadge());
        m_fake->replyWith(QStringLiteral("storeFiles"),
                          QVariantMap{{QStringLiteral("successCount"), qint64(2)}, {QStringLiteral("failCount"), qint64(0)},
                                      {QStringLiteral("errorMessage"), QString()}});
        m_picker = std::make_unique<ScriptedFilePicker>();
        // openLocal waits for a count of exactly these two files, so nothing else may be in the
        // downloads folder at this point.
        m_a = LocalFilesLogic::downloadsFolder() + QStringLiteral("/a.dcm");
        m_b = LocalFilesLogic::downloadsFolder() + QStringLiteral("/b.dcm");
        touch(m_a);
        touch(m_b);
    }
    // Resets in the reverse order of creation, so the picker and the channel handler go before the
    // environment that holds the pages.
    void cleanup()
    {
        m_picker.reset();
        m_fake.reset();
        m_env.reset();
    }

    void send_noActiveServer();
    void send_tlsRightBefore_dialogText_data();
    void send_tlsRightBefore_dialogText();
    void send_raised_closesDialog_orange();
    void send_pageClosedWhileHeld_data();
    void send_pageClosedWhileHeld();
    void twoPagesInOneTurn_eachCallUnderItsServersTls();
    void badgeScan_pageClosedWhileHeld();
    void pullPastTop_refreshes();
    void sources_byMode_data();
    void sources_byMode();
    void themeChange_restylesThenRebuilds_keepsSelection();
    void import_noServer_cancelled_tlsError();
    void import_allFailing_noRequery_pageClosedWhileHeld();
    void import_tagReadHeld_pageClosed_nothingMore();
    void import_encodesFrameOffTheUiThread();

private:
    // Sizes the window, pushes the Gallery with no parameters and waits up to 3 s for the listing
    // to hold the two init files; the wait's result is dropped, so a test that needs the count
    // checks it itself.
    GalleryPageWidget *openLocal()
    {
        m_env->window()->resize(900, 800);
        auto *page = qobject_cast<GalleryPageWidget *>(m_env->push(QStringLiteral("Gallery")));
        (void)QTest::qWaitFor([&] { return page->state()->_model->localFiles.size() == 2; }, 3000);
        return page;
    }
    // Pushes the Gallery in pacs mode for serverId, waits a fixed 400 ms and then up to 3 s more
    // for the browser's loading flag to clear; the timeout is dropped here as well.
    GalleryPageWidget *openPacs(const QString &id)
    {
        auto *page = qobject_cast<GalleryPageWidget *>(m_env->push(
            QStringLiteral("Gallery"), {{QStringLiteral("source"), QStringLiteral("pacs")}, {QStringLiteral("serverId"), id}}));
        QTest::qWait(400);
        (void)QTest::qWaitFor([&] { return !probe(page->state()->pacs())._isLoading; }, 3000);
        return page;
    }
    // findChild returns only the first dialog with that name, and it counts only while visible, so
    // tests read nullptr as "the dialog has closed".
    ProgressDialog *progress(const char *name) const
    {
        auto *d = m_env->window()->findChild<ProgressDialog *>(QString::fromLatin1(name));
        return d && d->isVisible() ? d : nullptr;
    }

    std::unique_ptr<SettingsPagesEnv> m_env;
    std::unique_ptr<FakeChannelHandler> m_fake;
    std::unique_ptr<ScriptedFilePicker> m_picker;
    QString m_a, m_b;
};

// With no server added the send stops at the message, and storeFiles is never called.
void TestGalleryLocalFake::send_noActiveServer()
{
    GalleryPageWidget *page = openLocal();
    page->state()->local()->_sendFilesToPacs({m_a});
    QTRY_COMPARE(m_env->messageText(), QStringLiteral("No active PACS server"));
    QCOMPARE(m_fake->callCount(QStringLiteral("storeFiles")), 0);
}

void TestGalleryLocalFake::send_tlsRightBefore_dialogText_data()
{
    // Each row adds one server, with TLS set or not, so the call before the store must be
    // setTlsConfig or clearTlsConfig.
    QTest::addColumn<bool>("tls");
    QTest::newRow("tls set") << true;
    QTest::newRow("tls cleared") << false;
}

void TestGalleryLocalFake::send_tlsRightBefore_dialogText()
{
    QFETCH(bool, tls);
    // The page was opened for no server; the send goes to the active one.
    syncWait(PacsServerManager::instance().addServer(server(QStringLiteral("active"), tls)));
    GalleryPageWidget *page = openLocal();
    // The store is held so the dialog can be checked while the send is under way, and clearCalls
    // drops the calls made while the page opened and listed.
    m_fake->hold(QStringLiteral("storeFiles"));
    m_fake->clearCalls();
    page->state()->local()->_sendFilesToPacs({m_a, m_b});
    // One held call shows that the send has reached storeFiles.
    QTRY_COMPARE(m_fake->heldCount(), 1);
    QVERIFY(progress("sendProgress"));
    QCOMPARE(progress("sendProgress")->message(), QStringLiteral("Sending 2 file(s) to Ward..."));
    QList<FakeChannelHandler::Call> calls;
    for (const FakeChannelHandler::Call &call : m_fake->calls())
        if (call.method != QLatin1String("readBadgeFacts")) calls << call;  // the badge scan's
    // Exactly two calls remain, in order: the TLS call chosen by the row's flag, then the store
    // with this server's host and both paths.
    QCOMPARE(calls.size(), 2);
    QCOMPARE(calls.at(0).method, tls ? QStringLiteral("setTlsConfig") : QStringLiteral("clearTlsConfig"));
    if (tls) QCOMPARE(calls.at(0).values.value(QStringLiteral("caFile")), QVariant(QStringLiteral("/ca.pem")));
    QCOMPARE(calls.at(1).method, QStringLiteral("storeFiles"));
    QCOMPARE(calls.at(1).values.value(QStringLiteral("serverHost")), QVariant(QStringLiteral("10.1.1.1")));
    QCOMPARE(calls.at(1).values.value(QStringLiteral("filePaths")), QVariant(QVariantList{m_a, m_b}));
    // Releasing the held store lets its default reply of 2 sent finish the send, which closes the
    // dialog and shows the success text.
    m_fake->release();
    QTRY_COMPARE(m_env->messageText(), QStringLiteral("Sent 2 file(s) to Ward"));
    QVERIFY(!progress("sendProgress"));
}

void TestGalleryLocalFake::send_raised_closesDialog_orange()
{
    syncWait(PacsServerManager::instance().addServer(server(QStringLiteral("active"), false)));
    // A reply of the wrong kind is raised by the bridge, not a failure map.
    m_fake->replyWith(QStringLiteral("storeFiles"), QStringLiteral("not a map"));
    GalleryPageWidget *page = openLocal();
    page->state()->local()->_sendFilesToPacs({m_a});
    // Both counts read 0 and the error's text follows the colon, as the second half shows with a
    // known message.
    QTRY_VERIFY(m_env->messageText().startsWith(QStringLiteral("0 sent, 0 failed: ")));
    // Orange is the colour for this raised error, while import errors later in this file are red.
    QCOMPARE(m_env->messageColour(), orange);
    QVERIFY(!progress("sendProgress"));

    // A failure with a code and a message: the text after the colon is exactly the message, and
    // the code does not appear.
    m_fake->failWith(QStringLiteral("storeFiles"), QStringLiteral("STORE"), QStringLiteral("Association rejected"));
    page->state()->local()->_sendFilesToPacs({m_a});
    QTRY_COMPARE(m_env->messageText(), QStringLiteral("0 sent, 0 failed: Association rejected"));
}

// The local page sends to the active server (TLS) while the browser below it
// queries another (plain) in the same turn: the plug-in's one TLS setting
// must be each server's own when its call goes out.
void TestGalleryLocalFake::twoPagesInOneTurn_eachCallUnderItsServersTls()
{
    syncWait(PacsServerManager::instance().addServer(server(QStringLiteral("active"), true)));
    PacsServer plain = server(QStringLiteral("plain"), false);
    plain.host = QStringLiteral("10.2.2.2");
    syncWait(PacsServerManager::instance().addServer(plain));
    // Checked so that the local send is known to go to the TLS server while the browser queries
    // the plain one.
    QCOMPARE(PacsServerManager::instance().activeServerId(), std::optional<QString>(QStringLiteral("active")));
    GalleryPageWidget *browser = openPacs(QStringLiteral("plain"));
    GalleryPageWidget *local = openLocal();
    m_fake->clearCalls();

    // Both are started before either is awaited, so their TLS and request calls may interleave in
    // the recorded list.
    local->state()->local()->_sendFilesToPacs({m_a});
    browser->state()->pacs()->_queryPatients();
    QTRY_COMPARE(m_env->messageText(), QStringLiteral("Sent 2 file(s) to Ward"));
    QTRY_VERIFY(!probe(browser->state()->pacs())._isLoading);

    const QList<FakeChannelHandler::Call> calls = m_fake->calls();
    int checked = 0;
    // For each store or query, atDispatch must give the CA path in force at that point in the call
    // list: "/ca.pem" for the TLS server and empty for the plain one.
    for (qsizetype i = 0; i < calls.size(); ++i) {
        if (calls.at(i).method == QLatin1String("storeFiles")) {
            QCOMPARE(calls.at(i).values.value(QStringLiteral("serverHost")), QVariant(QStringLiteral("10.1.1.1")));
            QCOMPARE(tls_in_force::atDispatch(calls, i), QStringLiteral("/ca.pem"));
            ++checked;
        } else if (calls.at(i).method == QLatin1String("queryPatients")) {
            QCOMPARE(calls.at(i).values.value(QStringLiteral("serverHost")), QVariant(QStringLiteral("10.2.2.2")));
            QCOMPARE(tls_in_force::atDispatch(calls, i), QString());
            ++checked;
        }
    }
    // Exactly one store and one query were seen, so neither loop branch passed vacuously.
    QCOMPARE(checked, 2);
}

void TestGalleryLocalFake::send_pageClosedWhileHeld_data()
{
    // Holds either the TLS call that comes before the store (a plain server gets clearTlsConfig)
    // or the store itself.
    QTest::addColumn<QString>("held");
    QTest::newRow("tls") << QStringLiteral("clearTlsConfig");
    QTest::newRow("store") << QStringLiteral("storeFiles");
}

void TestGalleryLocalFake::send_pageClosedWhileHeld()
{
    QFETCH(QString, held);
    syncWait(PacsServerManager::instance().addServer(server(QStringLiteral("active"), false)));
    GalleryPageWidget *page = openLocal();
    m_fake->hold(held);
    page->state()->local()->_sendFilesToPacs({m_a});
    QTRY_COMPARE(m_fake->heldCount(), 1);
    // Stores made so far: 0 when the TLS call is held, 1 when the store itself is held.
    const int stores = m_fake->callCount(QStringLiteral("storeFiles"));
    QPointer<GalleryPageWidget> guard(page);
    // The page is popped and destroyed before the held call is released, so the reply arrives with
    // no page to report to.
    m_env->router()->pop();
    QTRY_VERIFY(!guard);
    m_fake->release();
    QTRY_VERIFY(!progress("sendProgress"));
    // A short wait lets any late reply handler run before the message is checked as empty.
    QTest::qWait(20);
    QVERIFY(m_env->messageText().isEmpty());
    // Nothing is sent for a page that is gone.
    QCOMPARE(m_fake->callCount(QStringLiteral("storeFiles")), stores);
}

void TestGalleryLocalFake::badgeScan_pageClosedWhileHeld()
{
    // The scan starts when the page opens, so the hold is set before openLocal.
    m_fake->hold(QStringLiteral("readBadgeFacts"));
    GalleryPageWidget *page = openLocal();
    QTRY_COMPARE(m_fake->heldCount(), 1);
    QPointer<GalleryPageWidget> guard(page);
    m_env->router()->pop();
    QTRY_VERIFY(!guard);
    // The scan goes on to its end and touches nothing of the closed page.
    m_fake->hold(QStringLiteral("readBadgeFacts"), false);
    m_fake->release();
    QTRY_COMPARE_WITH_TIMEOUT(m_fake->heldCount(), 0, 3000);
    // Exactly one scan call was ever made: the closed page started no second one.
    QCOMPARE(m_fake->callCount(QStringLiteral("readBadgeFacts")), 1);
    QTest::qWait(20);
}

void TestGalleryLocalFake::sources_byMode_data()
{
    // Columns: the source mode, whether the page has a local part, the files the start lists and
    // the picker requests it opens. An unknown mode still builds the local part but lists nothing.
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("local");  // the local files are the source
    QTest::addColumn<int>("listed");  // files the start lists
    QTest::addColumn<int>("picks");   // file dialogs the start opens
    QTest::newRow("local") << QStringLiteral("local") << true << 2 << 0;
    QTest::newRow("pick") << QStringLiteral("pick") << true << 0 << 1;
    QTest::newRow("other mode: the list, unstarted") << QStringLiteral("x") << true << 0 << 0;
    QTest::newRow("pacs") << QStringLiteral("pacs") << false << 0 << 0;
}

void TestGalleryLocalFake::sources_byMode()
{
    QFETCH(QString, mode);
    QFETCH(bool, local);
    QFETCH(int, listed);
    QFETCH(int, picks);
    m_env->window()->resize(900, 800);
    QWidget *pushed = m_env->push(QStringLiteral("Gallery"), {{QStringLiteral("source"), mode}});
    // Only the pick row opens a picker; with no answer set, nothing is chosen and the page closes.
    if (picks > 0) {
        // The dialog opens at once; nothing chosen closes the page, maybe
        // before the push returns.
        QTRY_COMPARE(m_picker->requests().size(), picks);
        QTRY_VERIFY(!qobject_cast<GalleryPageWidget *>(m_env->router()->currentPage()));
        return;
    }
    // pushed is used only on this path, since in the pick case the page may already be gone.
    auto *page = qobject_cast<GalleryPageWidget *>(pushed);
    QVERIFY(page && page->state()->source());
    QCOMPARE(page->state()->local() != nullptr, local);
    QPointer<GalleryPageWidget> guard(page);
    // Only the local row lists files; it waits for the two init files.
    if (listed > 0) QTRY_COMPARE(page->state()->_model->localFiles.size(), listed);
    // The 300 ms wait shows that the page stays open, no picker opens late and the count does not
    // grow after the start.
    QTest::qWait(300);
    QVERIFY(guard);
    QCOMPARE(m_picker->requests().size(), 0);
    QCOMPARE(page->state()->_model->localFiles.size(), listed);
    // A local mode that lists nothing shows the empty view.
    if (local && listed == 0) QVERIFY(shown<QWidget>(page, "localEmpty"));
}

void TestGalleryLocalFake::themeChange_restylesThenRebuilds_keepsSelection()
{
    // The controller's system brightness is fixed at Light; waiting the fade time plus 100 ms lets
    // the light theme settle before the page opens.
    ThemeController theme([] { return Brightness::Light; });
    theme.setThemeMode(ThemeMode::Light);
    QTest::qWait(ThemeController::themeFadeMs + 100);
    GalleryPageWidget *page = openLocal();
    GalleryPageWidgetState *s = page->state();
    QTRY_VERIFY(shown<LocalFileList>(page, "localList"));
    // Enters selection with a.dcm selected in one setState, so the bar reads "1 selected".
    s->setState([&] {
        s->local()->_selectionMode = true;
        s->local()->_selectedFiles.insert(m_a);
    });
    // Guarded, so the check after the switch can show that the same list widget survived rather
    // than being rebuilt.
    QPointer<LocalFileList> lightList = shown<LocalFileList>(page, "localList");
    QVERIFY(lightList);
    const QColor lightFill = s->appBar()->palette().color(QPalette::Window);

    theme.setThemeMode(ThemeMode::Dark);
    // The same list takes the new colours.
    QTRY_COMPARE(AppTheme::of(page).brightness(), Brightness::Dark);
    QCOMPARE(shown<LocalFileList>(page, "localList"), lightList.data());
    const AppTheme dark = AppTheme::of(page);
    QCOMPARE(dark.brightness(), Brightness::Dark);
    // The bar's restyle comes first: the selection's fill is laid over it.
    QVERIFY(s->local()->_selectionMode);
    QCOMPARE(shown<QLabel>(page, "appBarTitle")->text(), QStringLiteral("1 selected"));
    const QColor darkFill = s->appBar()->palette().color(QPalette::Window);
    // The expected fill is worked out from the dark theme's own colours, a blend of its background
    // toward its primary by 0.85, so a fill left from the light theme fails here.
    QCOMPARE(darkFill, GalleryStyle::blend(dark.primaryBackground(), dark.primary(), 0.85));
    QVERIFY(darkFill != lightFill);
    // Selection's controls stay after the switch: the exit button is shown and the back button is
    // not.
    QVERIFY(shown<QPushButton>(page, "exitSelection"));
    QVERIFY(!shown<QPushButton>(page, "backButton"));
    QVERIFY(shown<LocalFileList>(page, "localList"));
    // Switches back to Light before the controller goes out of scope.
    theme.setThemeMode(ThemeMode::Light);
}

void TestGalleryLocalFake::pullPastTop_refreshes()
{
    GalleryPageWidget *page = openLocal();
    auto *list = shown<LocalFileList>(page, "localList");
    // Retried until the list is visible, since it may not yet be shown when the listing completes.
    QTRY_VERIFY((list = shown<LocalFileList>(page, "localList")));
    // A third file is added after the first listing, so only a refresh can bring the count to 3.
    touch(LocalFilesLogic::downloadsFolder() + QStringLiteral("/c.dcm"));
    QWidget *target = list->viewport();
    // Press near the top, move down to thresholdPx + 5 px past the press with the left button
    // held, then release: a drag from 10 to 10 + thresholdPx + 5 in viewport y.
    QTest::mousePress(target, Qt::LeftButton, {}, QPoint(200, 10));
    // The move carries LeftButton in its held buttons so that it reads as a drag, not a hover.
    QMouseEvent move(QEvent::MouseMove, QPointF(200, 10 + PullToRefresh::thresholdPx + 5),
                     target->mapToGlobal(QPointF(200, 10 + PullToRefresh::thresholdPx + 5)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    QTest::mouseRelease(target, Qt::LeftButton, {}, QPoint(200, 10 + PullToRefresh::thresholdPx + 5));
    QTRY_COMPARE(page->state()->_model->localFiles.size(), 3);
}

void TestGalleryLocalFake::import_noServer_cancelled_tlsError()
{
    // "none" names no added server, so the import stops at an orange message before any picker
    // opens.
    GalleryPageWidget *page = openPacs(QStringLiteral("none"));
    page->state()->pacs()->importer()->_importLocalFileToPacs();
    QTRY_COMPARE(m_env->messageText(), QStringLiteral("No PACS server"));
    QCOMPARE(m_env->messageColour(), orange);
    QVERIFY(m_picker->requests().isEmpty());
    // That page is popped before the next one is pushed.
    m_env->router()->pop();

    syncWait(PacsServerManager::instance().addServer(server(QStringLiteral("tls"), true)));
    page = openPacs(QStringLiteral("tls"));
    m_fake->clearCalls();
    page->state()->pacs()->importer()->_importLocalFileToPacs();  // the dialog cancelled: nothing
    QTest::qWait(20);
    // The picker was asked once, but with no file chosen nothing follows: no channel call at all,
    // not even TLS.
    QCOMPARE(m_picker->requests().size(), 1);
    QVERIFY(m_fake->calls().isEmpty());

    // setTlsConfig now fails, and with a file chosen the import reaches TLS and stops there: red
    // text holding the message, no dialog left and no tag read.
    m_fake->failWith(QStringLiteral("setTlsConfig"), QStringLiteral("TLS"), QStringLiteral("bad certificate"));
    m_picker->answer({m_a});
    page->state()->pacs()->importer()->_importLocalFileToPacs();
    QTRY_VERIFY(m_env->messageText().startsWith(QStringLiteral("Import error: ")));
    QVERIFY(m_env->messageText().contains(QStringLiteral("bad certificate")));
    QCOMPARE(m_env->messageColour(), red);
    QVERIFY(!progress("importProgress"));
    QCOMPARE(m_fake->callCount(QStringLiteral("getDicomTag")), 0);
}

void TestGalleryLocalFake::import_allFailing_noRequery_pageClosedWhileHeld()
{
    syncWait(PacsServerManager::instance().addServer(server(QStringLiteral("plain"), false)));
    // With this 3-byte frame both files fail to process; the later 4-byte frame of the same size
    // goes on to an upload.
    m_fake->replyWith(QStringLiteral("extractImage"), QVariantMap{{QStringLiteral("width"), qint64(2)},
                                                                   {QStringLiteral("height"), qint64(2)},
                                                                   {QStringLiteral("data"), QByteArray(3, 'x')}});
    GalleryPageWidget *page = openPacs(QStringLiteral("plain"));
    // Queries made by opening the page, so a re-query after the failed import would show as a
    // larger count.
    const int queries = m_fake->callCount(QStringLiteral("queryPatients"));
    m_picker->answer({m_a, m_b});
    page->state()->pacs()->importer()->_importLocalFileToPacs();
    QTRY_COMPARE(m_env->messageText(), QStringLiteral("Import failed (2 file(s) could not be processed)"));
    QCOMPARE(m_env->messageColour(), red);
    QTest::qWait(50);
    // A fully failed import does not query patients again and never uploads.
    QCOMPARE(m_fake->callCount(QStringLiteral("queryPatients")), queries);
    QCOMPARE(m_fake->callCount(QStringLiteral("uploadImage")), 0);

    // Closed while an upload is held: the dialog goes, the work file too.
    m_fake->replyWith(QStringLiteral("extractImage"), QVariantMap{{QStringLiteral("width"), qint64(2)},
                                                                   {QStringLiteral("height"), qint64(2)},
                                                                   {QStringLiteral("data"), QByteArray(4, 'x')}});
    m_fake->replyWith(QStringLiteral("uploadImage"), QVariantMap{{QStringLiteral("success"), qint64(1)}});
    // Holding the first upload leaves the second file unhandled while the page is popped.
    m_fake->hold(QStringLiteral("uploadImage"));
    m_picker->answer({m_a, m_b});
    page->state()->pacs()->importer()->_importLocalFileToPacs();
    QTRY_COMPARE(m_fake->heldCount(), 1);
    QVERIFY(progress("importProgress"));
    QCOMPARE(progress("importProgress")->message(), QStringLiteral("Importing 2 file(s) to Ward..."));
    // The held upload's imagePath is the work JPEG: it must exist while held and be gone once the
    // page is closed.
    const QString jpeg = m_fake->lastCall().values.value(QStringLiteral("imagePath")).toString();
    QVERIFY(QFile::exists(jpeg));
    QPointer<GalleryPageWidget> guard(page);
    m_env->router()->pop();
    QTRY_VERIFY(!guard);
    m_fake->release();
    QTRY_VERIFY(!progress("importProgress"));
    QTRY_VERIFY(!QFile::exists(jpeg));
    QTest::qWait(20);
    // The second file is not handled for a page that is gone.
    QCOMPARE(m_fake->callCount(QStringLiteral("uploadImage")), 1);
}

void TestGalleryLocalFake::import_tagReadHeld_pageClosed_nothingMore()
{
    syncWait(PacsServerManager::instance().addServer(server(QStringLiteral("plain"), false)));
    GalleryPageWidget *page = openPacs(QStringLiteral("plain"));
    m_fake->hold(QStringLiteral("getDicomTag"));
    m_picker->answer({m_a, m_b});
    page->state()->pacs()->importer()->_importLocalFileToPacs();
    QTRY_COMPARE(m_fake->heldCount(), 1);
    // Calls are cleared after the first tag read is held, so any later call would make the count
    // below non-zero.
    m_fake->clearCalls();
    QPointer<GalleryPageWidget> guard(page);
    m_env->router()->pop();
    QTRY_VERIFY(!guard);
    // Holding is turned off before release so that a later tag read would be recorded rather than
    // parked.
    m_fake->hold(QStringLiteral("getDicomTag"), false);
    m_fake->release();
    QTRY_VERIFY(!progress("importProgress"));
    QTest::qWait(20);
    // No further tag, frame or upload call, and no refresh.
    QCOMPARE(m_fake->calls().size(), 0);
    QVERIFY(m_env->messageText().isEmpty());
}

void TestGalleryLocalFake::import_encodesFrameOffTheUiThread()
{
    syncWait(PacsServerManager::instance().addServer(server(QStringLiteral("plain"), false)));
    // A frame large enough that its JPEG takes a while to write.
    const qint64 side = 3000;
    // 3000 by 3000 at 4 bytes a pixel is 36,000,000 bytes, filled with a changing pattern rather
    // than a constant.
    QByteArray pixels(side * side * 4, '\0');
    for (qint64 i = 0; i < pixels.size(); ++i) pixels[i] = char((i * 7919) % 251);
    // The marker is queued behind the frame's reply: it runs before the
    // upload only if the UI thread served events while the JPEG was written.
    bool servedBeforeUpload = false;
    bool marker = false;
    // Each frame reply resets the marker and posts a queued call that posts a second one to set
    // it, so the marker needs two event-loop turns after the reply.
    m_fake->scriptBy(QStringLiteral("extractImage"), [&](const QVariantMap &) {
        marker = false;
        QMetaObject::invokeMethod(
            qApp, [&] { QMetaObject::invokeMethod(qApp, [&] { marker = true; }, Qt::QueuedConnection); },
            Qt::QueuedConnection);
        return FakeChannelHandler::Response::withValue(QVariantMap{
            {QStringLiteral("width"), side}, {QStringLiteral("height"), side}, {QStringLiteral("data"), pixels}});
    });
    QString sentJpeg;
    // Records the marker when the upload is asked for, and keeps the path only if the JPEG then
    // loads at the full 3000 by 3000.
    m_fake->scriptBy(QStringLiteral("uploadImage"), [&](const QVariantMap &values) {
        servedBeforeUpload = marker;
        sentJpeg = values.value(QStringLiteral("imagePath")).toString();
        // The picture is complete when the upload is asked for.
        const QImage written(sentJpeg);
        if (written.size() != QSize(int(side), int(side))) sentJpeg.clear();
        return FakeChannelHandler::Response::withValue(QVariantMap{{QStringLiteral("success"), qint64(1)}});
    });
    GalleryPageWidget *page = openPacs(QStringLiteral("plain"));
    m_picker->answer({m_a});
    page->state()->pacs()->importer()->_importLocalFileToPacs();
    // Up to 20 s is allowed for writing and uploading the large JPEG.
    QTRY_COMPARE_WITH_TIMEOUT(m_env->messageText(), QStringLiteral("Imported 1 file(s) to Ward"), 20000);
    QVERIFY(!sentJpeg.isEmpty());
    QVERIFY(servedBeforeUpload);
    // The work JPEG is also removed after a successful import.
    QVERIFY(!QFile::exists(sentJpeg));
}

QTEST_MAIN(TestGalleryLocalFake)
#include "tst_gallery_local_fake.moc"
