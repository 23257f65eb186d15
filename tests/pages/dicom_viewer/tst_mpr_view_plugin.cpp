// The MPR view against the real plug-in on series built in the test, and
// its annotations against the real store in a temporary folder.

#include "app/my_app.h"
#include "pages/dicom_viewer/dicom_viewer_state.h"
#include "pages/dicom_viewer/viewer_layout.h"
#include "pages/dicom_viewer/annotations/annotation_controller.h"
#include "pages/dicom_viewer/mpr/mpr_annotations.h"
#include "plugins/adaptive_viewport/display_features.h"
#include "shell/theme_controller.h"
#include "pages/dicom_viewer/dicom_viewer_widget.h"
#include "pages/dicom_viewer/mpr/mpr_controller.h"
#include "pages/dicom_viewer/mpr/mpr_geometry.h"
#include "pages/dicom_viewer/mpr/mpr_view.h"
#include "plugins/dcmtk_bridge/native/plugin_host.h"
#include "plugins/dcmtk_bridge/sync_wait.h"
#include "services/annotation_storage_service.h"
#include "services/recent_files_manager.h"
#include "shell/nav/router.h"
#include "support/viewer_harness.h"
#include "support/store_lock.h"
#include "support/volume_fixtures.h"

#include <QRegularExpression>
#include <QStyleHints>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

using namespace volume_fixtures;

namespace {
// An anisotropic phantom: 24 x 20 x 16 voxels of 0.8 x 1.0 x 2.0 mm, a ball at voxel (6, 5, 11).
constexpr double Sx = 0.8, Sy = 1.0, Sz = 2.0;
// The ball's centre in millimetres is (Bx * Sx, By * Sy, Bz * Sz) = (4.8, 5.0, 22.0); the counts
// also fix the expected middle slices and the plane slice counts checked below.
constexpr int Nx = 24, Ny = 20, Nz = 16;
constexpr int Bx = 6, By = 5, Bz = 11;
// Every row these tests seed, save or read back from the store is keyed under this one study UID.
const QString study = QStringLiteral("1.2.826.0.1.3680043.9.7133.2.1");

// Takes a position in millimetres from the first voxel and gives 1000 inside a 2.3 mm sphere and
// -1000 outside. Traced per axis: x reaches two voxels each way (1.6 mm in, 2.4 mm out), y two
// (2.0 mm), z one slice (2.0 mm in, 4.0 mm out), so voxel (6, 5, 11) is bright and far corners are
// dark.
double ball(const Vec3 &p)
{
    const double dx = p[0] - Bx * Sx, dy = p[1] - By * Sy, dz = p[2] - Bz * Sz;
    return std::sqrt(dx * dx + dy * dy + dz * dz) <= 2.3 ? 1000.0 : -1000.0;
}

// Slices start at the origin and step Sz along z, so a series of `slices` files is Nx by Ny with
// `slices` axial positions; the tests build it with 2, 3 or Nz slices.
SeriesSpec axialSeries(int slices)
{
    SeriesSpec s;
    s.phantom = ball;
    s.columns = Nx;
    s.rows = Ny;
    s.columnSpacing = Sx;
    s.rowSpacing = Sy;
    s.positions = slicePositions({0, 0, 0}, {0, 0, Sz}, slices);
    return s;
}

// An absent image gives -1, so a "> 200" check keeps failing, and a QTRY loop keeps waiting, until
// the plane's image has arrived.
int grey(const std::optional<QImage> &image, int x, int y)
{
    return image ? qGray(image->pixel(x, y)) : -1;
}

// Builds a text row stored under the MPR key for this plane and slice, so the view finds it where
// it would store its own drawing on that slice.
AnnotationData seeded(const QString &text, int plane, int slice)
{
    AnnotationData row;
    row.sopInstanceUid = AnnotationData::mprKey(study, plane, slice);
    row.studyInstanceUid = study;
    row.tool = AnnotationTool::text;
    row.colorValue = 0xFFFFFFFF;
    row.strokeWidth = 2;
    row.points = {QPointF(0.5, 0.5)};
    row.text = text;
    row.mprPlane = plane;
    row.mprSliceIndex = slice;
    return row;
}

// Blocks until the store answers, so each call sees what has been written so far and may change
// while an asynchronous save is still pending.
QList<AnnotationData> storedRows(int plane, int slice)
{
    return syncWait(AnnotationStorageService::instance().loadMprAnnotations(study, plane, slice));
}

}  // namespace

