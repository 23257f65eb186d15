// The series operations on the page with the scripted plug-in: the row's
// buttons and tap, the progress dialogs and their texts, a page closed while
// a reply is held, and the "Download Failed" dialog in both themes.

#include "pages/gallery/gallery_page_widget.h"
#include "pages/gallery/pacs/pacs_series.h"
#include "pages/gallery/series_download.h"
#include "plugins/dcmtk_bridge/sync_wait.h"
#include "services/pacs_server_manager.h"
#include "services/standard_folders.h"
#include "shell/card_widgets.h"
#include "shell/nav/router.h"
#include "shell/progress_dialog.h"
#include "shell/theme_controller.h"
#include "support/fake_channel_handler.h"
#include "support/free_port.h"
#include "support/level_rows.h"
#include "support/settings_pages_env.h"
#include "support/pacs_browser_probe.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

#include <memory>

namespace {
const QString seriesUid = QStringLiteral("1.2.3.4");

// Builds the map that the fake plug-in returns for querySeriesForStudy and that SeriesRow::from
// reads. The series number "1" and the description "Axial" are fixed, so saving locally is
// expected to name its folder "/DICOM Downloads/Axial".
QVariantMap seriesRow(const QString &uid, const QString &modality)
{
    return {{QStringLiteral("seriesInstanceUID"), uid}, {QStringLiteral("modality"), modality},
            {QStringLiteral("seriesNumber"), QStringLiteral("1")}, {QStringLiteral("seriesDescription"), QStringLiteral("Axial")}};
}

// With VELMORA_SCREENSHOT_DIR set, the widget as shown is saved there.
void screenshot(QWidget *widget, const QString &name)
{
    // An empty or unset variable saves nothing, so ordinary runs write no image files.
    const QString dir = qEnvironmentVariable("VELMORA_SCREENSHOT_DIR");
    if (dir.isEmpty()) return;
    widget->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// Returns the first visible ProgressDialog with this object name among the window's descendants,
// or nullptr if there is none. A dialog that is hidden but not yet deleted does not count, so
// QTRY_VERIFY(!progressShown(...)) passes as soon as the dialog hides.
ProgressDialog *progressShown(QWidget *window, const QString &name)
{
    for (auto *d : window->findChildren<ProgressDialog *>(name))
        if (d->isVisible()) return d;
    return nullptr;
}
}  // namespace

class TestGallerySeriesPage : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs before every test function and every data row, so each gets a fresh environment and
    // fake. The replies are registered before the server manager loads. queryPatients answers with
    // no rows, and querySeriesForStudy answers with one CT row for seriesUid.
    void init()
    {
        m_env = std::make_unique<SettingsPagesEnv>();
        m_fake = std::make_unique<FakeChannelHandler>();
        m_fake->replyWith(QStringLiteral("clearTlsConfig"), true);
        m_fake->replyWith(QStringLiteral("queryPatients"), QVariantList());
        m_fake->replyWith(QStringLiteral("querySeriesForStudy"),
                          QVariantList{seriesRow(seriesUid, QStringLiteral("CT"))});
        // The stored list must finish loading before addServer, which waits on its own result in
        // turn.
        syncWait(PacsServerManager::instance().load());
        PacsServer server;
        server.id = QStringLiteral("pacs_t");
        server.name = QStringLiteral("Test PACS");
        server.host = QStringLiteral("127.0.0.1");
        server.port = 11999;
        // Only the HTTP port comes from freeTcpPort(); the DICOM port stays fixed at 11999.
        server.httpPort = freeTcpPort();
        server.aeTitle = QStringLiteral("ME");
        server.calledAeTitle = QStringLiteral("THEM");
        syncWait(PacsServerManager::instance().addServer(server));
    }
    void cleanup()
    {
        // The environment is reset before the fake, so the fake handler outlives the window and
        // its pages.
        m_env.reset();
        m_fake.reset();
    }

    void missingUid_isAMessage_noServer_nothing();
    void rowControls_runTheirOperations_data();
    void rowControls_runTheirOperations();
    void closedPage_whileReplyHeld_data();
    void closedPage_whileReplyHeld();
    void downloadFailed_dialog_lightAndDark();

private:
    // Pushes the Gallery route for server pacs_t, then runs the series query for study "1.2.3"
    // directly and waits for it. The page is returned only if the probe reports level 2 (series).
    // Otherwise the result is nullptr, and the caller's QVERIFY(page) fails.
    GalleryPageWidget *openAtSeries()
    {
        m_env->window()->resize(1280, 860);
        auto *page = qobject_cast<GalleryPageWidget *>(m_env->push(
            QStringLiteral("Gallery"),
            {{QStringLiteral("source"), QStringLiteral("pacs")}, {QStringLiteral("serverId"), QStringLiteral("pacs_t")}}));
        if (!page) return nullptr;
        syncWait(page->state()->pacs()->_querySeries(QStringLiteral("1.2.3"), QStringLiteral("Study")));
        return probe(page->state()->pacs())._level == 2 ? page : nullptr;
    }
    // Row 0 of the "seriesRows" list. It is empty (false) until the list has laid that row out,
    // which is why callers poll it.
    LevelRow firstRow(GalleryPageWidget *page) { return levelRow(page, "seriesRows", 0); }

