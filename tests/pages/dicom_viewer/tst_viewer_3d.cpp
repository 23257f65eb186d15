// The 3D view against a scripted plug-in that can hold its replies: one
// render outstanding with one waiting slot, replies after close, failed
// renders, entering through a build (joined, refused), presets, modes,
// named views, the desktop gestures, and a quick MIP asked again once the
// view stops.

#include "pages/dicom_viewer/dicom_viewer_state.h"
#include "pages/dicom_viewer/image/image_controller.h"
#include "pages/dicom_viewer/dicom_viewer_widget.h"
#include "pages/dicom_viewer/image/viewer_area.h"
#include "pages/dicom_viewer/image/viewer_controls.h"
#include "pages/dicom_viewer/view3d/panel3d.h"
#include "pages/dicom_viewer/view3d/view3d_controller.h"
#include "pages/dicom_viewer/view3d/view3d_logic.h"
#include "pages/dicom_viewer/view3d/volume_view.h"
#include "services/annotation_storage_service.h"
#include "services/recent_files_manager.h"
#include "shell/nav/router.h"
#include "support/fake_channel_handler.h"
#include "support/viewer_harness.h"
#include "support/viewer_replies.h"

#include <QAbstractButton>
#include <QLabel>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QRegularExpression>
#include <QSlider>
#include <QToolButton>
#include <QtTest>

namespace {
using viewer_replies::ctInfo;
using viewer_replies::grey;
using viewer_replies::volume;
const QString mip = QStringLiteral("renderMip");
const QString volumeRender = QStringLiteral("renderVolume");
const QString buildVolume = QStringLiteral("buildMprVolume");

int shown(const std::optional<QImage> &image)
{
    return image ? qRed(image->pixel(0, 0)) : -1;
}

QList<FakeChannelHandler::Call> callsOf(const FakeChannelHandler &fake, const QString &method)
{
    QList<FakeChannelHandler::Call> out;
    for (const auto &call : fake.calls())
        if (call.method == method) out << call;
    return out;
}

double value(const FakeChannelHandler::Call &call, const char *key)
{
    return call.values.value(QString::fromLatin1(key)).toDouble();
}

void sendNative(QWidget *widget, Qt::NativeGestureType type, double value = 0)
{
    const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
    QNativeGestureEvent event(type, QPointingDevice::primaryPointingDevice(), 2, at, at, widget->mapToGlobal(at), value,
                              QPointF());
    QCoreApplication::sendEvent(widget, &event);
}

void sendWheel(QWidget *widget, int delta)
{
    const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
    QWheelEvent event(at, widget->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(widget, &event);
}
}  // namespace

class TestViewer3d : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void enterAndLeave_windowStays_leavingShows2D();
    void burstDuringHeldRender_sendsOneMoreWithTheLastAngles();
    void close_duringHeldRender_sendsNothingMore();
    void failedRenders_logAndKeepThePicture();
    void open3d_buildsFromTheOneFile_orSaysUnavailable();
    void open3d_duringTheStartupBuild_joinsIt();
    void presetsModesAndNamedViews();
    void gestures_dragWheelTouchpadAndReset();
    void quickMip_askedAgainOnceTheViewStops();
    void shortLandscapeWindow_startsCollapsed();
    void multiFrameFile_offeredAsVolume_whateverFrameZeroDid();

private:
    DicomViewerWidgetState *openSeries(int files);
    DicomViewerWidgetState *openFile(const QString &path);
    DicomViewerWidgetState *open3d(int files = 3);
    VolumeView *view() const { return m_page->findChild<VolumeView *>(); }
    void settle(DicomViewerWidgetState *state);
    void closePage();

    std::unique_ptr<ViewerHarness> m_env;
    FakeChannelHandler *m_fake = nullptr;  // the harness's
    QPointer<DicomViewerWidget> m_page;
};

void TestViewer3d::init()
{
    m_env = std::make_unique<ViewerHarness>(ViewerHarness::Channel::fake, &m_page);
    m_fake = &m_env->fake();
    m_fake->replyWith(QStringLiteral("loadDicomFile"), ctInfo());
    m_fake->replyWith(QStringLiteral("extractImage"), grey(0x10));
    m_fake->replyWith(buildVolume, volume());
    m_fake->replyWith(QStringLiteral("getMprSlice"), grey(0x40));
    m_fake->replyWith(mip, grey(0x60, 8, 6));
    m_fake->replyWith(volumeRender, grey(0x70, 8, 6));
    m_fake->script(QStringLiteral("freeMprVolume"), FakeChannelHandler::Response::none());
    m_env->window()->resize(700, 900);
}

