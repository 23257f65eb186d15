// The exports against the real plug-in, on pydicom's CT_small and MR_small
// and on objects built with DCMTK: pictures equal to the frame, the burned-in
// stroke width, the PDF read back with poppler, DICOM read back with dcmdump,
// the plug-in and the IOD checker, and the ZIP read back with libzip.

#include "pages/dicom_viewer/dicom_viewer_state.h"
#include "pages/dicom_viewer/viewer_app_bar.h"
#include "pages/dicom_viewer/annotations/annotation_controller.h"
#include "pages/dicom_viewer/export/viewer_export.h"
#include "pages/dicom_viewer/dicom_viewer_widget.h"
#include "pages/dicom_viewer/video/video_view.h"
#include "pages/dicom_viewer/image/cine_controller.h"
#include "pages/dicom_viewer/export/export_logic.h"
#include "plugins/dcmtk_bridge/dcmtk_bridge.h"
#include "plugins/dcmtk_bridge/native/dicom_files.h"
#include "plugins/dcmtk_bridge/native/plugin_host.h"
#include "plugins/dcmtk_bridge/sync_wait.h"
#include "services/annotation_storage_service.h"
#include "services/clock.h"
#include "services/recent_files_manager.h"
#include "services/standard_folders.h"
#include "shell/bottom_sheet.h"
#include "shell/share_sheet.h"
#include "shell/theme_controller.h"
#include "support/dicom_fixtures.h"
#include "support/iod_check.h"
#include "support/log_capture.h"
#include "support/recording_share_sheet.h"
#include "support/uploads_fixtures.h"
#include "plugins/dcmtk_bridge/native/video_objects.h"
#include "support/viewer_harness.h"
#include "support/video_fixtures.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QtTest>

#include <zip.h>

using namespace ExportLogic;

namespace {
// The manual clock starts at this millisecond value, and export names carry it verbatim, e.g.
// "dicom_frame_0_" followed by these digits and ".png". A test that exports again moves the clock
// on by 1 ms so that the next file gets a new name.
constexpr qint64 pinnedMs = 1760000000123;

// Joins the compile-time folder PYDICOM_TEST_FILES with the file name. initTestCase skips the
// whole case when CT_small.dcm is not found there.
QString pydicom(const QString &name)
{
    return QStringLiteral(PYDICOM_TEST_FILES "/") + name;
}

// Gives up after 30 s. A start failure, a timeout or a nonzero exit returns the marker "<failed:
// tool>" instead of output, so later contains() checks fail and QVERIFY2 prints the marker.
QString run(const QString &tool, const QStringList &arguments)
{
    QProcess p;
    p.start(tool, arguments);
    if (!p.waitForFinished(30000) || p.exitCode() != 0) return QStringLiteral("<failed: %1>").arg(tool);
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Returns an empty array when the file cannot be opened, so a missing file compares equal to an
// empty one.
QByteArray contentOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Lists entry names with libzip in archive order. The bundle tests compare these lists with a
// fixed order. An archive that cannot be opened gives an empty list.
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

// Looks up the entry with zip_stat to size the buffer, then reads it in one zip_fread call. A
// missing archive or a missing entry gives an empty array.
QByteArray zipEntry(const QString &path, const QString &name)
{
    int error = 0;
    zip_t *archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
    if (!archive) return {};
    QByteArray bytes;
    zip_stat_t stat;
    if (zip_stat(archive, name.toUtf8().constData(), 0, &stat) == 0) {
        bytes.resize(qsizetype(stat.size));
        if (zip_file_t *file = zip_fopen(archive, name.toUtf8().constData(), 0)) {
            zip_fread(file, bytes.data(), stat.size);
            zip_fclose(file);
        }
    }
    zip_close(archive);
    return bytes;
}

// Brings a frame and a decoded export into one pixel format, so the QImage comparisons test
// pixels.
QImage argb(const QImage &image)
{
    return image.convertToFormat(QImage::Format_ARGB32);
}

// Does nothing unless VELMORA_SCREENSHOT_DIR is set. The 50 ms wait lets pending paints land
// before the grab.
void saveShot(QWidget *widget, const QString &name)
{
    const QString dir = qEnvironmentVariable("VELMORA_SCREENSHOT_DIR");
    if (dir.isEmpty()) return;
    QTest::qWait(50);
    widget->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}
}  // namespace

// Drives the viewer's exports through the plug-in channel of the harness. init gives each test a
// fresh window, a share sheet that records requests, and the clock reset to pinnedMs.
class TestViewerExportPlugin : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void png_isTheFrame_data();
    void png_isTheFrame();
    void burnedIn_strokeFollowsTheWindow();
    void pdf_report();
    void dicom_validSecondaryCapture_data();
    void dicom_validSecondaryCapture();
    void dicom_refusedStudyUid();
    void zip_bundle();
    void multiFrame_secondFrame();
    void video_reusesWhatTheOpenExtracted();
    void sheets_screenshots();

private:
    // Opens the file and waits until its image is shown; callers QVERIFY the returned state.
    DicomViewerWidgetState *open(const QString &path);
    // Runs an image export in the format; the shared file, or empty.
    QString exportAs(const QString &value);
    // Writes a DCMTK-built object into m_dir. m_dir lives for the whole case, so files made in the
    // _data functions still exist when their rows run.
    QString fixture(const QString &name, dicom_fixtures::ImageSpec spec);
    // The folder exports are written to; tests check it for leftover intermediates.
    QString temp() const { return StandardFolders::temporary(); }
    // Returns the first BottomSheet under the window that is open, or null. It serves as the wait
    // predicate after an export starts.
    BottomSheet *openSheet() const
    {
        for (BottomSheet *sheet : m_env->window()->findChildren<BottomSheet *>())
            if (sheet->isOpen()) return sheet;
        return nullptr;
    }

