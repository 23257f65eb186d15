// The viewer's annotation persistence and presentation states with the
// fake channel handler: which set shows and the banner, saves bound to
// their image, loads bound to their file, the scan's cache and its
// malformed neighbours, a presentation-state file opened directly, and the
// upload's outcomes.

#include "pages/dicom_viewer/persistence/annotation_source_banner.h"
#include "pages/dicom_viewer/dicom_viewer_state.h"
#include "pages/dicom_viewer/viewer_layout.h"
#include "pages/dicom_viewer/annotations/annotation_controller.h"
#include "pages/dicom_viewer/persistence/annotation_persistence.h"
#include "pages/dicom_viewer/dicom_viewer_widget.h"
#include "pages/dicom_viewer/persistence/gsps_logic.h"
#include "plugins/dcmtk_bridge/sync_wait.h"
#include "services/annotation_storage_service.h"
#include "services/clock.h"
#include "services/pacs_server_manager.h"
#include "services/recent_files_manager.h"
#include "services/standard_folders.h"
#include "shell/nav/router.h"
#include "shell/progress_dialog.h"
#include "shell/transient_message.h"
#include "support/store_lock.h"
#include "support/fake_channel_handler.h"
#include "support/log_capture.h"
#include "support/viewer_harness.h"
#include "support/viewer_replies.h"

#include <QDialog>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

