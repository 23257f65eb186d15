/*
 * Tests for opening files in the DICOM viewer, in two kinds. The first kind calls the pure rules
 * from OpenRules directly: frame sampling, the frame cache, pixel decoding, parsing the info text,
 * video routing and volume presets. The second kind drives a real viewer page through a
 * ViewerHarness whose FakeChannelHandler scripts, holds and releases the replies to channel calls
 * such as loadDicomFile and extractImage. Holding calls lets a test pick the order in which
 * replies land. Each test then checks the page model's currentImage, currentFrame, dicomInfo and
 * isLoading. Every test function gets a fresh harness in init, which cleanup destroys.
 */
#include "pages/dicom_viewer/dicom_viewer_state.h"
#include "pages/dicom_viewer/annotations/annotation_controller.h"
#include "pages/dicom_viewer/image/image_controller.h"
#include "pages/dicom_viewer/dicom_viewer_widget.h"
#include "pages/dicom_viewer/video/video_view.h"
#include "pages/dicom_viewer/image/open_rules.h"
#include "shell/frame_image.h"
#include "plugins/dcmtk_bridge/sync_wait.h"
#include "services/annotation_storage_service.h"
#include "services/recent_files_manager.h"
#include "services/standard_folders.h"
#include "shell/nav/router.h"
#include "support/fake_channel_handler.h"
#include "support/viewer_harness.h"
#include "support/video_fixtures.h"
#include "support/viewer_replies.h"

#include <QtTest>

using namespace OpenRules;

namespace {
// Builds an info text like a loadDicomFile reply, with fixed syntax, class, study and modality
// lines and the given SOP instance UID. The extra text gets a line of its own, for example
// "NumberOfFrames: 3". When extra is empty, that line is left blank.
QString infoFor(const QString &uid, const QString &extra = {})
{
    return QStringLiteral("TransferSyntaxUID: 1.2.840.10008.1.2.1\nSOPClassUID: 1.2.840.10008.5.1.4.1.1.2\n"
                          "SOPInstanceUID: %1\nStudyInstanceUID: 1.2.9\nModality: CT\n%2\nPatientName: X\n")
        .arg(uid, extra);
}

// A grey frame of 2 x 2 whose pixels all hold v.
QVariantMap greyFrame(int v, qint64 totalFrames = 1)
{
    // totalFrames goes into the reply, so a multi-frame test can hand back the same grey frame for
    // every index it asks for.
    return viewer_replies::grey(v, 2, 2, totalFrames);
}

// The frames used here are grey, so the red channel of the top-left pixel is the grey value. The
// result is -1 when no image is shown, which keeps "no image" apart from a frame of grey 0.
int shownGrey(const DicomViewerModel &m)
{
    return m.currentImage ? qRed(m.currentImage->pixel(0, 0)) : -1;
}
}  // namespace

// QtTest runs the private slots in the order they are declared, with init and cleanup around each
// test function.
class TestViewerOpen : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    // Each _data slot fills the table whose rows QFETCH reads in the slot of the same name, and
    // that slot runs once per row.
    void sampling_data();
    void sampling();
    void frameCache_evictsTheFarthestFromTheShown_data();
    void frameCache_evictsTheFarthestFromTheShown();
    void thumbnails_keptAtTheTilesSize();
    void decodeSizes_data();
    void decodeSizes();
    void infoTexts();
    void videoRoad_data();
    void videoRoad();
    void volumePreset();

    void overlappingOpens_onlyTheNewestShows();
    void frameReplies_outOfOrder_onlyTheNewest();
    void preload_afterTheCacheWasEmptied_isDropped();
    void frameCache_onThePage_keepsTheFramesAroundTheShownOne();
    void close_duringEachAwait();
    void openWithoutUid_keepsTheNextImagesRows();
    void failures_showTheirTextsAndTheInfo();
    void overtakenFrameZero_keepsTheNewerFailure();
    void videoFailures();
    void series_frameZeroBeforeThumbnailsAndVolume();

private:
    // Returns the state of the page opened on path, or null; several tests check it with QVERIFY
    // before they use it.
    DicomViewerWidgetState *openPage(const QString &path);

    std::unique_ptr<ViewerHarness> m_env;
    // It points into m_env, so it is valid only between init and cleanup, and cleanup sets it back
    // to null.
    FakeChannelHandler *m_fake = nullptr;  // the harness's
    // A QPointer turns null once the page is destroyed, which tests wait for after popping the
    // route. The series part of the thumbnails test also assigns it directly after a push.
    QPointer<DicomViewerWidget> m_page;
};

void TestViewerOpen::initTestCase()
{
    // Runs once, before the first test function.
    ViewerHarness::keepMediaFilesAway();
}

void TestViewerOpen::init()
{
    // A new harness for each test function, so held calls, scripted replies and open pages do not
    // leak from one test into the next. The harness is given the address of m_page.
    m_env = std::make_unique<ViewerHarness>(ViewerHarness::Channel::fake, &m_page);
    m_fake = &m_env->fake();
}

void TestViewerOpen::cleanup()
{
    // The harness goes first and m_fake is cleared after it, since m_fake pointed into the
    // harness.
    m_env.reset();
    m_fake = nullptr;
}

DicomViewerWidgetState *TestViewerOpen::openPage(const QString &path)
{
    return m_env->openFile(path);
}

