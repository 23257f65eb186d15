// Export and share against a scripted plug-in: the rules as tables, one
// snapshot while a conversion is held, one export at a time, the page
// closing during an await, the failures, and the video road's reuse.

#include "pages/dicom_viewer/dicom_viewer_state.h"
#include "pages/dicom_viewer/annotations/annotation_controller.h"
#include "pages/dicom_viewer/export/viewer_export.h"
#include "pages/dicom_viewer/dicom_viewer_widget.h"
#include "pages/dicom_viewer/video/video_view.h"
#include "pages/dicom_viewer/export/export_logic.h"
#include "services/annotation_storage_service.h"
#include "services/clock.h"
#include "services/recent_files_manager.h"
#include "services/standard_folders.h"
#include "shell/bottom_sheet.h"
#include "shell/nav/router.h"
#include "shell/progress_dialog.h"
#include "shell/transient_message.h"
#include "support/fake_channel_handler.h"
#include "support/log_capture.h"
#include "support/recording_share_sheet.h"
#include "support/viewer_harness.h"
#include "support/video_fixtures.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QtTest>

#include <zip.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using namespace ExportLogic;

// Registers the scripted reply type with Qt's meta-type system, so that
// video_extractionThrows_data can declare a column of it and video_extractionThrows can QFETCH it.
Q_DECLARE_METATYPE(FakeChannelHandler::Response)

namespace {
// The instant that init pins the manual clock to. Export names embed it, so tests can predict a
// file name such as dicom_frame_2_<pinnedMs>.dcm. Two exports made at this same instant ask for
// the same name.
constexpr qint64 pinnedMs = 1760000000123;

// Fills a gradient with red x*6, green y*8, blue 100 and full alpha. For example, pixel (10, 20)
// is (60, 160, 100, 255), which the PNG round trip checks exactly. At the default 40 x 30 size
// every channel stays within 0..255.
QImage testImage(int w = 40, int h = 30)
{
    QImage image(w, h, QImage::Format_RGBA8888);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) image.setPixel(x, y, qRgba(x * 6, y * 8, 100, 255));
    return image;
}

// Builds the "Key: value" text the viewer parses with tagsOf. Each key sits unindented on its own
// line. The patient string doubles as the UID suffix and the ID body, so "A" gives
// StudyInstanceUID 1.2.3.A, PatientID ID-A and "Study of A". There is no birth-date line, which is
// why the conversion call's patientBirthDate comes out empty.
QString infoOf(const QString &patient, const QString &modality)
{
    return QStringLiteral("TransferSyntaxUID: 1.2.840.10008.1.2.1\nSOPClassUID: 1.2.840.10008.5.1.4.1.1.2\n"
                          "StudyInstanceUID: 1.2.3.%1\nModality: %2\nPatientName: %1\nPatientID: ID-%1\n"
                          "StudyDescription: Study of %1\n")
        .arg(patient, modality);
}

// Creates the parent folders first, because tests write into subfolders such as series/, in/ and
// held/, and into output paths chosen by the export. A failed open records the failure and returns
// from this helper only.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Lists the archive's entry names in index order, which the tests compare as an ordered list. An
// archive that cannot be opened gives an empty list, so a missing bundle fails the comparison
// instead of crashing.
QStringList zipNames(const QString &path)
{
    QStringList names;
    int error = 0;
    zip_t *archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
    if (!archive) return names;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i)
        names << QString::fromUtf8(zip_get_name(archive, zip_uint64_t(i), 0));
    zip_close(archive);
    return names;
}

// Reads one entry by name. The result is empty when the archive cannot be opened or has no entry
// of that name. The buffer is sized from the entry's stat size before reading.
QByteArray zipEntry(const QString &path, const QString &name)
{
    int error = 0;
    zip_t *archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
    if (!archive) return {};
    QByteArray bytes;
    zip_stat_t stat;
    if (zip_stat(archive, name.toUtf8().constData(), 0, &stat) == 0) {
        zip_file_t *file = zip_fopen(archive, name.toUtf8().constData(), 0);
        bytes.resize(qsizetype(stat.size));
        if (file) {
            zip_fread(file, bytes.data(), stat.size);
            zip_fclose(file);
        }
    }
    zip_close(archive);
    return bytes;
}

