/*
 * Checks the viewer's window/level and cine code against a fake plug-in channel whose replies each
 * test scripts, holds and releases. The pure helpers (drag arithmetic, preset order, timer
 * intervals, slot timing) are checked directly through data rows. The other tests open a page
 * through the harness, drive it by mouse, touch or the controllers' underscored methods, and then
 * read the page model and the fake's call log. Holding a reply freezes a frame read in flight, so
 * a test can check that cine takes one step at a time, reads files ahead, and that late replies
 * after a stop, a newer open or a closed page change nothing. init sets default single-frame
 * replies, and a test may replace them before it opens its page.
 */
#include "pages/dicom_viewer/annotations/annotation_controller.h"
#include "pages/dicom_viewer/annotations/annotation_layer.h"
#include "pages/dicom_viewer/dicom_viewer_state.h"
#include "pages/dicom_viewer/viewer_layout.h"
#include "pages/dicom_viewer/image/image_controller.h"
#include "pages/dicom_viewer/dicom_viewer_widget.h"
#include "pages/dicom_viewer/image/image_canvas.h"
#include "pages/dicom_viewer/kit/thumbnail_strip.h"
#include "pages/dicom_viewer/image/viewer_area.h"
#include "pages/dicom_viewer/image/cine_controller.h"
#include "pages/dicom_viewer/image/frame_cache.h"
#include "pages/dicom_viewer/image/open_rules.h"
#include "pages/dicom_viewer/image/window_level.h"
#include "pages/dicom_viewer/image/window_level_controller.h"
#include "services/annotation_storage_service.h"
#include "services/recent_files_manager.h"
#include "shell/nav/router.h"
#include "plugins/dcmtk_bridge/sync_wait.h"
#include "support/fake_channel_handler.h"
#include "support/log_capture.h"
#include "support/viewer_harness.h"
#include "support/viewer_replies.h"

#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>
#include <QtTest>

#include <atomic>
#include <memory>

using namespace WindowLevel;

namespace {
// Builds the header text the fake returns for loadDicomFile: four fixed lines, then the extra line
// and a newline. A test passes "NumberOfFrames: 10", for example, to make the file multi-frame.
QString infoWith(const QString &extra)
{
    return QStringLiteral("TransferSyntaxUID: 1.2.840.10008.1.2.1\nSOPClassUID: 1.2.840.10008.5.1.4.1.1.2\n"
                          "SOPInstanceUID: 1.1\nModality: CT\n") +
           extra + QLatin1Char('\n');
}

// The first argument to grey is the grey value, which other tests read back with qRed. totalFrames
// goes into the reply as its frame count, to match a header that claims that many frames.
QVariantMap greyFrame(qint64 totalFrames = 1)
{
    return viewer_replies::grey(9, 2, 2, totalFrames);
}

// Whether the menu row shows its mark: an icon with any visible pixel.
bool marked(const QAction *action)
{
    // Renders the icon at 16 px and looks for any pixel with non-zero alpha. A fully transparent
    // icon counts as unmarked, so an unchecked row can still carry an icon.
    const QImage icon = action->icon().pixmap(16).toImage();
    for (int y = 0; y < icon.height(); ++y)
        for (int x = 0; x < icon.width(); ++x)
            if (qAlpha(icon.pixel(x, y)) > 0) return true;
    return false;
}

// Reduces presets to their names, so that whole orderings can be compared with one QCOMPARE.
QStringList names(const QList<Preset> &list)
{
    QStringList out;
    for (const Preset &p : list) out << p.name;
    return out;
}
}  // namespace

// Drives the page only through the fake channel, so every frame or header read shows up in
// m_fake's call log and can be counted, held or made to fail.
class TestViewerWindowCine : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void drag_data();
    void drag();
    void presetOrder();
    void timerMs();
    void windowTexts_data();
    void windowTexts();
    void cineSlots_data();
    void cineSlots();

    void wlDrag_rendersOnceWhenItEnds();
    void wlDrag_cutShort_rendersItsWindow_data();
    void wlDrag_cutShort_rendersItsWindow();
    void frameSteps_showAThrownFailure_data();
    void frameSteps_showAThrownFailure();
    void cine_aThrowingFrameShowsAndIsRetried();
    void cine_readsTheNextFilesAhead();
    void cine_seriesStepsShowFramesAloneUntilStopped();
    void cine_heldRepliesTouchNothingOnceOvertaken_data();
    void cine_heldRepliesTouchNothingOnceOvertaken();
    void cine_pageClosedWhileReadingAhead();
    void cine_readAheadCoversAQuarterSecondWithinTheCache_data();
    void cine_readAheadCoversAQuarterSecondWithinTheCache();
    void cine_aTickDuringASlowStepIsMadeUpWhenItEnds();
    void presets_chipResetAndMenu();
    void wlMode_excludesAnnotationMode();
    void cine_loopsFramesAndStepsStopAtTheEnds();
    void cine_seriesWrapsToTheFirstFile();
    void cine_oneChainAfterRestartAndSpeedChange();
    void speedDialog_applyAndCancel();

private:
    // Opens path with series as its series list and waits until the page is loaded. Returns
    // nullptr if the series thumbnails do not all arrive.
    DicomViewerWidgetState *openPage(const QString &path, const QStringList &series = {});

    std::unique_ptr<ViewerHarness> m_env;
    // Owned by the harness. cleanup sets it to null after the harness is dropped, so it never
    // outlives its owner.
    FakeChannelHandler *m_fake = nullptr;  // the harness's
    QPointer<DicomViewerWidget> m_page;
};

void TestViewerWindowCine::init()
{
    // A fresh harness for each test, on the fake channel, so the replies and held calls of one
    // test never reach the next.
    m_env = std::make_unique<ViewerHarness>(ViewerHarness::Channel::fake, &m_page);
    m_fake = &m_env->fake();
    // Defaults: a single-frame CT header and a single-frame grey image. Tests that need more
    // frames or per-file replies replace these before they open the page.
    m_fake->replyWith(QStringLiteral("loadDicomFile"), infoWith(QString()));
    m_fake->replyWith(QStringLiteral("extractImage"), greyFrame());
}

void TestViewerWindowCine::cleanup()
{
    m_env.reset();
    m_fake = nullptr;
}

DicomViewerWidgetState *TestViewerWindowCine::openPage(const QString &path, const QStringList &series)
{
    // The third member of the open request is left empty.
    DicomViewerWidgetState *state = m_env->open({path, series, {}}, ViewerHarness::Wait::loaded);
    // The series' thumbnails read frames too: they are done before a test holds frames.
    if (state && series.size() > 1) {
        const qsizetype tiles = OpenRules::sampleIndices(series.size()).size();
        // qWaitFor gives up after its default five seconds. The open then counts as failed and
        // nullptr is returned.
        if (!QTest::qWaitFor([&] { return state->imageArea()._seriesThumbnails.size() == tiles; })) return nullptr;
    }
    return state;
}

