// The upload page against the real plug-in: runs to a real Orthanc (checked
// through its REST API), the marks of a picture kept in the local store, the
// work files gone afterwards, and a TLS receiver reached after another call
// cleared TLS.

#include "pages/upload/upload_form.h"
#include "pages/upload/upload_page_widget.h"
#include "pages/upload/upload_run.h"
#include "pages/upload/upload_sources.h"
#include "plugins/dcmtk_bridge/dcmtk_bridge.h"
#include "plugins/dcmtk_bridge/native/plugin_host.h"
#include "plugins/dcmtk_bridge/sync_wait.h"
#include "services/annotation_storage_service.h"
#include "services/pacs_server_manager.h"
#include "services/standard_folders.h"
#include "shell/nav/router.h"
#include "support/annotation_jpeg_fixtures.h"
#include "support/net_fixtures.h"
#include "support/orthanc_harness.h"
#include "support/scripted_file_picker.h"
#include "support/settings_pages_env.h"
#include "support/uploads_fixtures.h"

#include <QDialog>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace annotation_fixtures;

namespace {
// The JPEG without its APPn segments, which the plug-in leaves out when it
// wraps a stream: what is left is the coded picture itself.
QByteArray withoutAppSegments(const QByteArray &jpeg)
{
    // Copies the two-byte start marker, then walks the marker segments. Each header is 0xFF, a
    // marker byte, and a big-endian length that counts itself but not the marker, so a segment
    // spans length + 2 bytes: an APP1 with length 0x0010 skips 18 bytes. APP0 to APP15 (0xE0 to
    // 0xEF) are dropped and every other segment is kept. The walk stops at the scan, at a byte
    // other than 0xFF, or when fewer than four bytes remain, and whatever follows is appended
    // unchanged.
    QByteArray out = jpeg.left(2);
    int i = 2;
    while (i + 4 <= jpeg.size() && uchar(jpeg[i]) == 0xFF) {
        const uchar marker = uchar(jpeg[i + 1]);
        const int length = (uchar(jpeg[i + 2]) << 8) | uchar(jpeg[i + 3]);
        if (marker == 0xDA) break;  // the scan: the rest goes as it is
        if (marker < 0xE0 || marker > 0xEF) out += jpeg.mid(i, length + 2);
        i += length + 2;
    }
    return out + jpeg.mid(i);
}

// The prefix plus the last 12 characters of a fresh UID gives each test its own patient ID, so
// that instancesOf finds only the instances that test sent.
QString uniqueId(const char *prefix)
{
    return QString::fromLatin1(prefix) + net_fixtures::newUid().right(12);
}
}  // namespace

// End-to-end tests of the upload page with the real DCMTK plug-in. Each test picks files through
// the scripted picker, runs the upload, and then checks the page's message and what the receiver
// holds.
class TestUploadE2e : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs once for all tests: the plug-in is registered and one Orthanc is attached or started.
    // If that fails, the whole case stops with the harness's error text.
    void initTestCase()
    {
        dcmtk_plugin::registerPlugin();
        QVERIFY2(m_orthanc.attachOrStart(), qPrintable(m_orthanc.errorString()));
    }
    // Each test gets a fresh environment, with the annotation database under its services root and
    // a new temporary folder for input files. The server list is loaded before the Orthanc entry
    // is added under the ID that the tests open pages with, and TLS is cleared so no test inherits
    // another's TLS setup.
    void init()
    {
        m_env = std::make_unique<SettingsPagesEnv>();
        AnnotationStorageService::setDatabaseDirectoryForTesting(m_env->services().root());
        m_picker = std::make_unique<ScriptedFilePicker>();
        m_files = std::make_unique<QTemporaryDir>();
        syncWait(PacsServerManager::instance().load());
        PacsServer server = m_orthanc.server();
        server.id = QStringLiteral("pacs_orthanc");
        syncWait(PacsServerManager::instance().addServer(server));
        syncWait(DcmtkBridge::instance().clearTlsConfig());
    }
    // Runs after each test while the environment still exists. A failure here fails the test that
    // just ran, naming the leftover files. The database directory is reset before the environment
    // is released, and TLS is cleared again.
    void cleanup()
    {
        // No work file outlives its run.
        QStringList left;
        // Only plain files are listed. Names starting with upload_ or mf_ are the run's work
        // files.
        for (const QString &name : QDir(StandardFolders::temporary()).entryList(QDir::Files))
            if (name.startsWith(QLatin1String("upload_")) || name.startsWith(QLatin1String("mf_"))) left << name;
        QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1Char(' '))));
        m_picker.reset();
        AnnotationStorageService::setDatabaseDirectoryForTesting(QString());
        m_env.reset();
        syncWait(DcmtkBridge::instance().clearTlsConfig());
    }

    void perFileRun_picturesShareOneSeries_videoApart_marksKept();
    void multiframe_threeSizes_greyPng_framesAtFirstSize();
    void multiframe_undecodableSecond_sendsNothing();
    void allFilesDeleted_summaryCountsThem();
    void tlsReceiver_reachedAfterAnotherCallClearedTls();