// A source file whose reads wait until the test writes it, whatever thread
// they run on. Left alone it writes "late" after 10 s, so a read on the
// test's own thread delays the run instead of hanging it.
class HeldSource {
public:
    // Makes a named pipe at the path. A plain open for reading then blocks until a writer appears,
    // which makes the export's copy wait for the test. The writer thread waits for release(), or
    // 10 s, and then polls for a reader every 5 ms, up to 2000 tries.
    explicit HeldSource(const QString &path) : m_path(QFile::encodeName(path))
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        // When mkfifo fails, for example because the path exists, made() is false; tests verify it
        // before relying on the hold.
        m_made = ::mkfifo(m_path.constData(), 0600) == 0;
        // The thread captures this, and the destructor joins it, so the thread never outlives the
        // object.
        m_writer = std::thread([this] {
            std::unique_lock lock(m_mutex);
            // The predicate covers a release that came before the wait starts, and spurious
            // wakeups.
            m_wake.wait_for(lock, std::chrono::seconds(10), [this] { return m_bytes.has_value(); });
            const QByteArray bytes = m_bytes.value_or(QByteArrayLiteral("late"));
            // Unlocked before polling, so the test thread is not blocked for the writer's polling
            // time.
            lock.unlock();
            // Opens only while a reader waits, for up to 10 s more.
            for (int i = 0; i < 2000; ++i) {
                // By POSIX, a non-blocking write-open of a FIFO fails while no reader has it open.
                // The loop therefore succeeds only once the export's read is waiting.
                const int fd = ::open(m_path.constData(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) {
                    // One write followed by close gives the reader all the bytes and then end of
                    // file.
                    [[maybe_unused]] const ssize_t written = ::write(fd, bytes.constData(), size_t(bytes.size()));
                    ::close(fd);
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    ~HeldSource()
    {
        // A no-op when the test has already released, because the first release wins. With no
        // reader ever, the join waits out the polling.
        release("late");
        m_writer.join();
    }
    bool made() const { return m_made; }
    void release(const QByteArray &bytes)
    {
        {
            const std::lock_guard lock(m_mutex);
            // The first bytes stay, so a later release, including the destructor's, cannot replace
            // what the test chose.
            if (!m_bytes) m_bytes = bytes;
        }
        m_wake.notify_all();
    }

private:
    QByteArray m_path;
    bool m_made = false;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::optional<QByteArray> m_bytes;
    std::thread m_writer;
};

// The export's pool narrowed to one thread, with tasks that hold it until the
// test releases them: work queued behind a held task waits for it, in order.
class HeldPool {
public:
    // Saves the pool's thread limit and narrows it to one. Tasks started on it then run one at a
    // time, each after the task ahead of it finishes. The destructor opens every gate, drains the
    // pool and restores the saved limit.
    HeldPool() : m_threads(ViewerExport::workers()->maxThreadCount())
    {
        ViewerExport::workers()->setMaxThreadCount(1);
    }
    ~HeldPool()
    {
        for (size_t i = 0; i < m_gates.size(); ++i) release(int(i));
        ViewerExport::workers()->waitForDone();
        ViewerExport::workers()->setMaxThreadCount(m_threads);
    }
    // Queues a task that holds the thread; its index.
    int hold()
    {
        // Each gate lives on the heap, so the pointer the task captures stays valid when the
        // vector grows.
        m_gates.push_back(std::make_unique<Gate>());
        Gate *gate = m_gates.back().get();
        ViewerExport::workers()->start([gate] {
            // Set before waiting, so entered() turns true as soon as the single thread reaches
            // this task, which means every task queued before it has finished.
            gate->entered = true;
            std::unique_lock lock(gate->mutex);
            // The predicate lets a release() that comes before this wait through without blocking.
            gate->wake.wait(lock, [gate] { return gate->open; });
        });
        return int(m_gates.size()) - 1;
    }
    bool entered(int index) const { return m_gates[size_t(index)]->entered; }
    void release(int index)
    {
        // The index comes from hold(); out-of-range indices are not checked.
        Gate &gate = *m_gates[size_t(index)];
        {
            const std::lock_guard lock(gate.mutex);
            // Flipped under the gate's mutex, so the waiting task cannot miss the change between
            // its check and its sleep.
            gate.open = true;
        }
        gate.wake.notify_all();
    }

private:
    // One task's gate. open is guarded by mutex, while entered is atomic because the test thread
    // polls it without the lock.
    struct Gate {
        std::mutex mutex;
        std::condition_variable wake;
        bool open = false;
        std::atomic<bool> entered = false;
    };
    int m_threads;
    std::vector<std::unique_ptr<Gate>> m_gates;
};

// True when the owner can read and neither group nor others can read or write. The owner's write
// and execute bits are not checked.
bool ownerOnly(const QString &path)
{
    const QFileDevice::Permissions p = QFileInfo(path).permissions();
    return (p & QFileDevice::ReadOwner) && !(p & (QFileDevice::ReadGroup | QFileDevice::ReadOther |
                                                  QFileDevice::WriteGroup | QFileDevice::WriteOther));
}
}  // namespace

// QtTest runs the slots in declaration order and calls init before and cleanup after each test
// function, once per data row, so every row gets a fresh harness, share sheet and clock.
class TestViewerExport : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void names_data();
    void names();
    void tags_lineAnchored();
    void formatSheet_tilesAndDismiss();
    void heldConversion_fileChange_keepsTheFirstFile();
    void heldConversion_pageCloses();
    void refusedConversion_sharesNothing();
    void failures_showTheirMessages();
    void encode_windowServedUntilWritten_data();
    void encode_windowServedUntilWritten();
    void encode_pageClosesWhileItRuns_data();
    void encode_pageClosesWhileItRuns();
    void bundle_refusedConversion_twoEntries();
    void bundle_copiesOffTheUiThread();
    void bundle_pageClosesWhileTheCopyRuns();
    void bundle_pageClosesWhileItIsWritten_data();
    void bundle_pageClosesWhileItIsWritten();
    void video_twice_extractsOnce();
    void video_otherSources_extractAgain();
    void video_failure();
    void video_extractionThrows_data();
    void video_extractionThrows();

private:
    // Returns the state of a freshly opened empty viewer page. The harness sets m_page, whose
    // address init passes to it.
    DicomViewerWidgetState *open();
    // Puts the default 40 x 30 test image and tags built from patient and modality on the open
    // page, inside one setState.
    void showFile(const QString &path, const QString &patient, const QString &modality = QStringLiteral("CT"));
    // Starts an image export and picks the format in the sheet (empty: dismisses it).
    void chooseFormat(const QString &value);
    BottomSheet *openSheet() const;
    // Chooses the format with the pool held from before the render until
    // the render is done and the page has resumed; the encode then waits on
    // encodeHeld. The frame is 600 x 400.
    void exportPastTheRender(const QString &format, HeldPool &pool, int &encodeHeld);
    // The folder that every export name in these tests is resolved against.
    QString temp() const { return StandardFolders::temporary(); }

    std::unique_ptr<ViewerHarness> m_env;
    // Points into m_env, so it is valid only while m_env is alive.
    FakeChannelHandler *m_fake = nullptr;  // the harness's
    std::unique_ptr<RecordingShareSheet> m_share;
    // Turns null once the page is destroyed; tests wait on it after popping the route.
    QPointer<DicomViewerWidget> m_page;
};

void TestViewerExport::init()
{
    // Fake channel mode routes plug-in calls such as convertImageToDicom and extractVideo to
    // m_fake, which scripts their replies and can hold them.
    m_env = std::make_unique<ViewerHarness>(ViewerHarness::Channel::fake, &m_page);
    m_fake = &m_env->fake();
    m_share = std::make_unique<RecordingShareSheet>();
    // Replaces the global clock so that every export in a test sees pinnedMs until a test moves
    // it.
    Clock::setInstance(std::make_unique<ManualClock>(QDateTime::fromMSecsSinceEpoch(pinnedMs, Qt::UTC)));
}

void TestViewerExport::cleanup()
{
    // The share sheet goes before the harness, and m_fake is cleared because it pointed into the
    // harness.
    m_share.reset();
    m_env.reset();
    m_fake = nullptr;
}

DicomViewerWidgetState *TestViewerExport::open()
{
    return m_env->openEmpty();
}

void TestViewerExport::showFile(const QString &path, const QString &patient, const QString &modality)
{
    DicomViewerWidgetState *state = m_page->state();
    // One setState, so the page takes the image, path, tags and UID as a single change.
    state->setState([&] {
        DicomViewerModel &m = *state->_model;
        m.currentImage = testImage();
        m.currentFilePath = path;
        m.dicomInfo = infoOf(patient, modality);
        m.studyInstanceUid = QStringLiteral("1.2.3.") + patient;
    });
}

BottomSheet *TestViewerExport::openSheet() const
{
    for (BottomSheet *sheet : m_env->window()->findChildren<BottomSheet *>())
        if (sheet->isOpen()) return sheet;
    return nullptr;
}

void TestViewerExport::chooseFormat(const QString &value)
{
    // The sheet shows up asynchronously, hence the QTRY before using it.
    m_page->state()->exporter()._exportImage();
    QTRY_VERIFY(openSheet());
    BottomSheet *sheet = openSheet();
    if (value.isEmpty()) {
        sheet->close();
        return;
    }
    // Tiles are named "formatTile_" plus the format value; for example, "zip" is looked up as
    // formatTile_zip.
    QWidget *tile = sheet->findChild<QWidget *>(QStringLiteral("formatTile_") + value);
    QVERIFY(tile);
    QTest::mouseClick(tile, Qt::LeftButton);
}

void TestViewerExport::names_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("mime");
    QTest::newRow("jpeg") << "jpeg" << "dicom_frame_0_7.jpg" << "image/jpeg";
    QTest::newRow("png") << "png" << "dicom_frame_0_7.png" << "image/png";
    QTest::newRow("pdf") << "pdf" << "dicom_frame_0_7.pdf" << "application/pdf";
    QTest::newRow("dicom") << "dicom" << "dicom_frame_0_7.dcm" << "application/dicom";
    QTest::newRow("zip") << "zip" << "velmora_export_7.zip" << "application/zip";
    QTest::newRow("anything else is JPEG") << "tiff" << "dicom_frame_0_7.jpg" << "image/jpeg";
}

void TestViewerExport::names()
{
    QFETCH(QString, value);
    QFETCH(QString, name);
    QFETCH(QString, mime);
    // For the image formats, frame 0 and time 7 give dicom_frame_0_7 plus the extension, while the
    // bundle's name carries only the time.
    QCOMPARE(exportFileName(formatOf(value), 0, 7), name);
    QCOMPARE(mimeTypeOf(formatOf(value)), mime);
    QCOMPARE(intermediateJpegName(7), QStringLiteral("dicom_export_7.jpg"));
    QCOMPARE(bundleFolderName(7), QStringLiteral("velmora_bundle_7"));
    // The name after the last "/" or "\", joined to the folder as a file in it.
    QCOMPARE(videoFileName(QStringLiteral("C:\\data\\IM0001.dcm")), QStringLiteral("video_IM0001.dcm.mp4"));
    QCOMPARE(videoFileName(QStringLiteral("/data/a/IM0001")), QStringLiteral("video_IM0001.mp4"));
}

void TestViewerExport::tags_lineAnchored()
{
    // An empty PatientName is absent, never the next line.
    const Tags tags = tagsOf(QStringLiteral("PatientName:\nPatientID: 42\n  StudyDate: 19990101\nModality: MR\n"));
    QVERIFY(!tags.patientName);
    QCOMPARE(tags.patientId, std::optional<QString>(QStringLiteral("42")));
    QVERIFY(!tags.studyDate);  // indented: a nested item, not the file's
    QCOMPARE(tags.modality, std::optional<QString>(QStringLiteral("MR")));
    QVERIFY(!tags.studyDescription);
}

void TestViewerExport::formatSheet_tilesAndDismiss()
{
    DicomViewerWidgetState *state = open();
    showFile(QDir(temp()).filePath(QStringLiteral("a.dcm")), QStringLiteral("A"));
    state->exporter()._exportImage();
    QTRY_VERIFY(openSheet());
    QStringList tiles;
    for (QWidget *w : openSheet()->findChildren<QWidget *>())
        if (w->objectName().startsWith(QLatin1String("formatTile_"))) tiles << w->objectName().mid(11);
    QCOMPARE(tiles, (QStringList{"jpeg", "png", "pdf", "dicom", "zip"}));
    // While the sheet is open the share button does nothing.
    state->exporter()._exportImage();
    // A second press while the sheet is open adds no second sheet.
    QCOMPARE(m_env->window()->findChildren<BottomSheet *>().size(), 1);
    openSheet()->close();
    // Dismissing the sheet has to end the run; otherwise later presses would be ignored as a
    // running export.
    QTRY_VERIFY(!state->exporter().exportRunning());
    QVERIFY(m_share->requests().isEmpty());

    // The page goes while the sheet is open: the sheet goes too, nothing is exported.
    state->exporter()._exportImage();
    QTRY_VERIFY(openSheet());
    // Popping the route destroys the page, and the open sheet must go with it without exporting.
    m_env->router()->pop();
    QTRY_VERIFY(!m_page);
    QTRY_VERIFY(!openSheet());
    QVERIFY(m_share->requests().isEmpty());
    state = open();
    showFile(QDir(temp()).filePath(QStringLiteral("a.dcm")), QStringLiteral("A"));

    // Without a path: no bundle.
    state->setState([&] { state->_model->currentFilePath.reset(); });
    state->exporter()._exportImage();
    QTRY_VERIFY(openSheet());
    QVERIFY(!openSheet()->findChild<QWidget *>(QStringLiteral("formatTile_zip")));
    QVERIFY(openSheet()->findChild<QWidget *>(QStringLiteral("formatTile_jpeg")));
    openSheet()->close();
    QTRY_VERIFY(!state->exporter().exportRunning());
}

void TestViewerExport::heldConversion_fileChange_keepsTheFirstFile()
{
    DicomViewerWidgetState *state = open();
    const QString first = QDir(temp()).filePath(QStringLiteral("series/a.dcm"));
    const QString second = QDir(temp()).filePath(QStringLiteral("series/b.dcm"));
    writeFile(first, "first file");
    writeFile(second, "second file");
    showFile(first, QStringLiteral("A"));
    // Frame index 2 of 3; the conversion's instanceNumber is this index plus one, so the test
    // expects 3.
    state->setState([&] {
        state->_model->currentFrame = 2;
        state->_model->totalFrames = 3;
    });
    m_fake->replyWith(QStringLiteral("convertImageToDicom"), QVariantMap{{QStringLiteral("success"), true}});
    // The reply is scripted and then held, so the call stays pending until release() and the test
    // can act during the await.
    m_fake->hold(QStringLiteral("convertImageToDicom"));

    // The same held conversion serves both the plain DICOM export and the bundle's annotated
    // entry. Calls are cleared each round, so lastCall belongs to that round.
    for (const QString format : {QStringLiteral("dicom"), QStringLiteral("zip")}) {
        m_fake->clearCalls();
        chooseFormat(format);
        QTRY_COMPARE(m_fake->heldCount(), 1);
        // Another file and frame come while the conversion runs; the share
        // button does nothing meanwhile.
        showFile(second, QStringLiteral("B"), QStringLiteral("MR"));
        state->setState([&] { state->_model->currentFrame = 0; });
        // A press during a running export opens no sheet.
        state->exporter()._exportImage();
        QVERIFY(!openSheet());
        // The arguments must still describe file A at frame 2, even though the page now shows B,
        // MR, frame 0, because the export took its snapshot before the await.
        const FakeChannelHandler::Call call = m_fake->lastCall();
        QCOMPARE(call.values.value("patientName").toString(), QStringLiteral("A"));
        QCOMPARE(call.values.value("patientId").toString(), QStringLiteral("ID-A"));
        QCOMPARE(call.values.value("studyDescription").toString(), QStringLiteral("Study of A"));
        QCOMPARE(call.values.value("modality").toString(), QStringLiteral("CT"));
        QCOMPARE(call.values.value("studyInstanceUID").toString(), QStringLiteral("1.2.3.A"));
        QCOMPARE(call.values.value("instanceNumber").toLongLong(), 3);
        QCOMPARE(call.values.value("patientBirthDate").toString(), QString());
        const QString output = call.values.value("outputPath").toString();
        writeFile(output, "converted");  // what the plug-in would write
        m_fake->release();
        QTRY_VERIFY(!state->exporter().exportRunning());
        const auto &shared = m_share->requests().last().files.first();
        if (format == QLatin1String("dicom")) {
            QCOMPARE(call.values.value("seriesDescription").toString(), QStringLiteral("Velmora Export"));
            QCOMPARE(call.values.value("imageComments").toString(), QStringLiteral("Exported from Velmora"));
            // Frame 2 from the snapshot, and the pinned time, give the shared name.
            QCOMPARE(shared.path, QDir(temp()).filePath(QStringLiteral("dicom_frame_2_%1.dcm").arg(pinnedMs)));
            QCOMPARE(shared.mimeType, QStringLiteral("application/dicom"));
            QVERIFY(ownerOnly(shared.path));
            // The intermediate is gone.
            QVERIFY(!QFile::exists(call.values.value("imagePath").toString()));
        } else {
            QCOMPARE(call.values.value("seriesDescription").toString(), QStringLiteral("Velmora Annotated Export"));
            QCOMPARE(shared.path, QDir(temp()).filePath(QStringLiteral("velmora_export_%1.zip").arg(pinnedMs)));
            QCOMPARE(zipNames(shared.path),
                     (QStringList{"original.dcm", "burnin.jpg", "annotated.dcm"}));
            // The original entry holds the first file's bytes, not the second's.
            QCOMPARE(zipEntry(shared.path, QStringLiteral("original.dcm")), QByteArray("first file"));
            QVERIFY(ownerOnly(shared.path));
            // The bundle's work folder is removed once the archive is shared.
            QVERIFY(!QFileInfo::exists(QDir(temp()).filePath(bundleFolderName(pinnedMs))));
        }
        // Restores file A and frame 2, so the second round starts from the same snapshot as the
        // first.
        showFile(first, QStringLiteral("A"));
        state->setState([&] { state->_model->currentFrame = 2; });
    }
}

void TestViewerExport::heldConversion_pageCloses()
{
    DicomViewerWidgetState *state = open();
    showFile(QDir(temp()).filePath(QStringLiteral("a.dcm")), QStringLiteral("A"));
    m_fake->replyWith(QStringLiteral("convertImageToDicom"), QVariantMap{{QStringLiteral("success"), true}});
    m_fake->hold(QStringLiteral("convertImageToDicom"));
    chooseFormat(QStringLiteral("dicom"));
    QTRY_COMPARE(m_fake->heldCount(), 1);
    // The intermediate JPEG is on disk while the conversion is pending, and it must be removed
    // even though the page is gone when the reply arrives.
    const QString intermediate = m_fake->lastCall().values.value("imagePath").toString();
    QVERIFY(QFile::exists(intermediate));
    m_env->router()->pop();
    QTRY_VERIFY(!m_page);
    m_fake->release();
    // Gives the released reply time to be processed before checking that nothing was shared or
    // shown.
    QTest::qWait(20);
    QVERIFY(!QFile::exists(intermediate));
    QVERIFY(m_share->requests().isEmpty());
    QCOMPARE(m_env->messageText(), QString());
}

void TestViewerExport::refusedConversion_sharesNothing()
{
    open();
    showFile(QDir(temp()).filePath(QStringLiteral("a.dcm")), QStringLiteral("A"));
    // A reply with success false carries the message that follows "DICOM conversion failed: ".
    m_fake->replyWith(QStringLiteral("convertImageToDicom"),
                      QVariantMap{{QStringLiteral("success"), false}, {QStringLiteral("error"), QStringLiteral("bad JPEG")}});
    chooseFormat(QStringLiteral("dicom"));
    QTRY_COMPARE(m_env->messageText(), QStringLiteral("DICOM conversion failed: bad JPEG"));
    QCOMPARE(m_env->messageColour(), messageBackground(MessageColour::Red).rgba());
    QVERIFY(m_share->requests().isEmpty());
    // The intermediate is removed on refusal as well, leaving no file in the folder.
    QCOMPARE(QDir(temp()).entryList(QDir::Files), QStringList());
}

void TestViewerExport::failures_showTheirMessages()
{
    DicomViewerWidgetState *state = open();
    showFile(QDir(temp()).filePath(QStringLiteral("a.dcm")), QStringLiteral("A"));
    m_share->failWith(QStringLiteral("disk full"));
    chooseFormat(QStringLiteral("png"));
    // The rejected share is still recorded as a request, which is why the count below stays at 1.
    QTRY_COMPARE(m_env->messageText(), QStringLiteral("Export failed: disk full"));
    QVERIFY(!state->exporter().exportRunning());
    // An image without pixels.
    m_share->failWith(QString());
    state->setState([&] { state->_model->currentImage = QImage(); });
    chooseFormat(QStringLiteral("jpeg"));
    // An image with no pixels fails before anything reaches the share sheet.
    QTRY_COMPARE(m_env->messageText(), QStringLiteral("Failed to encode image"));
    QCOMPARE(m_share->requests().size(), 1);
    // A name that is already taken in the shared folder is not written through.
    state->setState([&] { state->_model->currentImage = testImage(); });
    // The first PNG attempt left its file. The clock is still at pinnedMs, so this new PNG export
    // asks for exactly the same name.
    const QString taken = QDir(temp()).filePath(exportFileName(Format::png, 0, pinnedMs));
    QVERIFY(QFile::exists(taken));
    chooseFormat(QStringLiteral("png"));
    QTRY_VERIFY(m_env->messageText().startsWith(QStringLiteral("Export failed: Cannot write ")));
    QCOMPARE(m_share->requests().size(), 1);
}

void TestViewerExport::exportPastTheRender(const QString &format, HeldPool &pool, int &encodeHeld)
{
    DicomViewerWidgetState *state = m_page->state();
    // A 600 x 400 frame, so the encode tests can check the written size.
    state->setState([&] { state->_model->currentImage = testImage(600, 400); });
    // With one pool thread, holding it first makes the render queue behind renderHeld once the
    // format is chosen.
    const int renderHeld = pool.hold();
    QTRY_VERIFY(pool.entered(renderHeld));
    chooseFormat(format);
    QTRY_VERIFY(!openSheet());
    // The render is queued once the page has seen the choice.
    QTest::qWait(100);
    encodeHeld = pool.hold();
    // Releasing lets the render run; encodeHeld entering proves the render finished, because tasks
    // run in queue order.
    pool.release(renderHeld);
    // The render is done; the page resumes from it.
    QTRY_VERIFY(pool.entered(encodeHeld));
    // Lets the page take the render's result and queue the encode, which now sits behind
    // encodeHeld.
    QTest::qWait(50);
}

void TestViewerExport::encode_windowServedUntilWritten_data()
{
    QTest::addColumn<QString>("format");
    // The four single-file formats; the bundle has its own tests.
    for (const char *format : {"png", "jpeg", "pdf", "dicom"}) QTest::newRow(format) << QString::fromLatin1(format);
}

// The encode and write run on a worker: while they wait the window is
// served under the progress dialog and nothing is written or shared yet;
// once they run the file is whole.
void TestViewerExport::encode_windowServedUntilWritten()
{
    QFETCH(QString, format);
    const Format f = formatOf(format);
    DicomViewerWidgetState *state = open();
    showFile(QDir(temp()).filePath(QStringLiteral("a.dcm")), QStringLiteral("A"));
    m_fake->replyWith(QStringLiteral("convertImageToDicom"), QVariantMap{{QStringLiteral("success"), true}});
    // Only the dicom row reaches the conversion; holding it lets that row check the dialog while
    // the plug-in works.
    m_fake->hold(QStringLiteral("convertImageToDicom"));
    const QString path = QDir(temp()).filePath(exportFileName(f, 0, pinnedMs));
    HeldPool pool;
    int encodeHeld = -1;
    exportPastTheRender(format, pool, encodeHeld);

    QVERIFY(m_share->requests().isEmpty());
    QCOMPARE(m_fake->callCount(QStringLiteral("convertImageToDicom")), 0);
    // Nothing has been written while the encode waits.
    QCOMPARE(QDir(temp()).entryList(QDir::Files), QStringList());
    QVERIFY(state->exporter().exportRunning());
    QPointer<ProgressDialog> progress = m_env->window()->findChild<ProgressDialog *>(QStringLiteral("exportProgress"));
    QVERIFY(progress && progress->isVisible());
    QCOMPARE(progress->message(), progressText(f));
    bool served = false;
    // The zero-delay timer fires only if the event loop is running, which shows the window is
    // served while the encode waits.
    QTimer::singleShot(0, [&] { served = true; });
    QTRY_VERIFY(served);
    QVERIFY(progress && progress->isVisible());

    pool.release(encodeHeld);
    if (f == Format::dicom) {
        // For DICOM, the worker writes the intermediate JPEG and then calls the plug-in, which the
        // test holds.
        QTRY_COMPARE(m_fake->heldCount(), 1);
        // The dialog stays until the plug-in has written the object.
        QVERIFY(progress && progress->isVisible());
        const QString intermediate = m_fake->lastCall().values.value("imagePath").toString();
        // The intermediate keeps the rendered frame's full 600 x 400 size.
        QCOMPARE(QImage(intermediate).size(), QSize(600, 400));
        // The fake writes nothing, so the test puts the output in place before the reply is
        // released.
        writeFile(m_fake->lastCall().values.value("outputPath").toString(), "converted");
        m_fake->release();
    }
    QTRY_COMPARE(m_share->requests().size(), 1);
    QVERIFY(!progress);
    QCOMPARE(m_share->requests().first().files.first().path, path);
    QVERIFY(ownerOnly(path));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    switch (f) {
    case Format::png:
    case Format::jpeg: {
        const QImage written = QImage::fromData(bytes, f == Format::png ? "png" : "jpeg");
        QCOMPARE(written.size(), QSize(600, 400));
        // PNG is lossless, so the pixel must match the gradient exactly; JPEG is lossy, so only
        // its size is checked.
        if (f == Format::png) QCOMPARE(written.pixel(10, 20), qRgba(60, 160, 100, 255));
        break;
    }
    case Format::pdf:
        QVERIFY(bytes.startsWith("%PDF-"));
        // A PDF starts with a %PDF- header and ends with an %%EOF trailer; trimming allows for a
        // final newline.
        QVERIFY(bytes.trimmed().endsWith("%%EOF"));
        break;
    default:
        // The DICOM row shares the plug-in's output unchanged.
        QCOMPARE(bytes, QByteArray("converted"));
    }
    QVERIFY(!state->exporter().exportRunning());
}

void TestViewerExport::encode_pageClosesWhileItRuns_data()
{
    // Reuses the four format rows.
    encode_windowServedUntilWritten_data();
}

// The page goes while the encode waits: the dialog goes with it, and once
// the worker is done nothing is shared, shown or left behind.
void TestViewerExport::encode_pageClosesWhileItRuns()
{
    QFETCH(QString, format);
    open();
    showFile(QDir(temp()).filePath(QStringLiteral("a.dcm")), QStringLiteral("A"));
    m_fake->replyWith(QStringLiteral("convertImageToDicom"), QVariantMap{{QStringLiteral("success"), true}});
    // The conversion is not held here; the dicom row must never reach it anyway.
    HeldPool pool;
    int encodeHeld = -1;
    exportPastTheRender(format, pool, encodeHeld);
    QVERIFY(m_share->requests().isEmpty());
    QPointer<ProgressDialog> progress = m_env->window()->findChild<ProgressDialog *>(QStringLiteral("exportProgress"));
    QVERIFY(progress);
    m_env->router()->pop();
    QTRY_VERIFY(!m_page);
    // The dialog may be deleted or only hidden; either passes.
    QTRY_VERIFY(!progress || !progress->isVisible());
    pool.release(encodeHeld);
    // Makes sure the encode has really run after the page left before anything is checked.
    ViewerExport::workers()->waitForDone();
    QTest::qWait(20);
    QVERIFY(m_share->requests().isEmpty());
    QCOMPARE(m_fake->callCount(QStringLiteral("convertImageToDicom")), 0);
    QCOMPARE(m_env->messageText(), QString());
    // Whatever the worker wrote after the page left has to be gone as well.
    QCOMPARE(QDir(temp()).entryList(QDir::Files), QStringList());
}

void TestViewerExport::bundle_refusedConversion_twoEntries()
{
    DicomViewerWidgetState *state = open();
    const QString source = QDir(temp()).filePath(QStringLiteral("in/a.dcm"));
    writeFile(source, "original bytes");
    showFile(source, QStringLiteral("A"));
    // Adds one red line mark to the layer, so the burn-in reports one annotation.
    state->annotations().layer().setMarks(state->annotations().layer().paths() + DrawnPathList{makeDrawnPath(AnnotationTool::line, 0xFFF44336, 3)});
    // Gives the mark two points inside the 40 x 30 frame.
    state->annotations().layer().paths().last()->points = {QPointF(2, 2), QPointF(30, 20)};
    m_fake->replyWith(QStringLiteral("convertImageToDicom"),
                      QVariantMap{{QStringLiteral("success"), false}, {QStringLiteral("error"), QStringLiteral("no codec")}});
    // Collects log output from here on, so the bundle's refused conversion can be checked in the
    // log.
    LogCapture log;
    chooseFormat(QStringLiteral("zip"));
    QTRY_COMPARE(m_share->requests().size(), 1);
    // A refused conversion inside a bundle is logged, and the bundle is still shared without the
    // annotated entry.
    QVERIFY(log.contains(QStringLiteral("DICOM conversion for bundle failed: no codec")));
    QCOMPARE(m_fake->lastCall().values.value("imageComments").toString(), QStringLiteral("Burned-in 1 annotation(s)"));
    const QString zip = m_share->requests().first().files.first().path;
    QCOMPARE(zipNames(zip), (QStringList{"original.dcm", "burnin.jpg"}));
    QCOMPARE(zipEntry(zip, QStringLiteral("original.dcm")), QByteArray("original bytes"));
    // The burn-in keeps the frame's 40 x 30 size.
    QVERIFY(QImage::fromData(zipEntry(zip, QStringLiteral("burnin.jpg"))).size() == testImage().size());

    // The source is gone: the copy fails, nothing is left behind.
    QFile::remove(source);
    // Moves the clock 1 ms, so this bundle's names differ from the first bundle's, which is still
    // in the folder.
    Clock::setInstance(std::make_unique<ManualClock>(QDateTime::fromMSecsSinceEpoch(pinnedMs + 1, Qt::UTC)));
    chooseFormat(QStringLiteral("zip"));
    QTRY_VERIFY(m_env->messageText().startsWith(QStringLiteral("Export failed: Cannot read ")));
    QTRY_VERIFY(!state->exporter().exportRunning());
    // After the failed copy, neither the work folder nor the archive for the new time exists.
    QVERIFY(!QFileInfo::exists(QDir(temp()).filePath(bundleFolderName(pinnedMs + 1))));
    QVERIFY(!QFileInfo::exists(QDir(temp()).filePath(exportFileName(Format::zip, 0, pinnedMs + 1))));
    QCOMPARE(m_share->requests().size(), 1);
}

void TestViewerExport::bundle_copiesOffTheUiThread()
{
    open();
    const QString source = QDir(temp()).filePath(QStringLiteral("held/a.dcm"));
    // The source is a FIFO, so the copy blocks until release. If the copy ran on the UI thread,
    // the QTRY below could not see the dialog until the 10 s fallback.
    HeldSource held(source);
    QVERIFY(held.made());
    showFile(source, QStringLiteral("A"));
    m_fake->replyWith(QStringLiteral("convertImageToDicom"), QVariantMap{{QStringLiteral("success"), true}});
    chooseFormat(QStringLiteral("zip"));
    // While the copy waits for its source the window is served, under the progress dialog.
    QPointer<ProgressDialog> progress;
    QTRY_VERIFY((progress = m_env->window()->findChild<ProgressDialog *>(QStringLiteral("zipBundleProgress"))) &&
                progress->isVisible());
    QCOMPARE(progress->message(), QStringLiteral("Creating ZIP bundle..."));
    // No conversion yet, because the bundle copies the original before converting.
    QCOMPARE(m_fake->callCount(QStringLiteral("convertImageToDicom")), 0);
    held.release("original bytes");
    QTRY_COMPARE(m_share->requests().size(), 1);
    const QString zip = m_share->requests().first().files.first().path;
    // The reply claims success, but no output file is written, and the archive has only the
    // original and the burn-in.
    QCOMPARE(zipNames(zip), (QStringList{"original.dcm", "burnin.jpg"}));
    QCOMPARE(zipEntry(zip, QStringLiteral("original.dcm")), QByteArray("original bytes"));
    QTRY_VERIFY(!progress);
}

void TestViewerExport::bundle_pageClosesWhileTheCopyRuns()
{
    open();
    const QString source = QDir(temp()).filePath(QStringLiteral("held/b.dcm"));
    HeldSource held(source);
    QVERIFY(held.made());
    showFile(source, QStringLiteral("B"));
    m_fake->replyWith(QStringLiteral("convertImageToDicom"), QVariantMap{{QStringLiteral("success"), true}});
    chooseFormat(QStringLiteral("zip"));
    QPointer<ProgressDialog> progress;
    QTRY_VERIFY((progress = m_env->window()->findChild<ProgressDialog *>(QStringLiteral("zipBundleProgress"))) &&
                progress->isVisible());
    m_env->router()->pop();
    QTRY_VERIFY(!m_page);
    // The dialog goes with the page, not with the copy.
    QTRY_VERIFY(!progress || !progress->isVisible());
    // Unblocks the copy after the page has gone.
    held.release("original bytes");
    // The work folder goes once the export has seen the page gone.
    const QString work = QDir(temp()).filePath(bundleFolderName(pinnedMs));
    QTRY_VERIFY(!QFileInfo::exists(work));
    QTest::qWait(20);
    // Once the page is gone the bundle stops after the copy and never converts.
    QCOMPARE(m_fake->callCount(QStringLiteral("convertImageToDicom")), 0);
    QVERIFY(m_share->requests().isEmpty());
    QCOMPARE(m_env->messageText(), QString());
    QVERIFY(!QFileInfo::exists(QDir(temp()).filePath(exportFileName(Format::zip, 0, pinnedMs))));
}

void TestViewerExport::bundle_pageClosesWhileItIsWritten_data()
{
    // Runs with a free bundle name, and with a file already holding that name.
    QTest::addColumn<bool>("nameTaken");
    QTest::newRow("written") << false;
    QTest::newRow("name already taken") << true;
}

// The page goes while the archive waits for the held pool: once it has run
// nothing is shared or shown, and neither the bundle nor a work file is left.
// A file that had the bundle's name before is not the export's and stays.
void TestViewerExport::bundle_pageClosesWhileItIsWritten()
{
    QFETCH(bool, nameTaken);
    open();
    const QString source = QDir(temp()).filePath(QStringLiteral("in/a.dcm"));
    writeFile(source, "original bytes");
    showFile(source, QStringLiteral("A"));
    const QString zipName = exportFileName(Format::zip, 0, pinnedMs);
    const QString zip = QDir(temp()).filePath(zipName);
    // A file the export did not create, which must survive unchanged.
    if (nameTaken) writeFile(zip, "someone else's");
    m_fake->replyWith(QStringLiteral("convertImageToDicom"), QVariantMap{{QStringLiteral("success"), true}});
    m_fake->hold(QStringLiteral("convertImageToDicom"));
    chooseFormat(QStringLiteral("zip"));
    QTRY_COMPARE(m_fake->heldCount(), 1);
    // The plug-in's output is written before release, so the archive can take the annotated entry.
    writeFile(m_fake->lastCall().values.value("outputPath").toString(), "converted");
    HeldPool pool;
    // Holds the single pool thread, so the archive queues behind this task after the reply
    // arrives.
    const int held = pool.hold();
    QTRY_VERIFY(pool.entered(held));
    m_fake->release();
    // The reply reaches the bundle, which queues the archive behind the held task.
    QTest::qWait(50);
    m_env->router()->pop();
    QTRY_VERIFY(!m_page);
    pool.release(held);
    // The archive has run by now, after the page had gone.
    ViewerExport::workers()->waitForDone();
    // The archive ran after the page had gone.
    if (!nameTaken) QCOMPARE(zipNames(zip), (QStringList{"original.dcm", "burnin.jpg", "annotated.dcm"}));
    // The work folder is removed after the archive runs, even without a page.
    QTRY_VERIFY(!QFileInfo::exists(QDir(temp()).filePath(bundleFolderName(pinnedMs))));
    QTest::qWait(20);
    QVERIFY(m_share->requests().isEmpty());
    QCOMPARE(m_env->messageText(), QString());
    QStringList left;
    // Hidden files are listed as well, so a leftover dot-file counts.
    QDirIterator files(temp(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) left << QDir(temp()).relativeFilePath(files.next());
    left.sort();
    QCOMPARE(left, nameTaken ? (QStringList{"in/a.dcm", zipName}) : (QStringList{"in/a.dcm"}));
    if (nameTaken) {
        QFile taken(zip);
        QVERIFY(taken.open(QIODevice::ReadOnly));
        QCOMPARE(taken.readAll(), QByteArray("someone else's"));
    }
}

void TestViewerExport::video_twice_extractsOnce()
{
    DicomViewerWidgetState *state = open();
    const QString source = QStringLiteral("/data/series1/IM0001.dcm");
    const QString target = QDir(temp()).filePath(QStringLiteral("video_IM0001.dcm.mp4"));
    state->setState([&] {
        state->_model->isVideo = true;
        state->_model->currentFilePath = source;
        // The reply's MIME type, not this model field, is what the share request later carries.
        state->_model->videoMimeType = QStringLiteral("video/quicktime");
        // A scripted controller stands in for the player; video_failure shows that without a
        // controller nothing is extracted.
        state->video()._videoController = std::make_unique<ScriptedVideoController>();
    });
    m_fake->replyWith(QStringLiteral("extractVideo"),
                      QVariantMap{{QStringLiteral("outputPath"), target},
                                  {QStringLiteral("mimeType"), QStringLiteral("video/quicktime")},
                                  {QStringLiteral("fileSize"), qint64(5)}});
    m_fake->hold(QStringLiteral("extractVideo"));
    state->exporter()._exportVideo();
    QTRY_COMPARE(m_fake->heldCount(), 1);
    // Ignored while the first extraction is pending, so the call count stays 1.
    state->exporter()._exportVideo();  // one at a time
    QCOMPARE(m_fake->callCount(QStringLiteral("extractVideo")), 1);
    QCOMPARE(m_fake->lastCall().values.value("dicomPath").toString(), source);
    QCOMPARE(m_fake->lastCall().values.value("outputPath").toString(), target);
    // The extracted file must exist before release; the reply names it as the output.
    writeFile(target, "mp4 1");
    m_fake->release();
    QTRY_COMPARE(m_share->requests().size(), 1);
    QTRY_VERIFY(!state->exporter().exportRunning());
    // Same source, and the file is unchanged since this page extracted it, so it is shared again
    // without calling the plug-in.
    state->exporter()._exportVideo();
    QTRY_COMPARE(m_share->requests().size(), 2);
    QCOMPARE(m_fake->callCount(QStringLiteral("extractVideo")), 1);
    for (const auto &request : m_share->requests())
        QCOMPARE(request.files, (QList<SharedFile>{{target, QStringLiteral("video/quicktime")}}));
    QVERIFY(ownerOnly(target));
}

void TestViewerExport::video_otherSources_extractAgain()
{
    DicomViewerWidgetState *state = open();
    const QString target = QDir(temp()).filePath(QStringLiteral("video_IM0001.dcm.mp4"));
    state->setState([&] {
        state->_model->isVideo = true;
        state->_model->currentFilePath = QStringLiteral("/data/series1/IM0001.dcm");
        state->video()._videoController = std::make_unique<ScriptedVideoController>();
    });
    m_fake->replyWith(QStringLiteral("extractVideo"), QVariantMap{{QStringLiteral("outputPath"), target},
                                                                  {QStringLiteral("mimeType"), QStringLiteral("video/mp4")},
                                                                  {QStringLiteral("fileSize"), qint64(5)}});
    m_fake->hold(QStringLiteral("extractVideo"));
    const auto extractOnce = [&](const QByteArray &content) {
        QTRY_COMPARE(m_fake->heldCount(), 1);
        writeFile(target, content);
        m_fake->release();
        QTRY_VERIFY(!state->exporter().exportRunning());
    };
    // A file of that name that this page did not write (another instance, an earlier run).
    writeFile(target, "someone else's");
    state->exporter()._exportVideo();
    extractOnce("series 1");
    QCOMPARE(m_fake->callCount(QStringLiteral("extractVideo")), 1);
    // Same name in another series.
    state->setState([&] { state->_model->currentFilePath = QStringLiteral("/data/series2/IM0001.dcm"); });
    state->exporter()._exportVideo();
    extractOnce("series 2");
    QCOMPARE(m_fake->callCount(QStringLiteral("extractVideo")), 2);
    QCOMPARE(m_fake->lastCall().values.value("dicomPath").toString(), QStringLiteral("/data/series2/IM0001.dcm"));
    // Overwritten behind the page's back: extracted again.
    QTest::qWait(20);
    // The target changes after the last extraction, so the next export extracts again.
    writeFile(target, "rewritten by another instance");
    state->exporter()._exportVideo();
    extractOnce("series 2 again");
    QCOMPARE(m_fake->callCount(QStringLiteral("extractVideo")), 3);
    QCOMPARE(m_share->requests().size(), 3);
    QCOMPARE(m_share->requests().last().files.first().mimeType, QStringLiteral("video/mp4"));
}

void TestViewerExport::video_failure()
{
    DicomViewerWidgetState *state = open();
    state->setState([&] {
        state->_model->isVideo = true;
        state->_model->currentFilePath = QStringLiteral("/data/IM0002.dcm");
    });
    state->exporter()._exportVideo();  // no player: nothing
    QCOMPARE(m_fake->callCount(QStringLiteral("extractVideo")), 0);
    state->setState([&] { state->video()._videoController = std::make_unique<ScriptedVideoController>(); });
    // The plug-in fails with an error code and message; the user sees only the generic text.
    m_fake->failWith(QStringLiteral("extractVideo"), QStringLiteral("VIDEO_ERROR"), QStringLiteral("no stream"));
    state->exporter()._exportVideo();
    QTRY_COMPARE(m_env->messageText(), QStringLiteral("Failed to extract video"));
    // A reply without the file is no success either.
    m_fake->replyWith(QStringLiteral("extractVideo"), QVariantMap{{QStringLiteral("outputPath"), QStringLiteral("x")},
                                                                  {QStringLiteral("mimeType"), QStringLiteral("video/mp4")},
                                                                  {QStringLiteral("fileSize"), qint64(0)}});
    state->exporter()._exportVideo();
    // The count reaches 2 only once the export has called the plug-in again.
    QTRY_COMPARE(m_fake->callCount(QStringLiteral("extractVideo")), 2);
    QTRY_VERIFY(!state->exporter().exportRunning());
    QCOMPARE(m_env->messageText(), QStringLiteral("Failed to extract video"));
    QVERIFY(m_share->requests().isEmpty());
    // The share layer's failure.
    const QString target = QDir(temp()).filePath(QStringLiteral("video_IM0002.dcm.mp4"));
    m_fake->hold(QStringLiteral("extractVideo"));
    // The extraction succeeds and the share sheet fails, so the share layer's message is shown.
    m_share->failWith(QStringLiteral("no target"));
    state->exporter()._exportVideo();
    QTRY_COMPARE(m_fake->heldCount(), 1);
    writeFile(target, "mp4");
    m_fake->release();
    QTRY_COMPARE(m_env->messageText(), QStringLiteral("Export failed: no target"));
}

void TestViewerExport::video_extractionThrows_data()
{
    // Each row is a reply the export cannot use: no handler, a value of the wrong type, or a map
    // without fileSize.
    QTest::addColumn<FakeChannelHandler::Response>("reply");
    QTest::newRow("missing plug-in") << FakeChannelHandler::Response::notImplemented();
    QTest::newRow("reply of the wrong type") << FakeChannelHandler::Response::withValue(QStringLiteral("mp4"));
    QTest::newRow("reply without its size")
        << FakeChannelHandler::Response::withValue(QVariantMap{{QStringLiteral("outputPath"), QStringLiteral("x")},
                                                               {QStringLiteral("mimeType"), QStringLiteral("video/mp4")}});
}

void TestViewerExport::video_extractionThrows()
{
    QFETCH(FakeChannelHandler::Response, reply);
    DicomViewerWidgetState *state = open();
    state->setState([&] {
        state->_model->isVideo = true;
        state->_model->currentFilePath = QStringLiteral("/data/IM0003.dcm");
        state->video()._videoController = std::make_unique<ScriptedVideoController>();
    });
    // Scripts the raw reply, so the export's own reading of it is what fails.
    m_fake->script(QStringLiteral("extractVideo"), reply);
    state->exporter()._exportVideo();
    QTRY_COMPARE(m_env->messageText(), QStringLiteral("Failed to extract video"));
    QCOMPARE(m_env->messageColour(), messageBackground(MessageColour::Red).rgba());
    // The run ends on the failure, so a new export is accepted.
    QVERIFY(!state->exporter().exportRunning());
    QVERIFY(m_share->requests().isEmpty());
}

// Generates main, which creates the application object and runs every slot of TestViewerExport.
QTEST_MAIN(TestViewerExport)
#include "tst_viewer_export.moc"
