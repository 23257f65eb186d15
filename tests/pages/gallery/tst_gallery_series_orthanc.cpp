// The browser's "View" and "Save locally" against Orthancs of this test
// through the real plug-in: C-GET with the presentation-state sync and the
// way to the viewer, the REST and C-MOVE fallbacks, the "Download Failed"
// dialog, the presentation-state road, and UIDs that try to climb out of
// the viewing cache.

#include "pages/dicom_viewer/dicom_viewer_widget.h"
#include "pages/gallery/gallery_page_widget.h"
#include "pages/gallery/pacs/pacs_series.h"
#include "pages/gallery/series_download.h"
#include "plugins/dcmtk_bridge/dcmtk_bridge.h"
#include "plugins/dcmtk_bridge/native/plugin_host.h"
#include "plugins/dcmtk_bridge/sync_wait.h"
#include "services/pacs_server_manager.h"
#include "services/standard_folders.h"
#include "shell/card_widgets.h"
#include "shell/nav/router.h"
#include "support/free_port.h"
#include "support/level_rows.h"
#include "support/orthanc_harness.h"
#include "support/services_dicom_builder.h"
#include "support/settings_pages_env.h"
#include "support/pacs_browser_probe.h"

#include <QCryptographicHash>
#include <QDialog>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include <memory>

namespace {
// Gives the folder name the viewing cache is expected to use for a UID that cannot serve as a
// folder name. It is "uid_" followed by the lowercase hex SHA-1 of the UID's UTF-8 bytes, so
// always 44 characters; it is used for the hostile series and for the "../../x" reference.
QString sha1Folder(const QString &value)
{
    return QStringLiteral("uid_") +
           QString::fromLatin1(QCryptographicHash::hash(value.toUtf8(), QCryptographicHash::Sha1).toHex());
}

// Lists the names directly inside folder, sorted by name, with hidden entries included and "." and
// ".." left out. A folder that does not exist gives an empty list, so the size checks also fail
// when a folder was never made.
QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// Every path under root except those inside skip.
QStringList listing(const QString &root, const QString &skip)
{
    // System is in the filter so sockets, device files and broken links also count as changes
    // between two snapshots.
    QStringList out;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The skip test is an exact match or a prefix ending in a slash. For example, with skip
        // "/r/cache", "/r/cache/a" is dropped but "/r/cache2" is kept.
        if (path == skip || path.startsWith(skip + QLatin1Char('/'))) continue;
        out << path;
    }
    // The iterator's order is not fixed, so the list is sorted to let two snapshots compare equal.
    out.sort();
    return out;
}

// A minimal row with no description key. The "Save locally" check relies on that key being absent,
// which makes the folder "Series".
QVariantMap seriesMap(const QString &uid, const QString &modality)
{
    return {{QStringLiteral("seriesInstanceUID"), uid}, {QStringLiteral("modality"), modality}};
}
}  // namespace

// Three Orthanc servers and all stored DICOM objects are set up once in initTestCase and shared by
// every slot. Each slot gets a fresh window, router and server list from init and loses them in
// cleanup.
class TestGallerySeriesOrthanc : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void view_cget_syncs_andOpensViewer();
    void view_opensSeriesInSliceOrder();
    void prRoad_andSaveLocally();
    void fallbacks_restThenCMove();
    void allWaysFail_showsThreeLines();
    void hostileUids_stayInsideCache();

