// Sending local files and importing them into a real PACS: the shared
// Orthanc for the send, the levels, a monochrome image and a video, and an
// Orthanc of its own that refuses video syntaxes for the first-frame way.

#include "pages/gallery/gallery_page_widget.h"
#include "pages/gallery/local/local_files_view.h"
#include "pages/gallery/local_files_logic.h"
#include "plugins/dcmtk_bridge/dcmtk_bridge.h"
#include "plugins/dcmtk_bridge/native/plugin_host.h"
#include "plugins/dcmtk_bridge/sync_wait.h"
#include "services/clock.h"
#include "services/pacs_server_manager.h"
#include "services/standard_folders.h"
#include "shell/nav/router.h"
#include "shell/transient_message.h"
#include "support/local_files_fixtures.h"
#include "support/log_capture.h"
#include "support/net_fixtures.h"
#include "support/orthanc_harness.h"
#include "support/scripted_file_picker.h"
#include "support/settings_pages_env.h"
#include "support/uploads_fixtures.h"
#include "support/pacs_browser_probe.h"

#include <QDialog>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QToolButton>
#include <QUuid>
#include <QtTest>

#include <memory>

namespace {
// Drives the gallery page against running Orthanc servers to check sending and importing local
// DICOM files, judged by the message shown and by what Orthanc's REST API then reports. One shared
// Orthanc is attached or started once for the whole run. Before each test a fresh settings
// environment is built, with that Orthanc registered as the active server, a scripted file picker
// and a temporary fixture folder; cleanup drops them and any clock override. Helpers open the
// PACS-sourced gallery, click its import button with scripted picker answers, wait for a new
// transient message and query the stored tags. The colour constants are compared with the message
// colour.
const QRgb green = 0xFF4CAF50;
const QRgb red = 0xFFF44336;
const QRgb orange = 0xFFFF9800;

// A clock that moves on by a millisecond at every reading, so that names
// made one after the other differ.
class TickingClock : public Clock {
public:
    // The test that installs this clock starts it at the current time, so generated values stay
    // near real time.
    explicit TickingClock(qint64 start) : m_ms(start) {}
    // Post-increment returns the stored value and then advances it, which the mutable field allows
    // inside a const method. Started at 1000, the readings are 1000, 1001, 1002 and so on.
    QDateTime now() const override { return QDateTime::fromMSecsSinceEpoch(m_ms++, Qt::UTC); }

private:
    mutable qint64 m_ms;
};

// Several widgets can share an object name, so this returns the first one that is visible, or
// nullptr when none is. Callers click the result directly, so the button must be on screen at that
// moment.
template <typename T>
T *shown(QWidget *root, const char *name)
{
    for (T *w : root->findChildren<T *>(QString::fromLatin1(name)))
        if (w->isVisible()) return w;
    return nullptr;
}

// Id128 gives 32 hex digits with no braces or hyphens, and the first ten are kept in upper case.
// Tests put this in patient names and IDs so that their finds on the shared Orthanc match only
// their own instances.
QString unique()
{
    return QUuid::createUuid().toString(QUuid::Id128).left(10).toUpper();
}

// Lists only files named import_* in the temporary folder. Each import test expects this list to
// be empty once its import has finished.
QStringList workFiles()
{
    return QDir(StandardFolders::temporary()).entryList({QStringLiteral("import_*")}, QDir::Files);
}
}  // namespace

class TestGalleryImportOrthanc : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // The plug-in is registered before any test writes, sends or reads DICOM.
        dcmtk_plugin::registerPlugin();
        // When the harness can neither attach nor start, every test is skipped and the harness's
        // error text is reported.
        QVERIFY2(m_orthanc.attachOrStart(), qPrintable(m_orthanc.errorString()));
    }
    void init()
    {
        // A new environment per test keeps the server list and pages of one test from reaching the
        // next.
        m_env = std::make_unique<SettingsPagesEnv>();
        // Each syncWait blocks until its call finishes. The server must be added before it can be
        // made active by its id, and the page pushed later sees the result.
        syncWait(PacsServerManager::instance().load());
        syncWait(PacsServerManager::instance().addServer(m_orthanc.server()));
        syncWait(PacsServerManager::instance().setActiveServer(m_orthanc.server().id));
        m_picker = std::make_unique<ScriptedFilePicker>();
        m_fixtures = std::make_unique<QTemporaryDir>();
    }
    void cleanup()
    {
        // Passing nullptr drops a TickingClock installed by a test, so later tests read the
        // default clock.
        Clock::setInstance(nullptr);
        m_picker.reset();
        m_env.reset();
        // Dropping the temporary folder deletes the fixture files that dicom() wrote into it.
        m_fixtures.reset();
    }

    void send_twoFiles_thenCountsWithNonDicom();
    void importLevel0_twoFilesWithoutId_twoPatients();
    void importLevel2_joinsStudy_rawValues_greyCapture();
    void importVideo_asVideo_andFirstFrameWhereRefused();
    void importAllFailing_redMessage_noWorkFiles();