namespace {
// Put in a loadDicomFile reply's SOPClassUID line together with Modality PR, this value makes the
// viewer take the opened file for a presentation state rather than an image.
const QString presentationStateClass = QStringLiteral("1.2.840.10008.5.1.4.1.1.11.1");

// Builds the tag text the fake returns for loadDicomFile. Without a UID the SOPInstanceUID line is
// left out, which is how a test opens an image that has none. The study UID 1.2.9 is the one a
// replaced local set is later stored with.
QString infoFor(const std::optional<QString> &uid)
{
    QString info = QStringLiteral("TransferSyntaxUID: 1.2.840.10008.1.2.1\nSOPClassUID: 1.2.840.10008.5.1.4.1.1.2\n");
    if (uid) info += QStringLiteral("SOPInstanceUID: %1\n").arg(*uid);
    return info + QStringLiteral("StudyInstanceUID: 1.2.9\nModality: CT\nPatientName: X\n");
}

QVariantMap greyFrame()
{
    // The pixel reply every test gets for extractImage, so each image load can finish.
    return viewer_replies::grey(9, 2, 2, 1);
}

// A presentation state of the image, as parseGsps answers.
QString gspsJson(const QString &ref, int marks = 1, const QString &date = QStringLiteral("20240102"),
                 const QString &time = QStringLiteral("080000"))
{
    // Mark i runs from (i, 1) to (i, 9), so the marks differ and their count is what the set-size
    // checks read.
    QJsonArray items;
    for (int i = 0; i < marks; ++i)
        items.append(QJsonObject{{QStringLiteral("tool"), 1},
                                 {QStringLiteral("color"), QStringLiteral("#ff2196f3")},
                                 {QStringLiteral("points"), QJsonArray{QJsonArray{i, 1}, QJsonArray{i, 9}}}});
    // The default date and time are what the banner shows as "2024-01-02 08:00".
    const QJsonObject o{{QStringLiteral("referencedSOPInstanceUID"), ref},
                        {QStringLiteral("creationDate"), date},
                        {QStringLiteral("creationTime"), time},
                        {QStringLiteral("annotations"), items}};
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

AnnotationData row(const QString &uid, double x = 1)
{
    // A stored local row; x moves both points, so a test can tell which row reached the upload (x
    // = 4 there).
    AnnotationData r;
    r.sopInstanceUid = uid;
    r.tool = AnnotationTool::line;
    r.colorValue = 0xFFF44336;
    r.strokeWidth = 3;
    r.points = {QPointF(x, 1), QPointF(x + 5, 6)};
    return r;
}

qsizetype storedCount(const QString &uid)
{
    // Blocks until the store answers, then counts the rows saved under that UID.
    return syncWait(AnnotationStorageService::instance().loadAnnotations(uid)).size();
}

void touch(const QString &path, const QByteArray &content = "x")
{
    // Creates or overwrites the file. The scan's cache goes by size and time, so writing longer
    // content makes the file count as changed.
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
}

void saveShot(QWidget *widget, const QString &name)
{
    // Screenshots are taken only when this environment variable names a folder; otherwise the
    // helper does nothing.
    const QString dir = qEnvironmentVariable("VELMORA_SCREENSHOT_DIR");
    if (dir.isEmpty()) return;
    // The short wait lets pending paints land before the grab.
    QTest::qWait(50);
    widget->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

template <typename T>
T *shown(const char *name)
{
    // Returns the first visible descendant of any top-level window with that object name, or
    // nullptr.
    for (QWidget *top : QApplication::topLevelWidgets())
        for (T *w : top->findChildren<T *>(QString::fromLatin1(name)))
            if (w->isVisible()) return w;
    return nullptr;
}

QDialog *shownDialog(const char *name)
{
    // Matches only a visible top-level window with that object name and casts it, so a child
    // widget of the same name is not found.
    for (QWidget *top : QApplication::topLevelWidgets())
        if (top->objectName() == QLatin1String(name) && top->isVisible()) return qobject_cast<QDialog *>(top);
    return nullptr;
}
}  // namespace

// init and cleanup run around every test, so each test starts with a new harness, a new temporary
// folder and the default replies.
class TestViewerGsps : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void decision_andBanner_data();
    void decision_andBanner();
    void banner_replaceLocalWithPacs();
    void banner_reuploadRunsTheUpload();
    void withoutSopUid_neverSavesOrScans();
    void openOneSecondAfterAnEdit_losesNothing();
    void staleLoad_isDropped();
    void close_duringHeldAwaits();
    void malformedNeighbour_skipped_imageStays();
    void scan_cachesAnswersBySizeAndTime();
    void scan_unchangedFolderIsNotWalked();
    void failedSave_saysSoAndStaysDirty();
    void failedSave_ofThePreviousImage_leavesTheNextClean();
    void presentationStateFile_data();
    void presentationStateFile();
    void presentationStateFile_imageInTheSeries();
    void upload_failures_data();
    void upload_failures();
    void upload_success_keepEscapeDelete();
    void upload_targetsAndNothingToUpload();
    void upload_pageClosedDuringStore();

private:
    // Opens through the harness and returns only once the image has loaded.
    DicomViewerWidgetState *open(const QString &path, const std::optional<QString> &serverId = std::nullopt);
    DicomViewerWidgetState *state() const { return m_page->state(); }
    void addMark();
    PacsServer addServer(const QString &id, const QString &host, bool active);

    std::unique_ptr<ViewerHarness> m_env;
    FakeChannelHandler *m_fake = nullptr;  // the harness's
    std::unique_ptr<QTemporaryDir> m_dir;
    // Becomes null when the page is destroyed; tests poll it with QTRY_VERIFY(!m_page) to know a
    // pop has finished.
    QPointer<DicomViewerWidget> m_page;
};

void TestViewerGsps::init()
{
    m_env = std::make_unique<ViewerHarness>(ViewerHarness::Channel::fake, &m_page);
    m_fake = &m_env->fake();
    m_dir = std::make_unique<QTemporaryDir>();
    // With these defaults the image's UID is 1.1 and every parsed neighbour references 1.1, so any
    // file touched beside the image counts as its presentation state.
    m_fake->replyWith(QStringLiteral("loadDicomFile"), infoFor(QStringLiteral("1.1")));
    m_fake->replyWith(QStringLiteral("extractImage"), greyFrame());
    m_fake->replyWith(QStringLiteral("parseGsps"), gspsJson(QStringLiteral("1.1")));
    m_env->window()->resize(900, 900);
}

void TestViewerGsps::cleanup()
{
    // The page is popped while the harness still exists, and the short wait lets its deferred
    // deletion run before the harness is destroyed.
    if (m_page) m_env->router()->pop();
    QTest::qWait(5);
    m_env.reset();
    m_fake = nullptr;
    m_dir.reset();
}

DicomViewerWidgetState *TestViewerGsps::open(const QString &path, const std::optional<QString> &serverId)
{
    return m_env->open({path, {}, serverId}, ViewerHarness::Wait::loaded);
}

void TestViewerGsps::addMark()
{
    // Appends a line mark and schedules the timed save as an edit does; the 2200–2300 ms waits in
    // later tests let this save fire.
    DrawnPathPtr mark = makeDrawnPath(AnnotationTool::line, 0xFF00FF00, 3);
    mark->points = {QPointF(0, 0), QPointF(1, 1)};
    state()->annotations().layer().setMarks(state()->annotations().layer().paths() + DrawnPathList{mark});
    state()->annotations()._scheduleAnnotationSave();
}

PacsServer TestViewerGsps::addServer(const QString &id, const QString &host, bool active)
{
    PacsServer server;
    server.id = id;
    server.name = QStringLiteral("Server ") + id;
    server.host = host;
    server.port = 104;
    server.httpPort = 1;  // nothing listens: the clean-up finds nothing and goes on
    // Each manager call is waited on, so the server exists, and is active if asked, before the
    // page opens.
    syncWait(PacsServerManager::instance().addServer(server));
    if (active) syncWait(PacsServerManager::instance().setActiveServer(id));
    return server;
}

void TestViewerGsps::decision_andBanner_data()
{
    QTest::addColumn<bool>("local");
    QTest::addColumn<bool>("gsps");
    QTest::addColumn<QString>("source");  // empty: none
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("controls");
    // With both sets PACS shows first, with switch and menu; with one set that set shows without
    // controls; with neither there is no banner. The local label is only a prefix because its time
    // is the save time.
    QTest::newRow("both: PACS, with the switch") << true << true << "gsps" << "PACS annotations (2024-01-02 08:00)" << true;
    QTest::newRow("only local") << true << false << "local" << "Local annotations (" << false;
    QTest::newRow("only PACS") << false << true << "gsps" << "PACS annotations (2024-01-02 08:00)" << false;
    QTest::newRow("neither: no banner") << false << false << "" << "" << false;
}

void TestViewerGsps::decision_andBanner()
{
    QFETCH(bool, local);
    QFETCH(bool, gsps);
    QFETCH(QString, source);
    QFETCH(QString, label);
    QFETCH(bool, controls);
    // Two local rows, so the logged count reads 2.
    if (local)
        syncWait(AnnotationStorageService::instance().saveAnnotations(QStringLiteral("1.1"),
                                                                       {row(QStringLiteral("1.1")), row(QStringLiteral("1.1"), 9)}));
    // A neighbour named like a presentation state; the default parseGsps reply ties it to 1.1, so
    // its content does not matter.
    if (gsps) touch(m_dir->filePath(QStringLiteral("_gsps_pr.dcm")));
    LogCapture log;
    DicomViewerWidgetState *s = open(m_dir->filePath(QStringLiteral("image.dcm")));
    QVERIFY(s);
    // The decision is logged with both counts, and serverId is null because the page was opened
    // without one.
    QVERIFY(log.contains(QStringLiteral("[GSPS-decide] hasLocal=%1 (%2), hasGsps=%3 (%4), serverId=null")
                             .arg(local ? "true" : "false")
                             .arg(local ? 2 : 0)
                             .arg(gsps ? "true" : "false")
                             .arg(gsps ? 1 : 0)));
    // value_or turns "no source" into the empty string that the "neither" row expects.
    QCOMPARE(s->persistence()._annotationSource.value_or(QString()), source);
    QCOMPARE(s->viewerLayout().views().sourceBanner->isVisible(), !source.isEmpty());
    if (source.isEmpty()) {
        QVERIFY(s->annotations().layer().paths().isEmpty());
        return;
    }
    // The shown list holds the same marks as its set.
    const AnnotationPersistence &stored = s->persistence();
    // Whichever set is the source must be the exact list the layer shows.
    const DrawnPathList &set = source == QLatin1String("gsps") ? stored._gspsPaths : stored._localPaths;
    QCOMPARE(s->annotations().layer().paths(), set);
    AnnotationSourceBanner *banner = s->persistence().annotationSourceBanner();
    QVERIFY2(banner->labelText().startsWith(label), qPrintable(banner->labelText()));
    QCOMPARE(banner->switchButton()->isVisible(), controls);
    QCOMPARE(banner->menuButton()->isVisible(), controls);
    if (!controls) return;
    // While PACS is shown, the switch offers Local and the menu's first action replaces local with
    // PACS.
    QCOMPARE(banner->switchButton()->text(), QStringLiteral("Show Local"));
    banner->showMenu();
    QCOMPARE(banner->openMenu()->actions().first()->text(), QStringLiteral("Replace local with PACS"));
    banner->openMenu()->close();
    saveShot(m_env->window(), QStringLiteral("banner_pacs"));

    // Switching to local shows the local set, flips the switch label and turns the first menu
    // action into a re-upload.
    banner->switchButton()->click();
    QCOMPARE(s->persistence()._annotationSource, std::optional<QString>(QStringLiteral("local")));
    QCOMPARE(s->annotations().layer().paths(), s->persistence()._localPaths);
    QVERIFY(banner->labelText().startsWith(QStringLiteral("Local annotations (")));
    QCOMPARE(banner->switchButton()->text(), QStringLiteral("Show PACS"));
    banner->showMenu();
    QCOMPARE(banner->openMenu()->actions().first()->text(), QStringLiteral("Re-upload to PACS"));
    banner->openMenu()->close();
    saveShot(m_env->window(), QStringLiteral("banner_local"));
    // A second click returns to the PACS set.
    banner->switchButton()->click();
    QCOMPARE(s->persistence()._annotationSource, std::optional<QString>(QStringLiteral("gsps")));
}

void TestViewerGsps::banner_replaceLocalWithPacs()
{
    // One local row against a three-mark PACS set, so the replace shows in the counts.
    syncWait(AnnotationStorageService::instance().saveAnnotations(QStringLiteral("1.1"), {row(QStringLiteral("1.1"))}));
    m_fake->replyWith(QStringLiteral("parseGsps"), gspsJson(QStringLiteral("1.1"), 3));
    touch(m_dir->filePath(QStringLiteral("_gsps_pr.dcm")));
    DicomViewerWidgetState *s = open(m_dir->filePath(QStringLiteral("image.dcm")));
    QVERIFY(s);
    const std::optional<QDateTime> savedAt = s->persistence()._localSavedAt;
    QVERIFY(savedAt);
    AnnotationSourceBanner *banner = s->persistence().annotationSourceBanner();
    banner->showMenu();
    // The first menu action while PACS is shown is the replace.
    banner->openMenu()->actions().first()->trigger();
    QCOMPARE(s->persistence()._annotationSource, std::optional<QString>(QStringLiteral("local")));
    // After the replace the local set equals the PACS set, the source is local, the saved time is
    // unchanged and the layer counts as clean.
    QCOMPARE(s->persistence()._localPaths, s->persistence()._gspsPaths);
    QCOMPARE(s->persistence()._localSavedAt, savedAt);
    QVERIFY(!s->annotations().layer().isDirty());
    QCOMPARE(m_env->messageText(), QStringLiteral("Local annotations replaced with PACS version"));
    // The write is asynchronous, so the store is polled until it holds all three marks, stored
    // with the PACS colour and the image's study UID.
    QTRY_COMPARE(storedCount(QStringLiteral("1.1")), 3);
    const QList<AnnotationData> rows = syncWait(AnnotationStorageService::instance().loadAnnotations(QStringLiteral("1.1")));
    QCOMPARE(rows.first().colorValue, 0xFF2196F3u);
    QCOMPARE(rows.first().studyInstanceUid, std::optional<QString>(QStringLiteral("1.2.9")));
}

void TestViewerGsps::banner_reuploadRunsTheUpload()
{
    // The local row at x = 4 is what must be sent.
    syncWait(AnnotationStorageService::instance().saveAnnotations(QStringLiteral("1.1"), {row(QStringLiteral("1.1"), 4)}));
    touch(m_dir->filePath(QStringLiteral("_gsps_pr.dcm")));
    syncWait(PacsServerManager::instance().load());
    addServer(QStringLiteral("s1"), QStringLiteral("127.0.0.1"), true);
    // createGsps fails here, so the upload stops before anything is stored.
    m_fake->replyWith(QStringLiteral("createGsps"),
                      QVariantMap{{QStringLiteral("success"), false}, {QStringLiteral("error"), QStringLiteral("stop here")}});
    DicomViewerWidgetState *s = open(m_dir->filePath(QStringLiteral("image.dcm")));
    QVERIFY(s);
    AnnotationSourceBanner *banner = s->persistence().annotationSourceBanner();
    // Switching to local turns the first menu action into the re-upload.
    banner->switchButton()->click();
    QCOMPARE(s->persistence()._annotationSource, std::optional<QString>(QStringLiteral("local")));
    banner->showMenu();
    banner->openMenu()->actions().first()->trigger();
    QTRY_COMPARE(m_env->messageText(), QStringLiteral("GSPS creation failed: stop here"));
    QCOMPARE(m_fake->callCount(QStringLiteral("createGsps")), 1);
    // The local set is what is written.
    const QJsonArray sent = QJsonDocument::fromJson(m_fake->lastCall().values.value(QStringLiteral("annotationsJson")).toString().toUtf8()).array();
    // One mark only, with first x 4: the local row and not the PACS mark at x = 0.
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent.first().toObject().value(QStringLiteral("points")).toArray().first().toArray().first().toDouble(), 4.0);
}