    // Owns the window and page; reset in cleanup so no state carries between tests.
    std::unique_ptr<ViewerHarness> m_env;
    // Records share requests instead of showing a sheet; sheets_screenshots drops it to get the
    // desktop's sheet.
    std::unique_ptr<RecordingShareSheet> m_share;
    // Filled in by the harness, and also set by the video test when it pushes its own page.
    // QPointer clears it if the widget is deleted.
    QPointer<DicomViewerWidget> m_page;
    // Temporary folder for built fixtures and unpacked zip entries.
    QTemporaryDir m_dir;
};

// A QSKIP here skips every test in the case, not just this function.
void TestViewerExportPlugin::initTestCase()
{
    if (!QFile::exists(pydicom(QStringLiteral("CT_small.dcm")))) QSKIP("pydicom's test files are not installed");
    QVERIFY(m_dir.isValid());
    // The video case starts a real player; its media files stay out of the home folder.
    ViewerHarness::keepMediaFilesAway();
}

// A new ManualClock pinned at pinnedMs makes every test's first export name predictable.
void TestViewerExportPlugin::init()
{
    m_env = std::make_unique<ViewerHarness>(ViewerHarness::Channel::plugin, &m_page);
    m_share = std::make_unique<RecordingShareSheet>();
    Clock::setInstance(std::make_unique<ManualClock>(QDateTime::fromMSecsSinceEpoch(pinnedMs, Qt::UTC)));
}

// Drops the recording sheet first, then the harness with its window and page.
void TestViewerExportPlugin::cleanup()
{
    m_share.reset();
    m_env.reset();
}

QString TestViewerExportPlugin::fixture(const QString &name, dicom_fixtures::ImageSpec spec)
{
    return dicom_fixtures::writeImage(m_dir.path(), name, spec);
}

DicomViewerWidgetState *TestViewerExportPlugin::open(const QString &path)
{
    return m_env->openFile(path, ViewerHarness::Wait::image);
}

// Counts the share requests first, then starts the image export and waits for the format sheet. It
// clicks the tile named "formatTile_" plus value and waits up to 30 s for the export to stop. If
// no new request arrived, it returns an empty string; that is how a refused export shows up.
// Otherwise it returns the first file of the latest request.
QString TestViewerExportPlugin::exportAs(const QString &value)
{
    DicomViewerWidgetState *state = m_page->state();
    const qsizetype before = m_share->requests().size();
    state->exporter()._exportImage();
    BottomSheet *sheet = nullptr;
    if (!QTest::qWaitFor([&] { return (sheet = openSheet()); })) return {};
    QWidget *tile = sheet->findChild<QWidget *>(QStringLiteral("formatTile_") + value);
    if (!tile) return {};
    QTest::mouseClick(tile, Qt::LeftButton);
    if (!QTest::qWaitFor([&] { return !state->exporter().exportRunning(); }, 30000)) return {};
    if (m_share->requests().size() == before) return {};
    return m_share->requests().last().files.first().path;
}