private:
    GalleryPageWidget *openPacs(const QString &serverId)
    {
        // Every PACS test uses the same window size so that the page lays out the same way in
        // each.
        m_env->window()->resize(1280, 800);
        auto *page = qobject_cast<GalleryPageWidget *>(m_env->push(
            QStringLiteral("Gallery"),
            {{QStringLiteral("source"), QStringLiteral("pacs")}, {QStringLiteral("serverId"), serverId}}));
        // The first patient query starts 300 ms after the TLS call.
        QTest::qWait(400);
        (void)QTest::qWaitFor([&] { return !probe(page->state()->pacs())._isLoading && m_env->router()->currentPage() == page; }, 8000);
        return page;
    }
    // Imports the files through the app bar and returns the message.
    QString import(GalleryPageWidget *page, const QStringList &files)
    {
        // The answer is queued before the click because the button asks the picker for files at
        // once.
        m_picker->answer(files);
        // QPointer becomes null if the old message is deleted, so comparing against it stays
        // valid.
        QPointer<TransientMessage> before(TransientMessage::current(m_env->window()));
        shown<QToolButton>(page, "importLocalFile")->click();
        (void)QTest::qWaitFor(
            [&] {
                TransientMessage *now = TransientMessage::current(m_env->window());
                // "mport" matches both "Imported …" and "Import failed …", so success and total
                // failure both end the wait. Up to 30 s are allowed.
                return now && now != before.data() && now->text().contains(QStringLiteral("mport"));
            },
            30000);
        // The message text is returned even after a timeout, and the caller's compare then fails.
        return m_env->messageText();
    }
    // Simplified tags of the instances of the patients of that name.
    QList<QJsonObject> instancesNamed(const QString &name) const
    {
        QList<QJsonObject> out;
        // An Instance-level find on PatientName returns a JSON array of Orthanc instance ids.
        const QJsonObject query{{QStringLiteral("Level"), QStringLiteral("Instance")},
                                {QStringLiteral("Query"), QJsonObject{{QStringLiteral("PatientName"), name}}}};
        QByteArray reply;
        if (m_orthanc.request("POST", QStringLiteral("/tools/find"), QJsonDocument(query).toJson(), &reply) != 200)
            return out;
        for (const QJsonValue &id : QJsonDocument::fromJson(reply).array()) {
            QByteArray tags;
            // The GET status is not checked; a failed fetch adds an empty object.
            m_orthanc.request("GET", QStringLiteral("/instances/%1/simplified-tags").arg(id.toString()), {}, &tags);
            out << QJsonDocument::fromJson(tags).object();
        }
        return out;
    }
    QString dicom(net_fixtures::Instance instance, const QString &name)
    {
        // The file is written inside this test's temporary folder under the given name, and the
        // path it was written to is returned.
        return net_fixtures::writeInstance(m_fixtures->path() + QLatin1Char('/') + name, instance);
    }

    // This harness lives as long as the test object, so all tests share one Orthanc. The three
    // members below are rebuilt in init.
    OrthancHarness m_orthanc;
    std::unique_ptr<SettingsPagesEnv> m_env;
    std::unique_ptr<ScriptedFilePicker> m_picker;
    std::unique_ptr<QTemporaryDir> m_fixtures;
};

