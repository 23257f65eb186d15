// The MPR and 3D forms of the bottom bar against a scripted plug-in: which
// rows show, their texts, ranges and colours, and that every control does
// what it says end to end.

#include "pages/dicom_viewer/dicom_viewer_state.h"
#include "pages/dicom_viewer/dicom_viewer_widget.h"
#include "pages/dicom_viewer/mpr/mpr_bar.h"
#include "pages/dicom_viewer/mpr/mpr_controller.h"
#include "pages/dicom_viewer/mpr/mpr_geometry.h"
#include "pages/dicom_viewer/kit/thumbnail_strip.h"
#include "pages/dicom_viewer/view3d/panel3d.h"
#include "pages/dicom_viewer/view3d/view3d_controller.h"
#include "pages/dicom_viewer/view3d/volume_view.h"
#include "services/annotation_storage_service.h"
#include "services/recent_files_manager.h"
#include "shell/nav/router.h"
#include "support/fake_channel_handler.h"
#include "support/viewer_harness.h"
#include "support/viewer_replies.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>
#include <QtTest>

#include <cstdlib>
#include <utility>

namespace {
using viewer_replies::grey;
QString info()
{
    // Tag lines for the fake loadDicomFile reply; every file of the series answers with the same
    // ones.
    return QStringLiteral("TransferSyntaxUID: 1.2.840.10008.1.2.1\nSOPClassUID: 1.2.840.10008.5.1.4.1.1.2\n"
                          "SOPInstanceUID: 1.1\nStudyInstanceUID: 1.2.9\nModality: CT\n");
}

QVariantMap volume(qint64 depth = 5, double windowWidth = 350)
{
    // Only depth and window width vary between tests; the defaults of 5 and 350 give the 4×6×5
    // volume the texts below expect.
    return viewer_replies::volume(7, depth, 0.66, windowWidth);
}

qint64 planeOf(const FakeChannelHandler::Call &call)
{
    // The plane number of a getMprSlice call; the tests use 0 for axial, 1 for sagittal and 2 for
    // coronal.
    return call.values.value(QStringLiteral("plane")).toLongLong();
}

// The planes' colours and the bars' background, as the user sees them.
const QColor axialBlue = QColor::fromRgb(33, 150, 243);
// The bar colour 0x141414, that is (20, 20, 20), is the background that overBar blends over.
const QColor sagittalRed = QColor::fromRgb(244, 67, 54);
const QColor coronalGreen = QColor::fromRgb(76, 175, 80);
const QColor bar = QColor::fromRgb(0x14, 0x14, 0x14);

// The colour at the alpha laid over the bar.
QColor overBar(const QColor &colour, int alpha)
{
    // Integer alpha blend rounded to nearest. For axialBlue at alpha 38 over (20, 20, 20), red is
    // (33·38 + 20·217 + 127) / 255 = 22, green 39 and blue 53, giving (22, 39, 53).
    const auto mix = [alpha](int top, int under) { return (top * alpha + under * (255 - alpha) + 127) / 255; };
    return QColor(mix(colour.red(), bar.red()), mix(colour.green(), bar.green()), mix(colour.blue(), bar.blue()));
}

// How many of the widget's pixels, as its window shows them, lie within a
// few steps of the colour.
int pixelsNear(QWidget *widget, const QColor &colour)
{
    QWidget *window = widget->window();
    // Grabs the widget's rectangle from its window rather than from the widget, so backgrounds
    // painted by ancestors show in the image as on screen; conversion to RGB32 drops alpha before
    // comparing.
    const QImage shown =
        window->grab(QRect(widget->mapTo(window, QPoint(0, 0)), widget->size())).toImage().convertToFormat(QImage::Format_RGB32);
    int count = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
            const QColor p = shown.pixelColor(x, y);
            // A pixel matches when each channel is within 3 of the colour inclusive, so (25, 39,
            // 53) matches (22, 39, 53) but (26, 39, 53) does not.
            if (std::abs(p.red() - colour.red()) <= 3 && std::abs(p.green() - colour.green()) <= 3 &&
                std::abs(p.blue() - colour.blue()) <= 3)
                ++count;
        }
    return count;
}
}  // namespace