// The rows fit samples spaced count / 20 apart, rounded, with the last index added once. For 45
// the step is 2.25, so 4.5 rounds to 5 and 6.75 to 7, and 44 ends the list. For 300 the step is
// 15: 0 to 285, then 299.
void TestViewerOpen::sampling_data()
{
    QTest::addColumn<qint64>("count");
    QTest::addColumn<QList<qint64>>("indices");
    QList<qint64> all20;
    for (qint64 i = 0; i < 20; ++i) all20 << i;
    QList<qint64> but10;
    for (qint64 i = 0; i < 21; ++i)
        if (i != 10) but10 << i;
    QList<qint64> of300;
    for (qint64 i = 0; i < 300; i += 15) of300 << i;
    of300 << 299;
    QTest::newRow("20") << qint64(20) << all20;
    // A step of 1.05 makes 10 × 1.05 = 10.5 round to 11, so 10 is skipped. 19.95 and the last
    // index both give 20, which is listed once.
    QTest::newRow("21") << qint64(21) << but10;
    QTest::newRow("45") << qint64(45)
                        << QList<qint64>{0, 2, 5, 7, 9, 11, 14, 16, 18, 20, 23, 25, 27, 29, 32, 34, 36, 38, 41, 43, 44};
    QTest::newRow("300") << qint64(300) << of300;
    // The strips of the 2D view sum the step: 16.5 and 50.5 fall just short and round down.
    QTest::newRow("22 summed") << qint64(22)
                               << QList<qint64>{0, 1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 18, 19, 20, 21};
    // A step of 5.05 summed ten times lands just under 50.5, so it gives 50 rather than 51. Eleven
    // steps give 55.55, which rounds to 56.
    QTest::newRow("101 summed") << qint64(101) << QList<qint64>{0,  5,  10, 15, 20, 25, 30, 35, 40, 45, 50,
                                                                56, 61, 66, 71, 76, 81, 86, 91, 96, 100};
    QTest::newRow("3") << qint64(3) << QList<qint64>{0, 1, 2};
    QTest::newRow("1") << qint64(1) << QList<qint64>{0};
    // No frames yields an empty list, not an index 0.
    QTest::newRow("0") << qint64(0) << QList<qint64>{};
}

void TestViewerOpen::sampling()
{
    QFETCH(qint64, count);
    QFETCH(QList<qint64>, indices);
    QCOMPARE(sampleIndices(count), indices);
}

// The budget is counted in frames and becomes 400 bytes a frame. In the rows, the frame just
// stored is never evicted; the frame evicted is the one farthest from the shown frame, and a tie
// drops the lower index.
void TestViewerOpen::frameCache_evictsTheFarthestFromTheShown_data()
{
    // Frames of 10 x 10 RGBA (400 bytes); each store is (frame, frame shown).
    QTest::addColumn<double>("budgetFrames");
    QTest::addColumn<QList<QPoint>>("stores");
    QTest::addColumn<QList<qint64>>("kept");
    QTest::newRow("within the budget") << 3.0 << QList<QPoint>{{0, 0}, {1, 0}, {2, 1}} << QList<qint64>{0, 1, 2};
    QTest::newRow("cine forwards drops the oldest")
        << 3.0 << QList<QPoint>{{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}} << QList<qint64>{2, 3, 4};
    // The fifth store, 13 with 12 shown, goes over the budget of 4. Frame 2 is 10 away from 12,
    // farther than any other, so it goes even though it is not the oldest.
    QTest::newRow("farthest from the shown, not the oldest")
        << 4.0 << QList<QPoint>{{10, 10}, {11, 10}, {12, 10}, {2, 10}, {13, 12}} << QList<qint64>{10, 11, 12, 13};
    // 9 and 13 are both two from 11: the one stored stays, the other goes.
    QTest::newRow("the stored frame stays on a tie")
        << 4.0 << QList<QPoint>{{10, 10}, {11, 10}, {12, 11}, {13, 11}, {9, 11}} << QList<qint64>{9, 10, 11, 12};
    // With 5 shown, frames 4 and 6 are both one away and the budget is 2. Frame 5, just stored,
    // stays, and 4, behind the shown frame, is dropped.
    QTest::newRow("a tie drops the frame behind")
        << 2.0 << QList<QPoint>{{4, 5}, {6, 5}, {5, 5}} << QList<qint64>{5, 6};
    // Frame 0 is 999 away from the shown 999 but was just stored, so frame 998 goes instead.
    QTest::newRow("the preload past the end stays")
        << 2.0 << QList<QPoint>{{998, 998}, {999, 998}, {0, 999}} << QList<qint64>{0, 999};
    QTest::newRow("a frame stored again counts once") << 2.0 << QList<QPoint>{{0, 0}, {0, 0}, {1, 0}}
                                                      << QList<qint64>{0, 1};
    // The budget is 200 bytes, below a single frame. Frame 1, just stored, is still kept on its
    // own.
    QTest::newRow("one frame over the budget is still kept")
        << 0.5 << QList<QPoint>{{0, 0}, {1, 1}} << QList<qint64>{1};
}

void TestViewerOpen::frameCache_evictsTheFarthestFromTheShown()
{
    QFETCH(double, budgetFrames);
    QFETCH(QList<QPoint>, stores);
    QFETCH(QList<qint64>, kept);
    // 10 × 10 pixels at 4 bytes each gives sizeInBytes() of 400.
    const QImage frame(10, 10, QImage::Format_RGBA8888);
    FrameCache cache(qint64(budgetFrames * double(frame.sizeInBytes())));
    for (const QPoint &store : stores) cache.insert(store.x(), frame, store.y());
    // keys() is compared against ascending lists, for example {0, 999}, so it is expected to
    // return the frames sorted by index.
    QCOMPARE(cache.keys(), kept);
    QCOMPARE(cache.bytes(), kept.size() * frame.sizeInBytes());
    // In every row the frame stored last survives, including a row where it alone exceeds the
    // budget.
    QVERIFY(cache.contains(stores.last().x()));
}