void TestViewerExportPlugin::png_isTheFrame_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QSize>("size");
    dicom_fixtures::ImageSpec wide = dicom_fixtures::ctSlice();
    // QSize is width by height, so 24 rows by 40 columns is expected as QSize(40, 24).
    wide.rows = 24;
    wide.columns = 40;
    QTest::newRow("CT_small") << pydicom(QStringLiteral("CT_small.dcm")) << QSize(128, 128);
    QTest::newRow("MR_small") << pydicom(QStringLiteral("MR_small.dcm")) << QSize(64, 64);
    QTest::newRow("non-square") << fixture(QStringLiteral("wide.dcm"), wide) << QSize(40, 24);
    QTest::newRow("multi-frame") << fixture(QStringLiteral("frames.dcm"), dicom_fixtures::multiFrame()) << QSize(32, 32);
}

// Checks each export against the frame the model holds, including its name, its mime type,
// identical pixels and no read bits for group or others.
void TestViewerExportPlugin::png_isTheFrame()
{
    QFETCH(QString, file);
    QFETCH(QSize, size);
    DicomViewerWidgetState *state = open(file);
    QVERIFY(state);
    const QImage frame = argb(*state->_model->currentImage);
    QCOMPARE(frame.size(), size);

    const QString png = exportAs(QStringLiteral("png"));
    // The 0 in the name is the frame index; the multi-frame test expects 1 after stepping one
    // frame.
    QCOMPARE(QFileInfo(png).fileName(), QStringLiteral("dicom_frame_0_%1.png").arg(pinnedMs));
    QCOMPARE(m_share->requests().last().files.first().mimeType, QStringLiteral("image/png"));
    QCOMPARE(argb(QImage(png)), frame);
    QCOMPARE(QFileInfo(png).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());

    // The clock moves 1 ms so this export writes a new file rather than the same path.
    Clock::setInstance(std::make_unique<ManualClock>(QDateTime::fromMSecsSinceEpoch(pinnedMs + 1, Qt::UTC)));
    // flip_h mirrors left to right, matching mirrored(true, false). The second call undoes it
    // before rotating.
    state->appBar()._handleCompactTopBarAction(QStringLiteral("flip_h"));
    QCOMPARE(argb(QImage(exportAs(QStringLiteral("png")))), frame.mirrored(true, false));
    state->appBar()._handleCompactTopBarAction(QStringLiteral("flip_h"));
    // Only a square frame keeps its size under a 90° turn, so only then can the pixels be compared
    // with the rotated frame.
    if (size.width() == size.height()) {
        Clock::setInstance(std::make_unique<ManualClock>(QDateTime::fromMSecsSinceEpoch(pinnedMs + 2, Qt::UTC)));
        state->appBar()._handleCompactTopBarAction(QStringLiteral("rotate_cw"));
        QCOMPARE(argb(QImage(exportAs(QStringLiteral("png")))), frame.transformed(QTransform().rotate(90)));
    } else {
        // The canvas keeps the frame's own size when turned.
        Clock::setInstance(std::make_unique<ManualClock>(QDateTime::fromMSecsSinceEpoch(pinnedMs + 2, Qt::UTC)));
        state->appBar()._handleCompactTopBarAction(QStringLiteral("rotate_cw"));
        // Only the size is checked because JPEG is lossy. For the 40 by 24 frame the export stays
        // 40 by 24.
        QCOMPARE(QImage(exportAs(QStringLiteral("jpeg"))).size(), size);
    }
}