class TestViewerMpr3dBar : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void mpr_noMaximisedPanel_axialRowAndThinRow();
    void mpr_maximisedCoronal_onlyItsSliderAndStrip();
    void mpr_depthOne_noAxialRow();
    void mpr_thumbnailFailures_skipOnlyTheirSlice();
    void panel3d_rowsTextsAndRanges();
    void panel3d_everyControlWorks();
    void panel3d_zoomSlider_rendersOnRelease();
    void panel3d_collapsed_onlyTheHandle_viewGainsHeight();

private:
    DicomViewerWidgetState *openBuilt();
    DicomViewerWidgetState *open3d();
    template <typename T>
    T *find(const QString &name) const
    {
        // Searches the page's children by object name; returns null when none matches.
        return m_page->findChild<T *>(name);
    }
    bool shown(const QString &name) const
    {
        // Reports false both when no widget has the name and when it is hidden.
        QWidget *widget = find<QWidget>(name);
        return widget && widget->isVisible();
    }
    void settle(DicomViewerWidgetState *state);

    std::unique_ptr<ViewerHarness> m_env;
    // Points into m_env; cleanup clears it after the harness is destroyed.
    FakeChannelHandler *m_fake = nullptr;  // the harness's
    // QPointer becomes null once the page is destroyed, which cleanup uses to skip closing a page
    // that is already gone.
    QPointer<DicomViewerWidget> m_page;
};

void TestViewerMpr3dBar::init()
{
    // Each test gets a fresh harness with these default replies; a test can replace one with
    // replyWith before it opens the series.
    m_env = std::make_unique<ViewerHarness>(ViewerHarness::Channel::fake, &m_page);
    m_fake = &m_env->fake();
    m_fake->replyWith(QStringLiteral("loadDicomFile"), info());
    m_fake->replyWith(QStringLiteral("extractImage"), grey(0x10));
    m_fake->replyWith(QStringLiteral("buildMprVolume"), volume());
    m_fake->replyWith(QStringLiteral("getMprSlice"), grey(0x40));
    m_fake->replyWith(QStringLiteral("renderMip"), grey(0x60, 8, 6));
    m_fake->replyWith(QStringLiteral("renderVolume"), grey(0x70, 8, 6));
    m_fake->script(QStringLiteral("freeMprVolume"), FakeChannelHandler::Response::none());
    // Fixes the window size that the pixel counts and the half-height check are measured against.
    m_env->window()->resize(700, 900);
}

void TestViewerMpr3dBar::cleanup()
{
    // Closes the page only while it still exists; the 20 ms wait lets queued events run before the
    // harness is destroyed.
    if (m_page) QVERIFY(m_env->closePage());
    QTest::qWait(20);
    m_env.reset();
    m_fake = nullptr;
}

DicomViewerWidgetState *TestViewerMpr3dBar::openBuilt()
{
    // Returns null if the planes never appear or the coronal thumbnails never arrive, so callers'
    // QVERIFY(state) fails rather than checking a half-built bar.
    DicomViewerWidgetState *state = m_env->openSeries(
        {QStringLiteral("/data/s0.dcm"), QStringLiteral("/data/s1.dcm"), QStringLiteral("/data/s2.dcm")},
        ViewerHarness::Wait::planes);
    // A plane of one slice has none; the coronal one always has some here.
    if (!state || !m_env->waitUntil(QStringLiteral("the coronal plane's thumbnails"),
                                    [&] { return !state->mpr()._coronalThumbnails.isEmpty(); }))
        return nullptr;
    return state;
}

DicomViewerWidgetState *TestViewerMpr3dBar::open3d()
{
    // Opens the 3D view on top of a built MPR series and waits until a first render has finished,
    // returning null on any failure.
    DicomViewerWidgetState *state = openBuilt();
    if (!state) return nullptr;
    state->view3d()._open3dView();
    if (!m_env->waitUntil(QStringLiteral("the first 3D render"),
                          [state] { return state->_model->image3d && !state->_model->isRendering3d; }))
        return nullptr;
    QTest::qWait(20);
    return state;
}