void TestViewerOpen::thumbnails_keptAtTheTilesSize()
{
    // Frames of 640 x 480 are kept at the size that fills a tile twice over;
    // the frame on screen keeps every pixel.
    m_fake->replyWith(QStringLiteral("loadDicomFile"), infoFor(QStringLiteral("1.1"), "NumberOfFrames: 3"));
    // The same 640 x 480 reply answers every frame index, so all 3 thumbnails are scaled from it.
    m_fake->replyWith(QStringLiteral("extractImage"), viewer_replies::grey(0x30, 640, 480, 3));
    DicomViewerWidgetState *state = openPage(QStringLiteral("/data/a.dcm"));
    QTRY_COMPARE(state->imageArea()._frameThumbnails.size(), 3);
    // Every thumbnail is 138 x 104 for a 640 x 480 frame, so the scaling roughly keeps the aspect
    // ratio.
    for (const QImage &thumbnail : std::as_const(state->imageArea()._frameThumbnails)) QCOMPARE(thumbnail.size(), QSize(138, 104));
    // A pixel inside the scaled thumbnail still reads 0x30, so the grey survives the scaling.
    QCOMPARE(qRed(state->imageArea()._frameThumbnails.first().pixel(70, 50)), 0x30);
    QTRY_VERIFY(!state->_model->isLoading);
    QCOMPARE(state->_model->currentImage->size(), QSize(640, 480));

    // Series thumbnails the same; an image smaller than a tile stays as it is.
    m_env->router()->pop();
    QTRY_VERIFY(!m_page);
    m_fake->replyWith(QStringLiteral("loadDicomFile"), infoFor(QStringLiteral("1.1")));
    // Answers each request by its file path: s1.dcm gets a 40 x 30 frame and every other file gets
    // a portrait frame of 480 x 640.
    m_fake->scriptBy(QStringLiteral("extractImage"), [](const QVariantMap &values) {
        const bool small = values.value(QStringLiteral("filePath")).toString().endsWith(QStringLiteral("s1.dcm"));
        return FakeChannelHandler::Response::withValue(small ? viewer_replies::grey(0x30, 40, 30)
                                                             : viewer_replies::grey(0x30, 480, 640));
    });
    const QVariantList paths{QStringLiteral("/data/s0.dcm"), QStringLiteral("/data/s1.dcm")};
    // The route takes the first file as filePath and the whole series as filePaths.
    m_page = qobject_cast<DicomViewerWidget *>(m_env->push(QStringLiteral("DicomViewer"),
                                                           {{QStringLiteral("filePath"), paths.value(0)}},
                                                           QVariantMap{{QStringLiteral("filePaths"), paths}}));
    QVERIFY(m_page);
    state = m_page->state();
    QTRY_COMPARE(state->imageArea()._seriesThumbnails.size(), 2);
    // A portrait frame of 480 x 640 becomes 112 x 149, not the landscape size used for frame
    // thumbnails.
    QCOMPARE(state->imageArea()._seriesThumbnails.value(0).size(), QSize(112, 149));
    QCOMPARE(state->imageArea()._seriesThumbnails.value(1).size(), QSize(40, 30));
}

void TestViewerOpen::decodeSizes_data()
{
    // The rows accept a buffer of width × height bytes, one grey byte per pixel, or 4 × width ×
    // height bytes of RGBA. Any other size throws PixelBufferError, whose text names the buffer's
    // length.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qint64>("width");
    QTest::addColumn<qint64>("height");
    QTest::addColumn<QString>("error");
    QTest::newRow("grey") << QByteArray("\x10\x20\x30\x40\x50\x60", 6) << qint64(3) << qint64(2) << QString();
    QTest::newRow("rgba") << QByteArray(24, char(0x33)) << qint64(3) << qint64(2) << QString();
    QTest::newRow("other size") << QByteArray(7, char(0)) << qint64(3) << qint64(2)
                                << QStringLiteral("Unexpected pixel buffer size: 7");
    // A 0 x 0 image is rejected even though its empty buffer equals 0 × 0.
    QTest::newRow("0 x 0") << QByteArray() << qint64(0) << qint64(0)
                           << QStringLiteral("Unexpected pixel buffer size: 0");
    // (-2) × (-2) = 4 equals the buffer's length, yet the sizes are still refused.
    QTest::newRow("negative height") << QByteArray(4, char(0)) << qint64(-2) << qint64(-2)
                                     << QStringLiteral("Unexpected pixel buffer size: 4");
    // A product that overflows 32 bits is no match for a small buffer.
    QTest::newRow("huge") << QByteArray(16, char(0)) << qint64(65536) << qint64(65536)
                          << QStringLiteral("Unexpected pixel buffer size: 16");
}

