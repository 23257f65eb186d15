/*
 * Tests for the DICOM viewer page, each opened through a harness whose channel is a fake that can
 * answer, fail or hold named calls. A test routes to the page with a query and optional extra
 * arguments, then edits the model behind state(), calls build() to refresh the views, and checks
 * widgets, the transformation controller's matrix, the pointer gesture or what storage and the
 * fake received. init makes a fresh harness and window for every test and cleanup drops it. m_page
 * is a guarded pointer, so after a router pop a test can wait for it to turn null. The helpers
 * assume open() has succeeded before state(), showImage() or canvas() are used.
 */
#include "app/my_app.h"
#include "shell/theme_controller.h"
#include "pages/dicom_viewer/dicom_viewer_state.h"
#include "pages/dicom_viewer/viewer_layout.h"
#include "pages/dicom_viewer/annotations/annotation_controller.h"
#include "pages/dicom_viewer/dicom_viewer_widget.h"
#include "pages/dicom_viewer/video/video_view.h"
#include "pages/dicom_viewer/image/frame_pixmaps.h"
#include "pages/dicom_viewer/image/image_canvas.h"
#include "pages/dicom_viewer/mpr/mpr_view.h"
#include "pages/dicom_viewer/image/transformation_controller.h"
#include "pages/dicom_viewer/image/viewer_area.h"
#include "pages/dicom_viewer/image/viewer_controls.h"
#include "plugins/adaptive_viewport/display_features.h"
#include "plugins/adaptive_viewport/tabletop_layout.h"
#include "plugins/dcmtk_bridge/sync_wait.h"
#include "services/annotation_storage_service.h"
#include "services/recent_files_manager.h"
#include "shell/nav/router.h"
#include "support/fake_channel_handler.h"
#include "support/viewer_harness.h"
#include "support/video_fixtures.h"

#include <QApplication>
#include <QScrollArea>
#include <QtTest>

#include <cmath>

Q_DECLARE_METATYPE(ViewerArea::Case)

namespace {
// Builds a frame whose red channel steps by 4 per column and green by 5 per row, both wrapping at
// 256, with blue fixed at 128. At the default 64 by 48 the largest values are 252 and 235, so
// nothing wraps. Only the size and content matter to the tests: a 32 by 32 call gives a frame that
// differs from the default one.
QImage testImage(int w = 64, int h = 48)
{
    QImage image(w, h, QImage::Format_RGBA8888);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) image.setPixel(x, y, qRgba(x * 4 % 256, y * 5 % 256, 128, 255));
    return image;
}

// With VELMORA_SCREENSHOT_DIR set, the window as shown is saved there.
void saveShot(QWidget *widget, const QString &name)
{
    const QString dir = qEnvironmentVariable("VELMORA_SCREENSHOT_DIR");
    if (dir.isEmpty()) return;
    // Gives queued paint and layout events 50 ms to run, so the grab shows the most recent build
    // and not an earlier frame.
    QTest::qWait(50);
    widget->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// Compares with an absolute margin of 1e-6. Scales and mapped points come from matrix products
// such as 1.25 times a scale, which need not match an exact literal.
bool close(double a, double b)
{
    return std::abs(a - b) < 1e-6;
}
}  // namespace

class TestDicomViewerPage : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void route_nothingShowsNoImageLoaded();
    void route_emptyListOpensTheSingleFile();
    void route_seriesRecordsRecentFilesInOrder();
    void imageArea_cases();
    void viewerSize_followsTheLayout();
    void zoomButtons_keepTheAreaCentre();
    void wheel_zoomsAroundTheCursorWithinLimits();
    void drag_pansOnlyOutsideAnnotationAndWlMode();
    void badge_clickResets();
    void touch_pinchZoomsAndALostPointerEndsTracking();
    void frame_convertedOncePerImage();
    void systemBack_refusedInAnnotationAndWlMode();
    void fullscreen_doubleClickInAndOut_keepsTheMatrix();
    void fullscreen_doubleClickLeavesWhateverShows_data();
    void fullscreen_doubleClickLeavesWhateverShows();
    void tabletop_movesViewsAndHidesPillAndBadge();
    void close_savesDirtyMarksAndFreesTheVolumeOnce();
    void close_withoutUidSavesNothing();
    void theme_viewerStaysBlack();

private:
    // Returns null when the route does not open, so QVERIFY(open()) stops the test before any
    // state() call can dereference a missing page.
    DicomViewerWidget *open(const QVariantMap &query = {}, const QVariant &extra = {});
    DicomViewerWidgetState *state() const { return m_page->state(); }
    // Puts the test frame in the model and rebuilds. The 1 ms wait lets show and resize events
    // run, because the viewer size and widget visibility checked afterwards depend on them.
    void showImage()
    {
        state()->_model->currentImage = testImage();
        state()->build();
        QTest::qWait(1);
    }
    // Reaches the image canvas through the layout's views. It is valid only while a page is open.
    ImageCanvas *canvas() const { return state()->viewerLayout().views().area->image->canvas; }

    // Owns the window, the router and the fake channel. Resetting it in cleanup closes everything
    // the test opened.
    std::unique_ptr<ViewerHarness> m_env;
    // Points into m_env, so it must not outlive it; cleanup clears it right after the reset.
    FakeChannelHandler *m_fake = nullptr;  // the harness's
    // Turns null by itself once the router pops and destroys the page. The close tests wait on
    // exactly that.
    QPointer<DicomViewerWidget> m_page;
};