void TestViewerGsps::withoutSopUid_neverSavesOrScans()
{
    // The image info has no SOPInstanceUID.
    m_fake->replyWith(QStringLiteral("loadDicomFile"), infoFor(std::nullopt));
    touch(m_dir->filePath(QStringLiteral("_gsps_pr.dcm")));
    DicomViewerWidgetState *s = open(m_dir->filePath(QStringLiteral("image.dcm")));
    QVERIFY(s);
    QVERIFY(s->_model->currentImage);
    // Without a UID the neighbour is never parsed.
    QCOMPARE(m_fake->callCount(QStringLiteral("parseGsps")), 0);
    addMark();
    // Past the save delay the mark is still dirty and the store holds no annotated UID at all.
    QTest::qWait(2300);
    QVERIFY(s->annotations().layer().isDirty());
    QVERIFY(syncWait(AnnotationStorageService::instance().allAnnotatedSopUids()).isEmpty());
}

void TestViewerGsps::openOneSecondAfterAnEdit_losesNothing()
{
    // Image B (UID 2.2) already has one stored row.
    syncWait(AnnotationStorageService::instance().saveAnnotations(QStringLiteral("2.2"), {row(QStringLiteral("2.2"))}));
    DicomViewerWidgetState *s = open(m_dir->filePath(QStringLiteral("a.dcm")));
    QVERIFY(s);
    addMark();
    // The switch comes a second into the save delay, before its timer fires.
    QTest::qWait(1000);
    m_fake->replyWith(QStringLiteral("loadDicomFile"), infoFor(QStringLiteral("2.2")));
    s->_loadDicomFile(m_dir->filePath(QStringLiteral("b.dcm")));
    QTRY_VERIFY(!s->_model->isLoading);
    QCOMPARE(s->_model->sopInstanceUid, std::optional<QString>(QStringLiteral("2.2")));
    QCOMPARE(s->persistence()._annotationSource, std::optional<QString>(QStringLiteral("local")));
    QCOMPARE(s->annotations().layer().paths().size(), 1);
    // Leaving A writes A's pending mark at once, so 1.1 ends with one row.
    QTRY_COMPARE(storedCount(QStringLiteral("1.1")), 1);
    // Past the first timer's time: it writes nothing over either image.
    QTest::qWait(1500);
    // Neither the old timer nor the switch leaves B dirty or stores A's mark under 2.2, and B's
    // row still starts at (1, 1).
    QVERIFY(!s->annotations().layer().isDirty());
    QCOMPARE(storedCount(QStringLiteral("1.1")), 1);
    QCOMPARE(storedCount(QStringLiteral("2.2")), 1);
    QCOMPARE(syncWait(AnnotationStorageService::instance().loadAnnotations(QStringLiteral("2.2"))).first().points.first(),
             QPointF(1, 1));
}