void TestViewerMpr3dBar::settle(DicomViewerWidgetState *state)
{
    // The 60 ms covers the delay before a deferred render is sent; polling afterwards waits until
    // that render ends.
    QTest::qWait(60);
    QTRY_VERIFY(!state->_model->isRendering3d);
}

void TestViewerMpr3dBar::mpr_noMaximisedPanel_axialRowAndThinRow()
{
    // The five-slice default volume: the axial strip has keys 0 to 4 with the middle slice 2
    // highlighted, shown 1-based as "3" of "5".
    DicomViewerWidgetState *state = openBuilt();
    QVERIFY(state);
    QVERIFY(shown(QStringLiteral("mprBar")));
    QVERIFY(!shown(QStringLiteral("bottomBar2d")));
    QVERIFY(!shown(QStringLiteral("panel3d")));
    // The bar the MPR area keeps is the one shown.
    QCOMPARE(find<QWidget>(QStringLiteral("mprBar")), static_cast<QWidget *>(state->mpr().bar()));

    // The axial plane's strip, then its row: chip, 1-based slice, slider, count.
    auto *strip = find<ThumbnailStrip>(QStringLiteral("mprThumbnailStrip"));
    QVERIFY(strip->isVisible());
    QTRY_COMPARE(strip->keys(), (QList<qint64>{0, 1, 2, 3, 4}));
    QCOMPARE(strip->highlighted(), std::optional<qint64>(2));
    QCOMPARE(find<QLabel>(QStringLiteral("mprPlaneChip"))->text(), QStringLiteral("Axial"));
    // Its text in the plane's colour on a faint tint of it; the slider's fill and handle in that colour.
    auto *planeChip = find<QLabel>(QStringLiteral("mprPlaneChip"));
    // The chip's text pixels must match the pure colour, and over a third of its area must be the
    // tint, which is blue at alpha 38 over the bar, (22, 39, 53).
    QTRY_VERIFY(pixelsNear(planeChip, axialBlue) > 0);
    QVERIFY(pixelsNear(planeChip, overBar(axialBlue, 38)) > planeChip->width() * planeChip->height() / 3);
    QCOMPARE(find<QLabel>(QStringLiteral("mprSliceNumber"))->text(), QStringLiteral("3"));
    QCOMPARE(find<QLabel>(QStringLiteral("mprSliceCount"))->text(), QStringLiteral("5"));
    auto *slider = find<QSlider>(QStringLiteral("mprSliceSlider"));
    QCOMPARE(slider->minimum(), 0);
    QCOMPARE(slider->maximum(), 4);
    QCOMPARE(slider->value(), 2);
    // More than 60 slider pixels in axial blue and none in coronal green show that the fill
    // follows the plane shown.
    QVERIFY(pixelsNear(slider, axialBlue) > 60);
    QCOMPARE(pixelsNear(slider, coronalGreen), 0);

    // The thin row: sagittal over the width, coronal over the height, faint chips, half-strong sliders.
    QVERIFY(shown(QStringLiteral("mprThinRow")));
    // Sagittal runs 0 to 3 and coronal 0 to 5, each starting at its middle: 4 / 2 = 2 and 6 / 2 =
    // 3.
    auto *sagittal = find<QSlider>(QStringLiteral("mprSagittalSlider"));
    auto *coronal = find<QSlider>(QStringLiteral("mprCoronalSlider"));
    QCOMPARE(sagittal->maximum(), 3);
    QCOMPARE(sagittal->value(), 2);
    QCOMPARE(coronal->maximum(), 5);
    QCOMPARE(coronal->value(), 3);
    QCOMPARE(find<QLabel>(QStringLiteral("mprSagittalChip"))->text(), QStringLiteral("Sag"));
    for (const auto &[name, colour] : {std::pair{"mprSagittalChip", sagittalRed}, std::pair{"mprCoronalChip", coronalGreen}}) {
        auto *chip = find<QLabel>(QString::fromLatin1(name));
        QVERIFY2(pixelsNear(chip, overBar(colour, 38)) > chip->width() * chip->height() / 3, name);
        QVERIFY2(pixelsNear(chip, colour) > 0, name);
    }
    // The thin-row sliders draw at alpha 153 over the bar and never in the full colour.
    QVERIFY(pixelsNear(sagittal, overBar(sagittalRed, 153)) > 40);
    QCOMPARE(pixelsNear(sagittal, sagittalRed), 0);
    QVERIFY(pixelsNear(coronal, overBar(coronalGreen, 153)) > 40);
    QCOMPARE(pixelsNear(coronal, coronalGreen), 0);
    QCOMPARE(find<QLabel>(QStringLiteral("mprVolumeSize"))->text(),
             QStringLiteral("MPR: 4×6×5  Spacing: 0.5×0.7×2.0mm"));

    // Each slider sets its plane's slice and loads it.
    m_fake->clearCalls();
    // Each setValue updates the model at once; the loads follow asynchronously, so the calls are
    // awaited with QTRY_COMPARE and their order checked against axial, sagittal, coronal.
    slider->setValue(4);
    QCOMPARE(state->_model->axialSlice, 4);
    QCOMPARE(find<QLabel>(QStringLiteral("mprSliceNumber"))->text(), QStringLiteral("5"));
    sagittal->setValue(0);
    coronal->setValue(5);
    QCOMPARE(state->_model->sagittalSlice, 0);
    QCOMPARE(state->_model->coronalSlice, 5);
    QTRY_COMPARE(m_fake->callCount(QStringLiteral("getMprSlice")), 3);
    const auto calls = m_fake->calls();
    QCOMPARE(planeOf(calls.at(0)), 0);
    QCOMPARE(planeOf(calls.at(1)), 1);
    QCOMPARE(planeOf(calls.at(2)), 2);
    // A tap on the strip sets the axial slice too.
    QTest::mouseClick(strip->tile(1), Qt::LeftButton);
    // The tile's key becomes the axial slice, and the slider is moved to match.
    QCOMPARE(state->_model->axialSlice, 1);
    QCOMPARE(slider->value(), 1);
}