void TestViewerWindowCine::drag_data()
{
    QTest::addColumn<double>("center");
    QTest::addColumn<double>("width");
    QTest::addColumn<double>("dx");
    QTest::addColumn<double>("dy");
    QTest::addColumn<double>("newCenter");
    QTest::addColumn<double>("newWidth");
    // Each pixel of dx adds 4 to the width and each pixel of dy takes 4 from the centre: 400 +
    // 4×10 = 440 and 40 − 4×5 = 20.
    QTest::newRow("right and down") << 40.0 << 400.0 << 10.0 << 5.0 << 20.0 << 440.0;
    // 400 − 4×500 = −1600 is raised to the smallest width, 1.
    QTest::newRow("far left") << 40.0 << 400.0 << -500.0 << 0.0 << 40.0 << 1.0;
    // 400 + 4×5000 = 20400 is capped at 16000.
    QTest::newRow("far right") << 40.0 << 400.0 << 5000.0 << 0.0 << 40.0 << 16000.0;
    // The centre has no bounds: 40 − 4×100000 = −399960.
    QTest::newRow("centre unclamped") << 40.0 << 400.0 << 0.0 << 100000.0 << -399960.0 << 400.0;
    // The pair 0/0 stands for the file's own window. A drag from it starts from 0/0, so −12
    // becomes width 1 and the centre stays 0.
    QTest::newRow("from the file's own window") << 0.0 << 0.0 << -3.0 << 0.0 << 0.0 << 1.0;
}

void TestViewerWindowCine::drag()
{
    QFETCH(double, center);
    QFETCH(double, width);
    QFETCH(double, dx);
    QFETCH(double, dy);
    QFETCH(double, newCenter);
    QFETCH(double, newWidth);
    // dragged is pure: it turns the given window and one pointer delta into the next window, with
    // no page involved.
    const Window next = dragged({center, width}, dx, dy);
    QCOMPARE(next.center, newCenter);
    QCOMPARE(next.width, newWidth);
}

void TestViewerWindowCine::presetOrder()
{
    // There are 15 presets in all. With modality CT, or with no modality, the CT presets come
    // first, in alphabetical order.
    QCOMPARE(presets().size(), 15);
    const QStringList ct = {"CT Abdomen", "CT Bone",  "CT Brain",      "CT Chest", "CT Liver",
                            "CT Lung",    "CT Mediastinum", "CT Soft Tissue", "CT Stroke", "CT Subdural",
                            "MR Brain",   "MR Brain Wide",  "MR DWI",   "MR T1",    "MR T2/FLAIR"};
    QCOMPARE(names(orderedPresets(QStringLiteral("CT"))), ct);
    QCOMPARE(names(orderedPresets(std::nullopt)), ct);
    // The modality is matched without regard to case: "mr" still puts the five MR presets first,
    // followed by the ten CT ones in the same order.
    const QStringList mr = names(orderedPresets(QStringLiteral("mr")));
    QCOMPARE(mr.mid(0, 5), ct.mid(10, 5));
    QCOMPARE(mr.mid(5), ct.mid(0, 10));
    QCOMPARE(presetNamed(QStringLiteral("CT Stroke"))->width, 8.0);
    // An unknown name gives an empty result, not a default preset.
    QVERIFY(!presetNamed(QStringLiteral("Nope")));
    // When the first argument is false, the values are ignored and the default label is shown.
    QCOMPARE(windowText(false, 0, 0), QStringLiteral("Default W/L"));
    QCOMPARE(windowText(true, -600, 1600), QStringLiteral("WC: -600  WW: 1600"));
    // Both values are rounded to whole numbers: 39.6 shows as 40 and 400.4 shows as 400.
    QCOMPARE(windowText(true, 39.6, 400.4), QStringLiteral("WC: 40  WW: 400"));
}

void TestViewerWindowCine::timerMs()
{
    // The interval is 1000/fps rounded to the nearest millisecond: 142.86 → 143, 66.7 → 67, 41.67
    // → 42, 16.67 → 17.
    QCOMPARE(cineIntervalMs(7), 143);
    QCOMPARE(cineIntervalMs(1), 1000);
    QCOMPARE(cineIntervalMs(15), 67);
    QCOMPARE(cineIntervalMs(24), 42);
    QCOMPARE(cineIntervalMs(60), 17);
}

void TestViewerWindowCine::windowTexts_data()
{
    QTest::addColumn<double>("center");
    QTest::addColumn<double>("width");
    QTest::addColumn<QString>("text");
    // −0.4 rounds to 0 and shows as "0", not "-0".
    QTest::newRow("just below zero") << -0.4 << 1.0 << QStringLiteral("WC: 0  WW: 1");
    // Halves round away from zero: 2.5 → 3, and the width 0.5 → 1.
    QTest::newRow("half up") << 2.5 << 0.5 << QStringLiteral("WC: 3  WW: 1");
    // −2.5 → −3, which is away from zero as well.
    QTest::newRow("half down") << -2.5 << 400.0 << QStringLiteral("WC: -3  WW: 400");
}

void TestViewerWindowCine::windowTexts()
{
    QFETCH(double, center);
    QFETCH(double, width);
    QFETCH(QString, text);
    QCOMPARE(WindowLevel::windowText(true, center, width), text);
    // The preset menu's values round the same way.
    QString values = text.mid(4);
    // Dropping "WC: " and replacing the separator turns "WC: 3  WW: 1" into "3/1", the form the
    // preset menu puts after its tab.
    values.replace(QStringLiteral("  WW: "), QStringLiteral("/"));
    // A preset built on the spot with the name "p" is enough here, since only its values are
    // formatted.
    QCOMPARE(presetValues({QStringLiteral("p"), center, width}), values);
}

void TestViewerWindowCine::cineSlots_data()
{
    QTest::addColumn<double>("fps");
    QTest::addColumn<double>("elapsedMs");
    QTest::addColumn<qint64>("slot");
    QTest::addColumn<int>("delayMs");
    // The slot is floor(elapsed × fps / 1000) + 1 and the delay is slot × 1000 / fps − elapsed,
    // rounded: at 0 ms that is slot 1 in 16.67 → 17 ms.
    QTest::newRow("at the start") << 60.0 << 0.0 << qint64(1) << 17;
    // 10 ms in, slot 1 is still ahead: 16.67 − 10 = 6.67 → 7.
    QTest::newRow("a step of 10 ms") << 60.0 << 10.0 << qint64(1) << 7;
    // 40 ms is 2.4 slots, so slots 1 and 2 are skipped and the next is slot 3 at 50 ms, 10 ms
    // away.
    QTest::newRow("overran two slots") << 60.0 << 40.0 << qint64(3) << 10;
    // 60 slots take one second, not 60 x 17 ms.
    QTest::newRow("no drift") << 60.0 << 983.4 << qint64(60) << 17;
    // At 15 fps: 70 ms is 1.05 slots, which gives slot 2 at 133.3 ms, 63 ms away.
    QTest::newRow("15 fps") << 15.0 << 70.0 << qint64(2) << 63;
    // A speed of zero is paced as one frame a second: 1000 − 10 = 990.
    QTest::newRow("no speed") << 0.0 << 10.0 << qint64(1) << 990;
}

void TestViewerWindowCine::cineSlots()
{
    QFETCH(double, fps);
    QFETCH(double, elapsedMs);
    QFETCH(qint64, slot);
    QFETCH(int, delayMs);
    // Both helpers are pure functions of speed and elapsed time, which keeps the cine clock
    // testable without a timer.
    QCOMPARE(cineSlotAfter(fps, elapsedMs), slot);
    QCOMPARE(cineDelayMs(fps, slot, elapsedMs), delayMs);
}