void TestViewerGsps::staleLoad_isDropped()
{
    touch(m_dir->filePath(QStringLiteral("_gsps_pr.dcm")));
    // A's scan is held inside parseGsps, so B can open before it answers.
    m_fake->hold(QStringLiteral("parseGsps"));
    // Pushed without the harness's wait for the load, so the test can go on while the scan is
    // held.
    m_page = qobject_cast<DicomViewerWidget *>(
        m_env->push(QStringLiteral("DicomViewer"), {{QStringLiteral("filePath"), m_dir->filePath(QStringLiteral("a.dcm"))}}));
    DicomViewerWidgetState *s = state();
    // heldCount 1 shows the scan has reached the neighbour.
    QTRY_COMPARE(m_fake->heldCount(), 1);

    // Image B, alone in its folder, opens while A's scan waits.
    QTemporaryDir other;
    m_fake->replyWith(QStringLiteral("loadDicomFile"), infoFor(QStringLiteral("2.2")));
    s->_loadDicomFile(other.filePath(QStringLiteral("b.dcm")));
    QTRY_VERIFY(!s->_model->isLoading);
    QCOMPARE(s->_model->sopInstanceUid, std::optional<QString>(QStringLiteral("2.2")));
    // A's presentation state matches A: its marks must not land on B.
    m_fake->release(0);
    // After the late answer no PACS set, source, creation time or banner appears, and the page
    // still shows B.
    QTest::qWait(50);
    QVERIFY(s->persistence()._gspsPaths.isEmpty());
    QVERIFY(s->annotations().layer().paths().isEmpty());
    QVERIFY(!s->persistence()._annotationSource);
    QVERIFY(!s->persistence()._gspsCreatedAt);
    QVERIFY(!s->viewerLayout().views().sourceBanner->isVisible());
    QCOMPARE(s->_model->currentFilePath, std::optional<QString>(other.filePath(QStringLiteral("b.dcm"))));
}

// Each round closes the page while one call is held and then releases it; the stored 1.1 row must
// still be there afterwards, so no late completion writes to or clears the store.
void TestViewerGsps::close_duringHeldAwaits()
{
    touch(m_dir->filePath(QStringLiteral("_gsps_pr.dcm")));
    syncWait(AnnotationStorageService::instance().saveAnnotations(QStringLiteral("1.1"), {row(QStringLiteral("1.1"))}));
    // The scan waits for the plug-in, and the presentation-state road for the image's UID.
    const QList<QPair<QString, QString>> awaits{{QStringLiteral("parseGsps"), QStringLiteral("image.dcm")},
                                                {QStringLiteral("getDicomTag"), QStringLiteral("pr.dcm")}};
    for (const auto &[method, file] : awaits) {
        if (file == QLatin1String("pr.dcm")) {
            // In the presentation-state round pr.dcm is opened, and an image.dcm beside it gives
            // the UID lookup a file to ask about.
            m_fake->replyWith(QStringLiteral("loadDicomFile"),
                              QStringLiteral("SOPClassUID: %1\nModality: PR\n").arg(presentationStateClass));
            touch(m_dir->filePath(QStringLiteral("image.dcm")));
        }
        // getDicomTag answers 1.1, the UID the presentation state references.
        m_fake->replyWith(QStringLiteral("getDicomTag"), QStringLiteral("1.1"));
        m_fake->hold(method);
        m_page = qobject_cast<DicomViewerWidget *>(
            m_env->push(QStringLiteral("DicomViewer"), {{QStringLiteral("filePath"), m_dir->filePath(file)}}));
        // Waits until a call is actually held before closing.
        QTRY_VERIFY(m_fake->heldCount() > 0);
        m_env->router()->pop();
        QTRY_VERIFY(!m_page);
        while (m_fake->heldCount() > 0) m_fake->release(0);
        // After every held call is released, oldest first, the short wait lets late completions
        // run against the closed page.
        QTest::qWait(20);
        // Stops holding this method, so the next round's calls to it answer at once.
        m_fake->hold(method, false);
    }
    QCOMPARE(storedCount(QStringLiteral("1.1")), 1);
}

void TestViewerGsps::malformedNeighbour_skipped_imageStays()
{
    touch(m_dir->filePath(QStringLiteral("_gsps_pr.dcm")));
    // Each case pairs a bad parseGsps answer with the log line it must produce.
    struct Case {
        FakeChannelHandler::Response reply;
        QString line;
    };
    const QList<Case> cases{
        {FakeChannelHandler::Response::withValue(QStringLiteral("[1,2]")),
         QStringLiteral("[GSPS-scan]   skipping malformed GSPS: not a JSON object")},
        {FakeChannelHandler::Response::withValue(
             QStringLiteral("{\"referencedSOPInstanceUID\":\"1.1\",\"annotations\":[{\"points\":\"many\"}]}")),
         QStringLiteral("[GSPS-scan]   skipping malformed GSPS: points is not a list")},
        {FakeChannelHandler::Response::withValue(qint64(5)), QStringLiteral("[GSPS-scan]   skipping malformed GSPS: ")},
        {FakeChannelHandler::Response::error(QStringLiteral("PARSE"), QStringLiteral("bad")),
         QStringLiteral("[GSPS-scan]   not a GSPS")},
    };
    for (const Case &c : cases) {
        // The neighbour file does not change between cases, so without clearing, the cached answer
        // would be reused and the new reply never asked for.
        GspsLogic::GspsAnswerCache::instance().clear();
        m_fake->script(QStringLiteral("parseGsps"), c.reply);
        LogCapture log;
        DicomViewerWidgetState *s = open(m_dir->filePath(QStringLiteral("image.dcm")));
        QVERIFY(s);
        QVERIFY2(log.containsPrefix(c.line), qPrintable(c.line));
        // Every malformed answer is skipped and zero marks load, yet the image and its info still
        // show.
        QVERIFY(log.contains(QStringLiteral("[GSPS-scan] result: 0 annotations loaded")));
        QVERIFY(s->_model->currentImage);
        QCOMPARE(s->_model->dicomInfo, std::optional<QString>(infoFor(QStringLiteral("1.1"))));
        // The page is closed and waited for, so the next case opens a fresh one.
        m_env->router()->pop();
        QTRY_VERIFY(!m_page);
    }
}