// Each test gets a fresh harness and temporary folder with the Nz-slice phantom from init; cleanup
// closes any page still open before the harness is destroyed.
class TestMprViewPlugin : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void fileCounts_twoNoVolume_threeAtTheMiddle();
    void multiFrame_threeBuild_twoNot();
    void colourFiles_refused_stay2D();
    void phantom_whereThePlaneTableSaysAndLabels();

    void drawnLine_savedWithItsKey_loadedWhenReopened();
    void undoOnOneSlice_redoOnTheNext_allRemovedDeletesRows();
    void threeRoads_keepTheSeededRows();
    void deleteAfterSliceChange_removesNothing();
    void shownInEveryLayoutAndTheme();

private:
    DicomViewerWidgetState *open(const QStringList &files);
    DicomViewerWidgetState *openBuilt(const QStringList &files);
    void closePage();
    MprPanel *panel(int plane);
    void maximise(int plane);
    void drag(int plane, QPointF from, QPointF to);

    // Reset per test in init, and the harness is given &m_page so it can fill in the page it
    // opens.
    std::unique_ptr<ViewerHarness> m_env;
    std::unique_ptr<QTemporaryDir> m_dir;
    // A QPointer turns null once the page is destroyed, which lets cleanup skip closing a page a
    // test already closed.
    QPointer<DicomViewerWidget> m_page;
    QStringList m_series;
};

void TestMprViewPlugin::init()
{
    m_env = std::make_unique<ViewerHarness>(ViewerHarness::Channel::plugin, &m_page);
    m_dir = std::make_unique<QTemporaryDir>();
    QDir().mkpath(m_dir->filePath(QStringLiteral("series")));
    // Slices go into their own "series" sub-folder so later tests can write other files into the
    // temporary folder without mixing them into this series.
    m_series = writeSeries(m_dir->filePath(QStringLiteral("series")), axialSeries(Nz));
    m_env->window()->resize(700, 900);
}

void TestMprViewPlugin::cleanup()
{
    // Only when the page still exists; closing again would fail the QVERIFY inside closePage.
    if (m_page) closePage();
    m_env.reset();
}

DicomViewerWidgetState *TestMprViewPlugin::open(const QStringList &files)
{
    // A single file is opened alone with an empty series list; two or more pass the whole list
    // alongside the first file.
    return m_env->open({files.first(), files.size() > 1 ? files : QStringList(), {}});
}

DicomViewerWidgetState *TestMprViewPlugin::openBuilt(const QStringList &files)
{
    DicomViewerWidgetState *state = open(files);
    // Returns null on any failed wait, so every caller checks with QVERIFY(state) before touching
    // the model.
    if (!state || !m_env->wait(ViewerHarness::Wait::planes)) return nullptr;
    // Twenty is Ny, one thumbnail per coronal slice; waiting for those and for loading to stop
    // means every plane is ready before the test goes on.
    if (!m_env->waitUntil(QStringLiteral("the coronal plane's 20 thumbnails"),
                          [&] { return state->mpr()._coronalThumbnails.size() == 20 && !state->_model->isLoading; }))
        return nullptr;
    return state;
}

void TestMprViewPlugin::closePage()
{
    // QVERIFY here only returns from this helper; a failure is still recorded for the running
    // test.
    QVERIFY(m_env->closePage());
}