void TestViewerWindowCine::wlDrag_rendersOnceWhenItEnds()
{
    DicomViewerWidgetState *state = openPage(QStringLiteral("/data/a.dcm"));
    state->windowLevel()._toggleWLMode();
    QVERIFY(state->_model->wlMode);
    state->imageArea()._frameCache.insert(0, QImage(1, 1, QImage::Format_RGBA8888));
    // Clears the calls made while opening, so the count below holds only the render done for the
    // drag.
    m_fake->clearCalls();
    ImageCanvas *canvas = state->viewerLayout().views().area->image->canvas;
    // W/L mode must be on (toggled above) for a press on the canvas to start a window drag.
    QTest::mousePress(canvas, Qt::LeftButton, {}, QPoint(100, 100));
    QTest::mouseMove(canvas, QPoint(97, 100));  // within the slop
    QTest::mouseMove(canvas, QPoint(88, 100));  // a drag: 9 left
    // After the 9 px move left, the file's own 0/0 becomes width 0 − 36 → 1 and centre 0.
    QCOMPARE(state->_model->windowWidth, 1.0);
    QCOMPARE(state->_model->windowCenter, 0.0);
    QTest::mouseMove(canvas, QPoint(98, 105));  // 10 right, 5 down
    // Deltas are applied to the current window: from 1/0, a move 10 right and 5 down gives width 1
    // + 40 = 41 and centre 0 − 20 = −20.
    QCOMPARE(state->_model->windowWidth, 41.0);
    QCOMPARE(state->_model->windowCenter, -20.0);
    // Any drag marks the window as custom, which brings up the window text and the reset button
    // checked next.
    QVERIFY(state->_model->customWindow);
    auto *text = m_page->findChild<QLabel *>(QStringLiteral("wlWindowText"));
    QVERIFY(text && text->isVisible());
    QCOMPARE(text->text(), QStringLiteral("WC: -20  WW: 41"));
    QVERIFY(m_page->findChild<QPushButton *>(QStringLiteral("wlReset"))->isVisible());
    QCOMPARE(m_fake->callCount(QStringLiteral("extractImage")), 0);  // nothing rendered during the drag
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, QPoint(98, 105));
    // The release sends exactly one render, and it carries the window the drag ended on.
    QTRY_COMPARE(m_fake->callCount(QStringLiteral("extractImage")), 1);
    QCOMPARE(m_fake->lastCall().values.value(QStringLiteral("windowCenter")), QVariant(-20.0));
    QCOMPARE(m_fake->lastCall().values.value(QStringLiteral("windowWidth")), QVariant(41.0));
    // Frames cached at the old window are dropped, so later steps cannot show them.
    QVERIFY(state->imageArea()._frameCache.isEmpty());
    // A tap renders nothing.
    QTest::mouseClick(canvas, Qt::LeftButton, {}, QPoint(50, 50));
    // The short wait gives a render, if one were sent, time to reach the fake before the count is
    // checked.
    QTest::qWait(5);
    QCOMPARE(m_fake->callCount(QStringLiteral("extractImage")), 1);
}

void TestViewerWindowCine::wlDrag_cutShort_rendersItsWindow_data()
{
    QTest::addColumn<QString>("end");
    // Each row ends the drag without a release: by a mouse ungrab, by window deactivation or by a
    // touch cancel.
    QTest::newRow("lost grab") << QStringLiteral("ungrab");
    QTest::newRow("window deactivated") << QStringLiteral("deactivate");
    QTest::newRow("touch cancelled") << QStringLiteral("touch");
}

void TestViewerWindowCine::wlDrag_cutShort_rendersItsWindow()
{
    QFETCH(QString, end);
    DicomViewerWidgetState *state = openPage(QStringLiteral("/data/a.dcm"));
    state->windowLevel()._toggleWLMode();
    state->imageArea()._frameCache.insert(0, QImage(1, 1, QImage::Format_RGBA8888));
    m_fake->clearCalls();
    ImageCanvas *canvas = state->viewerLayout().views().area->image->canvas;
    if (end == QStringLiteral("touch")) {
        // static: the touch device is created on first use and kept for the rest of the process.
        static QPointingDevice *device = QTest::createTouchDevice();
        // The touch path uses the same press and moves as the mouse path, so both give the same
        // window.
        QTest::touchEvent(canvas, device).press(0, QPoint(100, 100));
        QTest::touchEvent(canvas, device).move(0, QPoint(120, 100));
        QTest::touchEvent(canvas, device).move(0, QPoint(130, 90));
        QTouchEvent cancel(QEvent::TouchCancel, device);
        QCoreApplication::sendEvent(canvas, &cancel);
    } else {
        QTest::mousePress(canvas, Qt::LeftButton, {}, QPoint(100, 100));
        QTest::mouseMove(canvas, QPoint(120, 100));
        QTest::mouseMove(canvas, QPoint(130, 90));
        // Sent straight to the canvas as a bare event. No release is ever delivered.
        QEvent lost(end == QStringLiteral("ungrab") ? QEvent::UngrabMouse : QEvent::WindowDeactivate);
        QCoreApplication::sendEvent(canvas, &lost);
    }
    QVERIFY(state->_model->customWindow);
    // 0 + 4×20 = 80 after the first move, then 80 + 4×10 = 120. The centre goes 0 → 0 − 4×(−10) =
    // 40.
    QCOMPARE(state->_model->windowWidth, 120.0);
    QCOMPARE(state->_model->windowCenter, 40.0);
    // Rendered once at the window the toolbar shows, as a drag's end does.
    QTRY_COMPARE(m_fake->callCount(QStringLiteral("extractImage")), 1);
    QCOMPARE(m_fake->lastCall().values.value(QStringLiteral("windowWidth")), QVariant(120.0));
    QCOMPARE(m_fake->lastCall().values.value(QStringLiteral("windowCenter")), QVariant(40.0));
    QVERIFY(state->imageArea()._frameCache.isEmpty());
}

void TestViewerWindowCine::frameSteps_showAThrownFailure_data()
{
    QTest::addColumn<QString>("step");
    QTest::addColumn<bool>("malformed");  // else the plug-in is missing
    // Every kind of frame or window change is tried with one of the two failures. One fails
    // through a reply that cannot be read as an image (a text width); the other fails because the
    // call is not implemented.
    QTest::newRow("next frame") << QStringLiteral("next") << true;
    QTest::newRow("previous frame") << QStringLiteral("previous") << false;
    QTest::newRow("frame slider") << QStringLiteral("slider") << true;
    QTest::newRow("frame strip") << QStringLiteral("strip") << false;
    QTest::newRow("end of a W/L drag") << QStringLiteral("drag") << true;
    QTest::newRow("preset") << QStringLiteral("preset") << false;
    QTest::newRow("reset") << QStringLiteral("reset") << true;
}

