// The open road against the real plug-in, on pydicom's files and on
// objects built in the test.

#include "pages/dicom_viewer/dicom_viewer_state.h"
#include "pages/dicom_viewer/viewer_layout.h"
#include "pages/dicom_viewer/image/image_controller.h"
#include "pages/dicom_viewer/dicom_viewer_widget.h"
#include "pages/dicom_viewer/video/video_view.h"
#include "pages/dicom_viewer/image/cine_controller.h"
#include "pages/dicom_viewer/image/window_level_controller.h"
#include "plugins/dcmtk_bridge/native/plugin_host.h"
#include "services/annotation_storage_service.h"
#include "services/recent_files_manager.h"
#include "shell/nav/router.h"
#include "support/dicom_fixtures.h"
#include "support/uploads_fixtures.h"
#include "pages/dicom_viewer/image/viewer_area.h"
#include "plugins/dcmtk_bridge/native/video_objects.h"
#include "services/standard_folders.h"

#include "pages/dicom_viewer/video/video_controller.h"
#include "support/video_fixtures.h"
#include "support/viewer_harness.h"

#include <QDialog>
#include <QFile>
#include <QMenu>
#include <QToolButton>

#include <cmath>
#include <QtTest>

namespace {
// Builds a path into the directory named by the PYDICOM_TEST_FILES macro, which must expand to a
// string literal because it is joined to "/" by literal concatenation.
QString pydicom(const QString &name)
{
    return QStringLiteral(PYDICOM_TEST_FILES "/") + name;
}
}  // namespace

// Each slot opens DICOM files through a fresh ViewerHarness on the plug-in channel, then waits on
// the model's isLoading flag and checks the model and the page. m_page is handed to the harness by
// address in init and is read later through findChild, so the harness is what points it at the
// shown page.
class TestViewerOpenPlugin : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void ctSmall_ownWindowAndSpacing();
    void mrSmall_mrWindowAndPreset();
    void rtdose_framesAndThumbnails();
    void colour_clearsWlMode();
    void truncatedInASeries_stepsToARenderableFile();
    void nothingRenders_keepsTheFailureText();
    void videoClassInNativeSyntax_showsItsFrames();
    void videoObject_plays();
    void multiFrameSeries_barsAndToolbarsShow();

private:
    DicomViewerWidgetState *open(const QString &path, const QStringList &series = {});
    void waitLoaded(DicomViewerWidgetState *state);

    std::unique_ptr<ViewerHarness> m_env;
    QPointer<DicomViewerWidget> m_page;
};

void TestViewerOpenPlugin::initTestCase()
{
    // A QSKIP in initTestCase skips every test in the class, so on a machine without pydicom's
    // files nothing below runs, and keepMediaFilesAway is not called either.
    if (!QFile::exists(pydicom(QStringLiteral("CT_small.dcm")))) QSKIP("pydicom's test files are not installed");
    ViewerHarness::keepMediaFilesAway();
}

void TestViewerOpenPlugin::init()
{
    // A new harness for each test function keeps one test's page, model and loaded files from
    // leaking into the next; cleanup destroys it again, and the QPointer m_page then turns null
    // once its widget is gone.
    m_env = std::make_unique<ViewerHarness>(ViewerHarness::Channel::plugin, &m_page);
}

void TestViewerOpenPlugin::cleanup()
{
    m_env.reset();
}

DicomViewerWidgetState *TestViewerOpenPlugin::open(const QString &path, const QStringList &series)
{
    // The third field of the open request is left empty; only the path and the series list vary
    // here.
    return m_env->open({path, series, {}});
}

void TestViewerOpenPlugin::waitLoaded(DicomViewerWidgetState *state)
{
    // Polls the model until isLoading drops, with the label naming what was awaited if the wait
    // times out; loads run asynchronously, so every check of the model must come after this.
    QVERIFY(m_env->waitUntil(QStringLiteral("the load to end"), [state] { return !state->_model->isLoading; }));
}