private:
    GalleryPageWidget *open(const PacsServer &server)
    {
        // The server must be registered and the add finished before the route refers to it by
        // serverId.
        syncWait(PacsServerManager::instance().addServer(server));
        m_env->window()->resize(1280, 900);
        // A null page, or a start that has not settled within 30 s, gives nullptr. atSeries
        // rejects null, so a failed open shows as a failed QVERIFY.
        auto *page = qobject_cast<GalleryPageWidget *>(m_env->push(
            QStringLiteral("Gallery"), {{QStringLiteral("source"), QStringLiteral("pacs")}, {QStringLiteral("serverId"), server.id}}));
        // The page's own start (the availability check and the first patient
        // query) ends before the test drives the page: a start that lands in
        // the middle would supersede the test's queries.
        if (!page || !QTest::qWaitFor([&] {
                PacsBrowser *s = page->state()->pacs();
                // Every server holds m_patient's images, so the patient list is non-empty once the
                // first query has ended.
                return probe(s)._orthancChecked && !probe(s)._isLoading && !probe(s)._patients.isEmpty();
            }, 30000))
            return nullptr;
        return page;
    }
    // The page at the series of the study, with the REST flag as expected.
    bool atSeries(GalleryPageWidget *page, const QString &study, bool restExpected)
    {
        // The REST availability check is compared before querying, so a test meant for the REST
        // path, or for its absence, stops at once if the check came out the other way.
        if (!page || probe(page->state()->pacs())._orthancAvailable != restExpected) return false;
        // Level 2 is the series level that the row and button lookups below depend on.
        syncWait(page->state()->pacs()->_querySeries(study, QStringLiteral("Study")));
        return probe(page->state()->pacs())._level == 2;
    }
    LevelButton seriesButton(GalleryPageWidget *page, const QString &uid, const char *name)
    {
        const QList<SeriesRow> shown = page->state()->pacs()->shownSeries();
        // Keeps the last matching index, or -1 if the UID is not shown. The row lookup for that
        // index is left to levelRow, and an empty row gives an empty LevelButton that the callers'
        // QVERIFY rejects.
        int index = -1;
        for (int i = 0; i < shown.size(); ++i)
            if (shown.at(i).uid == uid) index = i;
        const LevelRow row = levelRow(page, "seriesRows", index);
        if (!row) return {};
        return levelButton(row, name);
    }
    DicomViewerWidget *viewerShown()
    {
        DicomViewerWidget *viewer = nullptr;
        // Any viewer counts, so callers pop back to the gallery before viewing again. Otherwise
        // the previous viewer would satisfy the wait at once.
        if (!QTest::qWaitFor(
                [&] { return (viewer = qobject_cast<DicomViewerWidget *>(m_env->router()->currentPage())) != nullptr; },
                60000))
            return nullptr;
        return viewer;
    }
    QDialog *failedDialog()
    {
        QDialog *dialog = nullptr;
        // Visibility is required as well as the object name, so a dialog that was dismissed but
        // still exists does not count.
        if (!QTest::qWaitFor([&] {
                dialog = m_env->window()->findChild<QDialog *>(QStringLiteral("downloadFailedDialog"));
                return dialog && dialog->isVisible();
            }, 60000))
            return nullptr;
        return dialog;
    }
    QString storeImage(OrthancHarness &orthanc, const QString &study, const QString &series, const QString &patient)
    {
        // A fresh SOP UID names both the instance and the file in m_files, so repeated calls never
        // overwrite each other. An empty string means writing failed; otherwise the result is
        // whatever upload returns, which the REST test compares against file names.
        services_dicom::Image image;
        image.patientId = patient;
        image.studyUid = study;
        image.seriesUid = series;
        image.sopUid = services_dicom::newUid();
        image.modality = QStringLiteral("CT");
        const QString path = m_files.path() + QLatin1Char('/') + image.sopUid + QStringLiteral(".dcm");
        if (!services_dicom::writeImage(path, image)) return QString();
        return orthanc.upload(path);
    }
    QString storeState(OrthancHarness &orthanc, const QString &study, const QString &series, const QString &patient,
                       const QString &referenced)
    {
        // Same path as storeImage, but for a presentation state pointing at referenced. An empty
        // referenced gives a state that names no series, as used for m_bare.
        services_dicom::PresentationState state;
        state.patientId = patient;
        state.studyUid = study;
        state.seriesUid = series;
        state.sopUid = services_dicom::newUid();
        state.contentLabel = QStringLiteral("OTHER");
        state.referencedSeriesUid = referenced;
        const QString path = m_files.path() + QLatin1Char('/') + state.sopUid + QStringLiteral(".dcm");
        if (!services_dicom::writePresentationState(path, state)) return QString();
        return orthanc.upload(path);
    }

    OrthancHarness m_main;       // C-GET allowed
    OrthancHarness m_noGet;      // refuses C-GET, moves to 11113
    OrthancHarness m_nothing;    // refuses C-GET, moves to a port where nobody listens
    // Holds every written file until the test case ends; the uploads read from it.
    QTemporaryDir m_files;
    std::unique_ptr<SettingsPagesEnv> m_env;
    // m_imageIds only collects the ids from m_noGet, because only the REST fallback test compares
    // file names with them.
    QString m_patient, m_study, m_images, m_otherImages, m_states, m_otherStates, m_bare;
    QString m_hostileStudy, m_hostile, m_hostileStates;
    QString m_sliceStudy, m_slices;
    QStringList m_imageIds;
};