void TestViewerWindowCine::frameSteps_showAThrownFailure()
{
    QFETCH(QString, step);
    QFETCH(bool, malformed);
    // Ten frames, so the page builds frame thumbnails and a frame strip.
    m_fake->replyWith(QStringLiteral("loadDicomFile"), infoWith(QStringLiteral("NumberOfFrames: 10")));
    m_fake->replyWith(QStringLiteral("extractImage"), greyFrame(10));
    DicomViewerWidgetState *state = openPage(QStringLiteral("/data/multi.dcm"));
    // Waiting for all ten frame thumbnails makes sure their reads finish before the failure is
    // scripted.
    QTRY_COMPARE(state->imageArea()._frameThumbnails.size(), 10);
    state->imageArea()._loadFrame(QStringLiteral("/data/multi.dcm"), 3);
    // Frame 3 leaves room to step either way, and to move to frame 6 or 5.
    QTRY_COMPARE(state->_model->currentFrame, 3);
    // The failure is scripted only now, so the open and the thumbnails have already succeeded.
    if (malformed)
        m_fake->replyWith(QStringLiteral("extractImage"), QVariantMap{{QStringLiteral("width"), QStringLiteral("wide")}});
    else
        m_fake->script(QStringLiteral("extractImage"), FakeChannelHandler::Response::notImplemented());

    if (step == QStringLiteral("next")) {
        QTest::mouseClick(m_page->findChild<QToolButton *>(QStringLiteral("nextFrame")), Qt::LeftButton);
    } else if (step == QStringLiteral("previous")) {
        QTest::mouseClick(m_page->findChild<QToolButton *>(QStringLiteral("previousFrame")), Qt::LeftButton);
    } else if (step == QStringLiteral("slider")) {
        m_page->findChild<QSlider *>(QStringLiteral("frameSlider"))->setValue(6);
    } else if (step == QStringLiteral("strip")) {
        auto *strip = m_page->findChild<ThumbnailStrip *>(QStringLiteral("frameStrip"));
        // The strip must have a tile for frame 5 before it can be clicked.
        QVERIFY(strip && strip->tile(5));
        QTest::mouseClick(strip->tile(5), Qt::LeftButton);
    } else if (step == QStringLiteral("drag")) {
        // A W/L drag, 20 px right, renders on release, and that render hits the failure.
        state->windowLevel()._toggleWLMode();
        ImageCanvas *canvas = state->viewerLayout().views().area->image->canvas;
        QTest::mousePress(canvas, Qt::LeftButton, {}, QPoint(100, 100));
        QTest::mouseMove(canvas, QPoint(120, 100));
        QTest::mouseRelease(canvas, Qt::LeftButton, {}, QPoint(120, 100));
    } else if (step == QStringLiteral("preset")) {
        state->windowLevel()._applyWLPreset(QStringLiteral("CT Lung"));
    } else {
        // Makes the current window custom, so that reset has a change to render.
        state->_model->customWindow = true;
        state->_model->windowWidth = 400;
        state->windowLevel()._resetWL();
    }
    // Shown as the open shows an error, in place of the image.
    QTRY_VERIFY(state->_model->dicomInfo && state->_model->dicomInfo->startsWith(QStringLiteral("Error: ")));
    // The failed image is cleared rather than left showing, and loading ends, so the page is not
    // stuck in a busy state.
    QVERIFY(!state->_model->currentImage);
    QVERIFY(!state->_model->isLoading);
}

void TestViewerWindowCine::cine_aThrowingFrameShowsAndIsRetried()
{
    m_fake->replyWith(QStringLiteral("loadDicomFile"), infoWith(QStringLiteral("NumberOfFrames: 10")));
    // The flag is shared between the test and the script lambda, which keeps its own copy of the
    // pointer. Flipping it makes only frame 1 fail from then on.
    auto broken = std::make_shared<std::atomic<bool>>(false);
    m_fake->scriptBy(QStringLiteral("extractImage"), [broken](const QVariantMap &values) {
        // Only frame 1 fails, so cine cannot step past frame 0 while the flag is set.
        if (*broken && values.value(QStringLiteral("frameIndex")).toLongLong() == 1)
            return FakeChannelHandler::Response::notImplemented();
        return FakeChannelHandler::Response::withValue(greyFrame(10));
    });
    DicomViewerWidgetState *state = openPage(QStringLiteral("/data/multi.dcm"));
    QTRY_COMPARE(state->imageArea()._frameThumbnails.size(), 10);
    QCOMPARE(state->_model->currentFrame, 0);
    *broken = true;
    // Counts every recorded extractImage call for frame 1, both from the open and from cine.
    const auto triesOfFrame1 = [this] {
        int n = 0;
        for (const FakeChannelHandler::Call &call : m_fake->calls())
            if (call.method == QStringLiteral("extractImage") &&
                call.values.value(QStringLiteral("frameIndex")).toLongLong() == 1)
                ++n;
        return n;
    };
    // Baseline: the open and the thumbnails may already have read frame 1.
    const int before = triesOfFrame1();
    state->cine()._setCineFps(60);
    state->cine()._startCine();
    // At 60 fps the first step's read of frame 1 fails, and the error takes the image's place.
    QTRY_VERIFY(state->_model->dicomInfo && state->_model->dicomInfo->startsWith(QStringLiteral("Error: ")));
    QVERIFY(!state->_model->currentImage);
    // Cine goes on, its button still a pause, each tick trying the frame again.
    QVERIFY(state->_model->isCinePlaying);
    QCOMPARE(m_page->findChild<QToolButton *>(QStringLiteral("playCine"))->toolTip(), QStringLiteral("Pause"));
    // At least four more attempts at frame 1, one for each later tick, while the frame stays at 0.
    QTRY_VERIFY(triesOfFrame1() >= before + 4);
    QCOMPARE(state->_model->currentFrame, 0);
    *broken = false;
    // Once frame 1 reads again, the next tick's attempt succeeds and playback moves on.
    QTRY_VERIFY(state->_model->currentImage && state->_model->currentFrame != 0);
    state->cine()._stopCine();
}

void TestViewerWindowCine::cine_readsTheNextFilesAhead()
{
    QStringList series;
    // Five files named /s/0.dcm … /s/4.dcm, so the position in the list gives each file's index.
    for (int i = 0; i < 5; ++i) series << QStringLiteral("/s/%1.dcm").arg(i);
    const auto indexOf = [series](const QVariantMap &values) {
        return series.indexOf(values.value(QStringLiteral("filePath")).toString());
    };
    // Each read of a file's frame, with the file on screen when it was asked for.
    struct Log {
        // Each pair is (index of the file asked for, index of the file on screen). The second is
        // −1 once the page is gone.
        QList<std::pair<qint64, qint64>> reads;
        QPointer<DicomViewerWidget> page;
    };
    // Kept in a shared pointer because the fake keeps the lambda, and may call it after this
    // test's locals are gone.
    auto log = std::make_shared<Log>();
    m_fake->scriptBy(QStringLiteral("extractImage"), [log, indexOf](const QVariantMap &values) {
        log->reads.append({indexOf(values), log->page ? log->page->state()->_model->seriesIndex : -1});
        // Grey level 10 + index, so the red of a shown pixel tells which file it came from.
        return FakeChannelHandler::Response::withValue(viewer_replies::grey(10 + int(indexOf(values)), 2, 2, 1));
    });
    DicomViewerWidgetState *state = openPage(series.first(), series);
    log->page = m_page;
    QList<std::pair<qint64, qint64>> &reads = log->reads;
    // Drops the reads made while opening and by the thumbnails, so the log begins with the first
    // cine step.
    reads.clear();
    state->cine()._setCineFps(30);
    state->cine()._startCine();
    // At 30 fps, nine reads take at most a few steps plus their read-ahead.
    QTRY_VERIFY(reads.size() >= 9);
    state->cine()._stopCine();
    // Stopping may finish the stopped-on file's open. Waiting lets that end before the log is
    // examined.
    QTRY_VERIFY(!state->_model->isLoading);
    // The first step reads the next file while the first shows; every
    // frame is read while an earlier file is on screen, and each file once.
    QCOMPARE(reads.first(), (std::pair<qint64, qint64>(1, 0)));
    // Only inequality is checked, so a read wrapped around to file 0 while file 4 is shown passes
    // too.
    for (qsizetype i = 1; i < reads.size(); ++i) QVERIFY2(reads.at(i).first != reads.at(i).second, qPrintable(QString::number(i)));
    // What was read ahead is what shows.
    QVERIFY(state->_model->currentImage);
    // The shown frame's red is 10 + seriesIndex, so the frame read ahead for that file is the one
    // on screen.
    QCOMPARE(qRed(state->_model->currentImage->pixel(0, 0)), 10 + int(state->_model->seriesIndex));
}