MprPanel *TestMprViewPlugin::panel(int plane)
{
    // Null when no MprView is shown, for example before a volume is built.
    MprView *view = m_page->findChild<MprView *>();
    return view ? view->panel(plane) : nullptr;
}

void TestMprViewPlugin::maximise(int plane)
{
    MprPanel *p = panel(plane);
    // A double click at the image centre toggles maximise, so calling this twice on one panel
    // restores the layout. The wait past the double-click interval keeps the next click from
    // pairing with this one.
    QTest::mouseDClick(p, Qt::LeftButton, {}, p->imageBox().center().toPoint());
    QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 30);
}

// A mouse drag on the maximised panel's drawing overlay, in fractions of its box.
void TestMprViewPlugin::drag(int plane, QPointF from, QPointF to)
{
    // Asserts the overlay is visible first, since a drag on a hidden overlay would draw nothing
    // and later checks would fail less clearly.
    MprAnnotationGestureOverlay *overlay = panel(plane)->overlay();
    QVERIFY(overlay->isVisible());
    const QSizeF size = overlay->size();
    // Fractions become whole pixels by truncation, so (0.25, 0.5) on a 400 x 300 overlay is (100,
    // 150).
    const auto at = [&](QPointF f) { return QPoint(int(f.x() * size.width()), int(f.y() * size.height())); };
    QTest::mousePress(overlay, Qt::LeftButton, {}, at(from));
    // The move to the midpoint gives the gesture an update between press and release, not only its
    // two ends.
    QTest::mouseMove(overlay, at((from + to) / 2));
    QTest::mouseMove(overlay, at(to));
    QTest::mouseRelease(overlay, Qt::LeftButton, {}, at(to));
}

void TestMprViewPlugin::fileCounts_twoNoVolume_threeAtTheMiddle()
{
    // Two files are too few for a volume; the 200 ms wait gives a build the chance to start before
    // its absence is asserted.
    DicomViewerWidgetState *state = open(m_series.mid(0, 2));
    QTRY_VERIFY_WITH_TIMEOUT(state->_model->currentImage, 20000);
    QTest::qWait(200);
    QVERIFY(!state->_model->volumeId);
    QVERIFY(!state->_model->mprMode);
    closePage();

    QDir().mkpath(m_dir->filePath(QStringLiteral("three")));
    // Three slices do build, and each plane starts at its middle: 3 / 2 = 1 axially, 24 / 2 = 12
    // sagittal, 20 / 2 = 10 coronal.
    state = openBuilt(writeSeries(m_dir->filePath(QStringLiteral("three")), axialSeries(3)));
    QVERIFY(state);
    const DicomViewerModel &m = *state->_model;
    QCOMPARE(m.volumeDepth, 3);
    QCOMPARE(m.axialSlice, 1);
    QCOMPARE(m.sagittalSlice, Nx / 2);
    QCOMPARE(m.coronalSlice, Ny / 2);
    QCOMPARE(m.voxelSpacingX, Sx);
    QCOMPARE(m.voxelSpacingZ, Sz);
}

void TestMprViewPlugin::multiFrame_threeBuild_twoNot()
{
    SeriesSpec two = axialSeries(2);
    // The same frame counts as in the file test, but in one multi-frame file: two frames stay 2D
    // and three build a volume.
    const QString twoFrames = writeMultiFrame(m_dir->filePath(QStringLiteral("two.dcm")), two);
    DicomViewerWidgetState *state = open({twoFrames});
    QTRY_VERIFY_WITH_TIMEOUT(!state->_model->isLoading && state->_model->currentImage, 20000);
    QCOMPARE(state->_model->totalFrames, 2);
    QTest::qWait(200);
    QVERIFY(!state->_model->volumeId);
    closePage();

    const QString threeFrames = writeMultiFrame(m_dir->filePath(QStringLiteral("three.dcm")), axialSeries(3));
    state = open({threeFrames});
    QTRY_VERIFY_WITH_TIMEOUT(state->_model->mprMode && state->_model->axialImage, 20000);
    QCOMPARE(state->_model->volumeDepth, 3);
    QCOMPARE(state->_model->axialSlice, 1);
}