void TestViewer3d::cleanup()
{
    if (m_page) closePage();
    QTest::qWait(20);
    m_env.reset();
    m_fake = nullptr;
}

DicomViewerWidgetState *TestViewer3d::openSeries(int files)
{
    QStringList paths;
    for (int i = 0; i < files; ++i) paths << QStringLiteral("/data/s%1.dcm").arg(i);
    return m_env->openSeries(paths);
}

DicomViewerWidgetState *TestViewer3d::openFile(const QString &path)
{
    return m_env->openFile(path, ViewerHarness::Wait::loaded);
}

// A series with its volume built, then 3D entered and its first render shown.
DicomViewerWidgetState *TestViewer3d::open3d(int files)
{
    DicomViewerWidgetState *state = openSeries(files);
    const DicomViewerModel *m = state ? &state->model() : nullptr;
    if (!m || !m_env->waitUntil(QStringLiteral("the MPR view's axial plane"),
                                [m] { return m->mprMode && m->axialImage && !m->isLoading; }))
        return nullptr;
    state->view3d()._open3dView();
    if (!m_env->waitUntil(QStringLiteral("the first 3D render"), [m] { return m->image3d && !m->isRendering3d; }))
        return nullptr;
    return state;
}

void TestViewer3d::settle(DicomViewerWidgetState *state)
{
    QTest::qWait(60);  // past the debounce
    QTRY_VERIFY(!state->_model->isRendering3d);
}

void TestViewer3d::closePage()
{
    QVERIFY(m_env->closePage());
}

void TestViewer3d::enterAndLeave_windowStays_leavingShows2D()
{
    DicomViewerWidgetState *state = open3d();
    QVERIFY(state);
    const DicomViewerModel &m = *state->_model;
    QVERIFY(m.is3dMode);
    QVERIFY(!m.mprMode);
    // The first entry takes the volume's window; MIP sends no preview flag.
    QCOMPARE(m.windowCenter3d, 50.0);
    QCOMPARE(m.windowWidth3d, 350.0);
    const auto first = callsOf(*m_fake, mip);
    QCOMPARE(first.size(), 1);
    QCOMPARE(first.first().keys, (QStringList{"volumeId", "rotationX", "rotationY", "windowCenter", "windowWidth"}));
    QCOMPARE(value(first.first(), "rotationX"), 20.0);
    QCOMPARE(value(first.first(), "windowWidth"), 350.0);
    QCOMPARE(m.image3d->size(), QSize(8, 6));
    QCOMPARE(shown(m.image3d), 0x60);
    ViewerArea *area = m_page->findChild<ViewerArea *>();
    QCOMPARE(area->shownCase(), ViewerArea::Case::view3d);
    QVERIFY(view()->isVisible());
    QCOMPARE(view()->viewLabel()->text(), QStringLiteral("3D MIP  •  Az: 0°  El: 20°  ×1.0"));
    QCOMPARE(view()->windowLabel()->text(), QStringLiteral("WC: 50  WW: 350"));

    // A window set in 3D is used again on the next entry, as are the angles.
    state->setState([&] {
        state->_model->windowWidth3d = 1200;
        state->_model->azimuth = 33;
    });
    state->view3d()._open3dView();
    QVERIFY(!m.is3dMode);
    QCOMPARE(area->shownCase(), ViewerArea::Case::image);  // the 2D frame, not the planes
    QVERIFY(!m.mprMode);
    QVERIFY(m.image3d);
    m_fake->clearCalls();
    state->view3d()._open3dView();
    QVERIFY(m.is3dMode);
    QTRY_COMPARE(m_fake->callCount(mip), 1);
    QCOMPARE(value(m_fake->lastCall(), "windowWidth"), 1200.0);
    QCOMPARE(value(m_fake->lastCall(), "rotationY"), 33.0);
    QCOMPARE(m.windowCenter3d, 50.0);
    QCOMPARE(m_fake->callCount(buildVolume), 0);
}