void TestViewerWindowCine::cine_seriesStepsShowFramesAloneUntilStopped()
{
    QStringList series;
    for (int i = 0; i < 5; ++i) series << QStringLiteral("/s/%1.dcm").arg(i);
    const auto indexOf = [series](const QVariantMap &values) {
        return int(series.indexOf(values.value(QStringLiteral("filePath")).toString()));
    };
    // Each file's header has a SOPInstanceUID of its own, "1." followed by its index, and that UID
    // is what the stored marks are keyed by.
    const auto infoOf = [](int index) {
        return QStringLiteral("SOPClassUID: 1.2.840.10008.5.1.4.1.1.2\nSOPInstanceUID: 1.%1\nModality: CT\n").arg(index);
    };
    m_fake->scriptBy(QStringLiteral("loadDicomFile"), [indexOf, infoOf](const QVariantMap &values) {
        return FakeChannelHandler::Response::withValue(infoOf(indexOf(values)));
    });
    m_fake->scriptBy(QStringLiteral("extractImage"), [indexOf](const QVariantMap &values) {
        return FakeChannelHandler::Response::withValue(viewer_replies::grey(10 + indexOf(values), 2, 2, 1));
    });
    // Each file has a mark of its own in the store.
    for (int i = 0; i < series.size(); ++i) {
        // One line mark per file. Its first point, (i, 1), tells later which file's mark was
        // loaded.
        AnnotationData mark;
        mark.sopInstanceUid = QStringLiteral("1.%1").arg(i);
        mark.tool = AnnotationTool::line;
        mark.colorValue = 0xFFF44336;
        mark.strokeWidth = 3;
        mark.points = {QPointF(i, 1), QPointF(i + 5, 6)};
        // syncWait blocks until the save completes, so every mark is stored before the page opens.
        syncWait(AnnotationStorageService::instance().saveAnnotations(mark.sopInstanceUid, {mark}));
    }
    DicomViewerWidgetState *state = openPage(series.first(), series);
    // The first file's mark loads during the open, which shows that the store lookup works.
    QTRY_COMPARE(state->annotations().layer().paths().size(), 1);
    m_fake->clearCalls();
    // Captures log lines from here on, so the check can tell whether a marks lookup ran during
    // playback.
    LogCapture log;
    state->cine()._setCineFps(60);
    state->cine()._startCine();
    // At least eight cine steps, each a frame read only.
    QTRY_VERIFY(m_fake->callCount(QStringLiteral("extractImage")) >= 8);
    // While it plays: frames only, the shown one the bar's, and no marks of another file.
    QCOMPARE(m_fake->callCount(QStringLiteral("loadDicomFile")), 0);
    // No log line with this prefix: playback does not look up any file's marks.
    QVERIFY(!log.containsPrefix(QStringLiteral("[GSPS-")));
    QCOMPARE(qRed(state->_model->currentImage->pixel(0, 0)), 10 + int(state->_model->seriesIndex));
    QCOMPARE(state->annotations().layer().paths().size(), 0);
    // While only frames are shown, the model keeps no file identity. The first file's UID is
    // cleared, not left in place.
    QVERIFY(!state->_model->sopInstanceUid);
    const int frames = m_fake->callCount(QStringLiteral("extractImage"));

    // Stopping keeps the last stepped frame and starts the full open of that file.
    state->cine()._stopCine();
    // The frame stays on screen while the file's open completes the page.
    QVERIFY(!state->_model->isLoading && state->_model->currentImage);
    // The file cine stopped on. Its header, UID and mark must all follow.
    const int stoppedOn = int(state->_model->seriesIndex);
    // The file's own open: its header, then its marks (the first file's
    // header may still be the text shown, so the look-up's end is waited for).
    QTRY_VERIFY(log.containsPrefix(QStringLiteral("[GSPS-decide]")));
    QTRY_VERIFY(!state->_model->isLoading);
    QCOMPARE(state->_model->dicomInfo, std::optional<QString>(infoOf(stoppedOn)));
    // Exactly one header read after the stop, and the loop below checks that it is for the
    // stopped-on file.
    QCOMPARE(m_fake->callCount(QStringLiteral("loadDicomFile")), 1);
    for (const FakeChannelHandler::Call &call : m_fake->calls())
        if (call.method == QLatin1String("loadDicomFile")) QCOMPARE(indexOf(call.values), stoppedOn);
    QCOMPARE(state->_model->sopInstanceUid, std::optional<QString>(QStringLiteral("1.%1").arg(stoppedOn)));
    QTRY_COMPARE(state->annotations().layer().paths().size(), 1);
    // The first point (stoppedOn, 1) shows the mark that loaded belongs to this file and not to
    // another.
    QCOMPARE(state->annotations().layer().paths().first()->points.first(), QPointF(stoppedOn, 1));
    QCOMPARE(qRed(state->_model->currentImage->pixel(0, 0)), 10 + stoppedOn);
    // Its frame was not asked for again.
    QCOMPARE(m_fake->callCount(QStringLiteral("extractImage")), frames);
}

void TestViewerWindowCine::cine_heldRepliesTouchNothingOnceOvertaken_data()
{
    QTest::addColumn<QString>("held");  // extractImage: a step's frame; loadDicomFile: the header after the stop
    QTest::addColumn<bool>("close");    // the page closes, or a newer open begins
    // Each row holds one reply until the page has moved on, by closing or by opening another file.
    QTest::newRow("step's frame, page closed") << QStringLiteral("extractImage") << true;
    QTest::newRow("step's frame, newer open") << QStringLiteral("extractImage") << false;
    QTest::newRow("header after the stop, page closed") << QStringLiteral("loadDicomFile") << true;
    QTest::newRow("header after the stop, newer open") << QStringLiteral("loadDicomFile") << false;
}

void TestViewerWindowCine::cine_heldRepliesTouchNothingOnceOvertaken()
{
    QFETCH(QString, held);
    QFETCH(bool, close);
    QStringList series;
    for (int i = 0; i < 4; ++i) series << QStringLiteral("/s/%1.dcm").arg(i);
    // Grey level 10 + index, so file 3's frame has red 13.
    m_fake->scriptBy(QStringLiteral("extractImage"), [series](const QVariantMap &values) {
        const int index = int(series.indexOf(values.value(QStringLiteral("filePath")).toString()));
        return FakeChannelHandler::Response::withValue(viewer_replies::grey(10 + index, 2, 2, 1));
    });
    DicomViewerWidgetState *state = openPage(series.first(), series);
    state->cine()._setCineFps(60);
    // Holding before the start catches the first step's frame read.
    if (held == QLatin1String("extractImage")) {
        m_fake->hold(held);
        state->cine()._startCine();
        QTRY_COMPARE(m_fake->heldCount(), 1);  // the first step's frame
    } else {
        // Lets cine move past file 0 first. The stop's header read is then for a different file,
        // and only that read is held.
        state->cine()._startCine();
        QTRY_VERIFY(state->_model->seriesIndex > 0);
        m_fake->hold(held);
        state->cine()._stopCine();
        QTRY_COMPARE(m_fake->heldCount(), 1);  // the stopped-on file's header
    }
    const QString newer = series.at(3);
    if (close) {
        // Pops the page off the router and waits until the QPointer reports it destroyed.
        m_env->router()->pop();
        QTRY_VERIFY(!m_page);
    } else {
        // Stops playback in case it is running (in the frame row it is), then ends holding. New
        // calls go through, while the reply already held stays held.
        state->cine()._stopCine();
        m_fake->hold(held, false);
        // A newer open of file 3. It completes through the unheld fake.
        state->_loadDicomFile(newer);
        QTRY_VERIFY(!state->_model->isLoading);
        QCOMPARE(state->_model->currentFilePath, std::optional<QString>(newer));
    }
    // Calls sent so far. A stale reply must not add any.
    const qsizetype sent = m_fake->calls().size();
    m_fake->hold(held, false);
    while (m_fake->heldCount() > 0) m_fake->release(0);
    // Gives the released replies' handlers time to run before the checks.
    QTest::qWait(30);
    if (close) {
        // A reply to a gone page asks nothing more (and touches nothing: the sanitizer run sees that).
        QCOMPARE(m_fake->calls().size(), sent);
        return;
    }
    // The held reply belonged to an older request: the newer open's file stays.
    QCOMPARE(state->_model->currentFilePath, std::optional<QString>(newer));
    // 13 = 10 + 3: the newer open's frame is still on screen. The stale reply of another file did
    // not replace it.
    QCOMPARE(qRed(state->_model->currentImage->pixel(0, 0)), 13);
    QVERIFY(!state->_model->isLoading);
    // The stale reply does not restart cine either.
    QVERIFY(!state->_model->isCinePlaying);
}