void TestViewerGsps::scan_cachesAnswersBySizeAndTime()
{
    const QString pr = m_dir->filePath(QStringLiteral("_gsps_pr.dcm"));
    // The folder holds two files and one subfolder; image.dcm itself is never written, because the
    // fake answers its load.
    touch(pr);
    touch(m_dir->filePath(QStringLiteral("other.dcm")));
    QDir(m_dir->path()).mkdir(QStringLiteral("_pr_1.2.3"));
    LogCapture log;
    DicomViewerWidgetState *s = open(m_dir->filePath(QStringLiteral("image.dcm")));
    QVERIFY(s);
    // The three entries are counted in the log, together with the absolute folder path and the
    // image's UID.
    QVERIFY(log.contains(QStringLiteral("[GSPS-scan] scanning 3 files in ") + QFileInfo(m_dir->path()).absoluteFilePath() +
                         QStringLiteral(" for sopUid=1.1")));
    QVERIFY(log.contains(QStringLiteral("[GSPS-scan] trying: ") + pr));
    QCOMPARE(m_fake->callCount(QStringLiteral("parseGsps")), 2);  // not the folder, not the image
    QCOMPARE(s->persistence()._gspsPaths.size(), 1);
    // Reloading the same image asks nothing new: both answers come from the cache.
    s->_loadDicomFile(m_dir->filePath(QStringLiteral("image.dcm")));
    QTRY_VERIFY(!s->_model->isLoading);
    QCOMPARE(m_fake->callCount(QStringLiteral("parseGsps")), 2);
    QCOMPARE(s->persistence()._gspsPaths.size(), 1);
    // A rewritten file is read again.
    touch(pr, "longer content");
    m_fake->replyWith(QStringLiteral("parseGsps"), gspsJson(QStringLiteral("1.1"), 4, QStringLiteral("20250101")));
    s->_loadDicomFile(m_dir->filePath(QStringLiteral("image.dcm")));
    QTRY_VERIFY(!s->_model->isLoading);
    // The changed size makes only pr.dcm be parsed again, and its new answer brings four marks.
    QCOMPARE(m_fake->callCount(QStringLiteral("parseGsps")), 3);
    QCOMPARE(s->persistence()._gspsPaths.size(), 4);
}

void TestViewerGsps::scan_unchangedFolderIsNotWalked()
{
    touch(m_dir->filePath(QStringLiteral("_gsps_pr.dcm")));
    touch(m_dir->filePath(QStringLiteral("other.dcm")));
    DicomViewerWidgetState *s = open(m_dir->filePath(QStringLiteral("image.dcm")));
    QVERIFY(s);
    QCOMPARE(s->persistence()._gspsPaths.size(), 1);
    // A series step in the same folder: its states come from the last scan.
    {
        LogCapture log;
        s->_loadDicomFile(m_dir->filePath(QStringLiteral("image.dcm")));
        QTRY_VERIFY(!s->_model->isLoading);
        // The folder's listing is unchanged, so no file is tried and the set comes from the last
        // scan.
        QVERIFY(log.containsPrefix(QStringLiteral("[GSPS-scan] folder unchanged since its last scan")));
        QVERIFY(!log.containsPrefix(QStringLiteral("[GSPS-scan] trying: ")));
        QCOMPARE(s->persistence()._gspsPaths.size(), 1);
    }
    // A new file is another listing: the folder is walked, and only the new file is parsed.
    const int parsed = m_fake->callCount(QStringLiteral("parseGsps"));
    const QString added = m_dir->filePath(QStringLiteral("added.dcm"));
    touch(added);
    LogCapture log;
    s->_loadDicomFile(m_dir->filePath(QStringLiteral("image.dcm")));
    QTRY_VERIFY(!s->_model->isLoading);
    QVERIFY(log.contains(QStringLiteral("[GSPS-scan] trying: ") + added));
    // Only added.dcm is parsed; the other entries keep their cached answers.
    QCOMPARE(m_fake->callCount(QStringLiteral("parseGsps")), parsed + 1);
}

void TestViewerGsps::failedSave_saysSoAndStaysDirty()
{
    DicomViewerWidgetState *s = open(m_dir->filePath(QStringLiteral("image.dcm")));
    QVERIFY(s);
    // A point that is no number: the store refuses the row.
    DrawnPathPtr broken = makeDrawnPath(AnnotationTool::line, 0xFFFFFFFF, 2);
    broken->points = {QPointF(0, 0), QPointF(qQNaN(), 1)};
    s->annotations().layer().setMarks(s->annotations().layer().paths() + DrawnPathList{broken});
    s->annotations()._scheduleAnnotationSave();
    LogCapture log;
    // The store waits until the flag is looked at: a refusal that came back
    // at once would set it again before the check.
    StoreLock lock(AnnotationStorageService::instance().databasePath());
    QVERIFY(lock.locked());
    s->annotations()._saveAnnotationsNow();
    // Saving now clears the dirty flag at once, before the outcome is known.
    QVERIFY(!s->annotations().layer().isDirty());
    lock.release();
    // The UID may be logged quoted or not, so either form counts.
    QTRY_VERIFY(log.containsPrefix(QStringLiteral("viewer: saving the annotations of \"1.1\" failed:")) ||
                log.containsPrefix(QStringLiteral("viewer: saving the annotations of 1.1 failed:")));
    // The refusal marks the layer dirty again and shows a red message.
    QTRY_VERIFY(s->annotations().layer().isDirty());
    QVERIFY(m_env->messageText().startsWith(QStringLiteral("Annotations not saved: ")));
    QCOMPARE(m_env->messageColour(), QRgb(0xFFF44336));
}

void TestViewerGsps::failedSave_ofThePreviousImage_leavesTheNextClean()
{
    DicomViewerWidgetState *s = open(m_dir->filePath(QStringLiteral("image.dcm")));
    QVERIFY(s);
    DrawnPathPtr broken = makeDrawnPath(AnnotationTool::line, 0xFFFFFFFF, 2);
    broken->points = {QPointF(0, 0), QPointF(qQNaN(), 1)};
    s->annotations().layer().setMarks(s->annotations().layer().paths() + DrawnPathList{broken});
    s->annotations()._scheduleAnnotationSave();
    // The next image opens at once: the first image's save fails after it.
    m_fake->replyWith(QStringLiteral("loadDicomFile"), infoFor(QStringLiteral("2.2")));
    // The switch flushes 1.1's broken save, which fails only once 2.2 is loading.
    s->_loadDicomFile(m_dir->filePath(QStringLiteral("next.dcm")));
    QTRY_VERIFY(m_env->messageText().startsWith(QStringLiteral("Annotations not saved: ")));
    QTRY_VERIFY(!s->_model->isLoading);
    // The failure belongs to the previous image, so the new layer stays clean.
    QVERIFY(!s->annotations().layer().isDirty());
    // Past the save delay nothing has been written under 2.2 either.
    QTest::qWait(2200);
    QCOMPARE(storedCount(QStringLiteral("2.2")), 0);
}