void TestViewer3d::burstDuringHeldRender_sendsOneMoreWithTheLastAngles()
{
    DicomViewerWidgetState *state = openSeries(3);
    QTRY_VERIFY(state->_model->mprMode && state->_model->axialImage);
    const DicomViewerModel &m = *state->_model;
    state->setState([&] { state->_model->renderMode = VolumeRenderMode::volume; });
    m_fake->hold(volumeRender);
    state->view3d()._open3dView();
    QTRY_COMPARE(m_fake->heldCount(), 1);
    QVERIFY(m.isRendering3d);
    QTRY_VERIFY(view()->busyIndicator()->isVisible());
    QCOMPARE(m_fake->lastCall().values.value(QStringLiteral("preview")).toBool(), true);

    // A drag while the first render is held: its updates and its end wait in one slot.
    VolumeView *v = view();
    QTest::mousePress(v, Qt::LeftButton, {}, QPoint(100, 300));
    for (int i = 1; i <= 5; ++i) {
        QTest::mouseMove(v, QPoint(100 + 20 * i, 300 - 10 * i));
        QTest::qWait(5);
    }
    QTest::qWait(60);  // the debounced preview joins the slot
    QTest::mouseRelease(v, Qt::LeftButton, {}, QPoint(200, 250));
    QTest::qWait(20);
    QCOMPARE(m_fake->callCount(volumeRender), 1);
    QCOMPARE(m.azimuth, 70.0);
    QCOMPARE(m.elevation, 55.0);

    m_fake->release();
    // The waiting request goes with the angles shown, at full quality.
    QTRY_COMPARE(m_fake->callCount(volumeRender), 2);
    const FakeChannelHandler::Call second = m_fake->lastCall();
    QCOMPARE(value(second, "rotationY"), 70.0);
    QCOMPARE(value(second, "rotationX"), 55.0);
    QCOMPARE(second.values.value(QStringLiteral("preview")).toBool(), false);
    QCOMPARE(shown(m.image3d), 0x70);
    QVERIFY(m.isRendering3d);  // until the slot is empty

    m_fake->replyWith(volumeRender, grey(0x90, 8, 6));
    m_fake->release();
    QTRY_VERIFY(!m.isRendering3d);
    QCOMPARE(shown(m.image3d), 0x90);
    QVERIFY(!view()->busyIndicator()->isVisible());
    QTest::qWait(60);
    QCOMPARE(m_fake->callCount(volumeRender), 2);
}

void TestViewer3d::close_duringHeldRender_sendsNothingMore()
{
    DicomViewerWidgetState *state = open3d();
    QVERIFY(state);
    m_fake->hold(mip);
    m_fake->clearCalls();
    state->view3d()._render3d(false);
    QTRY_COMPARE(m_fake->heldCount(), 1);
    // One request waits in the slot and one behind the debounce.
    state->view3d()._render3d(false);
    state->view3d()._debouncedMipRender(false);
    closePage();
    m_fake->release();
    QTest::qWait(80);
    QCOMPARE(m_fake->callCount(mip), 1);
    QCOMPARE(m_fake->heldCount(), 0);
}