void TestMprViewPlugin::colourFiles_refused_stay2D()
{
    QStringList colour;
    for (int i = 0; i < 3; ++i) colour << writeColour(m_dir->filePath(QStringLiteral("rgb%1.dcm").arg(i)));
    // QTest fails the test if this debug message never comes, so the refusal is checked to have
    // been logged, not only to have left no volume.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^\\[MPR\\] buildMprVolume failed for 3 file\\(s\\): .+")));
    DicomViewerWidgetState *state = open(colour);
    QTRY_VERIFY_WITH_TIMEOUT(state->_model->currentImage && !state->_model->isLoading, 20000);
    // Waiting for mprBuilding to fall makes the mprMode check come after the build attempt has
    // ended.
    QTRY_VERIFY_WITH_TIMEOUT(!state->_model->mprBuilding, 20000);
    QTest::qWait(100);
    QVERIFY(!state->_model->mprMode);
    QVERIFY(!state->_model->volumeId);
}

void TestMprViewPlugin::phantom_whereThePlaneTableSaysAndLabels()
{
    DicomViewerWidgetState *state = openBuilt(m_series);
    QVERIFY(state);
    DicomViewerModel &m = *state->_model;
    // Middle slices of the Nz-slice phantom: 16 / 2, 24 / 2 and 20 / 2.
    QCOMPARE(m.axialSlice, 8);
    QCOMPARE(m.sagittalSlice, 12);
    QCOMPARE(m.coronalSlice, 10);
    // Plane 0 is axial, 1 sagittal and 2 coronal, as the slice fields checked below show; each is
    // moved to the ball's index on its own axis.
    state->mpr()._setMprSlice(0, Bz);
    state->mpr()._setMprSlice(1, Bx);
    state->mpr()._setMprSlice(2, By);
    QTRY_VERIFY_WITH_TIMEOUT(grey(m.axialImage, Bx, By) > 200, 5000);
    // Sagittal and coronal images put the last axial slice on the top row, so slice 11 appears at
    // row Nz - 1 - Bz = 4.
    QTRY_VERIFY_WITH_TIMEOUT(grey(m.sagittalImage, By, Nz - 1 - Bz) > 200, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(grey(m.coronalImage, Bx, Nz - 1 - Bz) > 200, 5000);
    // Upside down would be dark: the last axial slice is the top row.
    QCOMPARE(m.sagittalImage->size(), QSize(Ny, Nz));
    // Row 11 unflipped would be slice 4, 14 mm from the ball's centre, so it must be dark.
    QVERIFY(grey(m.sagittalImage, By, Bz) < 50);
    QVERIFY(grey(m.axialImage, Nx - 1, Ny - 1) < 50);

    // The panel's slice plus one is the 1-based number it shows, compared with Bz + 1.
    QCOMPARE(panel(0)->content().slice + 1, Bz + 1);
    QCOMPARE(panel(0)->content().count, Nz);
    QCOMPARE(panel(1)->content().count, Nx);
    QCOMPARE(panel(2)->content().count, Ny);
    // The boxes keep the millimetre shape: coronal is 19.2 mm across and 32 mm down.
    const QRectF coronal = panel(2)->imageBox();
    // Expected width over height is (24 * 0.8) / (16 * 2.0) = 0.6, with 2 % allowed for rounding
    // of the box.
    QVERIFY(std::abs(coronal.width() / coronal.height() - (Nx * Sx) / (Nz * Sz)) < 0.02);
}

void TestMprViewPlugin::drawnLine_savedWithItsKey_loadedWhenReopened()
{
    DicomViewerWidgetState *state = openBuilt(m_series);
    QVERIFY(state);
    DicomViewerModel &m = *state->_model;
    maximise(1);
    QCOMPARE(m.maximizedPanel, 1);
    state->annotations()._toggleAnnotation();
    QVERIFY(m.annotationMode);
    state->annotations()._selectTool(AnnotationTool::line);
    QTest::qWait(20);
    drag(1, QPointF(0.25, 0.5), QPointF(0.75, 0.5));

    // Keys are "plane:slice", so the sagittal middle slice is "1:12".
    const QString key = QStringLiteral("1:%1").arg(m.sagittalSlice);
    QCOMPARE(state->mprAnnotations().paths().value(key).size(), 1);
    const DrawnPathPtr line = state->mprAnnotations().paths().value(key).first();
    QCOMPARE(line->tool, AnnotationTool::line);
    QCOMPARE(line->points.size(), 2);
    QVERIFY(std::abs(line->points.first().x() - 0.25) < 0.02 && std::abs(line->points.last().x() - 0.75) < 0.02);
    QVERIFY(std::abs(line->points.first().y() - 0.5) < 0.02);
    // After a stroke the tool returns to select with the new path, index 0, selected.
    QCOMPARE(m.currentTool, AnnotationTool::select);
    QCOMPARE(state->mprAnnotations().layer().selection(), IndexSet{0});

    // Nothing is stored before the 2 s have passed; then one row with the MPR key.
    QTest::qWait(500);
    // Half a second in, the store still has no row for the slice.
    QVERIFY(storedRows(1, int(m.sagittalSlice)).isEmpty());
    // Done once the layer is no longer dirty and the slice is marked as annotated.
    QTRY_VERIFY_WITH_TIMEOUT(!state->mprAnnotations().layer().isDirty() && state->mprAnnotations().annotatedSlices().contains(key), 4000);
    const QList<AnnotationData> rows = storedRows(1, int(m.sagittalSlice));
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().sopInstanceUid, AnnotationData::mprKey(study, 1, int(m.sagittalSlice)));
    QCOMPARE(rows.first().studyInstanceUid, std::optional<QString>(study));
    QCOMPARE(rows.first().mprPlane, std::optional<int>(1));
    QCOMPARE(rows.first().mprSliceIndex, std::optional<int>(int(m.sagittalSlice)));
    QCOMPARE(rows.first().points, line->points);
    QVERIFY(panel(1)->content().marked);
    closePage();

    // Reopened: the marker comes with the volume, the annotation when annotation mode turns on.
    state = openBuilt(m_series);
    QVERIFY(state);
    QTRY_VERIFY(state->mprAnnotations().annotatedSlices().contains(key));
    QVERIFY(panel(1)->content().marked);
    // Marker present but no paths yet: paths only load after annotation mode is switched on.
    QVERIFY(state->mprAnnotations().paths().isEmpty());
    maximise(1);
    state->annotations()._toggleAnnotation();
    QTRY_COMPARE(state->mprAnnotations().paths().value(key).size(), 1);
    QCOMPARE(state->mprAnnotations().paths().value(key).first()->points, line->points);
    QVERIFY(panel(1)->content().annotations.has_value());
}