void TestGallerySeriesOrthanc::initTestCase()
{
    // The plug-in is registered before any server or DcmtkBridge call needs it.
    dcmtk_plugin::registerPlugin();
    QVERIFY2(m_main.start(), qPrintable(m_main.errorString()));
    OrthancSettings noGet;
    noGet.allowGet = false;
    QVERIFY2(m_noGet.start(noGet), qPrintable(m_noGet.errorString()));
    // Copied from noGet, so this server also refuses C-GET; only its move destination differs.
    OrthancSettings nothing = noGet;
    nothing.clientMovePort = freeTcpPort();
    QVERIFY2(m_nothing.start(nothing), qPrintable(m_nothing.errorString()));

    // A new patient ID on each run, "SER-" plus the last six characters of a fresh UID.
    m_patient = QStringLiteral("SER-") + services_dicom::newUid().right(6);
    m_study = services_dicom::newUid();
    m_images = services_dicom::newUid();
    m_otherImages = services_dicom::newUid();
    m_states = services_dicom::newUid();
    m_otherStates = services_dicom::newUid();
    m_bare = services_dicom::newUid();
    // Each server gets the same three images of m_images in m_study, so one series can be fetched
    // through C-GET, REST or C-MOVE depending on the server.
    for (OrthancHarness *orthanc : {&m_main, &m_noGet, &m_nothing}) {
        for (int i = 0; i < 3; ++i) {
            const QString id = storeImage(*orthanc, m_study, m_images, m_patient);
            QVERIFY(!id.isEmpty());
            if (orthanc == &m_noGet) m_imageIds << id;
        }
    }
    // Only m_main gets these extras. Its study then shows five series (m_images, m_otherImages,
    // m_states, m_otherStates, m_bare), the count checked in the first view test. m_states holds
    // two states pointing at m_images.
    QVERIFY(!storeImage(m_main, m_study, m_otherImages, m_patient).isEmpty());
    QVERIFY(!storeState(m_main, m_study, m_states, m_patient, m_images).isEmpty());
    QVERIFY(!storeState(m_main, m_study, m_states, m_patient, m_images).isEmpty());
    QVERIFY(!storeState(m_main, m_study, m_otherStates, m_patient, m_otherImages).isEmpty());
    QVERIFY(!storeState(m_main, m_study, m_bare, m_patient, QString()).isEmpty());

    // A series of five axial slices stored out of order, whose SOP UIDs (and
    // so file names) follow the storing order, not the slice order.
    m_sliceStudy = services_dicom::newUid();
    m_slices = services_dicom::newUid();
    // Stored in the order 3, 5, 1, 4, 2.
    for (const int n : {3, 5, 1, 4, 2}) {
        services_dicom::Image slice;
        slice.patientId = m_patient;
        slice.studyUid = m_sliceStudy;
        slice.seriesUid = m_slices;
        slice.sopUid = services_dicom::newUid();
        slice.modality = QStringLiteral("CT");
        slice.instanceNumber = QString::number(n);
        // The z position is n times 2.5, so slice 1 sits at 2.5 and slice 5 at 12.5. Together with
        // the fixed orientation, position order and instance-number order agree.
        slice.imagePosition = QStringLiteral("-100\\-100\\%1").arg(n * 2.5);
        slice.imageOrientation = QStringLiteral("1\\0\\0\\0\\1\\0");
        const QString path = m_files.path() + QLatin1Char('/') + slice.sopUid + QStringLiteral(".dcm");
        QVERIFY(services_dicom::writeImage(path, slice));
        QVERIFY(!m_main.upload(path).isEmpty());
    }

    // A series UID with separators that Orthanc 1.10 keeps as it is, and a
    // state that refers to a climbing series.
    m_hostileStudy = services_dicom::newUid();
    // The slash and ".." parts would leave the cache folder if the UID were joined into a path as
    // it stands.
    m_hostile = QStringLiteral("1.2/../../../escape");
    m_hostileStates = services_dicom::newUid();
    QVERIFY(!storeImage(m_main, m_hostileStudy, m_hostile, m_patient).isEmpty());
    // The state's reference climbs two levels and names no stored series.
    QVERIFY(!storeState(m_main, m_hostileStudy, m_hostileStates, m_patient, QStringLiteral("../../x")).isEmpty());
}