void TestViewer3d::failedRenders_logAndKeepThePicture()
{
    DicomViewerWidgetState *state = open3d();
    QVERIFY(state);
    const DicomViewerModel &m = *state->_model;
    const QImage before = *m.image3d;
    const auto renderAndKeep = [&] {
        state->view3d()._render3d(false);
        QTRY_VERIFY(!m.isRendering3d);
        QVERIFY(m.image3d);
        QCOMPARE(m.image3d->cacheKey(), before.cacheKey());
        QVERIFY(view()->isVisible());
        QVERIFY(!view()->busyIndicator()->isVisible());
        // The user is not told.
        QCOMPARE(m_env->messageText(), QString());
    };

    m_fake->script(mip, FakeChannelHandler::Response::none());
    QTest::ignoreMessage(QtDebugMsg, "[3D] render returned null (mode=mip)");
    renderAndKeep();

    m_fake->replyWith(mip, QVariantMap{{QStringLiteral("error"), QStringLiteral("volume gone")}});
    QTest::ignoreMessage(QtDebugMsg, "[3D] render error: volume gone");
    renderAndKeep();

    m_fake->failWith(mip, QStringLiteral("render"), QStringLiteral("out of memory"));
    QTest::ignoreMessage(QtDebugMsg, "[3D] render exception: PlatformException(render, out of memory)");
    renderAndKeep();

    // Nothing to fit: an error, not a division by zero.
    m_fake->replyWith(mip, grey(0, 0, 0));
    QTest::ignoreMessage(QtDebugMsg, "[3D] render error: empty picture (0 x 0)");
    renderAndKeep();
    m_fake->replyWith(mip, grey(0, 0, 5));
    QTest::ignoreMessage(QtDebugMsg, "[3D] render error: empty picture (0 x 5)");
    renderAndKeep();

    QVariantMap wrongSize = grey(0x20, 8, 6);
    wrongSize.insert(QStringLiteral("data"), QByteArray(5, 'x'));
    m_fake->replyWith(mip, wrongSize);
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^\\[3D\\] render exception: .*Unexpected pixel buffer size: 5$"));
    renderAndKeep();

    // A reply without its size says which key it lacks.
    QVariantMap noWidth = grey(0x20, 8, 6);
    noWidth.remove(QStringLiteral("width"));
    m_fake->replyWith(mip, noWidth);
    QTest::ignoreMessage(QtDebugMsg, "[3D] render error: Render reply: \"width\" is missing");
    renderAndKeep();

    m_fake->replyWith(mip, QStringLiteral("not a picture"));
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^\\[3D\\] render exception: .+"));
    renderAndKeep();

    // A failing volume render reaches the view as no reply.
    state->view3d()._set3dRenderMode(VolumeRenderMode::mip);  // unchanged: nothing
    m_fake->failWith(volumeRender, QStringLiteral("render"), QStringLiteral("bad preset"));
    QTest::ignoreMessage(QtDebugMsg, "Error rendering volume: render bad preset");
    QTest::ignoreMessage(QtDebugMsg, "[3D] render returned null (mode=volume)");
    state->view3d()._set3dRenderMode(VolumeRenderMode::volume);
    QTRY_VERIFY(!m.isRendering3d);
    QCOMPARE(m.image3d->cacheKey(), before.cacheKey());
}

void TestViewer3d::open3d_buildsFromTheOneFile_orSaysUnavailable()
{
    // A single-frame file: the one file is offered, and refused.
    m_fake->failWith(buildVolume, QStringLiteral("volume"), QStringLiteral("one frame makes no volume"));
    QTest::ignoreMessage(QtDebugMsg, "[MPR] buildMprVolume failed for 1 file(s): one frame makes no volume");
    DicomViewerWidgetState *state = openFile(QStringLiteral("/data/one.dcm"));
    QVERIFY(state);
    QVERIFY(state->_model->currentImage);
    QCOMPARE(m_fake->callCount(buildVolume), 0);
    state->view3d()._open3dView();
    QTRY_COMPARE(m_env->messageText(), QStringLiteral("3D view unavailable for this file/series."));
    QCOMPARE(m_env->messageColour(), qRgb(0xFF, 0x98, 0x00));
    QCOMPARE(callsOf(*m_fake, buildVolume).first().values.value(QStringLiteral("filePaths")).toList(),
             QVariantList{QStringLiteral("/data/one.dcm")});
    QVERIFY(!state->_model->is3dMode);
    QCOMPARE(m_page->findChild<ViewerArea *>()->shownCase(), ViewerArea::Case::image);
    QCOMPARE(m_fake->callCount(mip), 0);
    closePage();

    // Nothing opened: nothing to build from.
    m_page = qobject_cast<DicomViewerWidget *>(m_env->push(QStringLiteral("DicomViewer")));
    m_fake->clearCalls();
    m_page->state()->view3d()._open3dView();
    QTRY_COMPARE(m_env->messageText(), QStringLiteral("3D view unavailable for this file/series."));
    QCOMPARE(m_fake->callCount(buildVolume), 0);
    closePage();

    // No minimum count: one file the plug-in accepts is enough.
    m_fake->replyWith(buildVolume, volume(3));
    state = openFile(QStringLiteral("/data/one.dcm"));
    QVERIFY(state);
    state->view3d()._open3dView();
    QTRY_VERIFY(state->_model->is3dMode);
    QTRY_VERIFY(state->_model->image3d);
    QCOMPARE(state->_model->volumeId, std::optional<qint64>(3));
}