void TestViewerOpen::decodeSizes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(qint64, width);
    QFETCH(qint64, height);
    QFETCH(QString, error);
    try {
        const QImage image = convertRgbaToImage(bytes, width, height);
        // If a row expects an error but nothing throws, this check fails the row.
        QVERIFY(error.isEmpty());
        QCOMPARE(image.size(), QSize(int(width), int(height)));
        // Grey branch: pixel (2, 1) is byte 1 × 3 + 2 = 5, which holds 0x60. Each grey byte
        // becomes equal RGB with alpha 255.
        if (bytes.size() == width * height) {
            QCOMPARE(image.pixel(2, 1), qRgba(0x60, 0x60, 0x60, 255));
            QCOMPARE(image.pixel(0, 0), qRgba(0x10, 0x10, 0x10, 255));
        } else {
            // In the RGBA row every byte is 0x33, so alpha reads 0x33 too.
            QCOMPARE(image.pixel(1, 1), qRgba(0x33, 0x33, 0x33, 0x33));
        }
        // The image owns its bytes: the buffer may go.
        bytes.fill(char(0xFF));
        // Overwriting the source buffer does not change the image, so the image does not share the
        // buffer's bytes.
        QVERIFY(image.pixel(0, 0) != qRgba(0xFF, 0xFF, 0xFF, 0xFF));
    } catch (const PixelBufferError &e) {
        // A throw in a row that expects no error fails here, because the message is compared with
        // an empty string.
        QCOMPARE(QString::fromUtf8(e.what()), error);
    }
}

void TestViewerOpen::infoTexts()
{
    // An empty value followed by a line is absent, not the next line.
    const QString info = QStringLiteral(
        "TransferSyntaxUID: 1.2.840.10008.1.2\nSOPInstanceUID:\nStudyInstanceUID: 1.2.3\n"
        "ImagerPixelSpacing: 0.3\\0.3\nPixelSpacing: 0.5\\0.25\n  ReferencedSOPInstanceUID: 9.9\n");
    // The key is present but empty. The result is nullopt rather than the following
    // "StudyInstanceUID" line.
    QCOMPARE(infoValue(info, QStringLiteral("SOPInstanceUID")), std::nullopt);
    QCOMPARE(infoValue(info, QStringLiteral("StudyInstanceUID")), std::optional<QString>(QStringLiteral("1.2.3")));
    // Imager first: the key that ends the same is not taken for PixelSpacing.
    Spacing spacing = pixelSpacingOf(info);
    QCOMPARE(spacing.row, 0.5);
    QCOMPARE(spacing.col, 0.25);
    // A single value leaves both 0 and the imager spacing is tried.
    spacing = pixelSpacingOf(QStringLiteral("PixelSpacing: 0.7\nImagerPixelSpacing: 0.2/0.4\n"));
    QCOMPARE(spacing.row, 0.2);
    QCOMPARE(spacing.col, 0.4);
    // A single value with no imager spacing leaves both at 0.0.
    spacing = pixelSpacingOf(QStringLiteral("PixelSpacing: 0.7\n"));
    QCOMPARE(spacing.row, 0.0);
    QCOMPARE(spacing.col, 0.0);
    // Text that is not a number, and an infinite value, both leave both at 0.0.
    spacing = pixelSpacingOf(QStringLiteral("PixelSpacing: abc\\inf\n"));
    QCOMPARE(spacing.row, 0.0);
    QCOMPARE(spacing.col, 0.0);

    QCOMPARE(frameCountOf(QStringLiteral("NumberOfFrames: 15\n")), 15);
    // A missing, empty or zero frame count counts as 1 frame.
    QCOMPARE(frameCountOf(QStringLiteral("NumberOfFrames: 0\n")), 1);
    QCOMPARE(frameCountOf(QStringLiteral("NumberOfFrames:\nRows: 512\n")), 1);
    QCOMPARE(frameCountOf(QStringLiteral("Rows: 512\n")), 1);
    // The PerFrameNumberOfFrames key only ends the same and is not taken, and the trailing space
    // after 4 is tolerated.
    QCOMPARE(frameCountOf(QStringLiteral("PerFrameNumberOfFrames: 9\nNumberOfFrames: 4 \n")), 4);
}

// In the rows, the syntax alone decides when it is one of the video syntaxes. A video SOP class
// with any other syntax stays on the image road, and the photographic class with no syntax plays
// as video.
void TestViewerOpen::videoRoad_data()
{
    QTest::addColumn<QString>("sopClass");
    QTest::addColumn<QString>("syntax");
    QTest::addColumn<bool>("video");
    const QString endoscopic = QStringLiteral("1.2.840.10008.5.1.4.1.1.77.1.1.1");
    const QString ct = QStringLiteral("1.2.840.10008.5.1.4.1.1.2");
    QTest::newRow("H.264 whatever the class") << ct << "1.2.840.10008.1.2.4.102" << true;
    QTest::newRow("MPEG-2") << ct << "1.2.840.10008.1.2.4.100" << true;
    QTest::newRow("last video syntax") << ct << "1.2.840.10008.1.2.4.106" << true;
    QTest::newRow("CT native") << ct << "1.2.840.10008.1.2.1" << false;
    QTest::newRow("video class in H.264") << endoscopic << "1.2.840.10008.1.2.4.102" << true;
    QTest::newRow("video class native") << endoscopic << "1.2.840.10008.1.2.1" << false;
    QTest::newRow("video class implicit") << endoscopic << "1.2.840.10008.1.2" << false;
    QTest::newRow("video class JPEG") << endoscopic << "1.2.840.10008.1.2.4.50" << false;
    QTest::newRow("video class JPEG-LS") << endoscopic << "1.2.840.10008.1.2.4.80" << false;
    QTest::newRow("video class JPEG 2000") << endoscopic << "1.2.840.10008.1.2.4.90" << false;
    QTest::newRow("video class RLE") << endoscopic << "1.2.840.10008.1.2.5" << false;
    QTest::newRow("video class deflated") << endoscopic << "1.2.840.10008.1.2.1.99" << false;
    QTest::newRow("photographic, no syntax") << "1.2.840.10008.5.1.4.1.1.77.1.4.1" << "" << true;
}