void TestViewerWindowCine::cine_pageClosedWhileReadingAhead()
{
    const QStringList series = {QStringLiteral("/s/1.dcm"), QStringLiteral("/s/2.dcm"), QStringLiteral("/s/3.dcm")};
    DicomViewerWidgetState *state = openPage(series.first(), series);
    // Holds every frame read, so the step and the reads after it stay in flight.
    m_fake->hold(QStringLiteral("extractImage"));
    state->cine()._setCineFps(60);
    state->cine()._startCine();
    QTRY_COMPARE(m_fake->heldCount(), 1);  // the first step reads the file it goes to
    m_fake->release(0);
    QTRY_COMPARE(m_fake->heldCount(), 2);  // then the two files after it are read ahead
    // Closes the page while the read-ahead replies are still held.
    m_env->router()->pop();
    QTRY_VERIFY(!m_page);
    const qsizetype sent = m_fake->calls().size();
    // Releases everything still held after the page is gone.
    m_fake->hold(QStringLiteral("extractImage"), false);
    while (m_fake->heldCount() > 0) m_fake->release(0);
    QTest::qWait(50);
    QCOMPARE(m_fake->calls().size(), sent);  // nothing more is asked once the page is gone
}

void TestViewerWindowCine::cine_readAheadCoversAQuarterSecondWithinTheCache_data()
{
    QTest::addColumn<double>("fps");
    QTest::addColumn<qint64>("cacheFrames");  // the cache's budget in frames; 0 for the build's
    QTest::addColumn<int>("ahead");
    // A quarter second at 60 fps is 15 files read ahead.
    QTest::newRow("60 fps") << 60.0 << qint64(0) << 15;
    // 15 × 0.25 = 3.75, which is read as 4.
    QTest::newRow("15 fps") << 15.0 << qint64(0) << 4;
    // 5 × 0.25 = 1.25, and two files are read.
    QTest::newRow("5 fps keeps two") << 5.0 << qint64(0) << 2;
    // With room for only 3 frames, the cache caps the read-ahead at 3 even though 15 would cover a
    // quarter second.
    QTest::newRow("60 fps, a cache of 3 frames") << 60.0 << qint64(3) << 3;
}

void TestViewerWindowCine::cine_readAheadCoversAQuarterSecondWithinTheCache()
{
    QFETCH(double, fps);
    QFETCH(qint64, cacheFrames);
    QFETCH(int, ahead);
    QStringList series;
    // Forty files, so even 15 files ahead of file 1 stay inside the series and the count reflects
    // the cache and speed.
    for (int i = 0; i < 40; ++i) series << QStringLiteral("/s/%1.dcm").arg(i);
    DicomViewerWidgetState *state = openPage(series.first(), series);
    QVERIFY(state->_model->currentImage);
    // The budget is in bytes: the number of frames times the size of one frame as shown.
    if (cacheFrames > 0) state->imageArea()._frameCache = FrameCache(cacheFrames * state->_model->currentImage->sizeInBytes());
    m_fake->hold(QStringLiteral("extractImage"));
    state->cine()._setCineFps(fps);
    state->cine()._startCine();
    QTRY_COMPARE(m_fake->heldCount(), 1);  // the first step reads the file it goes to
    // Lets the step's read of file 1 complete, which starts the reads ahead of it.
    m_fake->release(0);
    // Then the files after it, nearest first.
    QTRY_COMPARE(m_fake->heldCount(), ahead);
    // Waiting longer shows the count stops at the limit rather than still rising.
    QTest::qWait(20);
    QCOMPARE(m_fake->heldCount(), ahead);
    const QList<QVariantMap> held = m_fake->heldValues();
    // The held reads follow the series order from file 2 on, the nearest first.
    for (int k = 0; k < ahead; ++k)
        QCOMPARE(held.at(k).value(QStringLiteral("filePath")).toString(), series.at(2 + k));
    // Stops cine and drains every held reply, so none outlives the test.
    state->cine()._stopCine();
    m_fake->hold(QStringLiteral("extractImage"), false);
    while (m_fake->heldCount() > 0) m_fake->release(0);
}

void TestViewerWindowCine::cine_aTickDuringASlowStepIsMadeUpWhenItEnds()
{
    const QStringList series = {QStringLiteral("/s/1.dcm"), QStringLiteral("/s/2.dcm"), QStringLiteral("/s/3.dcm")};
    // A three-file series. Every frame read is held from here on.
    DicomViewerWidgetState *state = openPage(series.first(), series);
    m_fake->hold(QStringLiteral("extractImage"));
    // One tick a second: no tick of the clock falls within the test's waits.
    state->cine()._setCineFps(1);
    state->cine()._startCine();
    // Fires the first tick at once instead of waiting for the one-second clock.
    state->cine()._cineTimer->start(0);
    QTRY_COMPARE(m_fake->heldCount(), 1);  // the step in flight
    // A second immediate tick while the first step's read is still held.
    state->cine()._cineTimer->start(0);    // a tick comes while it runs
    QTest::qWait(20);
    // The extra tick does not start a read of its own. It is kept until the step in flight ends.
    QCOMPARE(m_fake->heldCount(), 1);  // one step at a time
    // The series position moves only when a step's frame arrives, not when it is asked for.
    QCOMPARE(state->_model->seriesIndex, 0);  // the bar moves with the frame
    // No later tick of the clock: only the owed one can make the next step.
    state->cine()._cineTimer->stop();
    // Ends holding, so the owed step's read goes straight through.
    m_fake->hold(QStringLiteral("extractImage"), false);
    m_fake->release(0);
    // The held step reaches file 1, then the owed tick steps to file 2 without any clock tick.
    QTRY_COMPARE(state->_model->seriesIndex, 2);
    QTRY_VERIFY(!state->_model->isLoading);
    QCOMPARE(state->_model->currentFilePath, std::optional<QString>(series.at(2)));
    // Making up the owed step leaves playback running.
    QVERIFY(state->_model->isCinePlaying);
    state->cine()._stopCine();
    while (m_fake->heldCount() > 0) m_fake->release(0);
}