void TestDicomViewerPage::init()
{
    // The harness gets the address of m_page and fills it in when a route opens; open() reads it
    // back from there.
    m_env = std::make_unique<ViewerHarness>(ViewerHarness::Channel::fake, &m_page);
    m_fake = &m_env->fake();
    // Gives freeMprVolume an empty default reply so any test that frees a volume gets an answer.
    // The close test replaces it with a failure and holds it.
    m_fake->replyWith(QStringLiteral("freeMprVolume"), QVariant());
    // Key clicks, the mouse Back button and grab changes go to the active window. The wait makes
    // sure it really is active before any test sends input.
    m_env->window()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_env->window()));
}

void TestDicomViewerPage::cleanup()
{
    // The harness goes first; the fake pointer into it is cleared only afterwards so it never
    // dangles across tests.
    m_env.reset();
    m_fake = nullptr;
}

DicomViewerWidget *TestDicomViewerPage::open(const QVariantMap &query, const QVariant &extra)
{
    return m_env->openRoute(query, extra) ? m_page.data() : nullptr;
}

void TestDicomViewerPage::route_nothingShowsNoImageLoaded()
{
    QVERIFY(open());
    QVERIFY(!m_page->filePath && !m_page->filePaths);
    // With no path and no series the area falls back to its text case with the fixed message.
    QCOMPARE(state()->viewerLayout().views().area->shownCase(), ViewerArea::Case::text);
    QCOMPARE(state()->viewerLayout().views().area->text(), QStringLiteral("No image loaded"));
    QVERIFY(state()->viewerLayout().views().area->textLabel->isVisible());
    QCOMPARE(state()->viewerLayout().views().area->textLabel->textFormat(), Qt::PlainText);
    QVERIFY(state()->_model->seriesFiles.isEmpty());
    // The recent-file count checks here and in the route tests assume each test starts from an
    // empty list, and opening nothing records nothing.
    QVERIFY(RecentFilesManager::instance().files().isEmpty());
    // The info text of a file shows in place of the image, as plain text.
    state()->_model->dicomInfo = QStringLiteral("<b>Modality:</b> CT");
    // Because the label is plain text, the tags in the info string come back unchanged and are not
    // rendered.
    state()->build();
    QCOMPARE(state()->viewerLayout().views().area->text(), QStringLiteral("<b>Modality:</b> CT"));
}

void TestDicomViewerPage::route_emptyListOpensTheSingleFile()
{
    // An empty filePaths list in the extra arguments does not count as a series, so the single
    // filePath from the query is opened and the serverId passes through as given.
    QVERIFY(open({{QStringLiteral("filePath"), QStringLiteral("/data/one.dcm")},
                  {QStringLiteral("serverId"), QStringLiteral("srv")}},
                 QVariantMap{{QStringLiteral("filePaths"), QVariantList{}}}));
    QCOMPARE(m_page->filePath, std::optional<QString>(QStringLiteral("/data/one.dcm")));
    QCOMPARE(m_page->serverId, std::optional<QString>(QStringLiteral("srv")));
    QVERIFY(state()->_model->seriesFiles.isEmpty());
    // Recording happens after the open returns, so the count is polled rather than read once.
    QTRY_COMPARE(RecentFilesManager::instance().files().size(), 1);
    QCOMPARE(RecentFilesManager::instance().files().first().filePath, QStringLiteral("/data/one.dcm"));
}

void TestDicomViewerPage::route_seriesRecordsRecentFilesInOrder()
{
    const QString cached = QStringLiteral("/support/.viewing_cache/s1/b.dcm");
    // A non-empty list wins over filePath, which is why /ignored.dcm never appears. The series
    // opens at index 0.
    QVERIFY(open({{QStringLiteral("filePath"), QStringLiteral("/ignored.dcm")}},
                 QVariantMap{{QStringLiteral("filePaths"),
                              QVariantList{QStringLiteral("/data/a.dcm"), cached, QStringLiteral("/data/c.dcm")}}}));
    QCOMPARE(state()->_model->seriesFiles, (QStringList{QStringLiteral("/data/a.dcm"), cached, QStringLiteral("/data/c.dcm")}));
    QCOMPARE(state()->_model->seriesIndex, 0);
    // Three files are given but only two are recorded: the one under the viewing cache is left
    // out.
    QTRY_COMPARE(RecentFilesManager::instance().files().size(), 2);
    // Newest first: recorded a, then c; the viewing cache is skipped.
    QCOMPARE(RecentFilesManager::instance().files().at(0).filePath, QStringLiteral("/data/c.dcm"));
    QCOMPARE(RecentFilesManager::instance().files().at(1).filePath, QStringLiteral("/data/a.dcm"));
}