void TestViewerOpen::videoRoad()
{
    QFETCH(QString, sopClass);
    QFETCH(QString, syntax);
    QFETCH(bool, video);
    // An empty column is passed as nullopt, so the last row tests an absent syntax rather than an
    // empty string.
    QCOMPARE(playsAsVideo(sopClass, syntax.isEmpty() ? std::nullopt : std::optional<QString>(syntax)), video);
}

// The rows switch the preset only when the current one belongs to the other modality. Bone, or an
// empty modality, keeps the current preset.
void TestViewerOpen::volumePreset()
{
    QCOMPARE(volumePresetFor(QStringLiteral("MR"), QStringLiteral("Muscle")), QStringLiteral("MR Brain"));
    QCOMPARE(volumePresetFor(QStringLiteral("CT"), QStringLiteral("MR Brain")), QStringLiteral("Muscle"));
    QCOMPARE(volumePresetFor(QStringLiteral("MR"), QStringLiteral("Bone")), QStringLiteral("Bone"));
    QCOMPARE(volumePresetFor(QString(), QStringLiteral("Bone")), QStringLiteral("Bone"));
}

void TestViewerOpen::overlappingOpens_onlyTheNewestShows()
{
    // Held calls wait until release(i) answers the i-th held call, index 0 being the oldest, with
    // whatever reply is set at that moment.
    m_fake->hold(QStringLiteral("loadDicomFile"));
    m_fake->hold(QStringLiteral("extractImage"));
    DicomViewerWidgetState *state = openPage(QStringLiteral("/data/a.dcm"));
    QVERIFY(state);
    state->_loadDicomFile(QStringLiteral("/data/b.dcm"));
    // Two held calls: a's info request and b's info request.
    QCOMPARE(m_fake->heldCount(), 2);

    // The second open's info comes first, then its frame.
    m_fake->replyWith(QStringLiteral("loadDicomFile"), infoFor(QStringLiteral("2.2")));
    m_fake->release(1);
    // Once b's info arrives, b's frame request is held, so the count is back at 2.
    QTRY_COMPARE(m_fake->heldCount(), 2);  // b's frame request is held now
    m_fake->replyWith(QStringLiteral("loadDicomFile"), infoFor(QStringLiteral("1.1")));
    m_fake->release(0);  // a's info lands late
    QTest::qWait(5);
    // a's late info starts no frame request: extractImage has still been called once, by b.
    QCOMPARE(m_fake->callCount(QStringLiteral("extractImage")), 1);
    m_fake->replyWith(QStringLiteral("extractImage"), greyFrame(0x22));
    m_fake->release(0);
    QTRY_VERIFY(!state->_model->isLoading);
    const DicomViewerModel &m = *state->_model;
    QCOMPARE(m.currentFilePath, std::optional<QString>(QStringLiteral("/data/b.dcm")));
    QCOMPARE(m.sopInstanceUid, std::optional<QString>(QStringLiteral("2.2")));
    QCOMPARE(m.dicomInfo, std::optional<QString>(infoFor(QStringLiteral("2.2"))));
    QCOMPARE(shownGrey(m), 0x22);
}

// Each frame request has to be the newest for its page to be shown.
void TestViewerOpen::frameReplies_outOfOrder_onlyTheNewest()
{
    m_fake->replyWith(QStringLiteral("loadDicomFile"), infoFor(QStringLiteral("1.1"), "NumberOfFrames: 3"));
    m_fake->replyWith(QStringLiteral("extractImage"), greyFrame(0x01, 3));
    DicomViewerWidgetState *state = openPage(QStringLiteral("/data/a.dcm"));
    QTRY_VERIFY(!state->_model->isLoading);
    QTRY_COMPARE(state->imageArea()._frameThumbnails.size(), 3);
    m_fake->hold(QStringLiteral("extractImage"));
    state->imageArea()._loadFrame(QStringLiteral("/data/a.dcm"), 1);
    state->imageArea()._loadFrame(QStringLiteral("/data/a.dcm"), 2);
    m_fake->replyWith(QStringLiteral("extractImage"), greyFrame(0x20, 3));
    // Index 1 is the request for frame 2, answered with grey 0x20.
    m_fake->release(1);
    QTRY_COMPARE(state->_model->currentFrame, 2);
    m_fake->replyWith(QStringLiteral("extractImage"), greyFrame(0x10, 3));
    // Index 0 is frame 1's older request. Its 0x10 reply arrives second and is dropped.
    m_fake->release(0);
    QTest::qWait(5);
    QCOMPARE(state->_model->currentFrame, 2);
    QCOMPARE(shownGrey(*state->_model), 0x20);

    // A reply for another path is dropped too.
    state->imageArea()._loadFrame(QStringLiteral("/data/other.dcm"), 0);
    // This is answered with the 0x10 reply still set, and the shown grey stays 0x20.
    m_fake->release(0);
    QTest::qWait(5);
    QCOMPARE(shownGrey(*state->_model), 0x20);
}