private:
    // Pushes the Upload route with the server ID, then queues the files on the picker before
    // asking the page to pick, because the pick takes its answer from the picker. The patient ID
    // is entered after the pick.
    UploadPageWidgetState *open(const QString &serverId, const QStringList &files, const QString &patientId)
    {
        auto *page = qobject_cast<UploadPageWidget *>(
            m_env->push(QStringLiteral("Upload"), {{QStringLiteral("serverId"), serverId}}));
        UploadPageWidgetState *state = page->state();
        m_picker->answer(files);
        syncWait(state->sources()._pickFromFiles());
        state->model().patientIdController->setText(patientId);
        return state;
    }
    // Orthanc's simplified tags of every instance of the patient.
    QList<QJsonObject> instancesOf(const QString &patientId)
    {
        // /tools/find at instance level returns the Orthanc IDs of the matching instances. The
        // tags of each are fetched, and the ID is added as _id so that frames can be requested
        // later.
        const QJsonObject query{{"Level", "Instance"}, {"Query", QJsonObject{{"PatientID", patientId}}}};
        QByteArray reply;
        m_orthanc.request("POST", QStringLiteral("/tools/find"), QJsonDocument(query).toJson(), &reply);
        QList<QJsonObject> out;
        for (const QJsonValue &id : QJsonDocument::fromJson(reply).array()) {
            QByteArray tags;
            m_orthanc.request("GET", QStringLiteral("/instances/%1/simplified-tags").arg(id.toString()), {}, &tags);
            QJsonObject o = QJsonDocument::fromJson(tags).object();
            o.insert(QStringLiteral("_id"), id.toString());
            out << o;
        }
        // InstanceNumber comes back as a string, so it is compared as a number: "2" sorts before
        // "10". A missing number reads as 0 and sorts first.
        std::sort(out.begin(), out.end(), [](const QJsonObject &a, const QJsonObject &b) {
            return a.value("InstanceNumber").toString().toInt() < b.value("InstanceNumber").toString().toInt();
        });
        return out;
    }
    QString message() const { return m_env->messageText(); }

    // Shared by every test. The members below it are rebuilt in init and released in cleanup.
    OrthancHarness m_orthanc;
    std::unique_ptr<SettingsPagesEnv> m_env;
    std::unique_ptr<ScriptedFilePicker> m_picker;
    std::unique_ptr<QTemporaryDir> m_files;
};