void TestViewerMpr3dBar::mpr_maximisedCoronal_onlyItsSliderAndStrip()
{
    DicomViewerWidgetState *state = openBuilt();
    QVERIFY(state);
    // maximizedPanel 2 is the coronal panel; the single row then carries the coronal plane's range
    // 0 to 5, starting at its middle slice 3.
    state->setState([&] { state->_model->maximizedPanel = 2; });
    QVERIFY(!shown(QStringLiteral("mprThinRow")));
    QCOMPARE(find<QLabel>(QStringLiteral("mprPlaneChip"))->text(), QStringLiteral("Coronal"));
    auto *slider = find<QSlider>(QStringLiteral("mprSliceSlider"));
    QCOMPARE(slider->maximum(), 5);
    QCOMPARE(slider->value(), 3);
    // The slider takes the coronal colour in place of the axial one.
    QTRY_VERIFY(pixelsNear(slider, coronalGreen) > 60);
    QCOMPARE(pixelsNear(slider, axialBlue), 0);
    // The coronal plane's slice count, 6, is shown.
    QCOMPARE(find<QLabel>(QStringLiteral("mprSliceCount"))->text(), QStringLiteral("6"));
    auto *strip = find<ThumbnailStrip>(QStringLiteral("mprThumbnailStrip"));
    // The plane's thumbnails load one at a time after the volume.
    QTRY_COMPARE(strip->keys(), (QList<qint64>{0, 1, 2, 3, 4, 5}));
    QCOMPARE(strip->highlighted(), std::optional<qint64>(3));
    // Moving the coronal slider leaves the axial slice at 2.
    slider->setValue(0);
    QCOMPARE(state->_model->coronalSlice, 0);
    QCOMPARE(state->_model->axialSlice, 2);
    QTest::mouseClick(strip->tile(5), Qt::LeftButton);
    QCOMPARE(state->_model->coronalSlice, 5);

    // Back to three panels: the axial row again, and the thin row.
    state->setState([&] { state->_model->maximizedPanel = -1; });
    // maximizedPanel -1 restores the three-panel layout; the shared slider returns to the axial
    // range, and the coronal slice keeps the 5 set by the tile.
    QCOMPARE(find<QLabel>(QStringLiteral("mprPlaneChip"))->text(), QStringLiteral("Axial"));
    QVERIFY(shown(QStringLiteral("mprThinRow")));
    QCOMPARE(slider->maximum(), 4);
    slider->setValue(3);
    QCOMPARE(state->_model->axialSlice, 3);
    QCOMPARE(state->_model->coronalSlice, 5);
}