void TestGalleryImportOrthanc::send_twoFiles_thenCountsWithNonDicom()
{
    // The local list is filled from the downloads folder, so the files are written there rather
    // than to the fixture folder.
    const QString folder = LocalFilesLogic::downloadsFolder();
    net_fixtures::Instance a, b;
    a.patientId = b.patientId = QStringLiteral("SEND-") + unique();
    a.studyInstanceUID = b.studyInstanceUID = net_fixtures::newUid();
    a.seriesInstanceUID = b.seriesInstanceUID = net_fixtures::newUid();
    // Both files get the same base path. The later count of 2 shows that writeInstance produced
    // two separate files.
    const QString first = net_fixtures::writeInstance(folder + QStringLiteral("/s"), a);
    const QString second = net_fixtures::writeInstance(folder + QStringLiteral("/s"), b);
    QVERIFY(!first.isEmpty() && !second.isEmpty());

    m_env->window()->resize(900, 800);
    // A Gallery page pushed with no arguments shows the local files.
    auto *page = qobject_cast<GalleryPageWidget *>(m_env->push(QStringLiteral("Gallery")));
    QTRY_COMPARE(page->state()->_model->localFiles.size(), 2);
    auto selectAllAndSend = [&] {
        // Selection mode is turned on through setState so that the page rebuilds and shows the
        // selection buttons.
        page->state()->setState([&] { page->state()->local()->_selectionMode = true; });
        shown<QToolButton>(page, "selectAll")->click();
        QToolButton *send = shown<QToolButton>(page, "sendSelected");
        QVERIFY(send && send->isEnabled());
        send->click();
        // Selection mode ends at once; the dialog stays until the answer.
        QVERIFY(!page->state()->local()->_selectionMode);
    };
    selectAllAndSend();
    // The send goes to the active server, the shared Orthanc, and up to 20 s are allowed.
    QTRY_COMPARE_WITH_TIMEOUT(m_env->messageText(), QStringLiteral("Sent 2 file(s) to Test Orthanc"), 20000);
    QCOMPARE(m_env->messageColour(), green);
    const QJsonObject query{{QStringLiteral("Level"), QStringLiteral("Instance")},
                            {QStringLiteral("Query"), QJsonObject{{QStringLiteral("PatientID"), a.patientId}}}};
    QByteArray reply;
    QCOMPARE(m_orthanc.request("POST", QStringLiteral("/tools/find"), QJsonDocument(query).toJson(), &reply), 200);
    // The two files share patient, study and series, and Orthanc keeps both as separate instances.
    QCOMPARE(QJsonDocument::fromJson(reply).array().size(), 2);

    // A text file with no DICOM content is added to make one file fail on purpose.
    QFile notes(folder + QStringLiteral("/notes.txt"));
    QVERIFY(notes.open(QIODevice::WriteOnly));
    notes.write("not DICOM");
    notes.close();
    shown<QToolButton>(page, "localRefresh")->click();
    QTRY_COMPARE(page->state()->_model->localFiles.size(), 3);
    selectAllAndSend();
    // The two DICOM files are sent again and still count as sent. The text file fails, so the
    // message reports a partial result in orange.
    QTRY_VERIFY_WITH_TIMEOUT(m_env->messageText().startsWith(QStringLiteral("2 sent, 1 failed")), 20000);
    QCOMPARE(m_env->messageColour(), orange);
}