void TestViewerOpenPlugin::ctSmall_ownWindowAndSpacing()
{
    // CT_small carries no window that the viewer adopts: customWindow stays false and the centre
    // stays at 0, while the pixel spacing is compared exactly as it is read from the file.
    DicomViewerWidgetState *state = open(pydicom(QStringLiteral("CT_small.dcm")));
    waitLoaded(state);
    const DicomViewerModel &m = *state->_model;
    QVERIFY(m.currentImage);
    QCOMPARE(m.currentImage->size(), QSize(128, 128));
    QVERIFY(!m.customWindow);
    QCOMPARE(m.windowCenter, 0.0);
    QCOMPARE(m.pixelSpacingRow, 0.661468);
    QCOMPARE(m.pixelSpacingCol, 0.661468);
    QCOMPARE(m.modality, std::optional<QString>(QStringLiteral("CT")));
    QCOMPARE(m.totalFrames, 1);
    QVERIFY(m.isMonochrome);
    QCOMPARE(m.sopInstanceUid, std::optional<QString>(QStringLiteral("1.3.6.1.4.1.5962.1.1.1.1.1.20040119072730.12322")));
    QVERIFY(m.dicomInfo->startsWith(QStringLiteral("TransferSyntaxUID: ")));
    // A single-frame file gets no frame thumbnails, so the frame strip has nothing to show.
    QVERIFY(state->imageArea()._frameThumbnails.isEmpty());
}

void TestViewerOpenPlugin::mrSmall_mrWindowAndPreset()
{
    // MR_small sets a custom window of 900/2200 together with an MR window preset name and an MR
    // 3D preset; the later loads check which of these survive a change of file.
    DicomViewerWidgetState *state = open(pydicom(QStringLiteral("MR_small.dcm")));
    waitLoaded(state);
    DicomViewerModel &m = *state->_model;
    QVERIFY(m.currentImage);
    QVERIFY(m.customWindow);
    QCOMPARE(m.windowCenter, 900.0);
    QCOMPARE(m.windowWidth, 2200.0);
    QCOMPARE(m.wlPresetName, std::optional<QString>(QStringLiteral("MR Brain Wide")));
    QCOMPARE(m.volumePreset, QStringLiteral("MR Brain"));
    // A CT afterwards: the 3D preset goes back; the window once set stays.
    state->_loadDicomFile(pydicom(QStringLiteral("CT_small.dcm")));
    waitLoaded(state);
    QCOMPARE(m.volumePreset, QStringLiteral("Muscle"));
    QCOMPARE(m.windowCenter, 900.0);
    // A preset the user chose stays through an MR.
    m.volumePreset = QStringLiteral("Bone");
    state->_loadDicomFile(pydicom(QStringLiteral("MR_small.dcm")));
    waitLoaded(state);
    QCOMPARE(m.volumePreset, QStringLiteral("Bone"));
}

void TestViewerOpenPlugin::rtdose_framesAndThumbnails()
{
    // rtdose.dcm has 15 frames. Its thumbnails are built after the load ends, hence the 20 s
    // retry, and they are keyed by frame index, so the first key is 0 and the last is 14.
    DicomViewerWidgetState *state = open(pydicom(QStringLiteral("rtdose.dcm")));
    waitLoaded(state);
    QCOMPARE(state->_model->totalFrames, 15);
    QVERIFY(state->_model->currentImage);
    QTRY_COMPARE_WITH_TIMEOUT(state->imageArea()._frameThumbnails.size(), 15, 20000);
    QCOMPARE(state->imageArea()._frameThumbnails.firstKey(), 0);
    QCOMPARE(state->imageArea()._frameThumbnails.lastKey(), 14);
    // Loading frame 14 directly updates currentFrame asynchronously, so the check retries instead
    // of reading it at once.
    state->imageArea()._loadFrame(pydicom(QStringLiteral("rtdose.dcm")), 14);
    QTRY_COMPARE_WITH_TIMEOUT(state->_model->currentFrame, 14, 20000);
}

void TestViewerOpenPlugin::colour_clearsWlMode()
{
    DicomViewerWidgetState *state = open(pydicom(QStringLiteral("CT_small.dcm")));
    waitLoaded(state);
    // wlMode is forced on before the colour file loads; the RLE RGB file with 2 frames must switch
    // it off because it is not monochrome.
    state->_model->wlMode = true;
    state->_loadDicomFile(pydicom(QStringLiteral("SC_rgb_rle_2frame.dcm")));
    waitLoaded(state);
    QVERIFY(state->_model->currentImage);
    QVERIFY(!state->_model->isMonochrome);
    QVERIFY(!state->_model->wlMode);
    QCOMPARE(state->_model->totalFrames, 2);
}