void TestViewerMpr3dBar::mpr_depthOne_noAxialRow()
{
    // A depth of one leaves the axial plane a single slice, so its row and strip are hidden while
    // the thin row stays.
    m_fake->replyWith(QStringLiteral("buildMprVolume"), volume(1));
    DicomViewerWidgetState *state = openBuilt();
    QVERIFY(state);
    QVERIFY(shown(QStringLiteral("mprBar")));
    QVERIFY(!shown(QStringLiteral("mprSliceRow")));
    QVERIFY(!find<ThumbnailStrip>(QStringLiteral("mprThumbnailStrip"))->isVisible());
    QVERIFY(shown(QStringLiteral("mprThinRow")));
    QCOMPARE(find<QLabel>(QStringLiteral("mprVolumeSize"))->text(),
             QStringLiteral("MPR: 4×6×1  Spacing: 0.5×0.7×2.0mm"));
}

void TestViewerMpr3dBar::mpr_thumbnailFailures_skipOnlyTheirSlice()
{
    // Coronal thumbnails (the volume's window of 350): slices 1 and 3 answer nothing.
    using Response = FakeChannelHandler::Response;
    // A thumbnail request is told apart from a panel's slice request by the volume's window width
    // of 350 on the coronal plane.
    const auto isCoronalThumbnail = [](const QVariantMap &values) {
        return values.value(QStringLiteral("plane")).toLongLong() == 2 &&
               values.value(QStringLiteral("windowWidth")).toDouble() == 350;
    };
    // Shared through a pointer, so the scripted handler sees the flag when the test sets it later.
    const auto malformed = std::make_shared<bool>(false);
    m_fake->scriptBy(QStringLiteral("getMprSlice"), [isCoronalThumbnail, malformed](const QVariantMap &values) {
        if (isCoronalThumbnail(values)) {
            if (*malformed) return Response::none();
            const qint64 slice = values.value(QStringLiteral("sliceIndex")).toLongLong();
            // Slices 1 and 3 reply with an empty map; the other four return images, so all six
            // slices are requested and only 0, 2, 4 and 5 are kept.
            if (slice == 1 || slice == 3) return Response::withValue(QVariantMap());
        }
        return Response::withValue(grey(0x40));
    });
    DicomViewerWidgetState *state = openBuilt();
    QVERIFY(state);
    const auto coronalThumbnailCalls = [&] {
        int n = 0;
        for (const auto &call : m_fake->calls())
            if (call.method == QStringLiteral("getMprSlice") && isCoronalThumbnail(call.values)) ++n;
        return n;
    };
    QTRY_COMPARE(coronalThumbnailCalls(), 6);
    QTRY_COMPARE(state->mpr()._coronalThumbnails.keys(), (QList<qint64>{0, 2, 4, 5}));
    // The strip follows the plane's thumbnails once the coronal panel is maximised.
    state->setState([&] { state->_model->maximizedPanel = 2; });
    auto *strip = find<ThumbnailStrip>(QStringLiteral("mprThumbnailStrip"));
    QCOMPARE(strip->keys(), (QList<qint64>{0, 2, 4, 5}));

    // A reload whose first reply is malformed stops, and the strip no longer
    // shows the thumbnails it dropped.
    *malformed = true;
    // With the flag set, the first coronal thumbnail request gets no reply at all.
    m_fake->clearCalls();
    state->mpr()._loadMprThumbnails(2);
    // Exactly one request is made: the reload stops at the first bad reply instead of trying the
    // other five slices.
    QTRY_COMPARE(coronalThumbnailCalls(), 1);
    QTRY_VERIFY(strip->keys().isEmpty());
    QVERIFY(!strip->isVisible());
    // Waits 20 ms more to show that no later request follows.
    QTest::qWait(20);
    QCOMPARE(coronalThumbnailCalls(), 1);
}