void TestViewerWindowCine::presets_chipResetAndMenu()
{
    DicomViewerWidgetState *state = openPage(QStringLiteral("/data/a.dcm"));
    // W/L mode shows the toolbar whose labels and buttons are looked up below.
    state->windowLevel()._toggleWLMode();
    auto *text = m_page->findChild<QLabel *>(QStringLiteral("wlWindowText"));
    auto *chip = m_page->findChild<QLabel *>(QStringLiteral("wlPresetChip"));
    auto *reset = m_page->findChild<QPushButton *>(QStringLiteral("wlReset"));
    // The file's own window shows the default label, with no preset chip and no reset button.
    QCOMPARE(text->text(), QStringLiteral("Default W/L"));
    QVERIFY(!chip->isVisible() && !reset->isVisible());
    QVERIFY(m_page->findChild<QLabel *>(QStringLiteral("wlHint"))->isVisible());
    // Only one window-text label exists, so the lookups above cannot find a stale duplicate.
    QCOMPARE(m_page->findChildren<QLabel *>(QStringLiteral("wlWindowText")).size(), 1);

    // The menu: CT first, a check on the applied preset, values on the right.
    auto *presetsButton = m_page->findChild<QToolButton *>(QStringLiteral("wlPresets"));
    QCOMPARE(presetsButton->toolTip(), QStringLiteral("W/L Presets"));
    // Clicking the presets button opens the named preset menu.
    QTest::mouseClick(presetsButton, Qt::LeftButton);
    auto *menu = m_page->findChild<QMenu *>(QStringLiteral("wlPresetMenu"));
    QTRY_VERIFY(menu && menu->isVisible());
    QCOMPARE(menu->actions().size(), 15);
    // Each row's text is the name, a tab, then centre/width.
    QCOMPARE(menu->actions().first()->text(), QStringLiteral("CT Abdomen\t40/400"));
    QAction *lung = nullptr;
    for (QAction *a : menu->actions())
        if (a->data().toString() == QStringLiteral("CT Lung")) lung = a;
    QVERIFY(lung && !marked(lung));
    // No row is a check box: those draw an empty box where a blank belongs.
    for (QAction *a : menu->actions()) {
        QVERIFY(!a->isCheckable());
        // Every row has an icon, even when it is blank, and no row is checkable. A mark is
        // therefore read from the icon's pixels.
        QVERIFY(!a->icon().isNull());
    }
    m_fake->clearCalls();
    // Triggers the row directly, then hides the menu, which stays open when the action is
    // triggered in code.
    lung->trigger();
    menu->hide();
    QCOMPARE(state->_model->windowCenter, -600.0);
    QCOMPARE(state->_model->windowWidth, 1600.0);
    QCOMPARE(state->_model->wlPresetName, std::optional<QString>(QStringLiteral("CT Lung")));
    // The preset is rendered once, at −600/1600.
    QTRY_COMPARE(m_fake->callCount(QStringLiteral("extractImage")), 1);
    QCOMPARE(m_fake->lastCall().values.value(QStringLiteral("windowCenter")), QVariant(-600.0));
    QVERIFY(chip->isVisible());
    QCOMPARE(chip->text(), QStringLiteral("CT Lung"));
    QCOMPARE(text->text(), QStringLiteral("WC: -600  WW: 1600"));
    QTest::mouseClick(presetsButton, Qt::LeftButton);
    QTRY_VERIFY(menu->isVisible());
    for (QAction *a : menu->actions()) {
        // After reopening, only the applied preset's icon has visible pixels.
        QCOMPARE(marked(a), a->data().toString() == QStringLiteral("CT Lung"));
        QVERIFY(!a->isCheckable());
    }
    menu->hide();

    // A drag removes the chip; an unknown name changes nothing.
    state->windowLevel()._onWLPointerMove(QPointF(1, 0));
    // A pointer move of (1, 0) adds 4 to the width, making 1604. The window is no longer the
    // preset, so the chip goes.
    QVERIFY(!chip->isVisible());
    state->windowLevel()._applyWLPreset(QStringLiteral("No Such Preset"));
    // An unknown preset name leaves the dragged 1604 as it was.
    QCOMPARE(state->_model->windowWidth, 1604.0);

    // Reset: the file's own window again.
    m_fake->clearCalls();
    // The reset button clears the custom window and the preset name.
    QTest::mouseClick(reset, Qt::LeftButton);
    QCOMPARE(text->text(), QStringLiteral("Default W/L"));
    QVERIFY(!state->_model->customWindow && !state->_model->wlPresetName);
    QTRY_COMPARE(m_fake->callCount(QStringLiteral("extractImage")), 1);
    // The file's own window is sent as 0/0, the same pair a drag from the file's own window starts
    // from.
    QCOMPARE(m_fake->lastCall().values.value(QStringLiteral("windowCenter")), QVariant(0.0));
    QCOMPARE(m_fake->lastCall().values.value(QStringLiteral("windowWidth")), QVariant(0.0));
}

void TestViewerWindowCine::wlMode_excludesAnnotationMode()
{
    DicomViewerWidgetState *state = openPage(QStringLiteral("/data/a.dcm"));
    // Annotation mode is set directly on the model, so that turning on W/L has something to switch
    // off.
    state->_model->annotationMode = true;
    state->windowLevel()._toggleWLMode();
    // The two modes cannot both be on: turning on W/L turns annotation mode off.
    QVERIFY(state->_model->wlMode && !state->_model->annotationMode);
    state->windowLevel()._toggleWLMode();
    QVERIFY(!state->_model->wlMode);
    // Turning W/L off hides its toolbar again.
    QVERIFY(!state->viewerLayout().views().wlToolbar->isVisible());
}

void TestViewerWindowCine::cine_loopsFramesAndStepsStopAtTheEnds()
{
    m_fake->replyWith(QStringLiteral("loadDicomFile"), infoWith(QStringLiteral("NumberOfFrames: 10")));
    m_fake->replyWith(QStringLiteral("extractImage"), greyFrame(10));
    DicomViewerWidgetState *state = openPage(QStringLiteral("/data/multi.dcm"));
    // The header's frame count reaches the model.
    QCOMPARE(state->_model->totalFrames, 10);
    // Goes to the last frame, 9.
    state->imageArea()._loadFrame(QStringLiteral("/data/multi.dcm"), 9);
    QTRY_COMPARE(state->_model->currentFrame, 9);
    // At the last frame a manual step goes nowhere.
    state->cine()._nextFrame();  // no wrap-around
    // The wait gives a step time to land if one had been sent.
    QTest::qWait(10);
    QCOMPARE(state->_model->currentFrame, 9);
    state->cine()._previousFrame();
    QTRY_COMPARE(state->_model->currentFrame, 8);
    state->imageArea()._loadFrame(QStringLiteral("/data/multi.dcm"), 9);
    QTRY_COMPARE(state->_model->currentFrame, 9);

    state->cine()._setCineFps(60);
    // Starting sets both isCinePlaying and cineStarted.
    state->cine()._startCine();
    QVERIFY(state->_model->isCinePlaying && state->_model->cineStarted);
    // Under cine the last frame wraps to 0, unlike the manual step above.
    QTRY_COMPARE(state->_model->currentFrame, 0);  // 9 wraps to 0
    // Frame 1 is cached before it is shown, which is one frame read ahead.
    QTRY_VERIFY(state->imageArea()._frameCache.contains(1));   // one frame ahead
    // A toggle pauses. cineStarted stays true, which separates a pause from a run that never
    // started.
    state->cine()._toggleCine();
    QVERIFY(!state->_model->isCinePlaying);
    QVERIFY(state->_model->cineStarted);
    const qint64 stopped = state->_model->currentFrame;
    // 60 ms is several ticks at 60 fps. The frame not moving shows the timer is quiet.
    QTest::qWait(60);
    QCOMPARE(state->_model->currentFrame, stopped);

    // A single frame and no series: cine does not start.
    m_fake->replyWith(QStringLiteral("loadDicomFile"), infoWith(QString()));
    // A header and image of a single frame, and the file is opened with no series.
    m_fake->replyWith(QStringLiteral("extractImage"), greyFrame(1));
    state->_loadDicomFile(QStringLiteral("/data/single.dcm"));
    QTRY_VERIFY(!state->_model->isLoading);
    state->cine()._startCine();
    // With one frame and no series there is nothing to play, so cine does not start.
    QVERIFY(!state->_model->isCinePlaying);
}