void TestViewer3d::open3d_duringTheStartupBuild_joinsIt()
{
    m_fake->hold(buildVolume);
    DicomViewerWidgetState *state = openSeries(3);
    QTRY_COMPARE(m_fake->heldCount(), 1);
    state->view3d()._open3dView();
    state->view3d()._open3dView();  // a second command while it waits
    QTest::qWait(20);
    QCOMPARE(m_env->messageText(), QString());
    QCOMPARE(m_fake->callCount(buildVolume), 1);
    m_fake->release();
    QTRY_VERIFY(state->_model->is3dMode);
    QTRY_VERIFY(state->_model->image3d);
    QTest::qWait(50);
    QVERIFY(state->_model->is3dMode);
    QVERIFY(!state->_model->mprMode);
    QCOMPARE(m_fake->callCount(buildVolume), 1);
    QCOMPARE(m_fake->callCount(mip), 1);
}

void TestViewer3d::presetsModesAndNamedViews()
{
    DicomViewerWidgetState *state = open3d();
    QVERIFY(state);
    const DicomViewerModel &m = *state->_model;
    m_fake->clearCalls();

    // In MIP the preset is only kept; volume rendering then uses it.
    state->view3d()._setVolumePreset(QStringLiteral("Bone"));
    QCOMPARE(m.volumePreset, QStringLiteral("Bone"));
    QTest::qWait(50);
    QCOMPARE(m_fake->calls().size(), 0);
    state->view3d()._set3dRenderMode(VolumeRenderMode::volume);
    QTRY_COMPARE(m_fake->callCount(volumeRender), 1);
    QCOMPARE(m_fake->lastCall().values.value(QStringLiteral("preset")).toString(), QStringLiteral("Bone"));
    QCOMPARE(m_fake->lastCall().values.value(QStringLiteral("preview")).toBool(), true);
    settle(state);
    QCOMPARE(view()->viewLabel()->text(), QStringLiteral("3D Volume (Bone)  •  Az: 0°  El: 20°  ×1.0"));

    state->view3d()._setVolumePreset(QStringLiteral("Bone"));
    state->view3d()._setVolumePreset(QString());
    state->view3d()._set3dRenderMode(VolumeRenderMode::volume);
    state->view3d()._set3dRenderMode(std::nullopt);
    QTest::qWait(50);
    QCOMPARE(m_fake->calls().size(), 1);
    state->view3d()._setVolumePreset(QStringLiteral("Lung"));
    QTRY_COMPARE(m_fake->callCount(volumeRender), 2);
    QCOMPARE(m_fake->lastCall().values.value(QStringLiteral("preset")).toString(), QStringLiteral("Lung"));
    QCOMPARE(m_fake->lastCall().values.value(QStringLiteral("preview")).toBool(), true);
    settle(state);

    // Named views change the angles, never the zoom.
    state->setState([&] { state->_model->zoom3d = 2; });
    state->view3d()._applyViewPreset(QStringLiteral("Sagittal"));
    QCOMPARE(m.azimuth, 90.0);
    settle(state);
    state->view3d()._applyViewPreset(QStringLiteral("Posterior"));
    QCOMPARE(m.azimuth, 0.0);
    QCOMPARE(m.elevation, 0.0);
    QCOMPARE(m.zoom3d, 2.0);
    settle(state);
    QCOMPARE(m_fake->callCount(volumeRender), 4);
    QCOMPARE(value(m_fake->lastCall(), "rotationX"), 0.0);
    QCOMPARE(m_fake->lastCall().values.value(QStringLiteral("preview")).toBool(), true);
    state->view3d()._applyViewPreset(QStringLiteral("Top"));
    QTest::qWait(50);
    QCOMPARE(m_fake->callCount(volumeRender), 4);

    // Back to MIP renders at once; outside 3D a mode or preset only changes.
    state->view3d()._set3dRenderMode(VolumeRenderMode::mip);
    QTRY_COMPARE(m_fake->callCount(mip), 1);
    settle(state);
    state->view3d()._open3dView();
    QVERIFY(!m.is3dMode);
    state->view3d()._set3dRenderMode(VolumeRenderMode::volume);
    state->view3d()._setVolumePreset(QStringLiteral("Vessel"));
    QTest::qWait(50);
    QCOMPARE(m_fake->callCount(volumeRender), 4);
    QCOMPARE(m_fake->callCount(mip), 1);
}