void TestViewerGsps::presentationStateFile_imageInTheSeries()
{
    // Nothing beside it ends in ".dcm": the series is searched, any extension.
    const QString pr = m_dir->filePath(QStringLiteral("pr.dcm"));
    touch(pr);
    // The image lives in another folder and has no .dcm extension.
    QTemporaryDir elsewhere;
    const QString image = elsewhere.filePath(QStringLiteral("image.bin"));
    touch(image);
    m_fake->replyWith(QStringLiteral("getDicomTag"), QStringLiteral("1.1"));
    m_fake->replyWith(QStringLiteral("loadDicomFile"),
                      QStringLiteral("SOPClassUID: %1\nModality: PR\n").arg(presentationStateClass));
    // The first load, the presentation state's, is held so the image's info can be scripted before
    // the second load.
    m_fake->hold(QStringLiteral("loadDicomFile"));
    // The page gets a list of paths through the third argument: the presentation state first and
    // the image second.
    m_page = qobject_cast<DicomViewerWidget *>(m_env->push(QStringLiteral("DicomViewer"), {},
                                                           QVariantMap{{QStringLiteral("filePaths"), QStringList{pr, image}}}));
    DicomViewerWidgetState *s = state();
    QTRY_COMPARE(m_fake->heldCount(), 1);
    m_fake->release(0);
    // Scripted after the first release, so the next load gets the image's info.
    m_fake->replyWith(QStringLiteral("loadDicomFile"), infoFor(QStringLiteral("1.1")));
    QTRY_COMPARE(m_fake->heldCount(), 1);
    // The second load is for image.bin, taken from the given list and not from beside pr.dcm.
    QCOMPARE(m_fake->lastCall().values.value(QStringLiteral("filePath")).toString(), image);
    m_fake->release(0);
    QTRY_VERIFY(s->_model->currentImage);
    QCOMPARE(s->_model->currentFilePath, std::optional<QString>(image));
}

void TestViewerGsps::presentationStateFile_data()
{
    QTest::addColumn<QVariant>("parsed");  // the parseGsps answer
    // What getDicomTag answers for each .dcm beside the presentation state.
    QTest::addColumn<QString>("tagAnswer");
    QTest::addColumn<QString>("text");      // shown in place of the image; empty: the image opened
    // An invalid QVariant as the parseGsps answer and an empty JSON array both give the
    // could-not-be-parsed text.
    QTest::newRow("not parsed") << QVariant() << QString() << "This is a Presentation State file but could not be parsed.";
    QTest::newRow("no object") << QVariant(QStringLiteral("[]")) << QString()
                               << "This is a Presentation State file but could not be parsed.";
    // The state references 1.1 but the neighbour answers 9.9, so the text names the missing UID.
    QTest::newRow("image not found") << QVariant(gspsJson(QStringLiteral("1.1"))) << "9.9"
                                     << "Presentation State references image 1.1 which was not found locally.";
    // An empty reference is not matched even by an empty tag answer, and the text then has two
    // spaces where the UID would go.
    QTest::newRow("empty reference matches nothing") << QVariant(gspsJson(QString())) << ""
                                                     << "Presentation State references image  which was not found locally.";
    // An empty expected text means the referenced image opens instead.
    QTest::newRow("image beside it") << QVariant(gspsJson(QStringLiteral("1.1"))) << "1.1" << QString();
}

void TestViewerGsps::presentationStateFile()
{
    QFETCH(QVariant, parsed);
    QFETCH(QString, tagAnswer);
    QFETCH(QString, text);
    const QString pr = m_dir->filePath(QStringLiteral("pr.dcm"));
    const QString image = m_dir->filePath(QStringLiteral("image.dcm"));
    touch(pr);
    touch(image);
    // A file beside them without .dcm, which must never be asked for its tag.
    touch(m_dir->filePath(QStringLiteral("notes.txt")));
    m_fake->replyWith(QStringLiteral("parseGsps"), parsed);
    m_fake->replyWith(QStringLiteral("getDicomTag"), tagAnswer);
    m_fake->replyWith(QStringLiteral("loadDicomFile"),
                      QStringLiteral("SOPClassUID: %1\nModality: PR\n").arg(presentationStateClass));
    // The second info (the image's) is scripted once the first is answered.
    m_fake->hold(QStringLiteral("loadDicomFile"));
    m_page = qobject_cast<DicomViewerWidget *>(
        m_env->push(QStringLiteral("DicomViewer"), {{QStringLiteral("filePath"), pr}}));
    DicomViewerWidgetState *s = state();
    QTRY_COMPARE(m_fake->heldCount(), 1);
    m_fake->release(0);
    m_fake->replyWith(QStringLiteral("loadDicomFile"), infoFor(QStringLiteral("1.1")));
    // On success the next load is image.dcm, and its own scan then finds pr.dcm as its PACS set
    // with one mark.
    if (text.isEmpty()) {
        QTRY_COMPARE(m_fake->heldCount(), 1);
        QCOMPARE(m_fake->lastCall().values.value(QStringLiteral("filePath")).toString(), image);
        m_fake->release(0);
        QTRY_VERIFY(s->_model->currentImage);
        QCOMPARE(s->_model->currentFilePath, std::optional<QString>(image));
        // Its presentation state beside it is found again by the scan.
        QTRY_COMPARE(s->persistence()._annotationSource, std::optional<QString>(QStringLiteral("gsps")));
        QCOMPARE(s->annotations().layer().paths().size(), 1);
        return;
    }
    // On failure the text replaces the image info, no image shows and no pixels were asked for.
    QTRY_VERIFY(!s->_model->isLoading);
    QCOMPARE(s->_model->dicomInfo, std::optional<QString>(text));
    QVERIFY(!s->_model->currentImage);
    QCOMPARE(m_fake->callCount(QStringLiteral("extractImage")), 0);
    // Only ".dcm" files are asked.
    for (const FakeChannelHandler::Call &call : m_fake->calls())
        if (call.method == QLatin1String("getDicomTag"))
            QVERIFY(call.values.value(QStringLiteral("filePath")).toString().endsWith(QLatin1String(".dcm")));

    // Stepped onto from an image, the text keeps no UID of that image.
    m_fake->hold(QStringLiteral("loadDicomFile"), false);
    m_fake->replyWith(QStringLiteral("loadDicomFile"), infoFor(QStringLiteral("5.5")));
    s->_loadDicomFile(m_dir->filePath(QStringLiteral("other.dcm")));
    QTRY_COMPARE(s->_model->sopInstanceUid, std::optional<QString>(QStringLiteral("5.5")));
    QTRY_VERIFY(!s->_model->isLoading);
    m_fake->replyWith(QStringLiteral("loadDicomFile"),
                      QStringLiteral("SOPClassUID: %1\nModality: PR\n").arg(presentationStateClass));
    s->_loadDicomFile(pr);
    QTRY_COMPARE(s->_model->dicomInfo, std::optional<QString>(text));
    // Opening the presentation state again from image 5.5 shows the same text and clears the UID,
    // so 5.5's UID is not kept.
    QVERIFY(!s->_model->sopInstanceUid);
}