void TestViewerExportPlugin::burnedIn_strokeFollowsTheWindow()
{
    // An all-black 1800 by 600 frame shown in a 900-wide window, so export pixels are twice screen
    // pixels.
    dicom_fixtures::ImageSpec big = dicom_fixtures::mrSlice();
    big.rows = 600;
    big.columns = 1800;
    big.pixel = [](int, int, int, int) { return 0; };
    DicomViewerWidgetState *state = open(fixture(QStringLiteral("big.dcm"), big));
    QVERIFY(state);
    QCOMPARE(m_page->window()->width(), 900);  // exportScale 1800 / 900 = 2
    // Adds a line mark of width 3 whose colour has a high red and a low green channel; the
    // counting loop relies on that.
    state->annotations().layer().setMarks(state->annotations().layer().paths() + DrawnPathList{makeDrawnPath(AnnotationTool::line, 0xFFF44336, 3)});
    // A horizontal line across the frame at image row 300, which column 900 crosses.
    state->annotations().layer().paths().last()->points = {QPointF(100, 300), QPointF(1700, 300)};
    const QImage picture(exportAs(QStringLiteral("png")));
    QCOMPARE(picture.size(), QSize(1800, 600));
    int red = 0;
    // Counts red pixels in column 900 between rows 280 and 319. A width of 3 scaled by 2 gives
    // about 6, so 5 to 7 allows for antialiasing.
    for (int y = 280; y < 320; ++y) red += qRed(picture.pixel(900, y)) > 128 && qGreen(picture.pixel(900, y)) < 128;
    QVERIFY2(red >= 5 && red <= 7, qPrintable(QString::number(red)));
    // Above the stroke, red equals green because the frame there is still black.
    QCOMPARE(qRed(picture.pixel(900, 200)), qGreen(picture.pixel(900, 200)));  // the frame, unmarked
}