void TestViewerMpr3dBar::panel3d_rowsTextsAndRanges()
{
    // A volume window outside the width slider's range shows clamped, unchanged.
    m_fake->replyWith(QStringLiteral("buildMprVolume"), volume(5, 5000));
    // The volume's window of 5000 is above the width slider's maximum of 4000.
    DicomViewerWidgetState *state = open3d();
    QVERIFY(state);
    Panel3d *panel = state->view3d().panel();
    QVERIFY(panel->isVisible());
    QVERIFY(!shown(QStringLiteral("mprBar")));
    QVERIFY(!shown(QStringLiteral("bottomBar2d")));
    QVERIFY(panel->controls()->isVisible());
    QCOMPARE(panel->sizeText()->text(), QStringLiteral("Volume: 4×6×5  Spacing: 0.5×0.7×2.0mm"));
    QComboBox *mode = panel->modeBox();
    QCOMPARE(mode->count(), 2);
    QCOMPARE(mode->itemText(0), QStringLiteral("MIP"));
    QCOMPARE(mode->itemText(1), QStringLiteral("Volume"));
    QCOMPARE(mode->currentText(), QStringLiteral("MIP"));
    QVERIFY(!panel->presetBox()->isVisible());
    QCOMPARE(panel->hintText()->text(), QStringLiteral("Drag or use Az/El sliders  •  Pinch/slider for zoom"));

    QStringList buttons;
    for (QPushButton *button : panel->viewRow()->findChildren<QPushButton *>()) buttons << button->text();
    QCOMPARE(buttons, (QStringList{"Axial", "Coronal", "Sagittal", "Left", "Right", "Anterior", "Posterior"}));

    struct Range {
        const char *name;
        QSlider *slider;
        int minimum, maximum, value;
    };
    // Expected minimum, maximum and starting value for each slider; the width starts at 4000
    // because 5000 is clamped for display, while the model keeps 5000 as checked below.
    const Range ranges[] = {{"width", panel->widthSlider(), 1, 4000, 4000},
                            {"centre", panel->centreSlider(), -1000, 3000, 50},
                            {"azimuth", panel->azimuthSlider(), -180, 180, 0},
                            {"elevation", panel->elevationSlider(), -90, 90, 20},
                            {"zoom", panel->zoomSlider(), 50, 800, 100}};
    for (const Range &r : ranges) {
        QVERIFY2(r.slider, r.name);
        QCOMPARE(r.slider->minimum(), r.minimum);
        QCOMPARE(r.slider->maximum(), r.maximum);
        QCOMPARE(r.slider->value(), r.value);
    }
    QCOMPARE(state->_model->windowWidth3d, 5000.0);
    QCOMPARE(panel->azimuthText()->text(), QStringLiteral("0°"));
    QCOMPARE(panel->elevationText()->text(), QStringLiteral("20°"));
    // The zoom text shows the zoom slider's 100 as ×1.0.
    QCOMPARE(panel->zoomText()->text(), QStringLiteral("×1.0"));

    // Volume mode: the preset drop-down with the six presets, showing the model's.
    Q_EMIT mode->activated(1);
    // Activating index 1 switches to volume rendering and shows the preset box, whose selection
    // follows the model's preset, Muscle.
    QCOMPARE(state->_model->renderMode, VolumeRenderMode::volume);
    QComboBox *preset = panel->presetBox();
    QVERIFY(preset->isVisible());
    QStringList presets;
    for (int i = 0; i < preset->count(); ++i) presets << preset->itemText(i);
    QCOMPARE(presets, (QStringList{"MR Brain", "Soft Tissue", "Muscle", "Bone", "Lung", "Vessel"}));
    QCOMPARE(preset->currentText(), QStringLiteral("Muscle"));
    QCOMPARE(panel->hintText()->text(),
             QStringLiteral("Drag or use Az/El sliders  •  Pinch/slider for zoom  •  Preset controls color/opacity"));
}