void TestViewerWindowCine::cine_seriesWrapsToTheFirstFile()
{
    const QStringList series = {QStringLiteral("/s/1.dcm"), QStringLiteral("/s/2.dcm"), QStringLiteral("/s/3.dcm")};
    DicomViewerWidgetState *state = openPage(series.first(), series);
    // Two steps issued back to back without waiting still end on the third file.
    state->cine()._nextInstance();
    state->cine()._nextInstance();
    QTRY_COMPARE(state->_model->currentFilePath, std::optional<QString>(series.at(2)));
    QTRY_VERIFY(!state->_model->isLoading);
    // At the last file a manual step does nothing.
    state->cine()._nextInstance();  // no wrap-around
    QCOMPARE(state->_model->seriesIndex, 2);
    state->cine()._setCineFps(60);
    state->cine()._startCine();
    // Under cine the last file wraps to the first.
    QTRY_COMPARE(state->_model->currentFilePath, std::optional<QString>(series.at(0)));
    QCOMPARE(state->_model->seriesIndex, 0);
    state->cine()._stopCine();
    QTRY_VERIFY(!state->_model->isLoading);
    // At the first file a manual step back does nothing either.
    state->cine()._previousInstance();  // no wrap-around either
    QCOMPARE(state->_model->seriesIndex, 0);
}

void TestViewerWindowCine::cine_oneChainAfterRestartAndSpeedChange()
{
    const QStringList series = {QStringLiteral("/s/1.dcm"), QStringLiteral("/s/2.dcm"), QStringLiteral("/s/3.dcm")};
    DicomViewerWidgetState *state = openPage(series.first(), series);
    // Holds frame reads, so a step stays in flight while the run is restarted.
    m_fake->hold(QStringLiteral("extractImage"));
    state->cine()._setCineFps(60);
    state->cine()._startCine();
    QTRY_COMPARE(m_fake->heldCount(), 1);  // a step in flight
    // A restart and a speed change while the first run's step is still in flight.
    state->cine()._startCine();                   // restarted meanwhile
    state->cine()._setCineFps(30);                // and its speed changed
    QTest::qWait(60);
    // The new run's first step waits for the read under way rather than asking twice.
    QCOMPARE(m_fake->heldCount(), 1);
    m_fake->release(0);  // it belonged to the old run: its step touches nothing, the new step reads again
    // The old run's reply is discarded and the new run reads its first step again, which is held
    // once more.
    QTRY_COMPARE(m_fake->heldCount(), 1);
    QCOMPARE(state->_model->seriesIndex, 0);
    // Four rounds. Each releases the one step call and checks the position advances by one file.
    for (int round = 0; round < 4; ++round) {
        QTest::qWait(80);
        // Reads of the files ahead wait beside the step; the step is the
        // one call for the file cine goes to.
        const QString next = series.at((state->_model->seriesIndex + 1) % series.size());
        // Holds both the step's read and the reads ahead. Only the one for the next file is the
        // step.
        const QList<QVariantMap> held = m_fake->heldValues();
        QList<int> steps;
        for (int i = 0; i < held.size(); ++i)
            if (held.at(i).value(QStringLiteral("filePath")).toString() == next) steps << i;
        QCOMPARE(steps.size(), 1);  // one chain: one step at a time
        const qint64 before = state->_model->seriesIndex;
        // Releases the step by its place in the held list, leaving the reads ahead held.
        m_fake->release(steps.first());
        QTRY_COMPARE(state->_model->seriesIndex, (before + 1) % series.size());
    }
    // Stops cine and drains the fake so no held reply is left.
    state->cine()._stopCine();
    m_fake->hold(QStringLiteral("extractImage"), false);
    while (m_fake->heldCount() > 0) m_fake->release(0);
}

void TestViewerWindowCine::speedDialog_applyAndCancel()
{
    m_fake->replyWith(QStringLiteral("loadDicomFile"), infoWith(QStringLiteral("NumberOfFrames: 4")));
    m_fake->replyWith(QStringLiteral("extractImage"), greyFrame(4));
    DicomViewerWidgetState *state = openPage(QStringLiteral("/data/multi.dcm"));
    // Starting on a four-frame file at the default speed of 15 fps gives 1000/15 = 66.7 → 67 ms.
    state->cine()._startCine();
    QCOMPARE(state->cine()._cineTimer->interval(), 67);

    state->cine()._showFpsDialog();
    QDialog *dialog = m_page->findChild<QDialog *>(QStringLiteral("fpsDialog"));
    QTRY_VERIFY(dialog && dialog->isVisible());
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Playback Speed"));
    QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("fpsValue"))->text(), QStringLiteral("15 FPS"));
    // The chip of the speed shown is amber, the others dark grey; they follow the choice.
    const QRgb amber = qRgb(0xFF, 0xC1, 0x07);
    // Compared as exact colours. The chips must be painted with exactly these fills.
    const QRgb grey = qRgb(0x42, 0x42, 0x42);
    // Grabs the chip and reads the pixel at its horizontal centre, 2 px from the top, to get its
    // fill.
    const auto chipFill = [&dialog](int fps) {
        auto *chip = dialog->findChild<QPushButton *>(QStringLiteral("fpsChip%1").arg(fps));
        return chip->grab().toImage().pixelColor(chip->width() / 2, 2).rgb();
    };
    QCOMPARE(chipFill(15), amber);
    QCOMPARE(chipFill(30), grey);
    // Moving the slider updates its own label at once, before any apply.
    dialog->findChild<QSlider *>(QStringLiteral("fpsSlider"))->setValue(42);
    QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("fpsSliderLabel"))->text(), QStringLiteral("42 fps"));
    // Cancel drops the slider's 42. The speed stays 15.
    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("cancelButton")), Qt::LeftButton);
    // After cancel the dialog may be deleted or only hidden, and either passes.
    QTRY_VERIFY(!m_page->findChild<QDialog *>(QStringLiteral("fpsDialog")) ||
                !m_page->findChild<QDialog *>(QStringLiteral("fpsDialog"))->isVisible());
    QCOMPARE(state->_model->cineFps, 15.0);
    QTest::qWait(1);

    state->cine()._showFpsDialog();
    // Looks the dialog up again, since the pointer from the first opening may refer to a dialog
    // that is gone.
    QTRY_VERIFY((dialog = m_page->findChild<QDialog *>(QStringLiteral("fpsDialog"))) && dialog->isVisible());
    // Picking the 30 chip sets the label and the slider together, and moves the amber fill from 15
    // to 30.
    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("fpsChip30")), Qt::LeftButton);
    QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("fpsValue"))->text(), QStringLiteral("30 FPS"));
    QCOMPARE(dialog->findChild<QSlider *>(QStringLiteral("fpsSlider"))->value(), 30);
    QCOMPARE(chipFill(30), amber);
    QCOMPARE(chipFill(15), grey);
    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("applyButton")), Qt::LeftButton);
    QTRY_COMPARE(state->_model->cineFps, 30.0);
    // Apply changes the running timer to 1000/30 = 33.3 → 33 ms without a restart.
    QTRY_VERIFY(state->cine()._cineTimer && state->cine()._cineTimer->interval() == 33);  // the pace changes at once
    // Changing speed from the dialog leaves playback running.
    QVERIFY(state->_model->isCinePlaying);
    state->cine()._stopCine();
}

QTEST_MAIN(TestViewerWindowCine)
#include "tst_viewer_window_cine.moc"