// Picks four files in this order: a 60x40 JPEG with EXIF orientation 6 and a sidecar holding one
// ruler mark, a plain 32x24 JPEG, an H.264 clip, and a 20x10 PNG.
void TestUploadE2e::perFileRun_picturesShareOneSeries_videoApart_marksKept()
{
    const QString six = m_files->filePath(QStringLiteral("six.jpg"));
    writeFile(six, withSegments(jpeg(60, 40), {exifSegment(tiffWithOrientation(6, false))}));
    writeFile(six + QStringLiteral(".orvanta.json"), R"({"marks":[{"tool":"ruler","points":[[0,0],[0.5,0.5]]}]})");
    const QString upright = m_files->filePath(QStringLiteral("upright.jpg"));
    writeFile(upright, jpeg(32, 24));
    const QString clip = m_files->filePath(QStringLiteral("clip.mp4"));
    QVERIFY(uploads_fixtures::makeClip(clip, 5, {"-c:v", "libx264", "-pix_fmt", "yuv420p"}));
    const QString picture = m_files->filePath(QStringLiteral("p.png"));
    writeFile(picture, png(20, 10));
    const QString patient = uniqueId("UPE-");

    UploadPageWidgetState *state = open(QStringLiteral("pacs_orthanc"), {six, upright, clip, picture}, patient);
    state->run()._upload();
    QTRY_VERIFY_WITH_TIMEOUT(message().startsWith(QStringLiteral("All")), 60000);
    QCOMPARE(message(), QStringLiteral("All 4 file(s) uploaded successfully! 1 annotation(s) kept with the images."));

    const QList<QJsonObject> stored = instancesOf(patient);
    QCOMPARE(stored.size(), 4);
    QList<QJsonObject> pictures;
    QJsonObject video;
    for (const QJsonObject &o : stored) {
        // Instances with this SOP class UID are counted as the clip, and all others as pictures.
        if (o.value("SOPClassUID").toString() == QLatin1String("1.2.840.10008.5.1.4.1.1.77.1.4.1"))
            video = o;
        else
            pictures << o;
    }
    QCOMPARE(pictures.size(), 3);
    QVERIFY(!video.isEmpty());
    QStringList numbers;
    for (const QJsonObject &o : pictures) {
        numbers << o.value("InstanceNumber").toString();
        QCOMPARE(o.value("StudyInstanceUID"), pictures[0].value("StudyInstanceUID"));
        QCOMPARE(o.value("SeriesInstanceUID"), pictures[0].value("SeriesInstanceUID"));
    }
    // Pictures are numbered by their place in the picked list. The clip held third place, so the
    // PNG is 4.
    QCOMPARE(numbers, (QStringList{"1", "2", "4"}));
    QVERIFY(video.value("StudyInstanceUID") != pictures[0].value("StudyInstanceUID"));
    // The orientation-6 picture stands upright.
    QCOMPARE(pictures[0].value("Columns").toString(), QStringLiteral("40"));
    QCOMPARE(pictures[0].value("Rows").toString(), QStringLiteral("60"));
    // The upright JPEG went as it is: its stream is the file's own.
    QByteArray frame;
    // Fetches the raw stored frame of the second picture, the upright JPEG, and expects HTTP 200.
    QCOMPARE(m_orthanc.request("GET", QStringLiteral("/instances/%1/frames/0/raw").arg(pictures[1].value("_id").toString()),
                               {}, &frame),
             200);
    QFile original(upright);
    QVERIFY(original.open(QIODevice::ReadOnly));
    const QByteArray bytes = withoutAppSegments(original.readAll());
    // The frame must equal the file without its APPn segments. It may also carry one extra
    // trailing byte, since DICOM values are padded to an even length.
    QVERIFY(frame == bytes || (frame.size() == bytes.size() + 1 && frame.startsWith(bytes)));
    // The marks are kept under the stored picture's UID.
    const QString sop = pictures[0].value("SOPInstanceUID").toString();
    // pictures[0] is instance 1, the rotated JPEG whose sidecar held the mark, so the mark is
    // looked up under its SOP instance UID.
    const QList<AnnotationData> marks = syncWait(AnnotationStorageService::instance().loadAnnotations(sop));
    QCOMPARE(marks.size(), 1);
    QCOMPARE(marks.first().tool, AnnotationTool::ruler);
}

// Three images of different sizes, one of them 8-bit grey, sent as one multi-frame object. The
// stored object must have three frames at the first image's 48x32 size.
void TestUploadE2e::multiframe_threeSizes_greyPng_framesAtFirstSize()
{
    QImage first(48, 32, QImage::Format_RGB32);
    first.fill(Qt::red);
    QImage grey(20, 50, QImage::Format_Grayscale8);
    grey.fill(90);
    QImage third(64, 64, QImage::Format_RGB32);
    third.fill(Qt::blue);
    const QString a = m_files->filePath("a.jpg"), b = m_files->filePath("grey.png"), c = m_files->filePath("c.bmp");
    QVERIFY(first.save(a) && grey.save(b) && third.save(c));
    const QString patient = uniqueId("UPM-");
    UploadPageWidgetState *state = open(QStringLiteral("pacs_orthanc"), {a, b, c}, patient);
    // The mode is set after the files are picked and before the run starts.
    state->model().asMultiframe = true;
    state->run()._upload();
    QTRY_VERIFY_WITH_TIMEOUT(message().startsWith(QStringLiteral("Multi-frame")), 60000);
    QCOMPARE(message(), QStringLiteral("Multi-frame upload successful (3 frames)"));
    const QList<QJsonObject> stored = instancesOf(patient);
    QCOMPARE(stored.size(), 1);
    QCOMPARE(stored[0].value("NumberOfFrames").toString(), QStringLiteral("3"));
    QCOMPARE(stored[0].value("Columns").toString(), QStringLiteral("48"));
    QCOMPARE(stored[0].value("Rows").toString(), QStringLiteral("32"));
}