void TestDicomViewerPage::imageArea_cases()
{
    QVERIFY(open());
    // The checks below show the precedence among the area's cases: 3D over MPR, MPR over loading,
    // loading only when no frame exists, and the image otherwise.
    DicomViewerModel &m = *state()->_model;
    ViewerArea *area = state()->viewerLayout().views().area;
    showImage();
    QCOMPARE(area->shownCase(), ViewerArea::Case::image);
    QVERIFY(canvas()->isVisible());
    // isVideo alone changes nothing: the video case needs a player, and none is set here.
    m.isVideo = true;  // no player yet: still the image
    state()->build();
    QCOMPARE(area->shownCase(), ViewerArea::Case::image);
    m.mprMode = true;
    state()->build();
    QCOMPARE(area->shownCase(), ViewerArea::Case::mpr);
    m.isLoading = true;  // loading does not cover the MPR or 3D view
    state()->build();
    QCOMPARE(area->shownCase(), ViewerArea::Case::mpr);
    m.is3dMode = true;
    state()->build();
    QCOMPARE(area->shownCase(), ViewerArea::Case::view3d);
    m.is3dMode = m.mprMode = false;
    state()->build();
    // A frame that came before the open's marks shows while they load.
    QCOMPARE(area->shownCase(), ViewerArea::Case::image);
    // Takes the frame out and keeps it, so that it can be put back at the end of this block.
    const std::optional<QImage> frame = std::exchange(m.currentImage, std::nullopt);
    state()->build();
    QCOMPARE(area->shownCase(), ViewerArea::Case::loading);
    QVERIFY(area->spinner->isVisible());
    m.currentImage = frame;

    // The angle hint: annotation mode, the angle tool and pending taps.
    m.isLoading = m.isVideo = false;
    m.annotationMode = true;
    m.currentTool = AnnotationTool::angle;
    state()->build();
    // With no taps pending, the hint stays hidden even though annotation mode and the angle tool
    // are both on.
    QVERIFY(!area->image->angleHint->isVisible());
    state()->annotations().layer().gesture().setAngleTaps({QPointF(1, 1)});
    state()->build();
    QVERIFY(area->image->angleHint->isVisible());
    QCOMPARE(area->image->angleHint->text(), QStringLiteral("Tap 2 more point(s): vertex"));
    state()->annotations().layer().gesture().setAngleTaps(state()->annotations().layer().gesture().angleTaps() + QList<QPointF>{QPointF(2, 2)});
    state()->build();
    QCOMPARE(area->image->angleHint->text(), QStringLiteral("Tap 1 more point(s): end point"));

    // The lens: shown while both positions are set, at its corner.
    QVERIFY(!area->image->lens->isVisible());
    // Both the screen position and the focus must be set. The expected corner (0, 180) is where
    // the layout places the lens for a screen position of (30, 300).
    state()->viewerLayout()._magnifierScreenPos = QPointF(30, 300);
    state()->viewerLayout()._magnifierFocus = QPointF(10, 10);
    state()->build();
    QVERIFY(area->image->lens->isVisible());
    QCOMPARE(area->image->lens->pos(), QPoint(0, 180));
    // The lens ignores mouse events, so a drag that starts over it still reaches the canvas
    // underneath.
    QVERIFY(area->image->lens->testAttribute(Qt::WA_TransparentForMouseEvents));
    // Clearing only the focus is enough to hide the lens.
    state()->viewerLayout()._magnifierFocus.reset();
    state()->build();
    QVERIFY(!area->image->lens->isVisible());
}

void TestDicomViewerPage::viewerSize_followsTheLayout()
{
    QVERIFY(open());
    showImage();
    // _viewerSize mirrors the canvas size. Requiring a height above 132 confirms the canvas was
    // given real space and did not collapse.
    QCOMPARE(state()->viewerLayout()._viewerSize, QSizeF(canvas()->size()));
    QVERIFY(state()->viewerLayout()._viewerSize.height() > 132);
    QVERIFY(state()->viewerLayout().views().area->image->zoomPill->isVisible());
    m_env->window()->resize(700, 600);
    // A resize is applied through layout events, so the size is polled. The 700 width shows that
    // the canvas fills the full width of the window.
    QTRY_COMPARE(state()->viewerLayout()._viewerSize, QSizeF(canvas()->size()));
    QCOMPARE(state()->viewerLayout()._viewerSize.width(), 700.0);
}