void TestViewer3d::gestures_dragWheelTouchpadAndReset()
{
    DicomViewerWidgetState *state = openSeries(3);
    QTRY_VERIFY(state->_model->mprMode && state->_model->axialImage);
    state->setState([&] { state->_model->renderMode = VolumeRenderMode::volume; });
    state->view3d()._open3dView();
    QTRY_VERIFY(state->_model->image3d);
    settle(state);
    const DicomViewerModel &m = *state->_model;
    VolumeView *v = view();

    // Left drag: 100 right and 50 up from the defaults; a preview follows the
    // updates and the release renders at full quality with the last angles.
    m_fake->clearCalls();
    QTest::mousePress(v, Qt::LeftButton, {}, QPoint(100, 300));
    QTest::mouseMove(v, QPoint(150, 275));
    QTest::qWait(60);
    QTRY_COMPARE(m_fake->callCount(volumeRender), 1);
    QCOMPARE(m_fake->lastCall().values.value(QStringLiteral("preview")).toBool(), true);
    QCOMPARE(value(m_fake->lastCall(), "rotationY"), 35.0);
    QTest::mouseMove(v, QPoint(200, 250));
    QTest::mouseRelease(v, Qt::LeftButton, {}, QPoint(200, 250));
    QCOMPARE(m.azimuth, 70.0);
    QCOMPARE(m.elevation, 55.0);
    settle(state);
    // A slow machine may fit another debounced preview between the last move and the release.
    QVERIFY(m_fake->callCount(volumeRender) >= 2);
    QCOMPARE(m_fake->lastCall().values.value(QStringLiteral("preview")).toBool(), false);
    QCOMPARE(value(m_fake->lastCall(), "rotationY"), 70.0);
    QCOMPARE(value(m_fake->lastCall(), "rotationX"), 55.0);

    // The wheel is a pinch: 1.1 a notch, ending 250 ms after the last one.
    m_fake->clearCalls();
    sendWheel(v, 120);
    sendWheel(v, 120);
    QVERIFY(qFuzzyCompare(m.zoom3d, 1.21));
    QCOMPARE(m.azimuth, 70.0);
    QVERIFY(v->gestureActive());
    QTRY_VERIFY(!v->gestureActive());
    settle(state);
    QVERIFY(m_fake->callCount(volumeRender) >= 1);
    QCOMPARE(m_fake->lastCall().values.value(QStringLiteral("preview")).toBool(), false);
    QCOMPARE(view()->viewLabel()->text(), QStringLiteral("3D Volume (Muscle)  •  Az: 70°  El: 55°  ×1.2"));

    // A touchpad zoom: scale 2 from where it began, clamped at 8 beyond.
    m_fake->clearCalls();
    sendNative(v, Qt::BeginNativeGesture);
    sendNative(v, Qt::ZoomNativeGesture, 1.0);
    QVERIFY(qFuzzyCompare(m.zoom3d, 2.42));
    sendNative(v, Qt::ZoomNativeGesture, 3.0);
    QCOMPARE(m.zoom3d, 8.0);
    sendNative(v, Qt::EndNativeGesture);
    QVERIFY(!v->gestureActive());
    settle(state);
    QCOMPARE(m_fake->lastCall().values.value(QStringLiteral("preview")).toBool(), false);

    // The reset button: the view back, the window kept, at full quality.
    state->setState([&] { state->_model->windowCenter3d = 300; });
    m_fake->clearCalls();
    QTest::mouseClick(v->resetButton(), Qt::LeftButton);
    QCOMPARE(m.elevation, 20.0);
    QCOMPARE(m.azimuth, 0.0);
    QCOMPARE(m.zoom3d, 1.0);
    QCOMPARE(m.windowCenter3d, 300.0);
    settle(state);
    QCOMPARE(m_fake->callCount(volumeRender), 1);
    QCOMPARE(m_fake->lastCall().values.value(QStringLiteral("preview")).toBool(), false);
    QCOMPARE(value(m_fake->lastCall(), "windowCenter"), 300.0);

    // The zoom is the shown picture's: fitted, centred, scaled about the centre.
    state->setState([&] { state->_model->zoom3d = 2; });
    const QRectF picture = v->pictureRect();
    QCOMPARE(picture.center(), QRectF(v->rect()).center());
    QCOMPARE(picture.width() / picture.height(), 8.0 / 6.0);
    QVERIFY(picture.width() > v->width() || picture.height() > v->height());
}