// The second file is text, so decoding fails. Nothing may reach Orthanc, the page must leave its
// uploading state, and both picked files must stay selected.
void TestUploadE2e::multiframe_undecodableSecond_sendsNothing()
{
    const QString a = m_files->filePath("a.jpg"), b = m_files->filePath("b.jpg");
    writeFile(a, jpeg(16, 16));
    writeFile(b, "not a picture at all");
    const QString patient = uniqueId("UPX-");
    UploadPageWidgetState *state = open(QStringLiteral("pacs_orthanc"), {a, b}, patient);
    state->model().asMultiframe = true;
    // Waiting on the run itself is enough here, because the error message is set by the time it
    // ends.
    syncWait(state->run()._upload());
    QCOMPARE(message(), QStringLiteral("Multi-frame upload error: Exception: Cannot decode image 2"));
    QVERIFY(!state->model().isUploading);
    QCOMPARE(state->model().selectedFiles.size(), 2);
    QVERIFY(instancesOf(patient).isEmpty());
}

// Both files are deleted after picking, so the pick succeeds but the run finds neither file.
void TestUploadE2e::allFilesDeleted_summaryCountsThem()
{
    const QString a = m_files->filePath("a.jpg"), b = m_files->filePath("b.mp4");
    writeFile(a, jpeg(8, 8));
    writeFile(b, "x");
    UploadPageWidgetState *state = open(QStringLiteral("pacs_orthanc"), {a, b}, uniqueId("UPD-"));
    QFile::remove(a);
    QFile::remove(b);
    state->run()._upload();
    QDialog *summary = nullptr;
    // QTRY_VERIFY retries until the dialog appears. The extra parentheses mark the assignment
    // inside the check as intended.
    QTRY_VERIFY((summary = m_env->window()->findChild<QDialog *>(QStringLiteral("uploadSummaryDialog"))));
    QCOMPARE(summary->findChild<QLabel *>(QStringLiteral("summaryTitle"))->text(), QStringLiteral("0 uploaded, 2 failed"));
    QStringList lines;
    for (QLabel *l : summary->findChildren<QLabel *>(QStringLiteral("summaryLine"))) lines << l->text();
    QCOMPARE(lines, (QStringList{QStringLiteral("\u2022 File 1: not found"), QStringLiteral("\u2022 File 2: not found")}));
    // Closing the dialog lets the test end without a modal window left open.
    summary->findChild<QPushButton *>(QStringLiteral("okButton"))->click();
}

// Starts a storescp that speaks TLS with a server key and certificate and trusts the generated CA.
// The receiver is registered with a client certificate, key and CA.
void TestUploadE2e::tlsReceiver_reachedAfterAnotherCallClearedTls()
{
    QTemporaryDir dir;
    net_fixtures::TlsFiles tls;
    QVERIFY(net_fixtures::makeTlsFiles(dir.path(), tls));
    const QString received = dir.filePath(QStringLiteral("in"));
    QVERIFY(QDir().mkpath(received));
    const quint16 port = net_fixtures::freePort();
    net_fixtures::ToolPeer scp;
    // The port is passed to start as well. On failure, the tool's output becomes the message.
    QVERIFY2(scp.start(QStringLiteral("storescp"),
                       {QStringLiteral("+tls"), tls.serverKey, tls.serverCert, QStringLiteral("+cf"), tls.caCert,
                        QStringLiteral("-aet"), QStringLiteral("TLSSCP"), QStringLiteral("-od"), received,
                        QString::number(port)},
                       port),
             qPrintable(scp.output()));
    PacsServer server;
    server.id = QStringLiteral("pacs_tls");
    server.name = QStringLiteral("TLS receiver");
    server.host = QStringLiteral("127.0.0.1");
    server.port = port;
    server.calledAeTitle = QStringLiteral("TLSSCP");
    server.tlsEnabled = true;
    server.tlsCaFile = tls.caCert;
    server.tlsCertFile = tls.clientCert;
    server.tlsKeyFile = tls.clientKey;
    syncWait(PacsServerManager::instance().addServer(server));

    const QString a = m_files->filePath("a.jpg");
    writeFile(a, jpeg(16, 16));
    UploadPageWidgetState *state = open(QStringLiteral("pacs_tls"), {a}, uniqueId("UPT-"));
    // Another page leaves TLS cleared right before the run.
    syncWait(DcmtkBridge::instance().clearTlsConfig());
    state->run()._upload();
    QTRY_VERIFY_WITH_TIMEOUT(message().startsWith(QStringLiteral("All")), 30000);
    QCOMPARE(message(), QStringLiteral("All 1 file(s) uploaded successfully!"));
    // The receiver writes each accepted object as a file under its output folder, so exactly one
    // file must appear there.
    QTRY_COMPARE(QDir(received).entryList(QDir::Files).size(), 1);
}

QTEST_MAIN(TestUploadE2e)
#include "tst_upload_e2e.moc"