void TestGalleryImportOrthanc::importLevel0_twoFilesWithoutId_twoPatients()
{
    // The import names its new patients from the clock, so a ticking clock keeps the two IDs
    // apart.
    Clock::setInstance(std::make_unique<TickingClock>(QDateTime::currentMSecsSinceEpoch()));
    const QString name = QStringLiteral("Imp0^") + unique();
    net_fixtures::Instance a, b;
    a.patientName = b.patientName = name.toUtf8();
    // Both files share study and series UIDs but have no Patient ID. Only the first has a series
    // description.
    a.patientId = b.patientId = QString();  // no Patient ID
    a.studyInstanceUID = b.studyInstanceUID = net_fixtures::newUid();
    a.seriesInstanceUID = b.seriesInstanceUID = net_fixtures::newUid();
    a.seriesDescription = QStringLiteral("Own series");
    const QString first = dicom(a, QStringLiteral("a"));
    const QString second = dicom(b, QStringLiteral("b"));

    GalleryPageWidget *page = openPacs(m_orthanc.server().id);
    // Level 0 means the browser is at the patient list, with nothing selected to join.
    QCOMPARE(probe(page->state()->pacs())._level, 0);
    QCOMPARE(import(page, {first, second}), QStringLiteral("Imported 2 file(s) to Test Orthanc"));
    QCOMPARE(m_env->messageColour(), green);
    // The picker was asked to choose many files, not one.
    QCOMPARE(m_picker->requests().first().kind, FilePickRequest::Kind::OpenMany);

    const QList<QJsonObject> stored = instancesNamed(name);
    QCOMPARE(stored.size(), 2);
    QSet<QString> patients, studies, series;
    for (const QJsonObject &tags : stored) {
        // At level 0 each file gets a new patient with an IMPORT_ ID, its own new study UID,
        // "Imported Study" as description, and either its own series description or "Imported
        // Series". So two patients and two studies result, though the files shared a study.
        QVERIFY(tags.value(QStringLiteral("PatientID")).toString().startsWith(QStringLiteral("IMPORT_")));
        patients << tags.value(QStringLiteral("PatientID")).toString();
        studies << tags.value(QStringLiteral("StudyInstanceUID")).toString();
        series << tags.value(QStringLiteral("SeriesDescription")).toString();
        QCOMPARE(tags.value(QStringLiteral("StudyDescription")).toString(), QStringLiteral("Imported Study"));
        QVERIFY(tags.value(QStringLiteral("StudyInstanceUID")).toString() != a.studyInstanceUID);
    }
    QCOMPARE(patients.size(), 2);
    QCOMPARE(studies.size(), 2);
    QCOMPARE(series, QSet<QString>({QStringLiteral("Own series"), QStringLiteral("Imported Series")}));
    // No work files are left after the import.
    QVERIFY(workFiles().isEmpty());
}

void TestGalleryImportOrthanc::importLevel2_joinsStudy_rawValues_greyCapture()
{
    // A study on the PACS whose patient name has carets and whose study has
    // no description: the lists show other forms than the PACS holds.
    const QString pid = QStringLiteral("IMP2-") + unique();
    // The caret in the stored name and the empty study description differ from what the lists
    // display.
    const QString rawName = QStringLiteral("Raw^Name") + unique();
    net_fixtures::Instance existing;
    existing.patientId = pid;
    existing.patientName = rawName.toUtf8();
    existing.studyInstanceUID = net_fixtures::newUid();
    existing.seriesInstanceUID = net_fixtures::newUid();
    // The existing study is uploaded straight through the harness, not through the app.
    QVERIFY(!m_orthanc.upload(dicom(existing, QStringLiteral("existing"))).isEmpty());

    GalleryPageWidget *page = openPacs(m_orthanc.server().id);
    GalleryPageWidgetState *state = page->state();
    // The display name and "No description" passed here are the shown forms. The later checks
    // prove that the import writes the raw values instead.
    syncWait(state->pacs()->_queryStudies(pid, QStringLiteral("Display Name"), rawName));
    QCOMPARE(probe(state->pacs())._studies.size(), 1);
    syncWait(state->pacs()->_querySeries(existing.studyInstanceUID, QStringLiteral("No description"), QString()));
    // Level 2 means a study is open with its series listed, so an import joins that study.
    QCOMPARE(probe(state->pacs())._level, 2);
    QCOMPARE(probe(state->pacs())._series.size(), 1);

    // pydicom's MR: monochrome, with a patient and study of its own.
    const QString mr = local_files_fixtures::pydicomFile(QStringLiteral("MR_small.dcm"));
    // The pydicom file carries its own patient and study, which the import replaces with the open
    // study's.
    QCOMPARE(import(page, {mr}), QStringLiteral("Imported 1 file(s) to Test Orthanc"));
    // The browser shows the study's series again, the new one among them.
    const QList<QJsonObject> stored = instancesNamed(rawName);
    // A find by the raw name returns the existing instance and the imported one.
    QCOMPARE(stored.size(), 2);
    // After the import the browser queries the study's series again and stays at level 2.
    QTRY_COMPARE_WITH_TIMEOUT(probe(state->pacs())._series.size(), 2, 10000);
    QCOMPARE(probe(state->pacs())._level, 2);
    // The imported instance is whichever one does not carry the existing series UID.
    const QJsonObject imported =
        stored.at(0).value(QStringLiteral("SeriesInstanceUID")).toString() == existing.seriesInstanceUID ? stored.at(1)
                                                                                                         : stored.at(0);
    // It takes the existing study UID, patient ID and raw name, an empty study description and a
    // new series. The last three checks show that it was stored as a one-sample monochrome image.
    QCOMPARE(imported.value(QStringLiteral("StudyInstanceUID")).toString(), existing.studyInstanceUID);
    QVERIFY(imported.value(QStringLiteral("SeriesInstanceUID")).toString() != existing.seriesInstanceUID);
    QCOMPARE(imported.value(QStringLiteral("PatientID")).toString(), pid);
    QCOMPARE(imported.value(QStringLiteral("PatientName")).toString(), rawName);
    QCOMPARE(imported.value(QStringLiteral("StudyDescription")).toString(), QString());
    QCOMPARE(imported.value(QStringLiteral("SOPClassUID")).toString(), QStringLiteral("1.2.840.10008.5.1.4.1.1.7"));
    QCOMPARE(imported.value(QStringLiteral("PhotometricInterpretation")).toString(), QStringLiteral("MONOCHROME2"));
    QCOMPARE(imported.value(QStringLiteral("SamplesPerPixel")).toString(), QStringLiteral("1"));
    QVERIFY(workFiles().isEmpty());
}