void TestViewerOpenPlugin::truncatedInASeries_stepsToARenderableFile()
{
    // Five files in which only index 2 is truncated; it is the one file that produces no series
    // thumbnail, so the other four do.
    const QStringList series = {pydicom(QStringLiteral("CT_small.dcm")), pydicom(QStringLiteral("MR_small.dcm")),
                                pydicom(QStringLiteral("MR_truncated.dcm")), pydicom(QStringLiteral("rtdose_1frame.dcm")),
                                pydicom(QStringLiteral("MR_small_RLE.dcm"))};
    DicomViewerWidgetState *state = open(series.first(), series);
    waitLoaded(state);
    QCOMPARE(state->_model->seriesFiles, series);
    QTRY_COMPARE_WITH_TIMEOUT(state->imageArea()._seriesThumbnails.size(), 4, 20000);  // all but the truncated one
    QVERIFY(!state->imageArea()._seriesThumbnails.contains(2));

    // seriesIndex is set by hand to the failing file, and then it is loaded with a step of +1: the
    // viewer must move on to index 3, the next file that renders.
    state->_model->seriesIndex = 2;
    state->_loadDicomFile(series.at(2), true, 1);
    waitLoaded(state);
    QTRY_COMPARE_WITH_TIMEOUT(state->_model->currentFilePath, std::optional<QString>(series.at(3)), 20000);
    // The first wait can end as soon as the truncated file fails, because a failing frame clears
    // isLoading at once; this second wait covers the load of the file stepped to.
    waitLoaded(state);
    QCOMPARE(state->_model->seriesIndex, 3);
    QVERIFY(state->_model->currentImage);

    state->_model->seriesIndex = 2;
    // With a step of -1 the same failure moves backwards, to index 1, the MR file before it.
    state->_loadDicomFile(series.at(2), true, -1);
    QTRY_COMPARE_WITH_TIMEOUT(state->_model->currentFilePath, std::optional<QString>(series.at(1)), 20000);
    waitLoaded(state);
    QCOMPARE(state->_model->seriesIndex, 1);
    QVERIFY(state->_model->currentImage);
}

void TestViewerOpenPlugin::nothingRenders_keepsTheFailureText()
{
    // Both files in this series fail: the truncated file and a copy of it under another path in a
    // temporary folder, so the search for a renderable file has nowhere to go.
    QTemporaryDir dir;
    const QString copy = dir.filePath(QStringLiteral("truncated_copy.dcm"));
    QVERIFY(QFile::copy(pydicom(QStringLiteral("MR_truncated.dcm")), copy));
    const QStringList series = {pydicom(QStringLiteral("MR_truncated.dcm")), copy};
    DicomViewerWidgetState *state = open(series.first(), series);
    // A failing frame clears isLoading at once; the search for a file that
    // renders goes on, and the open ends with the failure and the info.
    QTRY_VERIFY_WITH_TIMEOUT(state->_model->dicomInfo && state->_model->dicomInfo->contains(QStringLiteral(
                                                             "\n\n--- DICOM Info ---\n")),
                             20000);
    // With nothing renderable, the open stays on the first file and keeps no image.
    QCOMPARE(state->_model->currentFilePath, std::optional<QString>(series.first()));
    QVERIFY(!state->_model->currentImage);
    QVERIFY2(state->_model->dicomInfo->startsWith(QStringLiteral("Image extraction failed:\n")),
             qPrintable(state->_model->dicomInfo->left(200)));
    // The file's info follows: here the plug-in's own failure to read it.
    QVERIFY(state->_model->dicomInfo->contains(QStringLiteral("\n\n--- DICOM Info ---\nError: ")));
}