    std::unique_ptr<SettingsPagesEnv> m_env;
    std::unique_ptr<FakeChannelHandler> m_fake;
};

// Rows without a seriesInstanceUID are tried with all three operations; only download-and-view is
// checked for a message. Then the server is cleared and full rows are tried. Every step must leave
// the channel untouched and create no ProgressDialog.
void TestGallerySeriesPage::missingUid_isAMessage_noServer_nothing()
{
    GalleryPageWidget *page = openAtSeries();
    QVERIFY(page);
    // Drops the calls made while the page opened, so only calls made by the operations below are
    // counted.
    m_fake->clearCalls();
    syncWait(page->state()->pacs()->seriesOperations()->_downloadAndViewSeries(SeriesRow::from({{QStringLiteral("modality"), QStringLiteral("CT")}})));
    QCOMPARE(m_env->messageText(), QStringLiteral("Missing series UID"));
    syncWait(page->state()->pacs()->seriesOperations()->_saveSeriesToLocal(SeriesRow::from({{QStringLiteral("modality"), QStringLiteral("CT")}})));
    syncWait(page->state()->pacs()->seriesOperations()->_downloadAndViewPrSeries(SeriesRow::from({{QStringLiteral("modality"), QStringLiteral("PR")}})));
    // With the probe's _server cleared, the operations run as if no PACS server were selected.
    probe(page->state()->pacs())._server.reset();
    syncWait(page->state()->pacs()->seriesOperations()->_downloadAndViewSeries(SeriesRow::from(seriesRow(seriesUid, QStringLiteral("CT")))));
    syncWait(page->state()->pacs()->seriesOperations()->_saveSeriesToLocal(SeriesRow::from(seriesRow(seriesUid, QStringLiteral("CT")))));
    // Includes every call made since clearCalls, by all five operations.
    QVERIFY(m_fake->calls().isEmpty());
    QVERIFY(!m_env->window()->findChild<ProgressDialog *>());
}

void TestGallerySeriesPage::rowControls_runTheirOperations_data()
{
    // Each row gives the control to use, the series modality, the object name of the expected
    // progress dialog, its message and detail texts, and the folder suffix expected in the held
    // call.
    QTest::addColumn<QString>("control");  // a button's name, or empty for a tap on the row
    QTest::addColumn<QString>("modality");
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QString>("folder");  // below the application-support or documents folder
    QTest::newRow("View") << QStringLiteral("viewSeries") << QStringLiteral("CT") << QStringLiteral("downloadProgress")
                          << QStringLiteral("Downloading...") << QStringLiteral("Trying C-GET \u2192 REST API \u2192 C-MOVE")
                          << QStringLiteral("/DICOM Downloads/.viewing_cache/") + seriesUid;
    // A tap on a CT row must behave exactly like the View button.
    QTest::newRow("tap") << QString() << QStringLiteral("CT") << QStringLiteral("downloadProgress")
                         << QStringLiteral("Downloading...") << QStringLiteral("Trying C-GET \u2192 REST API \u2192 C-MOVE")
                         << QStringLiteral("/DICOM Downloads/.viewing_cache/") + seriesUid;
    // A tap on a PR row opens the "prProgress" dialog, with no detail text, and still uses the
    // viewing-cache folder.
    QTest::newRow("tap on a PR series") << QString() << QStringLiteral("PR") << QStringLiteral("prProgress")
                                        << QStringLiteral("Loading annotations & referenced image...") << QString()
                                        << QStringLiteral("/DICOM Downloads/.viewing_cache/") + seriesUid;
    QTest::newRow("Save locally") << QStringLiteral("saveLocally") << QStringLiteral("CT")
                                  << QStringLiteral("saveProgress") << QStringLiteral("Saving to local...") << QString()
                                  << QStringLiteral("/DICOM Downloads/Axial");
}