void TestMprViewPlugin::undoOnOneSlice_redoOnTheNext_allRemovedDeletesRows()
{
    DicomViewerWidgetState *state = openBuilt(m_series);
    QVERIFY(state);
    DicomViewerModel &m = *state->_model;
    maximise(0);
    // Moves to slice 10 after maximising, so the rectangle is keyed "0:10".
    state->mpr()._setMprSlice(0, 10);
    state->annotations()._toggleAnnotation();
    state->annotations()._selectTool(AnnotationTool::rectangle);
    drag(0, QPointF(0.2, 0.2), QPointF(0.4, 0.4));
    QCOMPARE(state->mprAnnotations().paths().value(QStringLiteral("0:10")).size(), 1);
    // Saves at once instead of waiting for the delayed save.
    state->mprAnnotations()._saveMprAnnotationsNow();
    QTRY_COMPARE(storedRows(0, 10).size(), 1);
    QTRY_VERIFY(state->mprAnnotations().annotatedSlices().contains(QStringLiteral("0:10")));

    // Undo clears slice 10, and the redo after the slice change lands on slice 11, the current
    // one.
    state->annotations()._undoAnnotation();
    QVERIFY(state->mprAnnotations().paths().value(QStringLiteral("0:10")).isEmpty());
    state->mpr()._setMprSlice(0, 11);
    QCOMPARE(m.axialSlice, 11);
    state->annotations()._redoAnnotation();
    QCOMPARE(state->mprAnnotations().paths().value(QStringLiteral("0:11")).size(), 1);
    state->mprAnnotations()._saveMprAnnotationsNow();
    // All removed from 10: its rows and its marker go; 11 has them now.
    QTRY_COMPARE(storedRows(0, 11).size(), 1);
    QTRY_VERIFY(storedRows(0, 10).isEmpty());
    QTRY_VERIFY(!state->mprAnnotations().annotatedSlices().contains(QStringLiteral("0:10")));
    // Each slice's marker follows its own save's answer, which may come later.
    QTRY_VERIFY(state->mprAnnotations().annotatedSlices().contains(QStringLiteral("0:11")));
    // The store itself, not just the view, lists only slice 11 as annotated.
    const QSet<QString> marked = syncWait(AnnotationStorageService::instance().allAnnotatedMprSlices(study));
    QCOMPARE(marked, QSet<QString>{QStringLiteral("0:11")});
}