void TestViewerMpr3dBar::panel3d_everyControlWorks()
{
    DicomViewerWidgetState *state = open3d();
    QVERIFY(state);
    const DicomViewerModel &m = *state->_model;
    Panel3d *panel = state->view3d().panel();
    m_fake->clearCalls();

    // Switching to volume mode sends one renderVolume; settle waits for it to finish so the next
    // count starts from a quiet state.
    Q_EMIT panel->modeBox()->activated(1);
    QTRY_COMPARE(m_fake->callCount(QStringLiteral("renderVolume")), 1);
    settle(state);
    QComboBox *preset = panel->presetBox();
    // Index 3 of the preset list is Bone; the model, the box and the next render's preset argument
    // all follow it.
    Q_EMIT preset->activated(3);
    QCOMPARE(m.volumePreset, QStringLiteral("Bone"));
    QCOMPARE(preset->currentText(), QStringLiteral("Bone"));
    QTRY_COMPARE(m_fake->callCount(QStringLiteral("renderVolume")), 2);
    QCOMPARE(m_fake->lastCall().values.value(QStringLiteral("preset")).toString(), QStringLiteral("Bone"));
    settle(state);

    QTest::mouseClick(panel->viewRow()->findChild<QPushButton *>(QStringLiteral("view3dPreset_Anterior")),
                      Qt::LeftButton);
    // The Anterior button sets the azimuth to 180, moves the slider and text with it, and costs
    // one more render, the third.
    QCOMPARE(m.azimuth, 180.0);
    QCOMPARE(panel->azimuthSlider()->value(), 180);
    QCOMPARE(panel->azimuthText()->text(), QStringLiteral("180°"));
    settle(state);
    QCOMPARE(m_fake->callCount(QStringLiteral("renderVolume")), 3);

    // The window and angle sliders: a burst of moves, one preview render after it.
    m_fake->clearCalls();
    // Seven slider moves in a row: the model takes each value at once but no call is sent until
    // the moves stop.
    for (int v : {500, 700, 900, 1100}) panel->widthSlider()->setValue(v);
    panel->centreSlider()->setValue(-200);
    panel->azimuthSlider()->setValue(-45);
    panel->elevationSlider()->setValue(-30);
    QCOMPARE(m.windowWidth3d, 1100.0);
    QCOMPARE(m.windowCenter3d, -200.0);
    QCOMPARE(m.azimuth, -45.0);
    QCOMPARE(m.elevation, -30.0);
    QCOMPARE(m_fake->calls().size(), 0);
    settle(state);
    // After the burst, one render carries the last values, with azimuth as rotationY, elevation as
    // rotationX, and preview set.
    QCOMPARE(m_fake->callCount(QStringLiteral("renderVolume")), 1);
    const FakeChannelHandler::Call call = m_fake->lastCall();
    QCOMPARE(call.values.value(QStringLiteral("windowWidth")).toDouble(), 1100.0);
    QCOMPARE(call.values.value(QStringLiteral("windowCenter")).toDouble(), -200.0);
    QCOMPARE(call.values.value(QStringLiteral("rotationY")).toDouble(), -45.0);
    QCOMPARE(call.values.value(QStringLiteral("rotationX")).toDouble(), -30.0);
    QCOMPARE(call.values.value(QStringLiteral("preview")).toBool(), true);
    QCOMPARE(panel->elevationText()->text(), QStringLiteral("-30°"));
    QCOMPARE(state->view3d().view()->windowLabel()->text(), QStringLiteral("WC: -200  WW: 1100"));

    // Back to MIP: the sliders' renders carry no preview flag.
    Q_EMIT panel->modeBox()->activated(0);
    // Back in MIP mode the preset box hides, and a slider's render goes to renderMip without a
    // preview key.
    QVERIFY(!panel->presetBox()->isVisible());
    settle(state);
    m_fake->clearCalls();
    panel->elevationSlider()->setValue(10);
    settle(state);
    QCOMPARE(m_fake->callCount(QStringLiteral("renderMip")), 1);
    QVERIFY(!m_fake->lastCall().keys.contains(QStringLiteral("preview")));
}