void TestViewerGsps::upload_failures_data()
{
    // created is the createGsps answer; tlsFails turns on TLS for the server so the failing
    // setTlsConfig is reached; stored is the storeFiles answer, and an invalid stored means
    // storeFiles must never be called.
    QTest::addColumn<QVariant>("created");
    QTest::addColumn<bool>("tlsFails");
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QString>("message");
    const QVariantMap made{{QStringLiteral("success"), true}};
    QTest::newRow("creation fails") << QVariant(QVariantMap{{QStringLiteral("success"), false},
                                                            {QStringLiteral("error"), QStringLiteral("no pixels")}})
                                    << false << QVariant() << "GSPS creation failed: no pixels";
    // success must be the boolean true; the integer 1 counts as a failure with no error text.
    QTest::newRow("success 1 is not true") << QVariant(QVariantMap{{QStringLiteral("success"), qint64(1)}}) << false
                                           << QVariant() << "GSPS creation failed: ";
    QTest::newRow("TLS raises") << QVariant(made) << true << QVariant() << "Upload failed: ";
    // Zero stored with a message reports that message; a message fails the upload even when one
    // file was stored; zero with no message gives the bare text.
    QTest::newRow("nothing stored, message")
        << QVariant(made) << false
        << QVariant(QVariantMap{{QStringLiteral("successCount"), qint64(0)}, {QStringLiteral("errorMessage"), QStringLiteral("refused")}})
        << "Upload failed: refused";
    QTest::newRow("stored but a message")
        << QVariant(made) << false
        << QVariant(QVariantMap{{QStringLiteral("successCount"), qint64(1)}, {QStringLiteral("errorMessage"), QStringLiteral("partial")}})
        << "Upload failed: partial";
    QTest::newRow("nothing stored, no message") << QVariant(made) << false
                                                << QVariant(QVariantMap{{QStringLiteral("successCount"), qint64(0)}})
                                                << "Upload failed";
}

void TestViewerGsps::upload_failures()
{
    QFETCH(QVariant, created);
    QFETCH(bool, tlsFails);
    QFETCH(QVariant, stored);
    QFETCH(QString, message);
    // A fixed clock makes the work file's name predictable: gsps_ followed by the clock's
    // milliseconds.
    Clock::setInstance(std::make_unique<ManualClock>(QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC)));
    syncWait(PacsServerManager::instance().load());
    PacsServer server = addServer(QStringLiteral("s1"), QStringLiteral("127.0.0.1"), true);
    if (tlsFails) {
        server.tlsEnabled = true;
        syncWait(PacsServerManager::instance().updateServer(server));
    }
    m_fake->replyWith(QStringLiteral("createGsps"), created);
    m_fake->replyWith(QStringLiteral("getDicomTag"), QStringLiteral("1.2.77"));
    // setTlsConfig always fails, and only the TLS row turns TLS on and so reaches it.
    m_fake->failWith(QStringLiteral("setTlsConfig"), QStringLiteral("TLS"), QStringLiteral("no such certificate"));
    m_fake->replyWith(QStringLiteral("clearTlsConfig"), true);
    m_fake->replyWith(QStringLiteral("storeFiles"), stored);
    DicomViewerWidgetState *s = open(m_dir->filePath(QStringLiteral("image.dcm")));
    QVERIFY(s);
    addMark();
    // The work file createGsps would write.
    const QString work = StandardFolders::temporary() + QStringLiteral("/gsps_1700000000123.dcm");
    // The work file is created so its removal can be checked.
    touch(work);
    syncWait(s->persistence()._uploadAnnotationsToGsps());
    QVERIFY2(m_env->messageText().startsWith(message), qPrintable(m_env->messageText()));
    // Texts ending in ": " are checked as prefixes only; the others must match exactly.
    if (!message.endsWith(QLatin1String(": "))) QCOMPARE(m_env->messageText(), message);
    QCOMPARE(m_env->messageColour(), QRgb(0xFFF44336));
    // On every failure the work file is gone and neither the progress dialog nor the success
    // dialog is left showing.
    QVERIFY(!QFile::exists(work));
    QVERIFY(!shown<ProgressDialog>("gspsUploadProgress") && !shownDialog("gspsUploadProgress"));
    QVERIFY(!shownDialog("uploadSuccessDialog"));
    // storeFiles runs only in the rows that get that far.
    QCOMPARE(m_fake->callCount(QStringLiteral("storeFiles")), stored.isValid() ? 1 : 0);
    // The marks stay, locally too.
    QCOMPARE(s->annotations().layer().paths().size(), 1);
}

void TestViewerGsps::upload_success_keepEscapeDelete()
{
    Clock::setInstance(std::make_unique<ManualClock>(QDateTime::fromMSecsSinceEpoch(1700000000456, Qt::UTC)));
    syncWait(PacsServerManager::instance().load());
    addServer(QStringLiteral("s1"), QStringLiteral("127.0.0.1"), true);
    m_fake->replyWith(QStringLiteral("createGsps"), QVariantMap{{QStringLiteral("success"), true}});
    // The new state's UID lookup answers with an error text.
    m_fake->replyWith(QStringLiteral("getDicomTag"), QStringLiteral("Error: unreadable"));
    m_fake->replyWith(QStringLiteral("clearTlsConfig"), true);
    m_fake->replyWith(QStringLiteral("storeFiles"), QVariantMap{{QStringLiteral("successCount"), qint64(1)},
                                                                {QStringLiteral("errorMessage"), QString()}});
    syncWait(AnnotationStorageService::instance().saveAnnotations(QStringLiteral("1.1"), {row(QStringLiteral("1.1"))}));
    DicomViewerWidgetState *s = open(m_dir->filePath(QStringLiteral("image.dcm")));
    QVERIFY(s);
    // A stored local row makes local the source before the upload.
    QCOMPARE(s->persistence()._annotationSource, std::optional<QString>(QStringLiteral("local")));
    const QString work = StandardFolders::temporary() + QStringLiteral("/gsps_1700000000456.dcm");

    for (const QString &answer : {QStringLiteral("keep"), QStringLiteral("escape"), QStringLiteral("delete")}) {
        touch(work);
        // An edit whose save is pending when the answer comes.
        addMark();
        bool done = false;
        // The upload runs in a coroutine that sets done when it returns, so the test can answer
        // the success dialog while the upload waits on it; done outlives the coroutine because the
        // test waits for it below.
        [](DicomViewerWidgetState *state, bool &flag) -> QCoro::Task<void> {
            co_await state->persistence()._uploadAnnotationsToGsps();
            flag = true;
        }(s, done);
        QDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = shownDialog("uploadSuccessDialog")));
        // The work file is deleted and the progress dialog closed before the success dialog asks.
        QVERIFY(!QFile::exists(work));
        QVERIFY(!shownDialog("gspsUploadProgress"));
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Upload Successful"));
        if (answer == QLatin1String("keep")) {
            saveShot(dialog, QStringLiteral("upload_successful"));
            dialog->findChild<QPushButton *>(QStringLiteral("keepLocalButton"))->click();
        } else if (answer == QLatin1String("escape")) {
            // Escape answers like keep, as the shared checks below show.
            QTest::keyClick(dialog, Qt::Key_Escape);
        } else {
            dialog->findChild<QPushButton *>(QStringLiteral("deleteLocalButton"))->click();
        }
        QTRY_VERIFY(done);
        if (answer != QLatin1String("delete")) {
            QCOMPARE(m_env->messageText(), QStringLiteral("Annotations uploaded to Server s1"));
            QCOMPARE(m_env->messageColour(), QRgb(0xFF4CAF50));
            // Keeping leaves the local set alone, and the pending save still counts as dirty.
            QVERIFY(s->annotations().layer().isDirty());
            continue;
        }
        // Deleting clears the local set and its saved time, removes the stored rows and drops the
        // pending save.
        QCOMPARE(m_env->messageText(), QStringLiteral("Local annotations deleted"));
        QVERIFY(!s->annotations().layer().isDirty());
        QVERIFY(s->persistence()._localPaths.isEmpty());
        QVERIFY(!s->persistence()._localSavedAt);
        // The shown marks stay; the pending save does not write them back.
        QVERIFY(!s->annotations().layer().paths().isEmpty());
        QCOMPARE(storedCount(QStringLiteral("1.1")), 0);
        // The pending save stays dropped past the save delay.
        QTest::qWait(2300);
        QCOMPARE(storedCount(QStringLiteral("1.1")), 0);
    }
    // A new state's UID that reads as an error: no clean-up, yet the store counted.
    QCOMPARE(m_fake->callCount(QStringLiteral("storeFiles")), 3);
}