// The plug-in's rule, scripted: a MIP of other angles than the call
// before is a quick picture (0x30) that says so; the same angles again get
// the final one (0x90). A quick picture on screen is asked for again once
// the view stops: settleMs after a slider's last step, at once on a release,
// and once only.
void TestViewer3d::quickMip_askedAgainOnceTheViewStops()
{
    DicomViewerWidgetState *state = open3d();
    QVERIFY(state);
    const DicomViewerModel &m = *state->_model;
    auto last = std::make_shared<QPair<double, double>>(m.elevation, m.azimuth);
    auto alwaysQuick = std::make_shared<bool>(false);
    m_fake->scriptBy(mip, [last, alwaysQuick](const QVariantMap &values) {
        const QPair<double, double> angles(values.value(QStringLiteral("rotationX")).toDouble(),
                                           values.value(QStringLiteral("rotationY")).toDouble());
        const bool quick = *alwaysQuick || angles != *last;
        *last = angles;
        QVariantMap reply = grey(quick ? 0x30 : 0x90, 8, 6);
        if (quick) reply.insert(QStringLiteral("preview"), true);
        return FakeChannelHandler::Response::withValue(reply);
    });
    const auto lastAngles = [&] {
        const FakeChannelHandler::Call call = callsOf(*m_fake, mip).last();
        return QPair<double, double>(value(call, "rotationX"), value(call, "rotationY"));
    };
    QSlider *azimuth = state->view3d().panel()->azimuthSlider();

    // A slider step: its quick picture, then the final one of the same angles.
    m_fake->clearCalls();
    azimuth->setValue(azimuth->value() + 10);
    QTRY_COMPARE(shown(m.image3d), 0x30);
    QVERIFY(state->view3d().quickShown());
    QTRY_COMPARE(shown(m.image3d), 0x90);
    QVERIFY(!state->view3d().quickShown());
    QVERIFY(!m.isRendering3d);
    QCOMPARE(m_fake->callCount(mip), 2);
    QCOMPARE(lastAngles(), qMakePair(m.elevation, 10.0));
    QTest::qWait(View3d::settleMs + 50);
    QCOMPARE(m_fake->callCount(mip), 2);

    // A drag: the release's quick answer is followed at once by the final,
    // the view busy until it shows.
    m_fake->clearCalls();
    VolumeView *v = view();
    QTest::mousePress(v, Qt::LeftButton, {}, QPoint(100, 300));
    QTest::mouseMove(v, QPoint(150, 300));
    QTRY_COMPARE(m_fake->callCount(mip), 1);
    QTest::mouseMove(v, QPoint(200, 300));
    QTest::mouseRelease(v, Qt::LeftButton, {}, QPoint(200, 300));
    QTRY_VERIFY(!m.isRendering3d);
    QCOMPARE(shown(m.image3d), 0x90);
    QCOMPARE(lastAngles(), qMakePair(m.elevation, m.azimuth));
    QCOMPARE(m.azimuth, 80.0);
    const int afterRelease = m_fake->callCount(mip);
    QTest::qWait(View3d::settleMs + 50);
    QCOMPARE(m_fake->callCount(mip), afterRelease);

    // The settle passes while the quick render runs: the answer is asked
    // again when it comes.
    m_fake->clearCalls();
    m_fake->hold(mip);
    azimuth->setValue(azimuth->value() + 10);
    QTRY_COMPARE(m_fake->heldCount(), 1);
    QTest::qWait(View3d::settleMs + 50);
    QCOMPARE(m_fake->callCount(mip), 1);
    m_fake->hold(mip, false);
    m_fake->release();
    QTRY_VERIFY(!m.isRendering3d);
    QCOMPARE(shown(m.image3d), 0x90);
    QCOMPARE(m_fake->callCount(mip), 2);
    QCOMPARE(lastAngles(), qMakePair(m.elevation, m.azimuth));

    // A plug-in that answers quick even to the repeat is asked once more, not again and again.
    *alwaysQuick = true;
    m_fake->clearCalls();
    state->view3d()._resetMipView();
    QTRY_VERIFY(!m.isRendering3d);
    QTest::qWait(View3d::settleMs + 50);
    QCOMPARE(m_fake->callCount(mip), 2);
    QCOMPARE(shown(m.image3d), 0x30);

    // Volume rendering has its own preview flag: nothing is asked again.
    *alwaysQuick = false;
    state->view3d()._set3dRenderMode(VolumeRenderMode::volume);
    settle(state);
    m_fake->clearCalls();
    azimuth->setValue(azimuth->value() + 10);
    settle(state);
    QTest::qWait(View3d::settleMs + 50);
    QCOMPARE(m_fake->callCount(volumeRender), 1);
    QCOMPARE(m_fake->lastCall().values.value(QStringLiteral("preview")).toBool(), true);
}