void TestGallerySeriesOrthanc::init()
{
    // Each slot starts from a new environment; the server list is loaded before any test adds to
    // it.
    m_env = std::make_unique<SettingsPagesEnv>();
    syncWait(PacsServerManager::instance().load());
}

void TestGallerySeriesOrthanc::cleanup()
{
    // Dropping the environment closes the window and any dialog, so no viewer or page carries over
    // to the next slot.
    m_env.reset();
}

void TestGallerySeriesOrthanc::view_cget_syncs_andOpensViewer()
{
    PacsServer server = m_main.server();
    // The id is checked later on the viewer and in the route parameters.
    server.id = QStringLiteral("main");
    GalleryPageWidget *page = open(server);
    QVERIFY(atSeries(page, m_study, true));
    QCOMPARE(probe(page->state()->pacs())._series.size(), 5);
    // Ordinary UIDs name their cache folder directly; only the hostile test expects a hashed name.
    const QString cache = SeriesDownload::viewingCache();
    const QString folder = cache + QLatin1Char('/') + m_images;

    LevelButton view = seriesButton(page, m_images, "viewSeries");
    QVERIFY(view);
    view->click();
    DicomViewerWidget *viewer = viewerShown();
    QVERIFY(viewer);
    const RouterState state = m_env->router()->currentState();
    QCOMPARE(state.name, QStringLiteral("DicomViewer"));
    QVERIFY(viewer->filePaths);
    const QStringList files = *viewer->filePaths;
    QCOMPARE(files.size(), 3);
    // The first file doubles as the opening file; the route carries it as filePath, and the full
    // list travels in the state's extra map.
    QCOMPARE(viewer->filePath, std::optional<QString>(files.first()));
    QCOMPARE(viewer->serverId, std::optional<QString>(QStringLiteral("main")));
    QCOMPARE(state.queryParameters.value(QStringLiteral("filePath")).toString(), files.first());
    QCOMPARE(state.queryParameters.value(QStringLiteral("serverId")).toString(), QStringLiteral("main"));
    QCOMPARE(RouteStateExtensions::extraMap(state).value(QStringLiteral("filePaths")).toStringList(), files);
    for (const QString &f : files) QCOMPARE(QFileInfo(f).absolutePath(), folder);

    // The states of this series beside the images, those of another series
    // and the one without a reference not; every PR series has its folder.
    QStringList copies = QDir(folder).entryList({QStringLiteral("_gsps_*")}, QDir::Files);
    // The two copies come from the two states of m_states, which point at m_images. The state of
    // m_otherStates and the one of m_bare point elsewhere or nowhere and are not copied.
    QCOMPARE(copies.size(), 2);
    QVERIFY(QFileInfo(folder + QStringLiteral("/_pr_") + m_states).isDir());
    QVERIFY(QFileInfo(folder + QStringLiteral("/_pr_") + m_otherStates).isDir());
    QCOMPARE(entries(folder + QStringLiteral("/_pr_") + m_otherStates).size(), 1);
    QVERIFY(QFileInfo(folder + QStringLiteral("/_pr_") + m_bare).isDir());

    // A second view: stale files and old copies go, the "_pr_" folders stay.
    m_env->router()->pop();
    QTRY_COMPARE(m_env->router()->currentPage(), page);
    QFile::copy(files.first(), folder + QStringLiteral("/stale.dcm"));
    QFile::copy(files.first(), folder + QStringLiteral("/_gsps_old.dcm"));
    QVERIFY(QFile::exists(folder + QStringLiteral("/stale.dcm")));
    // Called directly rather than through the button, with a row built from seriesMap only.
    page->state()->pacs()->seriesOperations()->_downloadAndViewSeries(SeriesRow::from(seriesMap(m_images, QStringLiteral("CT"))));
    viewer = viewerShown();
    QVERIFY(viewer);
    // The second download yields the same paths, and the _gsps_ list equals the first one's names,
    // while the _pr_ folder survives the clean-up.
    QCOMPARE(*viewer->filePaths, files);
    QVERIFY(!QFile::exists(folder + QStringLiteral("/stale.dcm")));
    QVERIFY(!QFile::exists(folder + QStringLiteral("/_gsps_old.dcm")));
    QCOMPARE(QDir(folder).entryList({QStringLiteral("_gsps_*")}, QDir::Files), copies);
    QVERIFY(QFileInfo(folder + QStringLiteral("/_pr_") + m_states).isDir());
}