void TestViewerGsps::upload_targetsAndNothingToUpload()
{
    // No server at all.
    DicomViewerWidgetState *s = open(m_dir->filePath(QStringLiteral("image.dcm")));
    QVERIFY(s);
    addMark();
    syncWait(s->persistence()._uploadAnnotationsToGsps());
    // With no server at all the upload stops with an orange message.
    QCOMPARE(m_env->messageText(), QStringLiteral("No PACS servers configured"));
    QCOMPARE(m_env->messageColour(), QRgb(0xFFFF9800));
    m_env->router()->pop();
    QTRY_VERIFY(!m_page);

    syncWait(PacsServerManager::instance().load());
    addServer(QStringLiteral("active"), QStringLiteral("127.0.0.1"), true);
    addServer(QStringLiteral("origin"), QStringLiteral("127.0.0.2"), false);
    m_fake->replyWith(QStringLiteral("createGsps"), QVariantMap{{QStringLiteral("success"), true}});
    m_fake->replyWith(QStringLiteral("getDicomTag"), QString());
    m_fake->replyWith(QStringLiteral("clearTlsConfig"), true);
    m_fake->replyWith(QStringLiteral("storeFiles"), QVariantMap{{QStringLiteral("successCount"), qint64(0)}});
    // A page opened with a known server uploads there; with none, or with an unknown id, the
    // active server is used.
    for (const auto &[serverId, host] : {std::pair<std::optional<QString>, QString>{QStringLiteral("origin"), QStringLiteral("127.0.0.2")},
                                          {std::nullopt, QStringLiteral("127.0.0.1")},
                                          {QStringLiteral("gone"), QStringLiteral("127.0.0.1")}}) {
        // Calls are cleared each round, so the positions counted from the end hold.
        m_fake->clearCalls();
        s = open(m_dir->filePath(QStringLiteral("image.dcm")), serverId);
        QVERIFY(s);
        // Nothing shown: nothing happens.
        s->annotations().layer().setMarks({});
        syncWait(s->persistence()._uploadAnnotationsToGsps());
        // An empty layer sends nothing.
        QCOMPARE(m_fake->callCount(QStringLiteral("createGsps")), 0);
        addMark();
        syncWait(s->persistence()._uploadAnnotationsToGsps());
        // createGsps is fourth from the end: three more calls follow it, the last being
        // storeFiles.
        const FakeChannelHandler::Call create = m_fake->calls().at(m_fake->calls().size() - 4);
        QCOMPARE(create.method, QStringLiteral("createGsps"));
        // The keys are checked in order, and the JSON carries the mark's tool, colour, width, the
        // default font size 16 and its points.
        QCOMPARE(create.keys, (QStringList{"sourceDicomPath", "annotationsJson", "outputPath"}));
        QCOMPARE(create.values.value(QStringLiteral("sourceDicomPath")).toString(), m_dir->filePath(QStringLiteral("image.dcm")));
        QCOMPARE(create.values.value(QStringLiteral("annotationsJson")).toString(),
                 QStringLiteral("[{\"tool\":1,\"color\":\"#ff00ff00\",\"strokeWidth\":3,\"fontSize\":16,\"points\":[[0,0],[1,1]]}]"));
        // The output goes to a file whose name starts with gsps_.
        QVERIFY(QFileInfo(create.values.value(QStringLiteral("outputPath")).toString()).fileName().startsWith(QLatin1String("gsps_")));
        QCOMPARE(m_fake->lastCall().method, QStringLiteral("storeFiles"));
        // The host comes from the chosen server.
        QCOMPARE(m_fake->lastCall().values.value(QStringLiteral("serverHost")).toString(), host);
        m_env->router()->pop();
        QTRY_VERIFY(!m_page);
    }
}

void TestViewerGsps::upload_pageClosedDuringStore()
{
    Clock::setInstance(std::make_unique<ManualClock>(QDateTime::fromMSecsSinceEpoch(1700000000789, Qt::UTC)));
    syncWait(PacsServerManager::instance().load());
    addServer(QStringLiteral("s1"), QStringLiteral("127.0.0.1"), true);
    m_fake->replyWith(QStringLiteral("createGsps"), QVariantMap{{QStringLiteral("success"), true}});
    m_fake->replyWith(QStringLiteral("getDicomTag"), QStringLiteral("1.2.77"));
    m_fake->replyWith(QStringLiteral("clearTlsConfig"), true);
    m_fake->replyWith(QStringLiteral("storeFiles"), QVariantMap{{QStringLiteral("successCount"), qint64(1)}});
    // storeFiles is held, so the page can be closed while the store is under way.
    m_fake->hold(QStringLiteral("storeFiles"));
    DicomViewerWidgetState *s = open(m_dir->filePath(QStringLiteral("image.dcm")));
    QVERIFY(s);
    addMark();
    const QString work = StandardFolders::temporary() + QStringLiteral("/gsps_1700000000789.dcm");
    touch(work);
    // Not awaited, so the upload goes on after the page closes.
    s->persistence()._uploadAnnotationsToGsps();
    QTRY_COMPARE(m_fake->heldCount(), 1);
    auto *progress = qobject_cast<ProgressDialog *>(shownDialog("gspsUploadProgress"));
    QVERIFY(progress);
    QCOMPARE(progress->message(), QStringLiteral("Creating & uploading GSPS..."));
    // The progress dialog cannot be dismissed during the store.
    QVERIFY(!progress->dismissable());
    m_env->router()->pop();
    QTRY_VERIFY(!m_page);
    // Once the held store answers, the work file is removed and the progress dialog closes even
    // though the page is gone, and no success dialog follows.
    m_fake->release(0);
    QTRY_VERIFY(!QFile::exists(work));
    QTRY_VERIFY(!shownDialog("gspsUploadProgress"));
    QTest::qWait(50);
    QVERIFY(!shownDialog("uploadSuccessDialog"));
}

// QTEST_MAIN creates the application object that the widgets need.
QTEST_MAIN(TestViewerGsps)
#include "tst_viewer_gsps.moc"