// For every row, the held call is downloadInstancesViaCMove, so viewing, PR viewing and saving all
// reach that call while their dialog is open.
void TestGallerySeriesPage::rowControls_runTheirOperations()
{
    QFETCH(QString, control);
    QFETCH(QString, modality);
    QFETCH(QString, dialog);
    QFETCH(QString, message);
    QFETCH(QString, detail);
    QFETCH(QString, folder);
    // Re-registered before the page opens, so the single listed series carries this row's
    // modality.
    m_fake->replyWith(QStringLiteral("querySeriesForStudy"), QVariantList{seriesRow(seriesUid, modality)});
    GalleryPageWidget *page = openAtSeries();
    QVERIFY(page);
    m_fake->replyWith(QStringLiteral("downloadInstancesViaCMove"), QVariantList());
    // The empty reply is kept back until release(), which leaves the operation waiting with its
    // progress dialog on screen.
    m_fake->hold(QStringLiteral("downloadInstancesViaCMove"));
    // The series list lays its rows out after the answer: wait for the row.
    LevelRow row;
    // The assignment inside the condition keeps the last row fetched, for use after the wait.
    QTRY_VERIFY((row = firstRow(page)));
    if (control.isEmpty()) {
        tapRow(row);
    } else {
        const LevelButton button = levelButton(row, qPrintable(control));
        // A null rect means the button has no laid-out area, so clicking it would test nothing.
        QVERIFY(button && !button.rect().isNull());
        button.click();
    }
    QTRY_COMPARE(m_fake->heldCount(), 1);
    ProgressDialog *progress = progressShown(m_env->window(), dialog);
    QVERIFY(progress);
    QCOMPARE(progress->message(), message);
    QCOMPARE(progress->detail(), detail);
    QVERIFY(!progress->dismissable());
    screenshot(progress, QStringLiteral("progress_") + dialog);
    QTest::keyClick(progress, Qt::Key_Escape);  // a tap outside does not close it
    QVERIFY(progress->isVisible());
    // The held download, not whatever the page sent last (its own start may
    // still be asking in a slow build).
    const QList<QVariantMap> held = m_fake->heldValues();
    QCOMPARE(held.size(), 1);
    const QVariantMap call = held.first();
    QCOMPARE(call.value(QStringLiteral("seriesInstanceUID")).toString(), seriesUid);
    const QString base = dialog == QLatin1String("saveProgress") ? StandardFolders::documents()
                                                                  : StandardFolders::applicationSupport();
    QCOMPARE(call.value(QStringLiteral("localStoragePath")).toString(), base + folder);
    m_fake->release();
    // The other ways fail too (no C-MOVE answer): the dialog closes.
    QTRY_VERIFY(!progressShown(m_env->window(), dialog));
}

void TestGallerySeriesPage::closedPage_whileReplyHeld_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("held");
    QTest::addColumn<bool>("cleanedBefore");  // the clean-up ran before the page closed
    QTest::newRow("view, C-GET held") << QStringLiteral("view") << QStringLiteral("downloadInstancesViaCMove") << false;
    // Only this row expects the cache to be cleaned before the held call, here the series
    // re-query.
    QTest::newRow("view, re-query held") << QStringLiteral("view") << QStringLiteral("querySeriesForStudy") << true;
    QTest::newRow("PR road, parseGsps held") << QStringLiteral("pr") << QStringLiteral("parseGsps") << false;
    QTest::newRow("save, C-MOVE held") << QStringLiteral("save") << QStringLiteral("moveInstances") << false;
}