void TestViewerOpen::preload_afterTheCacheWasEmptied_isDropped()
{
    m_fake->replyWith(QStringLiteral("loadDicomFile"), infoFor(QStringLiteral("1.1"), "NumberOfFrames: 2"));
    m_fake->replyWith(QStringLiteral("extractImage"), greyFrame(0x05, 2));
    DicomViewerWidgetState *state = openPage(QStringLiteral("/data/a.dcm"));
    QTRY_VERIFY(!state->_model->isLoading);
    QTRY_COMPARE(state->imageArea()._frameThumbnails.size(), 2);

    m_fake->hold(QStringLiteral("extractImage"));
    state->imageArea()._preloadFrame(QStringLiteral("/data/a.dcm"), 1);
    // The request sent before the clear is answered after it, and its frame is not put into the
    // cleared cache.
    state->imageArea()._clearFrameCache();  // a preset, a drag or a reset
    m_fake->release(0);
    QTest::qWait(5);
    QVERIFY(!state->imageArea()._frameCache.contains(1));

    state->imageArea()._preloadFrame(QStringLiteral("/data/a.dcm"), 1);
    m_fake->release(0);
    QTRY_VERIFY(state->imageArea()._frameCache.contains(1));

    // Shown from the cache, the next frame preloads (wrapping).
    state->imageArea()._loadFrameCached(QStringLiteral("/data/a.dcm"), 1);
    // Frame 1 is already cached, so it is shown at once, without a QTRY wait.
    QCOMPARE(state->_model->currentFrame, 1);
    QTRY_COMPARE(m_fake->heldCount(), 1);
    // With 2 frames, the frame after 1 is frame 0.
    QCOMPARE(m_fake->lastCall().values.value(QStringLiteral("frameIndex")), QVariant(qint64(0)));
    m_fake->release(0);
    QTRY_VERIFY(state->imageArea()._frameCache.contains(0));
}

void TestViewerOpen::frameCache_onThePage_keepsTheFramesAroundTheShownOne()
{
    m_fake->replyWith(QStringLiteral("loadDicomFile"), infoFor(QStringLiteral("1.1"), "NumberOfFrames: 8"));
    m_fake->replyWith(QStringLiteral("extractImage"), greyFrame(0x05, 8));
    DicomViewerWidgetState *state = openPage(QStringLiteral("/data/a.dcm"));
    QTRY_VERIFY(!state->_model->isLoading);
    QTRY_COMPARE(state->imageArea()._frameThumbnails.size(), 8);
    // Swaps in a cache with a budget of 3 frames, so eviction shows up within the 8-frame file.
    state->imageArea()._frameCache = FrameCache(3 * state->_model->currentImage->sizeInBytes());

    // Stepping as cine does: each frame shown, the next one preloaded.
    for (qint64 f = 0; f <= 5; ++f) {
        state->imageArea()._loadFrameCached(QStringLiteral("/data/a.dcm"), f);
        QTRY_COMPARE(state->_model->currentFrame, f);
        QTRY_VERIFY(state->imageArea()._frameCache.contains(f + 1));
    }
    // At f = 5 the cache holds shown 5, preloaded 6 and 4, one behind; older frames were evicted
    // as farthest from the shown frame.
    QCOMPARE(state->imageArea()._frameCache.keys(), (QList<qint64>{4, 5, 6}));

    // A frame that went is decoded again.
    m_fake->clearCalls();
    // Frame 0 was evicted, so showing it needs a new extractImage call, the first call since
    // clearCalls.
    state->imageArea()._loadFrameCached(QStringLiteral("/data/a.dcm"), 0);
    QTRY_COMPARE(state->_model->currentFrame, 0);
    QCOMPARE(m_fake->calls().value(0).values.value(QStringLiteral("frameIndex")), QVariant(qint64(0)));
    QTRY_VERIFY(state->imageArea()._frameCache.contains(1));
    // Storing 0 with 0 shown evicts 6, the farthest. Preloading 1 then evicts 5, leaving {0, 1,
    // 4}.
    QCOMPARE(state->imageArea()._frameCache.keys(), (QList<qint64>{0, 1, 4}));
}

// For each await, the calls before it are released, the page is popped while that call is held,
// and its reply is released only after the page is destroyed.
void TestViewerOpen::close_duringEachAwait()
{
    // Closed while the info text, the frame or a thumbnail is awaited.
    const QList<QPair<QString, int>> awaits = {{QStringLiteral("loadDicomFile"), 0},
                                               {QStringLiteral("extractImage"), 0},
                                               {QStringLiteral("extractImage"), 1},
                                               {QStringLiteral("extractImage"), 2}};
    for (const auto &[method, heldCall] : awaits) {
        {
            m_fake->replyWith(QStringLiteral("loadDicomFile"), infoFor(QStringLiteral("1.1"), "NumberOfFrames: 4"));
            m_fake->replyWith(QStringLiteral("extractImage"), greyFrame(0x05, 4));
            m_fake->hold(method);
            QVERIFY(openPage(QStringLiteral("/data/a.dcm")));
            // Lets heldCall earlier calls of that method through, so the next one is the call the
            // page is closed on.
            for (int i = 0; i < heldCall; ++i) {
                QTRY_VERIFY(m_fake->heldCount() > 0);
                m_fake->release(0);
            }
            QTRY_VERIFY(m_fake->heldCount() > 0);
            m_env->router()->pop();
            QTRY_VERIFY(!m_page);
            while (m_fake->heldCount() > 0) m_fake->release(0);
            QTest::qWait(5);
            // Holding is turned off and the call log cleared so the next round starts clean.
            m_fake->hold(method, false);
            m_fake->clearCalls();
        }
    }
}