void TestDicomViewerPage::zoomButtons_keepTheAreaCentre()
{
    QVERIFY(open());
    showImage();
    TransformationController *controller = state()->viewerLayout()._transformationController;
    // A wheel zoom off-centre moves the matrix first.
    QWheelEvent wheel(QPointF(40, 60), canvas()->mapToGlobal(QPointF(40, 60)), QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(canvas(), &wheel);
    QVERIFY(controller->scale() > 1.1);

    ViewerArea *area = state()->viewerLayout().views().area;
    const QPointF centre(area->width() / 2.0, area->height() / 2.0);
    const QTransform before = controller->value();
    // The content point currently under the area centre. After Zoom In the new matrix must map it
    // back onto the centre.
    const QPointF content = before.inverted().map(centre);
    ZoomButton *zoomIn = nullptr;
    // The buttons are found by their tooltip, because the layout keeps no named pointer to the
    // Zoom In button.
    for (ZoomButton *button : area->findChildren<ZoomButton *>())
        if (button->toolTip() == QStringLiteral("Zoom In")) zoomIn = button;
    QVERIFY(zoomIn);
    QTest::mouseClick(zoomIn, Qt::LeftButton);
    // One press multiplies the scale by 1.25, for example 1.2 becomes 1.5.
    QVERIFY(close(controller->scale(), before.m11() * 1.25));
    const QPointF after = controller->value().map(content);
    QVERIFY2(close(after.x(), centre.x()) && close(after.y(), centre.y()),
             qPrintable(QStringLiteral("%1,%2").arg(after.x()).arg(after.y())));
    // The marks are added only when screenshots are being taken, so the matrix checks never depend
    // on them.
    if (!qEnvironmentVariableIsEmpty("VELMORA_SCREENSHOT_DIR")) {
        // Marks of every kind, for the look of strokes and labels.
        auto add = [this](AnnotationTool tool, QList<QPointF> points, std::optional<QString> text = {}) {
            DrawnPathPtr path = makeDrawnPath(tool, tool == AnnotationTool::text ? 0xFFFFFFFF : 0xFFFFEB3B, 3, text);
            path->points = std::move(points);
            state()->annotations().layer().setMarks(state()->annotations().layer().paths() + DrawnPathList{path});
        };
        add(AnnotationTool::ruler, {QPointF(5, 40), QPointF(30, 40)});
        add(AnnotationTool::angle, {QPointF(40, 10), QPointF(50, 25), QPointF(60, 12)});
        add(AnnotationTool::measureCircle, {QPointF(20, 20), QPointF(26, 20)});
        add(AnnotationTool::text, {QPointF(4, 4)}, QStringLiteral("Lesion"));
        add(AnnotationTool::arrow, {QPointF(35, 44), QPointF(45, 35)});
        add(AnnotationTool::rectangle, {QPointF(48, 30), QPointF(60, 44)});
        // Index 5 is the rectangle, the sixth mark added, so the shot also shows how a selected
        // mark looks.
        state()->annotations().layer().setSelection({5});
        // A pixel spacing gives the measuring marks something to convert their lengths with in the
        // shot.
        state()->_model->pixelSpacingRow = state()->_model->pixelSpacingCol = 0.7;
        state()->build();
    }
    saveShot(m_env->window(), QStringLiteral("viewer_zoomed"));

    state()->viewerLayout()._zoomOut();
    // Zoom Out divides by the same factor, which brings the scale back to where it was before the
    // button press.
    QVERIFY(close(controller->scale(), before.m11()));
    state()->viewerLayout()._zoomReset();
    QCOMPARE(controller->value(), QTransform());
}

void TestDicomViewerPage::wheel_zoomsAroundTheCursorWithinLimits()
{
    QVERIFY(open());
    showImage();
    TransformationController *controller = state()->viewerLayout()._transformationController;
    const QPointF cursor(120, 90);
    // Thirty notches are more than the zoom range needs, so the scale stops at its upper limit of
    // 5.
    for (int i = 0; i < 30; ++i) {
        QWheelEvent wheel(cursor, canvas()->mapToGlobal(cursor), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(canvas(), &wheel);
    }
    QCOMPARE(controller->scale(), 5.0);
    // The point under the cursor stayed under it.
    QVERIFY(close(controller->value().map(cursor).x(), 5 * cursor.x() - 4 * cursor.x()));
    // Sixty notches down run the scale to its lower limit of 0.5.
    for (int i = 0; i < 60; ++i) {
        QWheelEvent wheel(cursor, canvas()->mapToGlobal(cursor), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(canvas(), &wheel);
    }
    QCOMPARE(controller->scale(), 0.5);
}

void TestDicomViewerPage::drag_pansOnlyOutsideAnnotationAndWlMode()
{
    QVERIFY(open());
    showImage();
    TransformationController *controller = state()->viewerLayout()._transformationController;
    // Outside any mode, a drag from (100, 100) to (130, 110) pans by exactly its offset of (30,
    // 10).
    QTest::mousePress(canvas(), Qt::LeftButton, {}, QPoint(100, 100));
    QTest::mouseMove(canvas(), QPoint(130, 110));
    QTest::mouseRelease(canvas(), Qt::LeftButton, {}, QPoint(130, 110));
    QCOMPARE(controller->value().dx(), 30.0);
    QCOMPARE(controller->value().dy(), 10.0);

    // The first pass runs with annotation mode on, the second with W/L mode on. In both the
    // pointer is tracked but the matrix must stay as it was.
    for (bool wl : {false, true}) {
        const QTransform before = controller->value();
        state()->_model->annotationMode = !wl;
        state()->_model->wlMode = wl;
        state()->build();
        QTest::mousePress(canvas(), Qt::LeftButton, {}, QPoint(100, 100));
        // The mouse is always tracked as pointer 0.
        QCOMPARE(state()->pointerGesture().activePointer(), std::optional<qint64>(0));
        QTest::mouseMove(canvas(), QPoint(105, 100));
        // A 5 px move stays inside the drag slop; the 40 px move after it starts a drag.
        QVERIFY(!state()->pointerGesture().isDragging());  // within the slop
        QTest::mouseMove(canvas(), QPoint(140, 100));
        QVERIFY(state()->pointerGesture().isDragging());
        QTest::mouseRelease(canvas(), Qt::LeftButton, {}, QPoint(140, 100));
        QVERIFY(!state()->pointerGesture().activePointer() && !state()->pointerGesture().isDragging());
        QCOMPARE(controller->value(), before);  // no pan
    }
}

void TestDicomViewerPage::badge_clickResets()
{
    QVERIFY(open());
    showImage();
    ZoomBadge *badge = state()->viewerLayout().views().area->image->badge;
    QVERIFY(badge->isVisible());
    // At the identity matrix the badge reads 100% and a click resets to the identity again.
    QCOMPARE(badge->text(), QStringLiteral("100%"));
    QTest::mouseClick(badge, Qt::LeftButton);
    QCOMPARE(state()->viewerLayout()._transformationController->value(), QTransform());
    // A scale of 1.004 rounds to 100%, shows no cross and ignores clicks. At 1.02 the badge shows
    // 102% with the cross, and a click restores the identity.
    state()->viewerLayout()._transformationController->setValue(QTransform::fromScale(1.004, 1.004));
    QCOMPARE(badge->text(), QStringLiteral("100%"));
    QTest::mouseClick(badge, Qt::LeftButton);  // inert
    QCOMPARE(state()->viewerLayout()._transformationController->scale(), 1.004);
    state()->viewerLayout()._transformationController->setValue(QTransform::fromScale(1.02, 1.02).translate(10, 5));
    QCOMPARE(badge->text(), QStringLiteral("102%  \u2715"));
    QTest::mouseClick(badge, Qt::LeftButton);
    QCOMPARE(state()->viewerLayout()._transformationController->value(), QTransform());
}

void TestDicomViewerPage::touch_pinchZoomsAndALostPointerEndsTracking()
{
    QVERIFY(open());
    showImage();
    QPointingDevice *device = QTest::createTouchDevice();
    TransformationController *controller = state()->viewerLayout()._transformationController;
    // Two fingers spreading from 40 to 80 apart double the scale about their centre.
    QTest::touchEvent(canvas(), device).press(0, QPoint(180, 200)).press(1, QPoint(220, 200));
    QTest::touchEvent(canvas(), device).move(0, QPoint(160, 200)).move(1, QPoint(240, 200));
    QTest::touchEvent(canvas(), device).release(0, QPoint(160, 200)).release(1, QPoint(240, 200));
    QVERIFY2(close(controller->scale(), 2.0), qPrintable(QString::number(controller->scale())));
    QVERIFY(close(controller->value().map(QPointF(200, 200)).x(), 200));

    // In annotation mode a touch point is followed; a cancelled touch ends it.
    state()->_model->annotationMode = true;
    state()->build();
    // In annotation mode the touch point with id 3 is tracked as pointer 4, while the mouse is
    // pointer 0.
    QTest::touchEvent(canvas(), device).press(3, QPoint(100, 100));
    QCOMPARE(state()->pointerGesture().activePointer(), std::optional<qint64>(4));
    // A cancelled touch sequence has to end the tracking, because no release will ever arrive for
    // it.
    QTouchEvent cancel(QEvent::TouchCancel, device);
    QApplication::sendEvent(canvas(), &cancel);
    QVERIFY(!state()->pointerGesture().activePointer());

    // A mouse press whose release never comes (the window lost the grab).
    QTest::mousePress(canvas(), Qt::LeftButton, {}, QPoint(100, 100));
    QCOMPARE(state()->pointerGesture().activePointer(), std::optional<qint64>(0));
    // Losing the mouse grab clears the pointer. Without that, the next press would find a stale
    // pointer, and its down position would not be the new (120, 100).
    QEvent ungrab(QEvent::UngrabMouse);
    QApplication::sendEvent(canvas(), &ungrab);
    QVERIFY(!state()->pointerGesture().activePointer());
    QTest::mousePress(canvas(), Qt::LeftButton, {}, QPoint(120, 100));
    QCOMPARE(state()->pointerGesture().downPosition(), std::optional<QPointF>(QPointF(120, 100)));
    QTest::mouseRelease(canvas(), Qt::LeftButton, {}, QPoint(120, 100));
}

void TestDicomViewerPage::frame_convertedOncePerImage()
{
    QVERIFY(open());
    showImage();
    const DicomImagePainter &painter = canvas()->painter();
    // The painter's frames must hold the current image. Its cache key identifies the converted
    // pixmap, so a new conversion would give a different key.
    QVERIFY(painter.frames && painter.frames->holds(*state()->_model->currentImage));
    const qint64 converted = painter.frames->pixmap(false).cacheKey();
    // Rebuilds, zooms and pans leave the conversion alone.
    state()->build();
    state()->viewerLayout()._zoomIn();
    canvas()->repaint();
    QCOMPARE(canvas()->painter().frames->pixmap(false).cacheKey(), converted);
    // Invert makes the inverted copy once; a new frame is converted anew.
    state()->_model->invert = true;
    state()->build();
    // The inverted pixmap is made the first time it is asked for, then reused by later builds
    // under the same key.
    const qint64 inverted = canvas()->painter().frames->pixmap(true).cacheKey();
    state()->build();
    QCOMPARE(canvas()->painter().frames->pixmap(true).cacheKey(), inverted);
    // A 32 by 32 frame differs from the shown one, so it has to be converted anew and gets a new
    // key.
    state()->_model->currentImage = testImage(32, 32);
    state()->build();
    QVERIFY(canvas()->painter().frames->holds(*state()->_model->currentImage));
    QVERIFY(canvas()->painter().frames->pixmap(false).cacheKey() != converted);
}

void TestDicomViewerPage::systemBack_refusedInAnnotationAndWlMode()
{
    // Fixed display features let the test place a fold. Installing them as the instance is what
    // the layout reads.
    auto features = std::make_unique<FixedDisplayFeatures>();
    FixedDisplayFeatures *source = features.get();
    DisplayFeatureSource::setInstance(std::move(features));
    Router *router = m_env->router();
    QWidget *window = m_env->window();

    enum Layout { normal, fullscreen, folded };
    // Nine runs: three layouts, each with no mode, annotation mode and W/L mode. Every run opens a
    // new page, and the previous one has to be gone first.
    for (Layout layout : {normal, fullscreen, folded}) {
        for (int mode = 0; mode < 3; ++mode) {
            QVERIFY(open({{QStringLiteral("filePath"), QStringLiteral("/data/a.dcm")}}));
            showImage();
            const int depth = router->depth();
            if (layout == folded)
                source->setFeatures({{DisplayFeature::Type::Fold, DisplayFeature::State::HalfOpened,
                                      QRectF(0, 480, 900, 20)}});
            else
                source->setFeatures({});
            state()->_model->isFullscreen = layout == fullscreen;
            state()->_model->annotationMode = mode == 1;
            state()->_model->wlMode = mode == 2;
            state()->build();
            QTest::qWait(1);
            QCOMPARE(state()->viewerLayout()._tabletopActive, layout == folded);
            if (mode != 0) {
                // Both the Alt+Left key and the mouse Back button are tried, and neither may pop
                // the page or switch the mode off.
                QTest::keyClick(window, Qt::Key_Left, Qt::AltModifier);
                QTest::mousePress(canvas(), Qt::BackButton, {}, QPoint(50, 50));
                QCOMPARE(router->depth(), depth);
                QCOMPARE(router->currentPage(), m_page.data());
                // Nothing else happens: the modes stay.
                QCOMPARE(state()->_model->annotationMode, mode == 1);
                QCOMPARE(state()->_model->wlMode, mode == 2);
                // The mouse's Back button too, once the modes are off.
                state()->_model->annotationMode = state()->_model->wlMode = false;
                state()->build();
                // With both modes off, the Back button alone pops the page. The wait below then
                // lets the page be destroyed before the next run opens one.
                QTest::mousePress(canvas(), Qt::BackButton, {}, QPoint(50, 50));
            } else {
                // With no mode on, Alt+Left pops the page straight away.
                QTest::keyClick(window, Qt::Key_Left, Qt::AltModifier);
            }
            QTRY_COMPARE(router->depth(), depth - 1);
            QTRY_VERIFY(!m_page);
        }
    }
}

void TestDicomViewerPage::fullscreen_doubleClickInAndOut_keepsTheMatrix()
{
    QVERIFY(open());
    showImage();
    // One zoom step gives a scale of 1.25. That is below the fullscreen limit of 2.5, so entering
    // fullscreen cannot clamp it and the matrix can be compared exactly.
    state()->viewerLayout()._zoomIn();
    const QTransform zoomed = state()->viewerLayout()._transformationController->value();
    const auto &views = state()->viewerLayout().views();
    QTest::mouseDClick(canvas(), Qt::LeftButton, {}, QPoint(60, 60));
    QVERIFY(state()->_model->isFullscreen);
    // Fullscreen moves the same area widget into the fullscreen page instead of building a new
    // one.
    QCOMPARE(views.area->parentWidget(), views.fullscreenPage);
    QVERIFY(views.fullscreenPage->isVisible());
    QVERIFY(!views.appBar->isVisible());
    QVERIFY(views.area->exitButton->isVisible());
    QVERIFY(!views.area->image->zoomPill->isVisible());
    QVERIFY(!views.area->image->badge->isVisible());
    // The upper zoom limit is 2.5 in fullscreen and goes back to 5.0 after leaving it.
    QCOMPARE(canvas()->highestScale(), 2.5);
    QCOMPARE(state()->viewerLayout()._transformationController->value(), zoomed);
    saveShot(m_env->window(), QStringLiteral("viewer_fullscreen"));
    // Fullscreen listens only in annotation mode: W/L mode pans there.
    state()->_model->wlMode = true;
    state()->build();
    // With W/L mode on, the canvas in fullscreen does not listen. W/L mode is then switched off
    // again, so the clicks below reach the canvas.
    QVERIFY(!canvas()->listening());
    state()->_model->wlMode = false;
    state()->build();

    QTest::mouseClick(views.area->exitButton, Qt::LeftButton);
    QVERIFY(!state()->_model->isFullscreen);
    QVERIFY(views.appBar->isVisible());
    QVERIFY(views.area->image->zoomPill->isVisible());
    QCOMPARE(canvas()->highestScale(), 5.0);
    QCOMPARE(state()->viewerLayout()._transformationController->value(), zoomed);

    // A double click toggles fullscreen both ways, and the matrix survives every switch.
    QTest::mouseDClick(canvas(), Qt::LeftButton, {}, QPoint(60, 60));
    QVERIFY(state()->_model->isFullscreen);
    QTest::mouseDClick(canvas(), Qt::LeftButton, {}, QPoint(60, 60));
    QVERIFY(!state()->_model->isFullscreen);
    QCOMPARE(state()->viewerLayout()._transformationController->value(), zoomed);

    // The mode's own view in fullscreen, with the exit button.
    state()->_model->mprMode = true;
    state()->_model->isFullscreen = true;
    state()->build();
    QCOMPARE(views.area->shownCase(), ViewerArea::Case::mpr);
    QVERIFY(views.area->exitButton->isVisible());
}

void TestDicomViewerPage::fullscreen_doubleClickLeavesWhateverShows_data()
{
    QTest::addColumn<ViewerArea::Case>("shown");
    QTest::newRow("text") << ViewerArea::Case::text;
    QTest::newRow("loading") << ViewerArea::Case::loading;
    QTest::newRow("MPR") << ViewerArea::Case::mpr;
    QTest::newRow("3D") << ViewerArea::Case::view3d;
    QTest::newRow("video") << ViewerArea::Case::video;
}

void TestDicomViewerPage::fullscreen_doubleClickLeavesWhateverShows()
{
    QFETCH(ViewerArea::Case, shown);
    QVERIFY(open());
    DicomViewerModel &m = *state()->_model;
    ViewerArea *area = state()->viewerLayout().views().area;
    switch (shown) {
    case ViewerArea::Case::text: m.dicomInfo = QStringLiteral("Modality: SR"); break;
    case ViewerArea::Case::loading: m.isLoading = true; break;
    case ViewerArea::Case::mpr:
        m.mprMode = true;
        // Panel 0 is maximized, so that the double click after leaving fullscreen has a maximized
        // panel to restore.
        m.maximizedPanel = 0;
        break;
    case ViewerArea::Case::view3d: m.is3dMode = true; break;
    case ViewerArea::Case::video: {
        // The video case needs a loaded player; without one the area would show the image case
        // instead.
        auto player = std::make_unique<ScriptedVideoController>();
        player->load();
        m.isVideo = true;
        state()->video()._videoController = std::move(player);
        break;
    }
    case ViewerArea::Case::image: break;
    }
    m.isFullscreen = true;
    state()->build();
    QCOMPARE(area->shownCase(), shown);
    QTRY_VERIFY(state()->viewerLayout().views().fullscreenPage->isVisible());
    // What a double click in the middle of the area reaches.
    QWidget *target = area->childAt(area->rect().center());
    QVERIFY(target && target != area->exitButton);
    QTest::mouseDClick(target, Qt::LeftButton, {}, target->mapFrom(area, area->rect().center()));
    QVERIFY(!m.isFullscreen);
    QVERIFY(state()->viewerLayout().views().appBar->isVisible());
    // Out of fullscreen the views have their double clicks back.
    if (shown == ViewerArea::Case::mpr) {
        MprPanel *panel = area->findChild<MprPanel *>(QStringLiteral("mprPanel0"));
        QVERIFY(panel);
        QTest::mouseDClick(panel, Qt::LeftButton, {}, panel->rect().center());
        QCOMPARE(m.maximizedPanel, -1);
        QVERIFY(!m.isFullscreen);
    }
}

void TestDicomViewerPage::tabletop_movesViewsAndHidesPillAndBadge()
{
    auto features = std::make_unique<FixedDisplayFeatures>();
    FixedDisplayFeatures *source = features.get();
    DisplayFeatureSource::setInstance(std::move(features));
    QVERIFY(open());
    showImage();
    state()->viewerLayout()._zoomIn();
    const QTransform zoomed = state()->viewerLayout()._transformationController->value();
    const auto &views = state()->viewerLayout().views();
    QVERIFY(!state()->viewerLayout()._tabletopActive);
    QVERIFY(!views.deck->isVisible());

    // A half-opened fold at y = 480 turns tabletop on. The area then sits in the tabletop layout,
    // the app bar in the lower column, and the deck appears.
    source->setFeatures({{DisplayFeature::Type::Fold, DisplayFeature::State::HalfOpened, QRectF(0, 480, 900, 20)}});
    QTest::qWait(1);
    QVERIFY(state()->viewerLayout()._tabletopActive);
    QVERIFY(views.tabletopLayout);
    QCOMPARE(views.area->parentWidget(), views.tabletopLayout);
    QCOMPARE(views.appBar->parentWidget(), views.lowerColumn);
    saveShot(m_env->window(), QStringLiteral("viewer_tabletop"));
    QVERIFY(views.deck->isVisible());
    // In tabletop the zoom pill and the badge are hidden, but the zoom itself is kept.
    QVERIFY(!views.area->image->zoomPill->isVisible());
    QVERIFY(!views.area->image->badge->isVisible());
    QCOMPARE(state()->viewerLayout()._transformationController->value(), zoomed);

    // The fold moves: the views stay, the bands move.
    source->setFeatures({{DisplayFeature::Type::Fold, DisplayFeature::State::HalfOpened, QRectF(0, 400, 900, 20)}});
    QTest::qWait(1);
    QCOMPARE(views.tabletopLayout->fold().top, 400.0);

    // With no features left, the views return to the body and the pill and badge show again.
    source->setFeatures({});
    QTest::qWait(1);
    QVERIFY(!state()->viewerLayout()._tabletopActive);
    QCOMPARE(views.area->parentWidget(), views.body);
    QVERIFY(views.area->image->zoomPill->isVisible());
    QVERIFY(views.area->image->badge->isVisible());
    QVERIFY(!views.deck->isVisible());
    QCOMPARE(state()->viewerLayout()._transformationController->value(), zoomed);
}

void TestDicomViewerPage::close_savesDirtyMarksAndFreesTheVolumeOnce()
{
    // The free call will fail and is held. This shows that closing does not wait for its reply and
    // does not retry after the failure.
    m_fake->failWith(QStringLiteral("freeMprVolume"), QStringLiteral("VOLUME_ERROR"), QStringLiteral("no such volume"));
    m_fake->hold(QStringLiteral("freeMprVolume"));
    QVERIFY(open());
    showImage();
    DicomViewerModel &m = *state()->_model;
    m.sopInstanceUid = QStringLiteral("1.2.3.4");
    m.studyInstanceUid = QStringLiteral("1.2.3");
    // With a volume id set, closing the page asks to free exactly this volume.
    m.volumeId = 7;
    DrawnPathPtr line = makeDrawnPath(AnnotationTool::ruler, 0xFF00FF00, 2.5);
    line->points = {QPointF(1, 2), QPointF(30, 40)};
    DrawnPathPtr text = makeDrawnPath(AnnotationTool::text, 0xFFFFFFFF, 3, QStringLiteral("note"), 24);
    text->points = {QPointF(5, 6)};
    state()->annotations().layer().setMarks({line, text});
    // The marks are marked dirty, so closing has to store them under the SOP UID set above.
    state()->annotations().layer().setDirty(true);

    m_env->router()->pop();
    QTRY_VERIFY(!m_page);
    QCOMPARE(m_fake->callCount(QStringLiteral("freeMprVolume")), 1);
    QCOMPARE(m_fake->lastCall().values.value(QStringLiteral("volumeId")), QVariant(qint64(7)));
    // The warning is logged when the held failure is delivered, so it has to be expected before
    // release().
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[MPR\\] freeing volume 7 failed")));
    m_fake->release();
    QTest::qWait(5);
    // Still one call after the failure arrives: it is logged and not retried.
    QCOMPARE(m_fake->callCount(QStringLiteral("freeMprVolume")), 1);

    // The marks come back from storage in the order they were set, with their fields intact, and
    // keyed by the SOP UID.
    const QList<AnnotationData> rows =
        syncWait(AnnotationStorageService::instance().loadAnnotations(QStringLiteral("1.2.3.4")));
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[0].tool, AnnotationTool::ruler);
    QCOMPARE(rows[0].colorValue, 0xFF00FF00u);
    QCOMPARE(rows[0].strokeWidth, 2.5);
    QCOMPARE(rows[0].points, (QList<QPointF>{QPointF(1, 2), QPointF(30, 40)}));
    QCOMPARE(rows[0].studyInstanceUid, std::optional<QString>(QStringLiteral("1.2.3")));
    QCOMPARE(rows[1].tool, AnnotationTool::text);
    QCOMPARE(rows[1].text, std::optional<QString>(QStringLiteral("note")));
    QCOMPARE(rows[1].fontSize, 24.0);
    // A mark drawn on the plain image carries no MPR plane.
    QVERIFY(!rows[1].mprPlane);
}

void TestDicomViewerPage::close_withoutUidSavesNothing()
{
    QVERIFY(open());
    DrawnPathPtr line = makeDrawnPath(AnnotationTool::line, 0xFF00FF00, 2);
    line->points = {QPointF(1, 2), QPointF(3, 4)};
    state()->annotations().layer().setMarks({line});
    state()->annotations().layer().setDirty(true);
    // With no SOP UID there is nothing to store the marks under, so they stay dirty.
    state()->annotations()._saveAnnotationsNow();
    QVERIFY(state()->annotations().layer().isDirty());  // nothing to key it by: still unsaved
    m_env->router()->pop();
    QTRY_VERIFY(!m_page);
    // No volume id was ever set, so closing makes no free call.
    QCOMPARE(m_fake->callCount(QStringLiteral("freeMprVolume")), 0);
    QVERIFY(syncWait(AnnotationStorageService::instance().allAnnotatedSopUids()).isEmpty());
}

void TestDicomViewerPage::theme_viewerStaysBlack()
{
    for (ThemeMode mode : {ThemeMode::Light, ThemeMode::Dark}) {
        // The app state is built for a light platform brightness, and the theme mode is then set
        // explicitly on top of it.
        MyAppState app([] { return Brightness::Light; });
        app.setThemeMode(mode);
        // Waits out the theme fade so the grab shows the final colours and not a blend of both
        // themes.
        QTest::qWait(ThemeController::themeFadeMs + 50);
        QVERIFY(open({{QStringLiteral("filePath"), QStringLiteral("/data/study/CT_small.dcm")}}));
        const QString theme = mode == ThemeMode::Light ? QStringLiteral("light") : QStringLiteral("dark");
        saveShot(m_env->window(), QStringLiteral("viewer_text_") + theme);
        showImage();
        // One wide and one narrow window size, so that both layouts are probed.
        for (QSize size : {QSize(900, 1000), QSize(420, 700)}) {
            m_env->window()->resize(size);
            QTest::qWait(1);
            const QImage shot = m_page->grab().toImage();
            // The app bar, the letterbox and the bottom edge are black whatever the theme.
            for (QPoint probe : {QPoint(size.width() / 2, 2), QPoint(size.width() / 2, 60),
                                 QPoint(2, shot.height() - 2)})
                QCOMPARE(QColor(shot.pixel(probe)).lightness() < 16, true);
            saveShot(m_env->window(),
                     QStringLiteral("viewer_image_%1_%2").arg(theme, size.width() > 600 ? QStringLiteral("wide")
                                                                                         : QStringLiteral("narrow")));
        }
        // The page is closed and fully destroyed before the next theme opens a new one.
        m_env->router()->pop();
        QTRY_VERIFY(!m_page);
    }
}

QTEST_MAIN(TestDicomViewerPage)
#include "tst_dicom_viewer_page.moc"