void TestGalleryImportOrthanc::importVideo_asVideo_andFirstFrameWhereRefused()
{
    // A DICOM video as the plug-in makes it: a clip sent and fetched back.
    const QString clip = m_fixtures->filePath(QStringLiteral("clip.mp4"));
    // The clip is encoded with H.264 so that the plug-in can wrap it as a DICOM video.
    QVERIFY(uploads_fixtures::makeClip(clip, 6, {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-profile:v", "high"}));
    const QString name = QStringLiteral("Video^") + unique();
    const PacsServer shared = m_orthanc.server();
    // The upload goes to the shared Orthanc first. The stored instance is then fetched back, so
    // that the import later reads exactly what the plug-in produced.
    const QVariantMap sent = syncWait(DcmtkBridge::instance().uploadVideo(
        shared.peer(), QString(), QStringLiteral("VID-") + unique(), name, QStringLiteral("Walking"),
        QStringLiteral("Gait"), clip));
    // The result map reports success as the integer 1.
    QCOMPARE(sent.value(QStringLiteral("success")), QVariant(qint64(1)));
    const QList<QJsonObject> first = instancesNamed(name);
    QCOMPARE(first.size(), 1);
    QByteArray ids;
    const QJsonObject query{{QStringLiteral("Level"), QStringLiteral("Instance")},
                            {QStringLiteral("Query"), QJsonObject{{QStringLiteral("PatientName"), name}}}};
    m_orthanc.request("POST", QStringLiteral("/tools/find"), QJsonDocument(query).toJson(), &ids);
    QByteArray content;
    QCOMPARE(m_orthanc.request("GET",
                               QStringLiteral("/instances/%1/file").arg(QJsonDocument::fromJson(ids).array().first().toString()),
                               {}, &content),
             200);
    // The downloaded bytes are saved to disk because the picker hands the import file paths.
    const QString video = m_fixtures->filePath(QStringLiteral("video.dcm"));
    QFile out(video);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(content);
    out.close();

    // To the shared Orthanc: imported as a video.
    GalleryPageWidget *page = openPacs(shared.id);
    // Importing to the shared Orthanc adds a second instance with the same name.
    QCOMPARE(import(page, {video}), QStringLiteral("Imported 1 file(s) to Test Orthanc"));
    const QList<QJsonObject> both = instancesNamed(name);
    QCOMPARE(both.size(), 2);
    for (const QJsonObject &tags : both) {
        // Both instances keep the video SOP class and the series description "Walking".
        QCOMPARE(tags.value(QStringLiteral("SOPClassUID")).toString(), QStringLiteral("1.2.840.10008.5.1.4.1.1.77.1.4.1"));
        QCOMPARE(tags.value(QStringLiteral("SeriesDescription")).toString(), QStringLiteral("Walking"));
    }
    QVERIFY(workFiles().isEmpty());

    // To a PACS that takes no video syntax: its first frame as a picture.
    OrthancSettings strictSettings;
    strictSettings.dicomAet = QStringLiteral("STRICT");
    // Only the three listed transfer syntaxes are accepted.
    strictSettings.extraConfig = {{QStringLiteral("AcceptedTransferSyntaxes"),
                                   QJsonArray{QStringLiteral("1.2.840.10008.1.2"), QStringLiteral("1.2.840.10008.1.2.1"),
                                              QStringLiteral("1.2.840.10008.1.2.4.50")}},
                                  // The harness's own switches would add the video syntaxes back.
                                  {QStringLiteral("Mpeg2TransferSyntaxAccepted"), false},
                                  {QStringLiteral("Mpeg4TransferSyntaxAccepted"), false},
                                  {QStringLiteral("H265TransferSyntaxAccepted"), false}};
    // This second Orthanc is a local object, separate from the shared one.
    OrthancHarness strict;
    QVERIFY(strict.start(strictSettings));
    // The strict server is described with the harness's ports and AE title and added next to the
    // shared one.
    PacsServer server;
    server.id = QStringLiteral("strict");
    server.name = QStringLiteral("Strict PACS");
    server.port = strict.dicomPort();
    server.httpPort = strict.httpPort();
    server.calledAeTitle = strict.dicomAet();
    syncWait(PacsServerManager::instance().addServer(server));
    // The current gallery page is popped before the gallery is opened for the strict server.
    m_env->router()->pop();
    page = openPacs(server.id);
    // The capture is created before the import so that it records the fallback line.
    LogCapture log;
    // The strict PACS refuses the video, so the import falls back and still reports one imported
    // file.
    QCOMPARE(import(page, {video}), QStringLiteral("Imported 1 file(s) to Strict PACS"));
    QVERIFY(log.contains(QStringLiteral("[Import] uploadVideo failed, falling back to first-frame image")));
    const QJsonArray stored = QJsonDocument::fromJson(strict.get(QStringLiteral("/instances"))).array();
    QCOMPARE(stored.size(), 1);
    const QJsonObject tags =
        QJsonDocument::fromJson(strict.get(QStringLiteral("/instances/%1/simplified-tags").arg(stored.first().toString())))
            .object();
    // The fallback keeps the patient name, adds " (Video Frame)" to the series description and
    // stores the same SOP class as the level 2 test. No work files remain, even after the failed
    // video attempt.
    QCOMPARE(tags.value(QStringLiteral("SeriesDescription")).toString(), QStringLiteral("Walking (Video Frame)"));
    QCOMPARE(tags.value(QStringLiteral("SOPClassUID")).toString(), QStringLiteral("1.2.840.10008.5.1.4.1.1.7"));
    QCOMPARE(tags.value(QStringLiteral("PatientName")).toString(), name);
    QVERIFY(workFiles().isEmpty());
}

void TestGalleryImportOrthanc::importAllFailing_redMessage_noWorkFiles()
{
    GalleryPageWidget *page = openPacs(m_orthanc.server().id);
    const QString a = m_fixtures->filePath(QStringLiteral("a.txt"));
    const QString b = m_fixtures->filePath(QStringLiteral("b.dcm"));
    // Both files hold text; the one named .dcm shows that an extension alone is not enough.
    for (const QString &path : {a, b}) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("no DICOM here");
    }
    LogCapture log;
    // When every file fails, the message is red and no work files remain.
    QCOMPARE(import(page, {a, b}), QStringLiteral("Import failed (2 file(s) could not be processed)"));
    QCOMPARE(m_env->messageColour(), red);
    // Loading stays off because a failed import does not query the PACS again.
    QVERIFY(!probe(page->state()->pacs())._isLoading);  // no re-query
    QVERIFY(workFiles().isEmpty());
    QDialog *progress = page->window()->findChild<QDialog *>(QStringLiteral("importProgress"));
    // The progress dialog must be gone or hidden once the import has ended.
    QVERIFY(!progress || !progress->isVisible());
}

// Builds the application object, runs every private slot in order and returns the result. The moc
// include is needed because the Q_OBJECT class is defined in this file.
QTEST_MAIN(TestGalleryImportOrthanc)
#include "tst_gallery_import_orthanc.moc"