void TestGallerySeriesOrthanc::view_opensSeriesInSliceOrder()
{
    PacsServer server = m_main.server();
    server.id = QStringLiteral("main");
    GalleryPageWidget *page = open(server);
    // The files were stored out of order, so this view checks the viewer's file order rather than
    // the storing order.
    QVERIFY(atSeries(page, m_sliceStudy, true));
    LevelButton view = seriesButton(page, m_slices, "viewSeries");
    QVERIFY(view);
    view->click();
    DicomViewerWidget *viewer = viewerShown();
    QVERIFY(viewer);
    QVERIFY(viewer->filePaths);
    QStringList numbers;
    for (const QString &f : *viewer->filePaths)
        numbers << syncWait(DcmtkBridge::instance().getDicomTag(f, QStringLiteral("InstanceNumber")));
    QCOMPARE(numbers, (QStringList{"1", "2", "3", "4", "5"}));
    QCOMPARE(viewer->filePath, std::optional<QString>(viewer->filePaths->first()));
}

void TestGallerySeriesOrthanc::prRoad_andSaveLocally()
{
    PacsServer server = m_main.server();
    server.id = QStringLiteral("main");
    GalleryPageWidget *page = open(server);
    QVERIFY(atSeries(page, m_study, true));
    const QString cache = SeriesDownload::viewingCache();

    // "pr" in lower case: the viewer gets the referenced images, with every
    // state of the PR series beside them.
    page->state()->pacs()->seriesOperations()->_downloadAndViewSeries(SeriesRow::from(seriesMap(m_states, QStringLiteral("pr"))));
    DicomViewerWidget *viewer = viewerShown();
    QVERIFY(viewer);
    // Three files from the m_images folder, its two _gsps_ copies, and two entries, the two
    // states, in the PR series' own folder.
    QCOMPARE(viewer->filePaths->size(), 3);
    const QString imageDir = cache + QLatin1Char('/') + m_images;
    QCOMPARE(QFileInfo(viewer->filePaths->first()).absolutePath(), imageDir);
    QCOMPARE(QDir(imageDir).entryList({QStringLiteral("_gsps_*")}, QDir::Files).size(), 2);
    QCOMPARE(entries(cache + QLatin1Char('/') + m_states).size(), 2);
    m_env->router()->pop();
    QTRY_COMPARE(m_env->router()->currentPage(), page);

    // A PR series whose state names no series.
    page->state()->pacs()->seriesOperations()->_downloadAndViewSeries(SeriesRow::from(seriesMap(m_bare, QStringLiteral("PR"))));
    // A PR series without a reference ends in a message, not a viewer; the colour is compared as
    // an rgba value.
    QTRY_COMPARE_WITH_TIMEOUT(m_env->messageText(), QStringLiteral("Could not determine referenced image series"), 30000);
    QCOMPARE(m_env->messageColour(), QColor::fromRgba(0xFFFF9800).rgba());
    QCOMPARE(m_env->router()->currentPage(), page);

    // Save locally without a description key: "Series".
    page->state()->pacs()->seriesOperations()->_saveSeriesToLocal(SeriesRow::from(seriesMap(m_images, QStringLiteral("CT"))));
    // Three files saved, matching the three images of m_images.
    QTRY_COMPARE_WITH_TIMEOUT(m_env->messageText(), QStringLiteral("Saved 3 file(s) locally"), 30000);
    const QString saved = StandardFolders::documents() + QStringLiteral("/DICOM Downloads/Series");
    QCOMPARE(QDir(saved).entryList(QDir::Files).size(), 3);
    // No sync there.
    QCOMPARE(entries(saved).size(), 3);
}