void TestViewerExportPlugin::pdf_report()
{
    // Each poppler tool is needed below, so the test skips if any one is missing.
    for (const QString tool : {QStringLiteral("pdfinfo"), QStringLiteral("pdftotext"), QStringLiteral("pdfimages")})
        if (QStandardPaths::findExecutable(tool).isEmpty()) QSKIP("poppler-utils are not installed");
    // No patient name and no modality, with 48 rows; pdfimages must then report the picture as 64
    // by 48.
    dicom_fixtures::ImageSpec anonymous = dicom_fixtures::ctSlice();
    anonymous.patientName = QString();
    anonymous.modality = QString();
    anonymous.rows = 48;
    DicomViewerWidgetState *state = open(fixture(QStringLiteral("anonymous.dcm"), anonymous));
    QVERIFY(state);
    const QString pdf = exportAs(QStringLiteral("pdf"));
    QCOMPARE(QFileInfo(pdf).fileName(), QStringLiteral("dicom_frame_0_%1.pdf").arg(pinnedMs));
    const QString info = run(QStringLiteral("pdfinfo"), {pdf});
    QVERIFY2(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+1\\n"))), qPrintable(info));
    // 595 x 842 points is an A4 portrait page.
    QVERIFY2(info.contains(QStringLiteral("595 x 842 pts")), qPrintable(info));
    const QString text = run(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    // The report prints the pinned time in local time to the minute, so the expected text goes
    // through toLocalTime.
    const QString stamp = QDateTime::fromMSecsSinceEpoch(pinnedMs, Qt::UTC).toLocalTime().toString("yyyy-MM-dd HH:mm");
    for (const QString &expected : {QStringLiteral("Velmora Report"), stamp, QStringLiteral("Patient"),
                                    QStringLiteral("Unknown"), QStringLiteral("Study Date"), QStringLiteral("20240101"),
                                    QStringLiteral("Modality"), QStringLiteral("Frame 1 of 1")})
        QVERIFY2(text.contains(expected), qPrintable(expected + QStringLiteral(" in ") + text));
    // Without marks and without a StudyDescription, neither the annotation count nor a "Study:"
    // line is printed.
    QVERIFY(!text.contains(QStringLiteral("annotation")));
    QVERIFY(!text.contains(QStringLiteral("Study:")));
    // One picture, the frame's size, not JPEG.
    const QStringList images = run(QStringLiteral("pdfimages"), {QStringLiteral("-list"), pdf}).split('\n', Qt::SkipEmptyParts);
    // "pdfimages -list" prints two header lines, then one row per image.
    QCOMPARE(images.size(), 3);  // two header lines and one image
    // Fields after simplify: index 3 is width, 4 is height, and 8 is the encoding, which must not
    // be jpeg.
    const QStringList columns = images[2].simplified().split(' ');
    QCOMPARE(columns[3], QStringLiteral("64"));
    QCOMPARE(columns[4], QStringLiteral("48"));
    QVERIFY2(columns[8] != QLatin1String("jpeg"), qPrintable(images[2]));

    // With a description and a mark.
    state->_model->dicomInfo = *state->_model->dicomInfo + QStringLiteral("\nStudyDescription: Knee left\n");
    state->annotations().layer().setMarks(state->annotations().layer().paths() + DrawnPathList{makeDrawnPath(AnnotationTool::line, 0xFFF44336, 3)});
    state->annotations().layer().paths().last()->points = {QPointF(1, 1), QPointF(40, 40)};
    Clock::setInstance(std::make_unique<ManualClock>(QDateTime::fromMSecsSinceEpoch(pinnedMs + 1, Qt::UTC)));
    const QString marked = run(QStringLiteral("pdftotext"), {exportAs(QStringLiteral("pdf")), QStringLiteral("-")});
    QVERIFY2(marked.contains(QStringLiteral("Frame 1 of 1 \u2022 1 annotation(s)")), qPrintable(marked));
    QVERIFY2(marked.contains(QStringLiteral("Study: Knee left")), qPrintable(marked));
}

void TestViewerExportPlugin::dicom_validSecondaryCapture_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("modality");
    QTest::addColumn<QString>("patientName");
    QTest::addColumn<bool>("marked");
    // Without a Modality the export must write "SC". The non-ASCII name must survive alongside
    // SpecificCharacterSet "ISO_IR 192", which is UTF-8.
    dicom_fixtures::ImageSpec noModality = dicom_fixtures::mrSlice();
    noModality.modality = QString();
    noModality.patientName = QStringLiteral("Ødegård^Åse");
    dicom_fixtures::ImageSpec frames = dicom_fixtures::multiFrame();
    frames.modality = QStringLiteral("US");
    QTest::newRow("CT_small") << pydicom(QStringLiteral("CT_small.dcm")) << QStringLiteral("CT")
                              << QStringLiteral("CompressedSamples^CT1") << false;
    QTest::newRow("MR_small, marked") << pydicom(QStringLiteral("MR_small.dcm")) << QStringLiteral("MR")
                                      << QStringLiteral("CompressedSamples^MR1") << true;
    QTest::newRow("no Modality, UTF-8 name") << fixture(QStringLiteral("nomod.dcm"), noModality) << QStringLiteral("SC")
                                             << QStringLiteral("Ødegård^Åse") << false;
    QTest::newRow("multi-frame") << fixture(QStringLiteral("frames3.dcm"), frames) << QStringLiteral("US")
                                 << QStringLiteral("Test^Patient") << true;
}

// Exports a secondary capture and reads it back through dcmdump, the plug-in's tag reader, its
// image decoder and the IOD checker.
void TestViewerExportPlugin::dicom_validSecondaryCapture()
{
    QFETCH(QString, file);
    QFETCH(QString, modality);
    QFETCH(QString, patientName);
    QFETCH(bool, marked);
    DicomViewerWidgetState *state = open(file);
    QVERIFY(state);
    if (marked) {
        state->annotations().layer().setMarks(state->annotations().layer().paths() + DrawnPathList{makeDrawnPath(AnnotationTool::rectangle, 0xFF4CAF50, 3)});
        state->annotations().layer().paths().last()->points = {QPointF(4, 4), QPointF(20, 20)};
    }
    const QString dcm = exportAs(QStringLiteral("dicom"));
    QVERIFY(!dcm.isEmpty());
    QCOMPARE(QFileInfo(dcm).fileName(), QStringLiteral("dicom_frame_0_%1.dcm").arg(pinnedMs));
    QCOMPARE(m_share->requests().last().files.first().mimeType, QStringLiteral("application/dicom"));
    // The DICOM is made from an intermediate JPEG in the temp folder, which must be gone once the
    // export finishes.
    QVERIFY(!QFile::exists(QDir(temp()).filePath(intermediateJpegName(pinnedMs))));
    QCOMPARE(QFileInfo(dcm).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());

    const QString dump = run(QStringLiteral("dcmdump"), {dcm});
    QVERIFY2(dump.contains(QStringLiteral("=SecondaryCaptureImageStorage")), qPrintable(dump));
    using dcmtk_plugin::getDicomTag;
    // The Study Instance UID is taken from the source file, so the capture files into the same
    // study.
    QCOMPARE(getDicomTag(file, QStringLiteral("StudyInstanceUID")), getDicomTag(dcm, QStringLiteral("StudyInstanceUID")));
    // InstanceNumber is the frame index plus one: 1 here, and 2 after stepping to the second
    // frame.
    QCOMPARE(getDicomTag(dcm, QStringLiteral("InstanceNumber")), QStringLiteral("1"));
    QCOMPARE(getDicomTag(dcm, QStringLiteral("Modality")), modality);
    QCOMPARE(getDicomTag(dcm, QStringLiteral("PatientName")), patientName);
    QCOMPARE(getDicomTag(dcm, QStringLiteral("SpecificCharacterSet")), QStringLiteral("ISO_IR 192"));
    QCOMPARE(getDicomTag(dcm, QStringLiteral("SeriesDescription")), QStringLiteral("Velmora Export"));
    QCOMPARE(getDicomTag(dcm, QStringLiteral("ImageComments")),
             marked ? QStringLiteral("Exported with 1 annotation(s)") : QStringLiteral("Exported from Velmora"));
    // Decodes the export with the bridge and compares its size with the frame on screen.
    const QVariantMap decoded = syncWait(DcmtkBridge::instance().extractImage(dcm));
    QCOMPARE(decoded.value(QStringLiteral("width")).toLongLong(), state->_model->currentImage->width());
    QCOMPARE(decoded.value(QStringLiteral("height")).toLongLong(), state->_model->currentImage->height());
    // The error list is checked only when iodErrors returns one.
    if (const auto errors = iod_check::iodErrors(dcm)) QVERIFY2(errors->isEmpty(), qPrintable(errors->join('\n')));
}

void TestViewerExportPlugin::dicom_refusedStudyUid()
{
    // A Study Instance UID the plug-in refuses: the DICOM export says so and
    // shares nothing; the bundle goes on without its secondary capture.
    dicom_fixtures::ImageSpec odd = dicom_fixtures::mrSlice();
    // Letters are not allowed in a DICOM UID, and this value carries one.
    odd.studyInstanceUid = QStringLiteral("1.2.x");
    DicomViewerWidgetState *state = open(fixture(QStringLiteral("odd.dcm"), odd));
    QVERIFY(state);
    // An empty result means the export ended without any share request.
    QVERIFY(exportAs(QStringLiteral("dicom")).isEmpty());
    QTRY_VERIFY(m_env->messageText().startsWith(QStringLiteral("DICOM conversion failed: ")));
    QVERIFY(m_env->messageText().contains(QStringLiteral("1.2.x")));
    // No half-written .dcm may remain under the export's name.
    QVERIFY(!QFile::exists(QDir(temp()).filePath(exportFileName(Format::dicom, 0, pinnedMs))));

    // Captures the log so the bundle's swallowed conversion failure can be checked.
    LogCapture log;
    Clock::setInstance(std::make_unique<ManualClock>(QDateTime::fromMSecsSinceEpoch(pinnedMs + 1, Qt::UTC)));
    const QString zip = exportAs(QStringLiteral("zip"));
    // The bundle keeps the original and the burned-in JPEG and leaves out the capture that could
    // not be built.
    QCOMPARE(zipNames(zip), (QStringList{"original.dcm", "burnin.jpg"}));
    QVERIFY(log.containsPrefix(QStringLiteral("DICOM conversion for bundle failed: ")));
}

void TestViewerExportPlugin::zip_bundle()
{
    const QString source = pydicom(QStringLiteral("CT_small.dcm"));
    DicomViewerWidgetState *state = open(source);
    QVERIFY(state);
    // One arrow mark, so the bundle also holds annotated.dcm, whose comment counts 1 annotation.
    state->annotations().layer().setMarks(state->annotations().layer().paths() + DrawnPathList{makeDrawnPath(AnnotationTool::arrow, 0xFFFFEB3B, 3)});
    state->annotations().layer().paths().last()->points = {QPointF(10, 10), QPointF(60, 90)};
    const QString zip = exportAs(QStringLiteral("zip"));
    QCOMPARE(QFileInfo(zip).fileName(), QStringLiteral("velmora_export_%1.zip").arg(pinnedMs));
    QCOMPARE(m_share->requests().last().files.first().mimeType, QStringLiteral("application/zip"));
    QCOMPARE(zipNames(zip), (QStringList{"original.dcm", "burnin.jpg", "annotated.dcm"}));
    // The original goes into the archive byte for byte.
    QCOMPARE(zipEntry(zip, QStringLiteral("original.dcm")), contentOf(source));
    // The burned-in picture keeps the frame's 128 by 128 size.
    QCOMPARE(QImage::fromData(zipEntry(zip, QStringLiteral("burnin.jpg"))).size(), QSize(128, 128));
    // getDicomTag reads from a path, so the entry is first written out to m_dir.
    const QString annotated = m_dir.filePath(QStringLiteral("annotated.dcm"));
    QFile out(annotated);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(zipEntry(zip, QStringLiteral("annotated.dcm")));
    out.close();
    using dcmtk_plugin::getDicomTag;
    QCOMPARE(getDicomTag(annotated, QStringLiteral("ImageComments")), QStringLiteral("Burned-in 1 annotation(s)"));
    QCOMPARE(getDicomTag(annotated, QStringLiteral("SeriesDescription")), QStringLiteral("Velmora Annotated Export"));
    QCOMPARE(getDicomTag(annotated, QStringLiteral("StudyInstanceUID")), getDicomTag(source, QStringLiteral("StudyInstanceUID")));
    if (const auto errors = iod_check::iodErrors(annotated)) QVERIFY2(errors->isEmpty(), qPrintable(errors->join('\n')));
    // Only the archive stays.
    QCOMPARE(QDir(temp()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{QFileInfo(zip).fileName()});
}

void TestViewerExportPlugin::multiFrame_secondFrame()
{
    DicomViewerWidgetState *state = open(fixture(QStringLiteral("frames2.dcm"), dicom_fixtures::multiFrame()));
    QVERIFY(state);
    // Steps the cine forward and waits until the model reports frame index 1.
    state->cine()._nextFrame();
    QTRY_COMPARE(state->_model->currentFrame, 1);
    const QImage second = argb(*state->_model->currentImage);
    const QString png = exportAs(QStringLiteral("png"));
    QCOMPARE(QFileInfo(png).fileName(), QStringLiteral("dicom_frame_1_%1.png").arg(pinnedMs));
    QCOMPARE(argb(QImage(png)), second);
    const QString dcm = exportAs(QStringLiteral("dicom"));
    QCOMPARE(dcmtk_plugin::getDicomTag(dcm, QStringLiteral("InstanceNumber")), QStringLiteral("2"));
    // The PDF check runs only when pdftotext is installed. The report counts frames from 1, so
    // index 1 of three frames prints "Frame 2 of 3".
    if (!QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty()) {
        const QString text = run(QStringLiteral("pdftotext"), {exportAs(QStringLiteral("pdf")), QStringLiteral("-")});
        QVERIFY2(text.contains(QStringLiteral("Frame 2 of 3")), qPrintable(text));
    }
}

void TestViewerExportPlugin::video_reusesWhatTheOpenExtracted()
{
    const QString clip = m_dir.filePath(QStringLiteral("clip.mp4"));
    // Skips when ffmpeg cannot make the libx264 clip here.
    if (!uploads_fixtures::makeClip(clip, 10, {QStringLiteral("-c:v"), QStringLiteral("libx264"),
                                               QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p")}))
        QSKIP("ffmpeg cannot make a clip here");
    dcmtk_plugin::VideoObjectRequest request;
    request.videoPath = clip;
    request.outputPath = m_dir.filePath(QStringLiteral("video.dcm"));
    request.patientId = QStringLiteral("VID");
    request.patientName = QStringLiteral("Video^Test");
    // Wraps the clip in a DICOM video object.
    dcmtk_plugin::buildVideoObject(request);
    // The page is pushed directly because open() waits for an image and this file shows a video.
    m_page = qobject_cast<DicomViewerWidget *>(
        m_env->push(QStringLiteral("DicomViewer"), {{QStringLiteral("filePath"), request.outputPath}}));
    DicomViewerWidgetState *state = m_page->state();
    // The video controller appears once the open has extracted the clip, which may take up to 20
    // s.
    QTRY_VERIFY_WITH_TIMEOUT(state->video()._videoController, 20000);
    // The extracted clip is named from the DICOM file name: "video_" plus "video.dcm" plus ".mp4".
    const QString target = QDir(temp()).filePath(QStringLiteral("video_video.dcm.mp4"));
    const QDateTime written = QFileInfo(target).lastModified();
    const QByteArray extracted = contentOf(target);
    QVERIFY(!extracted.isEmpty());
    // Narrowed to its owner as soon as the open extracted it.
    QCOMPARE(QFileInfo(target).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
             QFileDevice::Permissions());
    // The short wait means a second extraction would leave a later modification time than the one
    // recorded.
    QTest::qWait(20);
    // Two exports, each waiting for its share request and then for the exporter to go idle before
    // the next starts.
    for (int i = 0; i < 2; ++i) {
        state->exporter()._exportVideo();
        QTRY_COMPARE(m_share->requests().size(), i + 1);
        QTRY_VERIFY(!state->exporter().exportRunning());
    }
    // Both exports share the file the open extracted, with type video/mp4.
    for (const auto &shared : m_share->requests())
        QCOMPARE(shared.files, (QList<SharedFile>{{target, QStringLiteral("video/mp4")}}));
    QCOMPARE(QFileInfo(target).lastModified(), written);  // not extracted again
    QCOMPARE(contentOf(target), extracted);
    QCOMPARE(QFileInfo(target).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
             QFileDevice::Permissions());
}

void TestViewerExportPlugin::sheets_screenshots()
{
    // Runs only when a screenshot folder is given.
    if (qEnvironmentVariableIsEmpty("VELMORA_SCREENSHOT_DIR")) QSKIP("screenshots only on request");
    m_share.reset();  // the desktop's sheet
    for (ThemeMode mode : {ThemeMode::Light, ThemeMode::Dark}) {
        // The platform brightness given is Light, so Dark comes only from the chosen mode. The
        // wait covers the theme fade.
        ThemeController theme([] { return Brightness::Light; });
        theme.setThemeMode(mode);
        QTest::qWait(ThemeController::themeFadeMs + 50);
        const QString name = mode == ThemeMode::Light ? QStringLiteral("light") : QStringLiteral("dark");
        // Takes each shot at two window widths, reopening CT_small for each.
        for (int width : {900, 420}) {
            m_env->window()->resize(width, 800);
            DicomViewerWidgetState *state = open(pydicom(QStringLiteral("CT_small.dcm")));
            QVERIFY(state);
            state->exporter()._exportImage();
            BottomSheet *sheet = nullptr;
            QTRY_VERIFY((sheet = openSheet()));
            saveShot(m_env->window(), QStringLiteral("format_sheet_%1_%2").arg(name).arg(width));
            QTest::mouseClick(sheet->findChild<QWidget *>(QStringLiteral("formatTile_png")), Qt::LeftButton);
            QDialog *dialog = nullptr;
            // Waits for the desktop share dialog, found by its object name "shareSheet", to become
            // visible.
            QTRY_VERIFY((dialog = m_env->window()->findChild<QDialog *>(QStringLiteral("shareSheet"))) && dialog->isVisible());
            QTest::qWait(50);
            dialog->grab().save(qEnvironmentVariable("VELMORA_SCREENSHOT_DIR") +
                                QStringLiteral("/share_sheet_%1_%2.png").arg(name).arg(width));
            // Rejecting the dialog ends the export; the next round waits for that.
            dialog->reject();
            QTRY_VERIFY(!state->exporter().exportRunning());
            // After each round the clock moves off pinnedMs to the current time plus the width in
            // ms, so later rounds export under a different stamp.
            Clock::setInstance(std::make_unique<ManualClock>(QDateTime::currentDateTimeUtc().addMSecs(width)));
        }
    }
}

// Builds the application and runs every private slot; the .moc include is needed because Q_OBJECT
// is declared in this .cpp file.
QTEST_MAIN(TestViewerExportPlugin)
#include "tst_viewer_export_plugin.moc"