void TestMprViewPlugin::threeRoads_keepTheSeededRows()
{
    AnnotationStorageService &store = AnnotationStorageService::instance();
    // Two axial slices, 3 and 5, already hold a text row before the page opens.
    syncWait(store.saveMprAnnotations(study, 0, 3, {seeded(QStringLiteral("three"), 0, 3)}));
    syncWait(store.saveMprAnnotations(study, 0, 5, {seeded(QStringLiteral("five"), 0, 5)}));
    DicomViewerWidgetState *state = openBuilt(m_series);
    QVERIFY(state);
    DicomViewerModel &m = *state->_model;

    // Road one: annotation mode on, leave the panel, cross-link to a stored
    // slice, maximise again and draw: that slice is read before it is written.
    maximise(0);
    state->annotations()._toggleAnnotation();
    // The second double click restores the layout while annotation mode stays on.
    maximise(0);
    QCOMPARE(m.maximizedPanel, -1);
    QVERIFY(m.annotationMode);
    const qint64 top = m.volumeDepth - 1;
    // The vertical fraction is flipped: top is 15, and (15 - 3) / 15 = 0.8 selects axial slice 15
    // - 0.8 * 15 = 3.
    state->mpr()._onMprCrossLink(1, 0.5, double(top - 3) / double(top));  // axial slice 3 from the sagittal panel
    QCOMPARE(m.axialSlice, 3);
    maximise(0);
    state->annotations()._selectTool(AnnotationTool::line);
    drag(0, QPointF(0.1, 0.1), QPointF(0.3, 0.1));
    state->mprAnnotations()._saveMprAnnotationsNow();
    // Two rows: the seeded text first, then the new line, so the seeded row was read before the
    // slice was written.
    QTRY_COMPARE_WITH_TIMEOUT(storedRows(0, 3).size(), 2, 4000);
    QCOMPARE(storedRows(0, 3).first().text, std::optional<QString>(QStringLiteral("three")));

    // Roads two and three: redo, clear and a drawing before the slice's rows
    // have come; the rows go first, then the new marks.
    state->annotations()._undoAnnotation();
    QCOMPARE(state->mprAnnotations().layer().redoStack().size(), 1);
    // The panel is maximised from the step above, so this restores the layout before cross-linking
    // to slice 5.
    maximise(0);
    state->mpr()._onMprCrossLink(1, 0.5, double(top - 5) / double(top));
    QCOMPARE(m.axialSlice, 5);
    // Its load starts here and waits on the lock until the edits below are
    // made (a synthesised double click may run the event loop, so it is
    // called directly).
    StoreLock lock(store.databasePath());
    QVERIFY(lock.locked());
    panel(0)->onDoubleTap();
    QCOMPARE(m.maximizedPanel, 0);
    // Slice 5's stored rows have not arrived while the lock is held.
    QVERIFY(!state->mprAnnotations().paths().contains(QStringLiteral("0:5")));
    state->annotations()._redoAnnotation();
    state->annotations()._clearAnnotations();
    state->annotations()._redoAnnotation();
    state->annotations()._selectTool(AnnotationTool::arrow);
    // Pixel positions in a 100 x 100 box, so the arrow runs from (0.05, 0.05) to (0.5, 0.5) as
    // fractions.
    state->mprAnnotations()._onMprAnnotationPanStart(QPointF(5, 5), QSizeF(100, 100));
    state->mprAnnotations()._onMprAnnotationPanUpdate(QPointF(50, 50), QSizeF(100, 100));
    state->mprAnnotations()._onMprAnnotationPanEnd(0);
    // Closed at once: the close's save reads the slice's rows itself, after the page is gone.
    state->dispose();
    closePage();
    lock.release();
    // Three rows: the seeded text, the redone line and the arrow, in that order.
    QTRY_COMPARE_WITH_TIMEOUT(storedRows(0, 5).size(), 3, 4000);
    const QList<AnnotationData> five = storedRows(0, 5);
    QCOMPARE(five.at(0).text, std::optional<QString>(QStringLiteral("five")));
    QCOMPARE(five.at(1).tool, AnnotationTool::line);
    QCOMPARE(five.at(2).tool, AnnotationTool::arrow);
    // Only the seeded row remains on slice 3 after the undo moved the line away.
    QCOMPARE(storedRows(0, 3).size(), 1);  // the undone line left slice 3
}