// An operation is started, its reply is held, and the page is closed. Releasing the reply
// afterwards must cause no further effect.
void TestGallerySeriesPage::closedPage_whileReplyHeld()
{
    QFETCH(QString, operation);
    QFETCH(QString, held);
    QFETCH(bool, cleanedBefore);
    GalleryPageWidget *page = openAtSeries();
    QVERIFY(page);
    // The series' viewing-cache folder is pre-filled with two empty files. stale.dcm shows whether
    // the clean-up ran. new.dcm is the path the replies name as downloaded, and it must survive.
    const QString folder = SeriesDownload::viewingCache() + QLatin1Char('/') + seriesUid;
    QVERIFY(QDir().mkpath(folder));
    const QString stale = folder + QStringLiteral("/stale.dcm");
    const QString image = folder + QStringLiteral("/new.dcm");
    for (const QString &path : {stale, image}) {
        QFile f(path);
        // Opening with WriteOnly creates the empty file. It closes when f leaves scope.
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    const bool save = operation == QLatin1String("save");
    // For save, downloadInstancesViaCMove answers with no files. For view and PR, it answers with
    // new.dcm.
    m_fake->replyWith(QStringLiteral("downloadInstancesViaCMove"),
                      save ? QVariantList() : QVariantList{QVariantMap{{QStringLiteral("filePath"), image}}});
    m_fake->replyWith(QStringLiteral("moveInstances"),
                      QVariantMap{{QStringLiteral("instances"), QVariantList{QVariantMap{{QStringLiteral("filePath"), image}}}}});
    m_fake->replyWith(QStringLiteral("parseGsps"), QStringLiteral("{\"referencedSeriesInstanceUID\":\"1.2.3.9\"}"));
    m_fake->hold(held);
    // The pointer becomes null once the page object is deleted, which the wait after pop relies
    // on.
    QPointer<GalleryPageWidget> guard(page);
    // The operations are not waited on here. Their results stay pending until the held reply is
    // released.
    if (operation == QLatin1String("view")) page->state()->pacs()->seriesOperations()->_downloadAndViewSeries(SeriesRow::from(seriesRow(seriesUid, QStringLiteral("CT"))));
    else if (operation == QLatin1String("pr")) page->state()->pacs()->seriesOperations()->_downloadAndViewSeries(SeriesRow::from(seriesRow(seriesUid, QStringLiteral("PR"))));
    else page->state()->pacs()->seriesOperations()->_saveSeriesToLocal(SeriesRow::from(seriesRow(seriesUid, QStringLiteral("CT"))));
    QTRY_COMPARE(m_fake->heldCount(), 1);
    QVERIFY(m_env->window()->findChild<ProgressDialog *>());
    // The cache state at the held call must match the row's cleanedBefore value.
    QCOMPARE(QFile::exists(stale), !cleanedBefore);

    m_env->router()->pop();
    QTRY_VERIFY(guard.isNull());
    // Counted once the page is gone: until then its own start (the patient
    // query after its first frame) may still be asking, in a slow build.
    const int callsBefore = int(m_fake->calls().size());
    const QString location = m_env->router()->location();
    m_fake->release();
    // Gives any continuation of the released reply 200 ms to run before the checks below.
    QTest::qWait(200);
    // Nothing more: no call, no clean-up, no message, no viewer; the
    // progress dialog went with the page.
    QCOMPARE(m_fake->calls().size(), callsBefore);
    QCOMPARE(QFile::exists(stale), !cleanedBefore);
    QVERIFY(QFile::exists(image));
    QCOMPARE(m_env->messageText(), QString());
    QCOMPARE(m_env->router()->location(), location);
    QTRY_VERIFY(!progressShown(m_env->window(), QStringLiteral("downloadProgress")) &&
                !progressShown(m_env->window(), QStringLiteral("prProgress")) &&
                !progressShown(m_env->window(), QStringLiteral("saveProgress")));
}

void TestGallerySeriesPage::downloadFailed_dialog_lightAndDark()
{
    // The brightness callback always reports Light, so in Dark mode the explicit theme setting
    // alone decides the colours.
    ThemeController theme([] { return Brightness::Light; });
    for (ThemeMode mode : {ThemeMode::Light, ThemeMode::Dark}) {
        theme.setThemeMode(mode);
        // Waits out the theme fade so the dialog is not grabbed mid-transition.
        QTest::qWait(ThemeController::themeFadeMs + 100);
        GalleryPageWidget *page = openAtSeries();
        QVERIFY(page);
        const QStringList lines{QStringLiteral("C-GET: PlatformException(CGET_FAILED, No presentation context)"),
                                QStringLiteral("REST API: Orthanc not reachable on port 8042"),
                                QStringLiteral("C-MOVE: returned no files")};
        // Calls the dialog directly with three failure lines, without running any download.
        page->state()->pacs()->seriesOperations()->_showDownloadErrorDialog(lines);
        QDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = m_env->window()->findChild<QDialog *>(QStringLiteral("downloadFailedDialog"))) &&
                    dialog->isVisible());
        QStringList shown;
        // The errorLine labels must show the given lines in the given order.
        for (QLabel *label : dialog->findChildren<QLabel *>(QStringLiteral("errorLine"))) shown << label->text();
        QCOMPARE(shown, lines);
        QStringList suggestions;
        for (QLabel *label : dialog->findChildren<QLabel *>(QStringLiteral("suggestionLine"))) suggestions << label->text();
        QCOMPARE(suggestions.size(), 4);
        QCOMPARE(suggestions.first(), QStringLiteral("\u2022 Ensure C-GET is enabled on the PACS server"));
        // Every label in the dialog uses PlainText, so no text is interpreted as rich text.
        for (QLabel *label : dialog->findChildren<QLabel *>()) QCOMPARE(label->textFormat(), Qt::PlainText);
        QTest::qWait(50);
        screenshot(dialog, mode == ThemeMode::Light ? QStringLiteral("download_failed_light")
                                                    : QStringLiteral("download_failed_dark"));
        dialog->findChild<QPushButton *>(QStringLiteral("okButton"))->click();
        // Passes once the dialog is deleted or hidden. The pop then closes the page, so the next
        // theme opens a fresh one.
        QTRY_VERIFY(!m_env->window()->findChild<QDialog *>(QStringLiteral("downloadFailedDialog")) ||
                    !dialog->isVisible());
        m_env->router()->pop();
    }
}

QTEST_MAIN(TestGallerySeriesPage)
#include "tst_gallery_series_page.moc"