void TestViewerMpr3dBar::panel3d_zoomSlider_rendersOnRelease()
{
    DicomViewerWidgetState *state = open3d();
    QVERIFY(state);
    const DicomViewerModel &m = *state->_model;
    Panel3d *panel = state->view3d().panel();
    QSlider *zoom = panel->zoomSlider();
    m_fake->clearCalls();
    // A drag of the handle: the zoom follows, the render waits for the release.
    zoom->setSliderDown(true);
    // While the handle is held down, the zoom follows the value at slider / 100, so 320 gives 3.2
    // in the model, the text and the view, yet no render is sent.
    zoom->setValue(250);
    zoom->setValue(320);
    QCOMPARE(m.zoom3d, 3.2);
    QCOMPARE(panel->zoomText()->text(), QStringLiteral("×3.2"));
    QCOMPARE(state->view3d().view()->content().zoom, 3.2);
    QTest::qWait(60);
    QCOMPARE(m_fake->calls().size(), 0);
    // The release sends a single render for the final zoom.
    zoom->setSliderDown(false);
    settle(state);
    QCOMPARE(m_fake->callCount(QStringLiteral("renderMip")), 1);
    // A key step is a move and a release at once.
    m_fake->clearCalls();
    // A Left key press steps the slider by one, from 320 to 319, so the zoom becomes 3.19 and the
    // render follows without a separate release.
    QTest::keyClick(zoom, Qt::Key_Left);
    QCOMPARE(m.zoom3d, 3.19);
    settle(state);
    QCOMPARE(m_fake->callCount(QStringLiteral("renderMip")), 1);
}

void TestViewerMpr3dBar::panel3d_collapsed_onlyTheHandle_viewGainsHeight()
{
    DicomViewerWidgetState *state = open3d();
    QVERIFY(state);
    VolumeView *view = state->view3d().view();
    const int expandedHeight = view->height();
    Panel3d *panel = state->view3d().panel();
    QToolButton *handle = panel->handle();
    // The icon's cache key at 24 px is kept so that a changed arrow can be detected after the
    // collapse.
    const qint64 down = handle->icon().pixmap(24, 24).toImage().cacheKey();
    QTest::mouseClick(handle, Qt::LeftButton);
    QVERIFY(!state->view3d().panel3dExpanded());
    QVERIFY(handle->isVisible());
    QVERIFY(!panel->controls()->isVisible());
    // Collapsing hides the controls and leaves the handle; the view grows into the freed height,
    // and expanding restores it exactly.
    QTRY_VERIFY(view->height() > expandedHeight);
    QVERIFY(handle->icon().pixmap(24, 24).toImage().cacheKey() != down);
    QTest::mouseClick(handle, Qt::LeftButton);
    QVERIFY(state->view3d().panel3dExpanded());
    QVERIFY(panel->controls()->isVisible());
    // With the 900-pixel window, the expanded controls may be at most 450 pixels high.
    QTRY_COMPARE(view->height(), expandedHeight);
    // At most half the window high; the rest scrolls.
    QVERIFY(panel->controls()->height() <= m_env->window()->height() / 2);
}

QTEST_MAIN(TestViewerMpr3dBar)
#include "tst_viewer_mpr_3d_bar.moc"