void TestMprViewPlugin::deleteAfterSliceChange_removesNothing()
{
    AnnotationStorageService &store = AnnotationStorageService::instance();
    // A seeded row on coronal slice 11; the circle below is drawn on the starting coronal slice,
    // 10.
    syncWait(store.saveMprAnnotations(study, 2, 11, {seeded(QStringLiteral("eleven"), 2, 11)}));
    DicomViewerWidgetState *state = openBuilt(m_series);
    QVERIFY(state);
    maximise(2);
    state->annotations()._toggleAnnotation();
    state->annotations()._selectTool(AnnotationTool::circle);
    drag(2, QPointF(0.5, 0.5), QPointF(0.6, 0.5));
    QCOMPARE(state->mprAnnotations().layer().selection(), IndexSet{0});
    // Changing slice clears the selection and loads the seeded row on 11.
    state->mpr()._setMprSlice(2, 11);
    QTRY_COMPARE(state->mprAnnotations().paths().value(QStringLiteral("2:11")).size(), 1);
    QVERIFY(state->mprAnnotations().layer().selection().isEmpty());
    // With nothing selected, delete must leave the seeded row in place.
    state->annotations()._deleteSelected();
    QCOMPARE(state->mprAnnotations().paths().value(QStringLiteral("2:11")).size(), 1);
    state->mprAnnotations()._saveMprAnnotationsNow();
    // The wait gives any save time to land before the store is checked.
    QTest::qWait(300);
    QCOMPARE(storedRows(2, 11).size(), 1);
}