void TestViewerOpenPlugin::videoClassInNativeSyntax_showsItsFrames()
{
    QTemporaryDir dir;
    // A multi-frame fixture with its SOP class set to video endoscopic and its modality set to ES,
    // but with pixel data in a native syntax, so the viewer must show its 3 frames as images and
    // not treat the file as video.
    dicom_fixtures::ImageSpec spec = dicom_fixtures::multiFrame();
    spec.sopClassUid = QStringLiteral("1.2.840.10008.5.1.4.1.1.77.1.1.1");  // video endoscopic
    spec.modality = QStringLiteral("ES");
    spec.frames = 3;
    const QString path = dicom_fixtures::writeImage(dir.path(), QStringLiteral("endoscopic.dcm"), spec);
    DicomViewerWidgetState *state = open(path);
    waitLoaded(state);
    QVERIFY2(state->_model->currentImage, qPrintable(state->_model->dicomInfo.value_or(QString()).left(300)));
    QVERIFY(!state->_model->isVideo);
    QCOMPARE(state->_model->totalFrames, 3);
}

void TestViewerOpenPlugin::videoObject_plays()
{
    QTemporaryDir dir;
    const QString clip = dir.filePath(QStringLiteral("clip.mp4"));
    // The clip is encoded as H.264 in yuv420p; when ffmpeg is missing or fails, the test is
    // skipped instead of failing.
    if (!uploads_fixtures::makeClip(clip, 20, {QStringLiteral("-c:v"), QStringLiteral("libx264"),
                                               QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p")}))
        QSKIP("ffmpeg cannot make a clip here");
    dcmtk_plugin::VideoObjectRequest request;
    request.videoPath = clip;
    request.outputPath = dir.filePath(QStringLiteral("video.dcm"));
    request.patientId = QStringLiteral("VID");
    request.patientName = QStringLiteral("Video^Test");
    // Wraps the clip in a DICOM video object at outputPath, which the viewer then opens like any
    // other file.
    dcmtk_plugin::buildVideoObject(request);

    DicomViewerWidgetState *state = open(request.outputPath);
    waitLoaded(state);
    const DicomViewerModel &m = *state->_model;
    // The failure message shows the start of dicomInfo, which holds the reason when no player was
    // made.
    QVERIFY2(state->video()._videoController, qPrintable(m.dicomInfo.value_or(QString()).left(300)));
    QVERIFY(m.isVideo);
    QCOMPARE(m.videoMimeType, std::optional<QString>(QStringLiteral("video/mp4")));
    // Extracted into the temporary folder itself.
    QCOMPARE(state->video()._videoController->source().toLocalFile(),
             StandardFolders::temporary() + QStringLiteral("/video_video.dcm.mp4"));
    QVERIFY(QFile::exists(StandardFolders::temporary() + QStringLiteral("/video_video.dcm.mp4")));
    QVERIFY(state->video()._videoController->isLooping());
    QCOMPARE(state->viewerLayout().views().area->shownCase(), ViewerArea::Case::video);
    QVERIFY(m.dicomInfo->startsWith(QStringLiteral("TransferSyntaxUID: ")));

    // Another file: the player goes.
    state->_loadDicomFile(pydicom(QStringLiteral("CT_small.dcm")));
    // The player is dropped at once when the next file starts loading, before that load has ended,
    // so this check comes before waitLoaded.
    QVERIFY(!state->video()._videoController);
    waitLoaded(state);
    QVERIFY(!m.isVideo);
    QCOMPARE(state->viewerLayout().views().area->shownCase(), ViewerArea::Case::image);
}

// With VELMORA_SCREENSHOT_DIR set, the window as shown is saved there.
static void saveShot(QWidget *widget, const QString &name)
{
    // Does nothing unless the variable is set. The 100 ms wait lets pending paints land, and the
    // whole top-level window is grabbed, not just the widget passed in.
    const QString dir = qEnvironmentVariable("VELMORA_SCREENSHOT_DIR");
    if (dir.isEmpty()) return;
    QTest::qWait(100);
    widget->window()->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

void TestViewerOpenPlugin::multiFrameSeries_barsAndToolbarsShow()
{
    QTemporaryDir dir;
    QStringList series;
    // Five synthetic multi-frame CT files of 96 x 96 with 30 frames each, so both the series bar
    // and the frame row have content.
    for (int file = 0; file < 5; ++file) {
        dicom_fixtures::ImageSpec spec = dicom_fixtures::ctSlice();
        spec.rows = spec.columns = 96;
        // Cine loops: multi-frame slices without one would build a volume and show the MPR view.
        spec.attributes << qMakePair(QStringLiteral("FrameTime"), QStringLiteral("66.7"));
        spec.frames = 30;
        // Each frame draws a bright disc over a ramp. For file 0, frame 0, the pixel (48, 48) has
        // r 0 < 10 and gives 1024 + 300 = 1324, while (0, 0) has r of about 67.9 and gives 1024 -
        // 200 + 0 = 824. The disc grows with the frame and with the file, and its centre swings
        // sideways by up to 10 pixels.
        spec.pixel = [file](int x, int y, int frame, int) {
            const double r = std::hypot(x - 48 - 10 * std::sin(frame / 4.0), y - 48);
            return int(1024 + (r < 10 + frame + 4 * file ? 300 : -200 + 4 * x));
        };
        series << dicom_fixtures::writeImage(dir.path(), QStringLiteral("mf%1.dcm").arg(file), spec);
    }
    DicomViewerWidgetState *state = open(series.first(), series);
    waitLoaded(state);
    QVERIFY(state->_model->currentImage);
    QCOMPARE(state->_model->totalFrames, 30);
    QTRY_COMPARE_WITH_TIMEOUT(state->imageArea()._frameThumbnails.size(), 20, 20000);  // step 1.5: 0, 2, 3, 5, ... 29
    QTRY_COMPARE_WITH_TIMEOUT(state->imageArea()._seriesThumbnails.size(), 5, 20000);
    QVERIFY(m_page->findChild<QWidget *>(QStringLiteral("seriesNavigator"))->isVisible());
    QVERIFY(m_page->findChild<QWidget *>(QStringLiteral("frameRow"))->isVisible());
    saveShot(m_page, QStringLiteral("viewer_multiframe_series_wide"));
    // Resized to a narrow window only for the second screenshot, then set back to a wide size so
    // that the toolbars checked next have room.
    m_env->window()->resize(420, 800);
    QTest::qWait(50);
    saveShot(m_page, QStringLiteral("viewer_multiframe_series_narrow"));
    m_env->window()->resize(900, 1000);

    // Turning W/L mode on and applying a preset re-renders the image, which is why the next check
    // retries until there is a current image again.
    state->windowLevel()._toggleWLMode();
    state->windowLevel()._applyWLPreset(QStringLiteral("CT Bone"));
    QTRY_VERIFY_WITH_TIMEOUT(state->_model->currentImage, 20000);
    QVERIFY(m_page->findChild<QWidget *>(QStringLiteral("wlToolbar"))->isVisible());
    saveShot(m_page, QStringLiteral("viewer_wl_toolbar"));
    // Clicking the presets button opens the menu; it is looked up by object name and awaited
    // because it may appear only after the click is processed.
    QTest::mouseClick(m_page->findChild<QToolButton *>(QStringLiteral("wlPresets")), Qt::LeftButton);
    QMenu *menu = m_page->findChild<QMenu *>(QStringLiteral("wlPresetMenu"));
    QTRY_VERIFY(menu && menu->isVisible());
    if (!qEnvironmentVariableIsEmpty("VELMORA_SCREENSHOT_DIR")) {
        QTest::qWait(100);
        menu->grab().save(qEnvironmentVariable("VELMORA_SCREENSHOT_DIR") + QStringLiteral("/viewer_wl_menu.png"));
    }
    // The menu is hidden so it is not left open over the FPS dialog that the next step opens.
    menu->hide();

    state->cine()._showFpsDialog();
    QDialog *dialog = nullptr;
    // The dialog is found by object name and awaited until visible; the assignment inside the
    // condition keeps the pointer for the screenshot and the reject below.
    QTRY_VERIFY((dialog = m_page->findChild<QDialog *>(QStringLiteral("fpsDialog"))) && dialog->isVisible());
    if (!qEnvironmentVariableIsEmpty("VELMORA_SCREENSHOT_DIR")) {
        QTest::qWait(100);
        dialog->grab().save(qEnvironmentVariable("VELMORA_SCREENSHOT_DIR") + QStringLiteral("/viewer_speed_dialog.png"));
    }
    dialog->reject();
}

QTEST_MAIN(TestViewerOpenPlugin)
#include "tst_viewer_open_plugin.moc"