void TestViewerOpen::openWithoutUid_keepsTheNextImagesRows()
{
    AnnotationData stored;
    stored.sopInstanceUid = QStringLiteral("7.7");
    stored.tool = AnnotationTool::line;
    stored.points = {QPointF(1, 1), QPointF(2, 2)};
    // Seeds storage with one annotation under UID 7.7, which the next opened file carries.
    syncWait(AnnotationStorageService::instance().saveAnnotations(QStringLiteral("7.7"), {stored}));

    // The info has no SOPInstanceUID line, so the model's UID stays empty.
    m_fake->replyWith(QStringLiteral("loadDicomFile"),
                      QStringLiteral("SOPClassUID: 1.2.840.10008.5.1.4.1.1.7\nModality: OT\n"));
    m_fake->replyWith(QStringLiteral("extractImage"), greyFrame(0x05));
    DicomViewerWidgetState *state = openPage(QStringLiteral("/data/nouid.dcm"));
    QTRY_VERIFY(!state->_model->isLoading);
    QVERIFY(!state->_model->sopInstanceUid);
    // An edit on the image without a UID.
    DrawnPathPtr mark = makeDrawnPath(AnnotationTool::line, 0xFFFF0000, 3);
    mark->points = {QPointF(0, 0), QPointF(1, 1)};
    // An unsaved mark on the image without a UID.
    state->annotations().layer().setMarks({mark});
    state->annotations().layer().setDirty(true);

    m_fake->replyWith(QStringLiteral("loadDicomFile"), infoFor(QStringLiteral("7.7")));
    state->_loadDicomFile(QStringLiteral("/data/next.dcm"));
    QTRY_VERIFY(!state->_model->isLoading);
    QCOMPARE(state->_model->sopInstanceUid, std::optional<QString>(QStringLiteral("7.7")));
    // After the next file loads, the layer is no longer dirty.
    QVERIFY(!state->annotations().layer().isDirty());
    m_env->router()->pop();
    QTRY_VERIFY(!m_page);
    QTest::qWait(5);
    // Storage still holds the one seeded annotation for 7.7, so the mark from the UID-less image
    // was not stored under the next image's UID.
    QCOMPARE(syncWait(AnnotationStorageService::instance().loadAnnotations(QStringLiteral("7.7"))).size(), 1);
}

void TestViewerOpen::failures_showTheirTextsAndTheInfo()
{
    const QString info = infoFor(QStringLiteral("1.1"));
    m_fake->replyWith(QStringLiteral("loadDicomFile"), info);
    m_fake->replyWith(QStringLiteral("extractImage"), QVariantMap{{QStringLiteral("error"), QStringLiteral("bad frame")}});
    // The bridge turns a platform error into {"error": message}.
    m_fake->failWith(QStringLiteral("extractImage"), QStringLiteral("DECODE"), QStringLiteral("bad frame"));
    DicomViewerWidgetState *state = openPage(QStringLiteral("/data/a.dcm"));
    // A failed frame clears the spinner; the info follows once the marks are loaded.
    QTRY_COMPARE(state->_model->dicomInfo,
                 std::optional<QString>(QStringLiteral("Image extraction failed:\nbad frame\n\n--- DICOM Info ---\n") + info));
    QVERIFY(!state->_model->isLoading);
    QVERIFY(!state->_model->currentImage);

    // A buffer of the wrong size.
    QVariantMap wrong = greyFrame(1);
    // 5 bytes fit neither 2 × 2 grey (4 bytes) nor RGBA (16 bytes), so the conversion throws.
    wrong.insert(QStringLiteral("data"), QByteArray(5, char(0)));
    m_fake->replyWith(QStringLiteral("extractImage"), wrong);
    state->_loadDicomFile(QStringLiteral("/data/a.dcm"));
    QTRY_COMPARE(state->_model->dicomInfo,
             std::optional<QString>(QStringLiteral("Error converting pixel data: Exception: Unexpected pixel buffer size: 5"
                                                   "\n\n--- DICOM Info ---\n") +
                                    info));

    // A malformed info reply ends the open with "Error: ".
    m_fake->replyWith(QStringLiteral("loadDicomFile"), qint64(3));
    state->_loadDicomFile(QStringLiteral("/data/a.dcm"));
    QTRY_VERIFY(!state->_model->isLoading);
    QVERIFY(state->_model->dicomInfo->startsWith(QStringLiteral("Error: ")));
    QVERIFY(!state->_model->currentImage);

    // A presentation state takes its own road and shows no frame.
    const QString gsps = QStringLiteral("SOPClassUID: 1.2.840.10008.5.1.4.1.1.11.1\nModality: PR\n");
    m_fake->replyWith(QStringLiteral("loadDicomFile"), gsps);
    m_fake->replyWith(QStringLiteral("parseGsps"), QVariant());
    m_fake->clearCalls();
    state->_loadDicomFile(QStringLiteral("/data/pr.dcm"));
    QTRY_VERIFY(!state->_model->isLoading);
    QCOMPARE(state->_model->dicomInfo,
             std::optional<QString>(QStringLiteral("This is a Presentation State file but could not be parsed.")));
    QCOMPARE(m_fake->callCount(QStringLiteral("extractImage")), 0);
}

void TestViewerOpen::overtakenFrameZero_keepsTheNewerFailure()
{
    const QString info = infoFor(QStringLiteral("1.1"), QStringLiteral("NumberOfFrames: 2"));
    m_fake->replyWith(QStringLiteral("loadDicomFile"), info);
    m_fake->failWith(QStringLiteral("extractImage"), QStringLiteral("DECODE"), QStringLiteral("bad frame"));
    // Both requests will fail once released; holding sets their order.
    m_fake->hold(QStringLiteral("extractImage"));
    DicomViewerWidgetState *state = openPage(QStringLiteral("/data/a.dcm"));
    QTRY_COMPARE(m_fake->heldCount(), 1);                // frame 0
    state->imageArea()._loadFrame(QStringLiteral("/data/a.dcm"), 1);  // the slider moved meanwhile
    QCOMPARE(m_fake->heldCount(), 2);
    // Index 1 is frame 1's request, released before the older request for frame 0.
    m_fake->release(1);  // the newer request fails first
    m_fake->release(0);  // then frame 0, overtaken
    m_fake->hold(QStringLiteral("extractImage"), false);
    // The page ends showing the extraction failure with the info, with no image and no spinner.
    QTRY_COMPARE(state->_model->dicomInfo,
                 std::optional<QString>(QStringLiteral("Image extraction failed:\nbad frame\n\n--- DICOM Info ---\n") + info));
    QVERIFY(!state->_model->currentImage);
    QVERIFY(!state->_model->isLoading);
}