// With VELMORA_SCREENSHOT_DIR set, the window as shown is saved there.
static void saveShot(QWidget *widget, const QString &name)
{
    // Without the variable set, no wait and no file.
    const QString dir = qEnvironmentVariable("VELMORA_SCREENSHOT_DIR");
    if (dir.isEmpty()) return;
    // Lets the last layout change paint before the grab.
    QTest::qWait(100);
    widget->window()->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

void TestMprViewPlugin::shownInEveryLayoutAndTheme()
{
    // The raw pointer is kept to change features later, after ownership moves to the global
    // source.
    auto features = std::make_unique<FixedDisplayFeatures>();
    FixedDisplayFeatures *source = features.get();
    DisplayFeatureSource::setInstance(std::move(features));
    for (ThemeMode mode : {ThemeMode::Light, ThemeMode::Dark}) {
        // The system brightness is light, so the Dark round differs only by the explicit theme
        // mode.
        MyAppState app([] { return Brightness::Light; });
        app.setThemeMode(mode);
        // Waits for the theme fade to finish before opening the page.
        QTest::qWait(ThemeController::themeFadeMs + 50);
        const QString theme = mode == ThemeMode::Light ? QStringLiteral("light") : QStringLiteral("dark");
        m_env->window()->resize(900, 1000);
        DicomViewerWidgetState *state = openBuilt(m_series);
        QVERIFY(state);
        state->mpr()._setMprSlice(0, Bz);
        state->mpr()._setMprSlice(1, Bx);
        state->mpr()._setMprSlice(2, By);
        QTRY_VERIFY(grey(state->_model->axialImage, Bx, By) > 200);
        for (QSize size : {QSize(900, 1000), QSize(420, 760)}) {
            m_env->window()->resize(size);
            QTest::qWait(30);
            // The panels stay black in either theme.
            const QImage shot = panel(0)->grab().toImage();
            // A pixel two in from the left at mid-height must be near black in both sizes and
            // themes.
            QVERIFY(QColor(shot.pixel(2, shot.height() / 2)).lightness() < 16);
            saveShot(m_page, QStringLiteral("mpr_three_%1_%2").arg(theme, size.width() > 600 ? "wide" : "narrow"));
        }
        m_env->window()->resize(900, 1000);
        // A half-opened fold across the full width at y 480 to 500 should switch on the tabletop
        // layout.
        source->setFeatures({{DisplayFeature::Type::Fold, DisplayFeature::State::HalfOpened, QRectF(0, 480, 900, 20)}});
        QTRY_VERIFY(state->viewerLayout()._tabletopActive);
        QTest::qWait(30);
        QVERIFY(panel(0)->isVisible());
        saveShot(m_page, QStringLiteral("mpr_tabletop_") + theme);
        // With no features the tabletop layout must turn off again before annotating.
        source->setFeatures({});
        QTRY_VERIFY(!state->viewerLayout()._tabletopActive);

        // The sagittal panel is on slice Bx, so the three shapes are keyed "1:6".
        maximise(1);
        state->annotations()._toggleAnnotation();
        state->annotations()._selectTool(AnnotationTool::ruler);
        drag(1, QPointF(0.2, 0.3), QPointF(0.8, 0.3));
        state->annotations()._selectTool(AnnotationTool::measureCircle);
        drag(1, QPointF(0.5, 0.6), QPointF(0.5, 0.75));
        state->annotations()._selectTool(AnnotationTool::arrow);
        drag(1, QPointF(0.2, 0.9), QPointF(0.4, 0.8));
        // The second round finds the first round's three stored.
        QCOMPARE(state->mprAnnotations().paths().value(QStringLiteral("1:%1").arg(Bx)).size(), mode == ThemeMode::Light ? 3 : 6);
        saveShot(m_page, QStringLiteral("mpr_maximised_annotated_") + theme);
        closePage();
    }
    // Clears the global feature source.
    DisplayFeatureSource::setInstance(nullptr);
}

QTEST_MAIN(TestMprViewPlugin)
#include "tst_mpr_view_plugin.moc"