void TestGallerySeriesOrthanc::fallbacks_restThenCMove()
{
    // C-GET refused, REST answers: the files are named by Orthanc ids and
    // no C-MOVE is asked for.
    PacsServer server = m_noGet.server();
    server.id = QStringLiteral("noget");
    GalleryPageWidget *page = open(server);
    QVERIFY(atSeries(page, m_study, true));
    page->state()->pacs()->seriesOperations()->_downloadAndViewSeries(SeriesRow::from(seriesMap(m_images, QStringLiteral("CT"))));
    DicomViewerWidget *viewer = viewerShown();
    QVERIFY(viewer);
    QStringList names;
    for (const QString &f : *viewer->filePaths) names << QFileInfo(f).fileName();
    QStringList expected;
    // REST downloads are expected to be named "<Orthanc id>.dcm", using the ids collected from
    // m_noGet.
    for (const QString &id : m_imageIds) expected << id + QStringLiteral(".dcm");
    names.sort();
    expected.sort();
    QCOMPARE(names, expected);
    // Nothing else arrived: a C-MOVE would have added files named by UID.
    QCOMPARE(entries(QFileInfo(viewer->filePaths->first()).absolutePath()), expected);
    m_env->router()->pop();
    QTRY_COMPARE(m_env->router()->currentPage(), page);

    // REST off as well (a wrong HTTP port): C-MOVE to this program on 11113.
    PacsServer wrongHttp = m_noGet.server();
    wrongHttp.id = QStringLiteral("noget_nohttp");
    // A free port has no HTTP listener, so REST is unavailable while the DICOM side of m_noGet
    // still answers.
    wrongHttp.httpPort = freeTcpPort();
    GalleryPageWidget *second = open(wrongHttp);
    QVERIFY(atSeries(second, m_study, false));
    QVERIFY(!probe(second->state()->pacs())._orthancAvailable);
    second->state()->pacs()->seriesOperations()->_downloadAndViewSeries(SeriesRow::from(seriesMap(m_images, QStringLiteral("CT"))));
    viewer = viewerShown();
    QVERIFY(viewer);
    QCOMPARE(viewer->filePaths->size(), 3);
    // None of the files carries an Orthanc-id name, so REST did not supply them.
    for (const QString &f : *viewer->filePaths) QVERIFY(!expected.contains(QFileInfo(f).fileName()));
    QCOMPARE(viewer->serverId, std::optional<QString>(QStringLiteral("noget_nohttp")));
}