void TestViewer3d::shortLandscapeWindow_startsCollapsed()
{
    m_env->window()->resize(800, 480);
    DicomViewerWidgetState *state = open3d();
    QVERIFY(state);
    QVERIFY(!state->view3d().panel3dExpanded());
    QToolButton *handle = state->view3d().panel()->handle();
    QWidget *controls = state->view3d().panel()->controls();
    QVERIFY(handle->isVisible());
    QVERIFY(!controls->isVisible());
    const int collapsedHeight = view()->height();
    QTest::mouseClick(handle, Qt::LeftButton);
    QVERIFY(state->view3d().panel3dExpanded());
    QVERIFY(controls->isVisible());
    QTRY_VERIFY(view()->height() < collapsedHeight);
    // Leaving keeps the panel's state; each entry sets it from the window.
    state->view3d()._open3dView();
    m_env->window()->resize(700, 900);
    QTest::qWait(20);
    state->view3d()._open3dView();
    QVERIFY(state->view3d().panel3dExpanded());
    state->view3d()._open3dView();
    m_env->window()->resize(800, 480);
    QTest::qWait(20);
    state->view3d()._open3dView();
    QVERIFY(!state->view3d().panel3dExpanded());
}

void TestViewer3d::multiFrameFile_offeredAsVolume_whateverFrameZeroDid()
{
    // Frame 0 overtaken by a newer frame request (a slider moved meanwhile).
    m_fake->replyWith(QStringLiteral("loadDicomFile"), ctInfo(40));
    m_fake->hold(QStringLiteral("extractImage"));
    m_page = qobject_cast<DicomViewerWidget *>(
        m_env->push(QStringLiteral("DicomViewer"), {{QStringLiteral("filePath"), QStringLiteral("/data/cine.dcm")}}));
    DicomViewerWidgetState *state = m_page->state();
    QTRY_COMPARE(m_fake->heldCount(), 1);
    state->imageArea()._loadFrame(QStringLiteral("/data/cine.dcm"), 5);
    QTRY_COMPARE(m_fake->heldCount(), 2);
    m_fake->release(0);
    QTRY_COMPARE(m_fake->callCount(buildVolume), 1);
    QCOMPARE(callsOf(*m_fake, buildVolume).first().values.value(QStringLiteral("filePaths")).toList(),
             QVariantList{QStringLiteral("/data/cine.dcm")});
    m_fake->hold(QStringLiteral("extractImage"), false);
    while (m_fake->heldCount() > 0) m_fake->release();
    QTRY_VERIFY(state->_model->mprMode);
    closePage();

    // Frame 0 refused by the decoder: the file is still offered.
    m_fake->failWith(QStringLiteral("extractImage"), QStringLiteral("DECODE"), QStringLiteral("codec"));
    m_fake->clearCalls();
    state = openFile(QStringLiteral("/data/odd.dcm"));
    QVERIFY(state);
    QTRY_COMPARE(m_fake->callCount(buildVolume), 1);
    QVERIFY(!state->_model->currentImage);
    QVERIFY(state->_model->dicomInfo->startsWith(QStringLiteral("Image extraction failed:\ncodec")));
}

QTEST_MAIN(TestViewer3d)
#include "tst_viewer_3d.moc"