void TestViewerOpen::videoFailures()
{
    // The info has the H.264 syntax, so the file goes down the video road even though its class is
    // CT.
    const QString info = QStringLiteral("TransferSyntaxUID: 1.2.840.10008.1.2.4.102\nSOPClassUID: 1.2.840.10008.5.1.4.1.1.2\n"
                                        "SOPInstanceUID: 3.3\n");
    m_fake->replyWith(QStringLiteral("loadDicomFile"), info);
    m_fake->failWith(QStringLiteral("extractVideo"), QStringLiteral("VIDEO"), QStringLiteral("no stream"));
    DicomViewerWidgetState *state = openPage(QStringLiteral("/data/clip.dcm"));
    QTRY_VERIFY(!state->_model->isLoading);
    QVERIFY(state->_model->isVideo);
    QCOMPARE(state->_model->dicomInfo,
             std::optional<QString>(QStringLiteral("Video extraction failed.\n\n--- DICOM Info ---\n") + info));
    // The clip is written to the temporary folder as "video_" plus the file name plus ".mp4".
    QCOMPARE(m_fake->lastCall().values.value(QStringLiteral("outputPath")).toString(),
             StandardFolders::temporary() + QStringLiteral("/video_clip.dcm.mp4"));
    QCOMPARE(m_fake->callCount(QStringLiteral("extractImage")), 0);

    // A file the player cannot play.
    QTemporaryDir dir;
    const QString junk = dir.filePath(QStringLiteral("junk.mp4"));
    QFile file(junk);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // 2048 bytes of 'x', which is no valid video, though the reply gives it an mp4 type.
    file.write(QByteArray(2048, 'x'));
    file.close();
    m_fake->replyWith(QStringLiteral("extractVideo"),
                      QVariantMap{{QStringLiteral("outputPath"), junk},
                                  {QStringLiteral("mimeType"), QStringLiteral("video/mp4")},
                                  {QStringLiteral("fileSize"), qint64(2048)}});
    state->_loadDicomFile(QStringLiteral("/data/clip.dcm"));
    // The long timeout leaves the player time to fail.
    QTRY_VERIFY_WITH_TIMEOUT(!state->_model->isLoading, 15000);
    // When playback fails, no video controller is left on the page.
    QVERIFY(!state->video()._videoController);
    QVERIFY2(state->_model->dicomInfo->startsWith(QStringLiteral("Playback failed: ")),
             qPrintable(state->_model->dicomInfo->left(200)));
    QVERIFY(state->_model->dicomInfo->endsWith(QStringLiteral("\n\n--- DICOM Info ---\n") + info));
}

void TestViewerOpen::series_frameZeroBeforeThumbnailsAndVolume()
{
    // A volume build and 21 thumbnails started with the open made its frame wait.
    QStringList series;
    for (int i = 0; i < 30; ++i) series << QStringLiteral("/s/%1.dcm").arg(i);
    m_fake->replyWith(QStringLiteral("loadDicomFile"), infoFor(QStringLiteral("1.1")));
    m_fake->replyWith(QStringLiteral("extractImage"), greyFrame(0x07));
    m_fake->hold(QStringLiteral("extractImage"));
    // 30 files, so at the start the thumbnails sample the series.
    DicomViewerWidgetState *state = m_env->openSeries(series);
    QVERIFY(state);
    QTRY_COMPARE(m_fake->heldCount(), 1);
    // The wait gives any request that would start with the open time to show up as a held call or
    // a buildMprVolume call.
    QTest::qWait(20);
    // While frame 0 is asked for, it is the only frame asked for, and no volume.
    QCOMPARE(m_fake->heldCount(), 1);
    QCOMPARE(m_fake->heldValues().first().value(QStringLiteral("filePath")).toString(), series.first());
    QCOMPARE(m_fake->callCount(QStringLiteral("buildMprVolume")), 0);
    m_fake->release(0);
    QTRY_VERIFY(!state->_model->isLoading);
    QCOMPARE(shownGrey(*state->_model), 0x07);
    // Then the rest follows: the series' thumbnails and its volume.
    QTRY_COMPARE(m_fake->callCount(QStringLiteral("buildMprVolume")), 1);
    // After frame 0, the first thumbnail request is held, and it is again for the first file.
    QTRY_COMPARE(m_fake->heldCount(), 1);
    QCOMPARE(m_fake->heldValues().first().value(QStringLiteral("filePath")).toString(), series.first());
    m_fake->hold(QStringLiteral("extractImage"), false);
    while (m_fake->heldCount() > 0) m_fake->release(0);
    // One thumbnail for each sampled index of the 30 files.
    QTRY_COMPARE(state->imageArea()._seriesThumbnails.size(), OpenRules::sampleIndices(series.size()).size());
    // Every file of the series is a recent file, the first one newest.
    const QList<RecentFile> recent = RecentFilesManager::instance().files();
    // The recent list is filled up to the manager's maxFiles cap.
    QCOMPARE(recent.size(), RecentFilesManager::maxFiles);
    QCOMPARE(recent.first().filePath, series.last());
}

QTEST_MAIN(TestViewerOpen)
#include "tst_viewer_open.moc"