void TestGallerySeriesOrthanc::allWaysFail_showsThreeLines()
{
    PacsServer server = m_nothing.server();
    server.id = QStringLiteral("nothing");
    // C-GET is refused, REST has no listener and the move goes to an empty port, so all three
    // routes fail.
    server.httpPort = freeTcpPort();
    GalleryPageWidget *page = open(server);
    QVERIFY(atSeries(page, m_study, false));
    LevelButton view = seriesButton(page, m_images, "viewSeries");
    QVERIFY(view);
    view->click();
    QDialog *dialog = failedDialog();
    QVERIFY(dialog);
    QStringList lines;
    // The labels are found by object name. Their expected order is C-GET, REST, C-MOVE.
    for (QLabel *label : dialog->findChildren<QLabel *>(QStringLiteral("errorLine"))) lines << label->text();
    QCOMPARE(lines.size(), 3);
    // Only the C-GET prefix is checked; on failure the message shows all three lines joined.
    QVERIFY2(lines.at(0).startsWith(QStringLiteral("C-GET: ")), qPrintable(lines.join('|')));
    QCOMPARE(lines.at(1), QStringLiteral("REST API: Orthanc not reachable on port %1").arg(server.httpPort));
    QCOMPARE(lines.at(2), QStringLiteral("C-MOVE: returned no files"));
    QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("downloadFailedTitle"))->text(), QStringLiteral("Download Failed"));
    // Closing the dialog must leave the gallery as the current page, with no viewer pushed.
    dialog->findChild<QPushButton *>(QStringLiteral("okButton"))->click();
    QTRY_VERIFY(!dialog->isVisible());
    QCOMPARE(m_env->router()->currentPage(), page);
}

void TestGallerySeriesOrthanc::hostileUids_stayInsideCache()
{
    PacsServer server = m_main.server();
    server.id = QStringLiteral("main");
    GalleryPageWidget *page = open(server);
    QVERIFY(atSeries(page, m_hostileStudy, true));
    const QString cache = SeriesDownload::viewingCache();
    // The cache is created before the snapshot, so the skip path exists and the later listing
    // compares like with like.
    QVERIFY(QDir().mkpath(cache));
    const QString root = m_env->services().root();
    // Snapshot of the whole services root outside the cache; any file written above or beside the
    // cache would change it.
    const QStringList before = listing(root, cache);

    page->state()->pacs()->seriesOperations()->_downloadAndViewSeries(SeriesRow::from(seriesMap(m_hostile, QStringLiteral("CT"))));
    DicomViewerWidget *viewer = viewerShown();
    QVERIFY(viewer);
    // The hostile UID gets the hashed folder name, not a path built from its separators.
    const QString folder = cache + QLatin1Char('/') + sha1Folder(m_hostile);
    QCOMPARE(QFileInfo(viewer->filePaths->first()).absolutePath(), folder);
    // The state refers to "../../x", not to this series: fetched, not copied.
    QVERIFY(QDir(folder).entryList({QStringLiteral("_gsps_*")}, QDir::Files).isEmpty());
    // m_hostileStates is a plain generated UID, so its _pr_ folder keeps the raw name and holds
    // the one state.
    QCOMPARE(entries(folder + QStringLiteral("/_pr_") + m_hostileStates).size(), 1);
    m_env->router()->pop();
    QTRY_COMPARE(m_env->router()->currentPage(), page);

    // Through the presentation-state road the climbing reference names a
    // folder of its own, which stays empty: no such series.
    page->state()->pacs()->seriesOperations()->_downloadAndViewSeries(SeriesRow::from(seriesMap(m_hostileStates, QStringLiteral("PR"))));
    QDialog *dialog = failedDialog();
    QVERIFY(dialog);
    dialog->findChild<QPushButton *>(QStringLiteral("okButton"))->click();
    QTRY_VERIFY(!dialog->isVisible());
    // The climbing reference also gets a hashed folder inside the cache, even though nothing
    // arrives in it.
    QVERIFY(QFileInfo(cache + QLatin1Char('/') + sha1Folder(QStringLiteral("../../x"))).isDir());

    // Nothing outside the cache was added or removed by either download.
    QCOMPARE(listing(root, cache), before);
    // The cache must hold exactly these three names, sorted to match entries' name order.
    QStringList made{m_hostileStates, sha1Folder(QStringLiteral("../../x")), sha1Folder(m_hostile)};
    made.sort();
    QCOMPARE(entries(cache), made);
}

// Creates the application and runs initTestCase, then init, the slot and cleanup for each slot in
// declaration order.
QTEST_MAIN(TestGallerySeriesOrthanc)
#include "tst_gallery_series_orthanc.moc"
